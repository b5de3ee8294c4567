#pragma once
// Field tables: a record of many fields described once, from which reading
// it from JSON, writing it as ordered JSON and keeping it as settings rows
// (key -> text) follow.
//
//   const FieldTable<Shop>& shopFields() {
//     static const FieldTable<Shop> table{
//         Field("name", &Shop::Name).row("shop_name"),
//         Field("roundTo", &Shop::RoundTo).row("round_to", 100),
//         Field("barcode", &Shop::Barcode, barcodeFields()).row("barcode"),
//     };
//     return table;
//   }
//
// Reading JSON (Read): keys match without regard to letter case (an exact
// match wins), unknown keys are ignored, null leaves a field as it is, and a
// value of the wrong type throws InvalidError(kUnreadable). One pass over the
// members, so a body costs what its size costs.
// Writing JSON (Write): every field, in the order of the table.
// Settings (Load, Store): each field with a row reads its row, or keeps its
// fallback where the row is missing or does not read; Load never throws.
// Query rows (Columns, ReadColumns): each field with a column names the SQL
// expression that selects it; Columns is the SELECT list of those fields in
// table order, ReadColumns reads a row of that list back into the record.
// Stored rows (InsertSql, UpdateSql, BindInsert, BindUpdate): each field
// stored in a column of a table names that column; the INSERT and UPDATE
// texts list those columns in table order and the binds give each column the
// value of its own field, so no value can land in another field's column.
// A caller keeps the text it builds (a static), as it keeps a SELECT. A
// statement over some of a row's columns takes its fields from the row's
// table (FieldNamed) rather than naming them again.
//
//   static const std::string sql = lineFields().InsertSql("sale_lines");
//   sqlite::Insert(tx, sql, lineFields(), line);
// The browser's types (TypeScript): the interface of the JSON Write makes,
// for the web application's copy of a record; a field written by functions
// of its own says its type through ts().
//
// Value kinds: text, flag, int64_t, double (a quantity), int (a whole
// number beyond int is kept at int's ends, so the record's own checks refuse
// it in words), an optional of a plain kind (null in JSON and NULL in a row
// when unset; null read unsets it only with readNull), lists of whole
// numbers or texts, a text map (read over the one there), a record with a
// table of its own, a map of such records; anything else through functions
// of its own. In rows, lists, maps and records are JSON text.
//
// Thread safety: a table is immutable once built and may be shared.
// Errors thrown: InvalidError(kUnreadable) by Read; std::logic_error where a
// table names two fields alike without regard to case.
#include <algorithm>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/column_row.h"
#include "core/json.h"

namespace zlm::core {

// The settings table as read: key -> text.
using SettingRows = std::map<std::string, std::string>;
// Settings rows to write, in order.
using RowList = std::vector<std::pair<std::string, std::string>>;

// The text of row key, "" when missing.
std::string RowText(const SettingRows& rows, std::string_view key);

// One field as the table uses it, whatever its type.
template <class R>
class FieldRule {
 public:
  virtual ~FieldRule() = default;
  virtual const std::string& name() const = 0;
  // null is given to read instead of leaving the field.
  virtual bool takesNull() const = 0;
  virtual void read(const Json& v, R& r) const = 0;
  // Adds the member to obj (or leaves it out).
  virtual void write(const R& r, Json& obj) const = 0;
  // Whether appendText can write the member as write would.
  virtual bool writesText() const = 0;
  // Adds the member as text to the members in out (first: none yet), as
  // write and DumpJson would: only when writesText.
  virtual void appendText(const R& r, std::string& out, bool& first) const = 0;
  virtual void load(const SettingRows& rows, R& r) const = 0;
  virtual void store(const R& r, RowList& out) const = 0;
  // The SQL expression that selects the field ("" for none).
  virtual const std::string& sqlColumn() const = 0;
  virtual void readColumn(const ColumnRow& row, int col, R& r) const = 0;
  // The table column Insert and Update write the field to ("" for none).
  virtual const std::string& storedColumn() const = 0;
  // Whether Update writes the field (false: kept as it was inserted).
  virtual bool updated() const = 0;
  // Binds the field's value as parameter idx.
  virtual void bindColumn(const R& r, ParamRow& out, int idx) const = 0;
  // The field as a member of the TypeScript interface of the JSON Write makes.
  virtual std::string tsMember() const = 0;
};

template <class R>
using TableField = std::shared_ptr<const FieldRule<R>>;

template <class R>
class FieldTable;

// The conversions of the plain value kinds, for the templates below.
namespace detail {

void readValue(const Json& v, std::string& out);
void readValue(const Json& v, bool& out);
void readValue(const Json& v, int64_t& out);
void readValue(const Json& v, int& out);
void readValue(const Json& v, double& out);
void readValue(const Json& v, std::vector<int64_t>& out);
void readValue(const Json& v, std::vector<std::string>& out);
void readValue(const Json& v, std::map<std::string, std::string>& out);

void writeValue(Json& obj, std::string_view key, const std::string& v);
void writeValue(Json& obj, std::string_view key, bool v);
void writeValue(Json& obj, std::string_view key, int64_t v);
void writeValue(Json& obj, std::string_view key, int v);
void writeValue(Json& obj, std::string_view key, double v);
void writeValue(Json& obj, std::string_view key, const std::vector<int64_t>& v);
void writeValue(Json& obj, std::string_view key, const std::vector<std::string>& v);
void writeValue(Json& obj, std::string_view key, const std::map<std::string, std::string>& v);

// The member key: v as text, after a comma unless it is the first.
void appendValue(std::string& out, bool& first, std::string_view key, const std::string& v);
void appendValue(std::string& out, bool& first, std::string_view key, bool v);
void appendValue(std::string& out, bool& first, std::string_view key, int64_t v);
void appendValue(std::string& out, bool& first, std::string_view key, int v);
template <class T>
inline constexpr bool kAppendsText =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, int>;

// Row text to value; false when the text does not read (v unchanged).
bool fromRow(std::string_view text, std::string& v);
bool fromRow(std::string_view text, bool& v);
bool fromRow(std::string_view text, int64_t& v);
bool fromRow(std::string_view text, int& v);
bool fromRow(std::string_view text, double& v);
bool fromRow(std::string_view text, std::vector<int64_t>& v);
bool fromRow(std::string_view text, std::vector<std::string>& v);
bool fromRow(std::string_view text, std::map<std::string, std::string>& v);

std::string toRow(const std::string& v);
std::string toRow(bool v);
std::string toRow(int64_t v);
std::string toRow(int v);
std::string toRow(double v);
std::string toRow(const std::vector<int64_t>& v);
std::string toRow(const std::vector<std::string>& v);
std::string toRow(const std::map<std::string, std::string>& v);

// A list or map as a stored column holds it: its JSON text, "[]" when empty
// (a settings row keeps an empty list as "").
std::string columnText(const std::vector<int64_t>& v);
std::string columnText(const std::vector<std::string>& v);
std::string columnText(const std::map<std::string, std::string>& v);

// An optional value: null in JSON, NULL in a query row, when unset.
void writeNull(Json& obj, std::string_view key);
bool isNull(const Json& v);  // (also below, with the other helpers)
template <class U>
  requires requires(const Json& v, U& x) { readValue(v, x); }
void readValue(const Json& v, std::optional<U>& out) {
  if (isNull(v)) {
    out.reset();
    return;
  }
  U x{};
  readValue(v, x);
  out = std::move(x);
}
template <class U>
  requires requires(Json& obj, std::string_view key, const U& x) { writeValue(obj, key, x); }
void writeValue(Json& obj, std::string_view key, const std::optional<U>& v) {
  if (v)
    writeValue(obj, key, *v);
  else
    writeNull(obj, key);
}
// Whether two values compare: std::equality_comparable says yes for a list
// or map of records that have no ==, whose == then fails to compile.
template <class T>
inline constexpr bool kComparable = std::equality_comparable<T>;
template <class U, class A>
inline constexpr bool kComparable<std::vector<U, A>> = kComparable<U>;
template <class K, class V, class C, class A>
inline constexpr bool kComparable<std::map<K, V, C, A>> = kComparable<V>;
template <class U>
inline constexpr bool kComparable<std::optional<U>> = kComparable<U>;

template <class T>
inline constexpr bool kIsOptional = false;
template <class U>
inline constexpr bool kIsOptional<std::optional<U>> = true;

template <class T>
inline constexpr bool kIsList = false;
template <class U, class A>
inline constexpr bool kIsList<std::vector<U, A>> = true;
template <class T>
inline constexpr bool kIsTextKeyed = false;
template <class V, class C, class A>
inline constexpr bool kIsTextKeyed<std::map<std::string, V, C, A>> = true;

// The TypeScript type of a plain kind's JSON value; "unknown" for the rest.
template <class T>
std::string tsTypeOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (kIsOptional<T>) {
    return tsTypeOf<typename T::value_type>() + " | null";
  } else if constexpr (kIsList<T>) {
    std::string item = tsTypeOf<typename T::value_type>();
    return (item.find(' ') == std::string::npos ? item : "(" + item + ")") + "[]";
  } else if constexpr (kIsTextKeyed<T>) {
    return "Record<string, " + tsTypeOf<typename T::mapped_type>() + ">";
  } else {
    return "unknown";
  }
}
// A member of a TypeScript interface: the name (quoted when it is no plain
// identifier), "?" when it may be left out, and the type.
std::string tsMember(std::string_view name, bool leftOut, std::string_view type);

// Helpers that need the whole JSON type.
bool isNull(const Json& v);
Json& memberSlot(Json& obj, std::string_view key);  // obj[key], obj made an object
// v made an object with room for `members` more: an object's members are
// copied, not moved, each time it grows (their keys are const), so a table's
// fields written one by one would copy the earlier ones again and again.
void makeObject(Json& v, std::size_t members = 0);
// The compact text of the JSON value write makes.
std::string TextOf(const std::function<void(Json&)>& write);
// Reads text as JSON and calls read on it; false when the text is not JSON
// or read throws InvalidError.
bool ReadText(std::string_view text, const std::function<void(const Json&)>& read);
// Calls f(key, value) for each member of an object; throws InvalidError
// (kUnreadable) for anything else.
void eachMember(const Json& v, const std::function<void(const std::string&, const Json&)>& f);
// Calls f(item) for each item of an array; throws InvalidError (kUnreadable)
// for anything else.
void EachItem(const Json& v, const std::function<void(const Json&)>& f);
void makeArray(Json& v);
// A new null item at the end of arr (made an array).
Json& pushSlot(Json& arr);

// Which member each field takes: exact match first, else the first member
// that matches without regard to letter case.
class FieldIndex {
 public:
  explicit FieldIndex(std::vector<std::string> names);
  // hits[i] is the member field i takes, or nullptr. Throws
  // InvalidError(kUnreadable) when obj is not an object.
  std::vector<const Json*> match(const Json& obj) const;

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> byFold_;
  std::size_t longest_ = 0;  // in bytes, of a folded name
};

}  // namespace detail

// A field of member type T of record R: described by the calls below, then
// kept by the table as its rule. What is not given follows the kind of T.
template <class R, class T>
class FieldOf final : public FieldRule<R> {
 public:
  using Read = std::function<void(const Json&, T&)>;
  using Write = std::function<void(Json& obj, std::string_view key, const T&)>;
  using From = std::function<bool(std::string_view, T&)>;
  using To = std::function<std::string(const T&)>;

  FieldOf(std::string name, T R::*member, Read read = {}, Write write = {})
      : name_(std::move(name)), member_(member), read_(std::move(read)), write_(std::move(write)) {}

  // Kept in settings row key, as text of its kind: a row that is missing or
  // does not read leaves the value the record has (a missing row reads as
  // "", which no kind but the flag takes).
  FieldOf&& row(std::string key) && {
    rowKey_ = std::move(key);
    return std::move(*this);
  }
  // The same, with the value a missing or unreadable row gives.
  FieldOf&& row(std::string key, T fallback) && {
    rowKey_ = std::move(key);
    fallback_ = std::move(fallback);
    hasFallback_ = true;
    return std::move(*this);
  }
  // Selected by the SQL expression sql (a column or any expression): a whole
  // number for numbers and flags, text for the rest (lists, maps and records
  // as their JSON text, or through the functions given to text()).
  FieldOf&& column(std::string sql) && {
    column_ = std::move(sql);
    return std::move(*this);
  }
  // Written to the table column col by Insert and Update (see the top of
  // this file): a whole number for numbers and flags, a real for a
  // quantity, text for the rest (through the functions given to text() when
  // there are some, else lists, maps and records as their JSON text); an
  // unset optional is NULL.
  FieldOf&& stored(std::string col) && {
    stored_ = std::move(col);
    return std::move(*this);
  }
  // Written by Insert only: Update leaves the column as it is.
  FieldOf&& insertOnly() && {
    insertOnly_ = true;
    return std::move(*this);
  }
  // An empty text is stored as NULL (a reference to another row that may be
  // absent), as COALESCE(col, '') reads it back.
  FieldOf&& nullWhenEmpty() && {
    nullWhenEmpty_ = true;
    return std::move(*this);
  }
  // Converts its row text through functions of its own: from answers false
  // for a text that does not read. An optional's from gets every row but a
  // NULL one, which unsets it.
  FieldOf&& text(From from, To to) && {
    from_ = std::move(from);
    to_ = std::move(to);
    return std::move(*this);
  }
  // A stored number outside [lo, hi] reads as if the row did not read.
  FieldOf&& within(T lo, T hi) && {
    lo_ = lo;
    hi_ = hi;
    ranged_ = true;
    return std::move(*this);
  }
  // v is kept as an empty row.
  FieldOf&& blank(T v) && {
    blank_ = std::move(v);
    hasBlank_ = true;
    return std::move(*this);
  }
  // Runs after the row is read, for values that follow from fields before.
  FieldOf&& afterLoad(std::function<void(R&)> f) && {
    afterLoad_ = std::move(f);
    return std::move(*this);
  }
  // Replaces the reading of settings: f gets the text of the field's own row
  // ("" when missing), all rows and the record.
  FieldOf&& loadWith(std::function<void(std::string_view own, const SettingRows&, R&)> f) && {
    load_ = std::move(f);
    return std::move(*this);
  }
  // Replaces the writing of settings.
  FieldOf&& storeWith(std::function<void(const R&, RowList&)> f) && {
    store_ = std::move(f);
    return std::move(*this);
  }
  // The TypeScript type of its JSON value, for a field written by functions
  // of its own (else "unknown"); leftOut when those functions may write
  // nothing.
  FieldOf&& ts(std::string type, bool leftOut = false) && {
    ts_ = std::move(type);
    tsLeftOut_ = leftOut;
    return std::move(*this);
  }
  // Written to JSON only when not empty (a number: not 0; a flag: true).
  FieldOf&& omitEmpty() && {
    omitEmpty_ = true;
    return std::move(*this);
  }
  // null is read (as the field's reader decides) instead of leaving the field.
  FieldOf&& readNull() && {
    takesNull_ = true;
    return std::move(*this);
  }

  operator TableField<R>() && { return std::make_shared<const FieldOf>(std::move(*this)); }

  const std::string& name() const override { return name_; }
  bool takesNull() const override { return takesNull_; }

  void read(const Json& v, R& r) const override {
    if (read_)
      read_(v, r.*member_);
    else if constexpr (kPlainJson)
      detail::readValue(v, r.*member_);
  }

  void write(const R& r, Json& obj) const override {
    const T& v = r.*member_;
    if (leftOut(v)) return;
    if (write_)
      write_(obj, name_, v);
    else if constexpr (kPlainJson)
      detail::writeValue(obj, name_, v);
  }

  bool writesText() const override { return detail::kAppendsText<T> && !write_; }

  void appendText(const R& r, std::string& out, bool& first) const override {
    if constexpr (detail::kAppendsText<T>) {
      const T& v = r.*member_;
      if (!leftOut(v)) detail::appendValue(out, first, name_, v);
    }
  }

  void load(const SettingRows& rows, R& r) const override {
    if (load_) return load_(RowText(rows, rowKey_), rows, r);
    if (rowKey_.empty()) return;
    if (hasFallback_) r.*member_ = fallback_;
    T v = r.*member_;
    if (fromRow(RowText(rows, rowKey_), v)) r.*member_ = std::move(v);
    if (afterLoad_) afterLoad_(r);
  }

  const std::string& sqlColumn() const override { return column_; }

  void readColumn(const ColumnRow& row, int col, R& r) const override {
    T& v = r.*member_;
    if constexpr (detail::kIsOptional<T>) {
      if (row.isNull(col)) {
        v.reset();
      } else if (from_) {  // functions of its own read the whole optional
        T x = v;
        if (fromRow(row.text(col), x)) v = std::move(x);
      } else {
        typename T::value_type x{};
        readColumnValue(row, col, x);
        v = std::move(x);
      }
    } else {
      readColumnValue(row, col, v);
    }
  }

  template <class V>
  void readColumnValue(const ColumnRow& row, int col, V& v) const {
    if constexpr (std::is_same_v<V, bool>) {
      v = row.int64(col) != 0;
    } else if constexpr (std::is_floating_point_v<V>) {
      v = static_cast<V>(row.real(col));
    } else if constexpr (std::is_integral_v<V>) {
      const int64_t n = row.int64(col);
      using L = std::numeric_limits<V>;
      v = n < static_cast<int64_t>(L::min())   ? L::min()
          : n > static_cast<int64_t>(L::max()) ? L::max()
                                               : static_cast<V>(n);
    } else if constexpr (std::is_same_v<V, std::string>) {
      v = row.text(col);
    } else if constexpr (std::is_same_v<V, T>) {
      T x = v;
      if (fromRow(row.text(col), x)) v = std::move(x);
    } else if constexpr (requires(std::string_view t, V& x) { detail::fromRow(t, x); }) {
      V x = v;  // the value of an optional, as JSON text
      if (detail::fromRow(row.text(col), x)) v = std::move(x);
    }
  }

  std::string tsMember() const override {
    std::string type = !ts_.empty() ? ts_ : write_ ? "unknown" : detail::tsTypeOf<T>();
    return detail::tsMember(name_, omitEmpty_ || tsLeftOut_, type);
  }

  const std::string& storedColumn() const override { return stored_; }
  bool updated() const override { return !insertOnly_; }

  void bindColumn(const R& r, ParamRow& out, int idx) const override {
    const T& v = r.*member_;
    if constexpr (detail::kIsOptional<T>) {
      if (!v) return out.bindNull(idx);
      if (to_) return out.bindText(idx, to_(v));
      bindValue(*v, out, idx);
    } else {
      if (to_) return out.bindText(idx, to_(v));
      bindValue(v, out, idx);
    }
  }

  template <class V>
  void bindValue(const V& v, ParamRow& out, int idx) const {
    if constexpr (std::is_same_v<V, bool>) {
      out.bindInt64(idx, v ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<V>) {
      out.bindReal(idx, static_cast<double>(v));
    } else if constexpr (std::is_integral_v<V>) {
      out.bindInt64(idx, static_cast<int64_t>(v));
    } else if constexpr (std::is_same_v<V, std::string>) {
      if (nullWhenEmpty_ && v.empty())
        out.bindNull(idx);
      else
        out.bindText(idx, v);
    } else if constexpr (requires { detail::columnText(v); }) {
      out.bindText(idx, detail::columnText(v));
    } else {
      // A kind of its own needs the functions of text() to be stored.
      throw std::logic_error("field " + name_ + " has no stored form");
    }
  }

  void store(const R& r, RowList& out) const override {
    if (store_) return store_(r, out);
    if (rowKey_.empty()) return;
    const T& v = r.*member_;
    if constexpr (detail::kComparable<T>) {
      if (hasBlank_ && v == blank_) {
        out.emplace_back(rowKey_, std::string());
        return;
      }
    }
    if (to_)
      out.emplace_back(rowKey_, to_(v));
    else if constexpr (kPlainRow)
      out.emplace_back(rowKey_, detail::toRow(v));
  }

 private:
  // Whether the member is left out of the JSON (omitEmpty).
  bool leftOut(const T& v) const {
    if constexpr (requires { v.empty(); })
      return omitEmpty_ && v.empty();
    else if constexpr (std::is_arithmetic_v<T>)
      return omitEmpty_ && v == T{};
    else
      return false;
  }
  // Kinds the table reads and writes itself; others come with functions.
  static constexpr bool kPlainJson = requires(const Json& j, Json& o, T& t, const T& c) {
    detail::readValue(j, t);
    detail::writeValue(o, "", c);
  };
  static constexpr bool kPlainRow = requires(std::string_view s, T& t, const T& c) {
    detail::fromRow(s, t);
    detail::toRow(c);
  };

  bool fromRow(std::string_view text, T& v) const {
    bool ok = false;
    if (from_)
      ok = from_(text, v);
    else if constexpr (kPlainRow)
      ok = detail::fromRow(text, v);
    if constexpr (std::is_arithmetic_v<T>) {
      if (ok && ranged_ && (v < lo_ || v > hi_)) return false;
    }
    return ok;
  }

  std::string name_;
  T R::*member_;
  Read read_;
  Write write_;
  std::string rowKey_;
  T fallback_{};
  bool hasFallback_ = false;
  From from_;
  To to_;
  T lo_{}, hi_{};
  bool ranged_ = false;
  T blank_{};
  bool hasBlank_ = false;
  std::function<void(R&)> afterLoad_;
  std::function<void(std::string_view, const SettingRows&, R&)> load_;
  std::function<void(const R&, RowList&)> store_;
  std::string column_;
  std::string stored_;
  std::string ts_;
  bool tsLeftOut_ = false;
  bool insertOnly_ = false;
  bool nullWhenEmpty_ = false;
  bool omitEmpty_ = false;
  bool takesNull_ = false;
};

// A field of a plain kind (text, flag, whole number, list, text map).
template <class R, class T>
FieldOf<R, T> Field(std::string name, T R::*member) {
  return FieldOf<R, T>(std::move(name), member);
}

// A field whose JSON goes through functions of its own.
template <class R, class T>
FieldOf<R, T> Field(std::string name, T R::*member, typename FieldOf<R, T>::Read read,
                    std::type_identity_t<std::function<void(const T&, Json& out)>> write) {
  return FieldOf<R, T>(std::move(name), member, std::move(read),
                       [write = std::move(write)](Json& obj, std::string_view key, const T& v) {
                         write(v, detail::memberSlot(obj, key));
                       });
}

// A nested record with a table of its own: read over the record there; in a
// row it is its JSON text.
template <class R, class T>
FieldOf<R, T> Field(std::string name, T R::*member, const FieldTable<T>& table) {
  return FieldOf<R, T>(
             std::move(name), member, [&table](const Json& v, T& out) { table.Read(v, out); },
             [&table](Json& obj, std::string_view key, const T& v) { table.Write(v, detail::memberSlot(obj, key)); })
      .text(
          [&table](std::string_view s, T& v) { return detail::ReadText(s, [&](const Json& j) { table.Read(j, v); }); },
          [&table](const T& v) { return table.Text(v); });
}

// Reads a JSON object of records by key over out: each key given replaces
// its record whole (null gives a blank record), keys not given stay. Throws
// InvalidError(kUnreadable) for anything but an object.
template <class T>
void ReadRecords(const Json& v, std::map<std::string, T>& out, const FieldTable<T>& table) {
  detail::eachMember(v, [&](const std::string& key, const Json& item) {
    T rec{};
    table.Read(item, rec);
    out[key] = std::move(rec);
  });
}

// Makes out the object of the records by key.
template <class T>
void WriteRecords(const std::map<std::string, T>& v, const FieldTable<T>& table, Json& out) {
  detail::makeObject(out);
  for (const auto& [k, rec] : v) table.Write(rec, detail::memberSlot(out, k));
}

// A map of nested records by key, read as ReadRecords reads it. In a row it
// is its JSON text.
template <class R, class T>
FieldOf<R, std::map<std::string, T>> Field(std::string name, std::map<std::string, T> R::*member,
                                           const FieldTable<T>& table) {
  using Map = std::map<std::string, T>;
  return FieldOf<R, Map>(
             std::move(name), member, [&table](const Json& v, Map& out) { ReadRecords(v, out, table); },
             [&table](Json& obj, std::string_view key, const Map& v) {
               WriteRecords(v, table, detail::memberSlot(obj, key));
             })
      .text([&table](std::string_view s,
                     Map& v) { return detail::ReadText(s, [&](const Json& j) { ReadRecords(j, v, table); }); },
            [&table](const Map& v) { return detail::TextOf([&](Json& j) { WriteRecords(v, table, j); }); });
}

// A list of nested records, each read over a blank record. In a row it is
// its JSON text.
template <class R, class T>
FieldOf<R, std::vector<T>> Field(std::string name, std::vector<T> R::*member, const FieldTable<T>& table) {
  using List = std::vector<T>;
  auto readList = [&table](const Json& v, List& out) {
    List list;
    detail::EachItem(v, [&](const Json& item) { table.Read(item, list.emplace_back()); });
    out = std::move(list);
  };
  auto writeList = [&table](const List& v, Json& out) {
    detail::makeArray(out);
    for (const T& rec : v) table.Write(rec, detail::pushSlot(out));
  };
  return FieldOf<R, List>(std::move(name), member, readList,
                          [writeList](Json& obj, std::string_view key, const List& v) {
                            writeList(v, detail::memberSlot(obj, key));
                          })
      .text([readList](std::string_view s,
                       List& v) { return detail::ReadText(s, [&](const Json& j) { readList(j, v); }); },
            [writeList](const List& v) { return detail::TextOf([&](Json& j) { writeList(v, j); }); });
}

template <class R>
class FieldTable {
 public:
  FieldTable(std::initializer_list<TableField<R>> fields)
      : fields_(fields),
        index_(names(fields_)),
        writesText_(std::all_of(fields_.begin(), fields_.end(), [](const auto& f) { return f->writesText(); })) {}

  // Reads v over r (see the top of this file). null reads nothing.
  void Read(const Json& v, R& r) const {
    if (detail::isNull(v)) return;
    std::vector<const Json*> hits = index_.match(v);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!hits[i]) continue;
      if (!fields_[i]->takesNull() && detail::isNull(*hits[i])) continue;
      fields_[i]->read(*hits[i], r);
    }
  }
  // Makes out the object of r, members in table order.
  void Write(const R& r, Json& out) const {
    detail::makeObject(out, fields_.size());
    for (const auto& f : fields_) f->write(r, out);
  }
  // The compact JSON text of r, as DumpJson writes what Write makes.
  std::string Text(const R& r) const {
    std::string out;
    AppendText(r, out);
    return out;
  }
  // The same added to the end of out. A table of texts, whole numbers and
  // flags only writes it straight, without the JSON value between, which a
  // list of many rows would build and free member by member.
  void AppendText(const R& r, std::string& out) const {
    if (!writesText_) {
      out += detail::TextOf([&](Json& j) { Write(r, j); });
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& f : fields_) f->appendText(r, out, first);
    out.push_back('}');
  }
  // The JSON text of a list of records, each as AppendText writes it.
  std::string ListText(const std::vector<R>& rows) const {
    std::string out = "[";
    for (const R& r : rows) {
      if (out.size() > 1) out.push_back(',');
      AppendText(r, out);
    }
    out.push_back(']');
    return out;
  }
  // Fills r from settings rows, field by field in table order.
  void Load(const SettingRows& rows, R& r) const {
    for (const auto& f : fields_) f->load(rows, r);
  }
  // The settings rows of r, in table order.
  RowList Store(const R& r) const {
    RowList out;
    for (const auto& f : fields_) f->store(r, out);
    return out;
  }
  // The SELECT list of the fields that have a column, in table order.
  std::string Columns() const {
    std::string out;
    for (const auto& f : fields_) {
      if (f->sqlColumn().empty()) continue;
      if (!out.empty()) out += ", ";
      out += f->sqlColumn();
    }
    return out;
  }
  // How many columns Columns selects.
  int ColumnCount() const {
    int n = 0;
    for (const auto& f : fields_) n += f->sqlColumn().empty() ? 0 : 1;
    return n;
  }
  // Reads a row selected by Columns (its first column at `first`) into r.
  void ReadColumns(const ColumnRow& row, R& r, int first = 0) const {
    for (const auto& f : fields_) {
      if (f->sqlColumn().empty()) continue;
      f->readColumn(row, first++, r);
    }
  }

  // The TypeScript interface name of the JSON Write makes, members in table
  // order, for the web application's copy of the record.
  std::string TypeScript(std::string_view name) const {
    std::string out = "export interface " + std::string(name) + " {\n";
    for (const auto& f : fields_) out += "  " + f->tsMember() + ";\n";
    return out + "}\n";
  }

  // The field of JSON name `name`, so a table written for some columns of a
  // row takes the very fields (column, kind, NULL rule) of the table that
  // writes the whole row. std::logic_error when there is none: a table
  // naming a field that is not there is a fault in the program.
  const TableField<R>& FieldNamed(std::string_view name) const {
    for (const auto& f : fields_)
      if (f->name() == name) return f;
    throw std::logic_error("no field " + std::string(name));
  }

  // The stored columns, in table order.
  std::vector<std::string> StoredColumns() const {
    std::vector<std::string> out;
    for (const auto& f : fields_)
      if (!f->storedColumn().empty()) out.push_back(f->storedColumn());
    return out;
  }
  // "INSERT INTO table (c1, c2, ...) VALUES (?1, ?2, ...)" over every stored
  // column; BindInsert binds its values.
  std::string InsertSql(std::string_view table) const {
    std::string cols, vals;
    int n = 0;
    for (const auto& f : fields_) {
      if (f->storedColumn().empty()) continue;
      if (n > 0) {
        cols += ", ";
        vals += ", ";
      }
      cols += f->storedColumn();
      vals += "?" + std::to_string(++n);
    }
    return "INSERT INTO " + std::string(table) + " (" + cols + ") VALUES (" + vals + ")";
  }
  // "UPDATE table SET c1 = ?1, ... [, alsoSet] WHERE where" over the stored
  // columns Update writes; BindUpdate binds their values, and the caller
  // binds the plain "?" of where after them.
  std::string UpdateSql(std::string_view table, std::string_view where, std::string_view alsoSet = {}) const {
    std::string sets;
    int n = 0;
    for (const auto& f : fields_) {
      if (f->storedColumn().empty() || !f->updated()) continue;
      if (n > 0) sets += ", ";
      sets += f->storedColumn() + " = ?" + std::to_string(++n);
    }
    if (!alsoSet.empty()) sets += (n > 0 ? ", " : "") + std::string(alsoSet);
    return "UPDATE " + std::string(table) + " SET " + sets + " WHERE " + std::string(where);
  }
  // Binds r's stored fields to a statement of InsertSql; answers how many.
  int BindInsert(const R& r, ParamRow& out) const {
    int n = 0;
    for (const auto& f : fields_)
      if (!f->storedColumn().empty()) f->bindColumn(r, out, ++n);
    return n;
  }
  // Binds r's updated fields to a statement of UpdateSql; answers how many.
  int BindUpdate(const R& r, ParamRow& out) const {
    int n = 0;
    for (const auto& f : fields_)
      if (!f->storedColumn().empty() && f->updated()) f->bindColumn(r, out, ++n);
    return n;
  }

 private:
  static std::vector<std::string> names(const std::vector<TableField<R>>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f->name());
    return out;
  }

  std::vector<TableField<R>> fields_;
  detail::FieldIndex index_;
  bool writesText_;  // every field writes its text itself (AppendText)
};

}  // namespace zlm::core
