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
//
// Value kinds: text, flag, int64_t, int (a whole number beyond int is kept at
// int's ends, so the record's own checks refuse it in words), lists of whole
// numbers or texts, a text map (read over the one there), a record with a
// table of its own, a map of such records; anything else through functions
// of its own. In rows, lists, maps and records are JSON text.
//
// Thread safety: a table is immutable once built and may be shared.
// Errors thrown: InvalidError(kUnreadable) by Read only.
#include <functional>
#include <type_traits>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace zlm::core {

// The settings table as read: key -> text.
using SettingRows = std::map<std::string, std::string>;
// Settings rows to write, in order.
using RowList = std::vector<std::pair<std::string, std::string>>;

// The text of row key, "" when missing.
std::string rowText(const SettingRows& rows, std::string_view key);

// One field as the table keeps it: what is done with it, type-erased.
template <class R>
struct TableField {
  std::string name;        // the member's name in JSON
  bool takesNull = false;  // null is given to read instead of leaving the field
  std::function<void(const Json&, R&)> read;
  std::function<void(const R&, Json& obj)> write;        // adds the member to obj (or leaves it out)
  std::function<void(const SettingRows&, R&)> load;      // may be empty
  std::function<void(const R&, RowList&)> store;         // may be empty
};

template <class R>
class FieldTable;

// The conversions of the plain value kinds, for the templates below.
namespace detail {

void readValue(const Json& v, std::string& out);
void readValue(const Json& v, bool& out);
void readValue(const Json& v, int64_t& out);
void readValue(const Json& v, int& out);
void readValue(const Json& v, std::vector<int64_t>& out);
void readValue(const Json& v, std::vector<std::string>& out);
void readValue(const Json& v, std::map<std::string, std::string>& out);

void writeValue(Json& obj, std::string_view key, const std::string& v);
void writeValue(Json& obj, std::string_view key, bool v);
void writeValue(Json& obj, std::string_view key, int64_t v);
void writeValue(Json& obj, std::string_view key, int v);
void writeValue(Json& obj, std::string_view key, const std::vector<int64_t>& v);
void writeValue(Json& obj, std::string_view key, const std::vector<std::string>& v);
void writeValue(Json& obj, std::string_view key, const std::map<std::string, std::string>& v);

// Row text to value; false when the text does not read (v unchanged).
bool fromRow(std::string_view text, std::string& v);
bool fromRow(std::string_view text, bool& v);
bool fromRow(std::string_view text, int64_t& v);
bool fromRow(std::string_view text, int& v);
bool fromRow(std::string_view text, std::vector<int64_t>& v);
bool fromRow(std::string_view text, std::vector<std::string>& v);
bool fromRow(std::string_view text, std::map<std::string, std::string>& v);

std::string toRow(const std::string& v);
std::string toRow(bool v);
std::string toRow(int64_t v);
std::string toRow(int v);
std::string toRow(const std::vector<int64_t>& v);
std::string toRow(const std::vector<std::string>& v);
std::string toRow(const std::map<std::string, std::string>& v);

// Helpers that need the whole JSON type.
bool isNull(const Json& v);
Json& memberSlot(Json& obj, std::string_view key);  // obj[key], obj made an object
void makeObject(Json& v);
// The compact text of the JSON value write makes.
std::string textOf(const std::function<void(Json&)>& write);
// Reads text as JSON and calls read on it; false when the text is not JSON
// or read throws InvalidError.
bool readText(std::string_view text, const std::function<void(const Json&)>& read);
// Calls f(key, value) for each member of an object; throws InvalidError
// (kUnreadable) for anything else.
void eachMember(const Json& v, const std::function<void(const std::string&, const Json&)>& f);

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

// A field of member type T of record R, being described; it becomes a
// TableField<R> where the table is built.
template <class R, class T>
class FieldOf {
 public:
  using Read = std::function<void(const Json&, T&)>;
  using Write = std::function<void(Json& obj, std::string_view key, const T&)>;

  FieldOf(std::string name, T R::*member, Read read, Write write)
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
  // Converts its row text through functions of its own: from answers false
  // for a text that does not read.
  FieldOf&& text(std::function<bool(std::string_view, T&)> from, std::function<std::string(const T&)> to) && {
    from_ = std::move(from);
    to_ = std::move(to);
    return std::move(*this);
  }
  // A stored number outside [lo, hi] reads as the fallback.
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
  FieldOf&& load(std::function<void(std::string_view own, const SettingRows&, R&)> f) && {
    load_ = std::move(f);
    return std::move(*this);
  }
  // Replaces the writing of settings.
  FieldOf&& store(std::function<void(const R&, RowList&)> f) && {
    store_ = std::move(f);
    return std::move(*this);
  }
  // Written to JSON only when not empty.
  FieldOf&& omitEmpty() && {
    omitEmpty_ = true;
    return std::move(*this);
  }
  // null is read (as the kind's reader decides) instead of leaving the field.
  FieldOf&& takesNull() && {
    takesNull_ = true;
    return std::move(*this);
  }

  operator TableField<R>() && {
    TableField<R> f;
    f.name = name_;
    f.takesNull = takesNull_;
    T R::*m = member_;
    f.read = [m, read = read_](const Json& v, R& r) { read(v, r.*m); };
    f.write = [m, write = write_, key = name_, omit = omitEmpty_](const R& r, Json& obj) {
      if constexpr (requires(const T& t) { t.empty(); }) {
        if (omit && (r.*m).empty()) return;
      }
      write(obj, key, r.*m);
    };
    std::function<bool(std::string_view, T&)> from = from_;
    std::function<std::string(const T&)> to = to_;
    if constexpr (requires(std::string_view s, T& t, const T& c) {
                    detail::fromRow(s, t);
                    detail::toRow(c);
                  }) {
      if (!from) from = [](std::string_view s, T& t) { return detail::fromRow(s, t); };
      if (!to) to = [](const T& t) { return detail::toRow(t); };
    }
    if constexpr (std::is_arithmetic_v<T>) {
      if (ranged_ && from) {
        from = [from, lo = lo_, hi = hi_](std::string_view s, T& t) {
          T v{};
          if (!from(s, v) || v < lo || v > hi) return false;
          t = v;
          return true;
        };
      }
    }
    if (load_) {
      f.load = [key = rowKey_, load = load_](const SettingRows& rows, R& r) { load(rowText(rows, key), rows, r); };
    } else if (!rowKey_.empty() && from) {
      f.load = [m, key = rowKey_, from, fallback = fallback_, has = hasFallback_, after = afterLoad_](
                   const SettingRows& rows, R& r) {
        if (has) r.*m = fallback;
        T v = r.*m;
        if (from(rowText(rows, key), v)) r.*m = std::move(v);
        if (after) after(r);
      };
    }
    if (store_) {
      f.store = store_;
    } else if (!rowKey_.empty() && to) {
      f.store = [m, key = rowKey_, to, blank = blank_, hasBlank = hasBlank_](const R& r, RowList& out) {
        if constexpr (requires(const T& a, const T& b) { a == b; }) {
          if (hasBlank && r.*m == blank) {
            out.emplace_back(key, std::string());
            return;
          }
        }
        out.emplace_back(key, to(r.*m));
      };
    }
    return f;
  }

 private:
  std::string name_;
  T R::*member_;
  Read read_;
  Write write_;
  std::string rowKey_;
  T fallback_{};
  bool hasFallback_ = false;
  std::function<bool(std::string_view, T&)> from_;
  std::function<std::string(const T&)> to_;
  T lo_{}, hi_{};
  bool ranged_ = false;
  T blank_{};
  bool hasBlank_ = false;
  std::function<void(R&)> afterLoad_;
  std::function<void(std::string_view, const SettingRows&, R&)> load_;
  std::function<void(const R&, RowList&)> store_;
  bool omitEmpty_ = false;
  bool takesNull_ = false;
};

// A field of a plain kind (text, flag, whole number, list, text map).
template <class R, class T>
FieldOf<R, T> Field(std::string name, T R::*member) {
  return FieldOf<R, T>(
      std::move(name), member, [](const Json& v, T& out) { detail::readValue(v, out); },
      [](Json& obj, std::string_view key, const T& v) { detail::writeValue(obj, key, v); });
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
      .text([&table](std::string_view s, T& v) { return detail::readText(s, [&](const Json& j) { table.Read(j, v); }); },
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
      .text(
          [&table](std::string_view s, Map& v) {
            return detail::readText(s, [&](const Json& j) { ReadRecords(j, v, table); });
          },
          [&table](const Map& v) { return detail::textOf([&](Json& j) { WriteRecords(v, table, j); }); });
}

template <class R>
class FieldTable {
 public:
  FieldTable(std::initializer_list<TableField<R>> fields) : fields_(fields), index_(names(fields_)) {}

  // Reads v over r (see the top of this file). null reads nothing.
  void Read(const Json& v, R& r) const {
    if (detail::isNull(v)) return;
    std::vector<const Json*> hits = index_.match(v);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!hits[i]) continue;
      if (!fields_[i].takesNull && detail::isNull(*hits[i])) continue;
      fields_[i].read(*hits[i], r);
    }
  }
  // Makes out the object of r, members in table order.
  void Write(const R& r, Json& out) const {
    detail::makeObject(out);
    for (const auto& f : fields_) f.write(r, out);
  }
  // The compact JSON text of r.
  std::string Text(const R& r) const {
    return detail::textOf([&](Json& j) { Write(r, j); });
  }
  // Fills r from settings rows, field by field in table order.
  void Load(const SettingRows& rows, R& r) const {
    for (const auto& f : fields_)
      if (f.load) f.load(rows, r);
  }
  // The settings rows of r, in table order.
  RowList Store(const R& r) const {
    RowList out;
    for (const auto& f : fields_)
      if (f.store) f.store(r, out);
    return out;
  }

 private:
  static std::vector<std::string> names(const std::vector<TableField<R>>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.name);
    return out;
  }

  std::vector<TableField<R>> fields_;
  detail::FieldIndex index_;
};

}  // namespace zlm::core
