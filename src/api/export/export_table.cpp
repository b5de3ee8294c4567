// Tables the browser laid out itself, downloaded as one titled workbook. The
// body is read as a stream of JSON events straight into the sheets, so a
// table over a limit is refused as soon as the limit is passed and no JSON
// tree of up to 64 MiB is ever built.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "api/export.h"
#include "api/export/handlers_export.h"
#include "api/server.h"
#include "core/json.h"
#include "http/respond.h"

namespace zlm::api {
namespace {

constexpr std::size_t kTableBody = 64u << 20;
constexpr std::size_t kTableSheets = 10;
constexpr std::size_t kTableRows = 100000;
constexpr std::size_t kTableColumns = 40;
// Cells of all sheets together: one full sheet of 100,000 rows by 40
// columns and a tenth more. Without it a 64 MiB body of empty cells would
// hold some 22 million cells in memory.
constexpr std::size_t kTableCells = 4'400'000;
constexpr const char* kTableUnreadable = "The report could not be read. Please try again.";

struct TableSheet {
  std::string name;
  std::vector<std::string> title, head;
  Rows rows;
  std::vector<double> widths;
  std::set<int> text;
};

struct TableRequest {
  std::string file;
  std::vector<TableSheet> sheets;
};

// Reads the request's JSON events into a TableRequest; answering false (a
// wrong type, a limit passed, malformed JSON) refuses the body.
class TableSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TableSax(TableRequest& out) : out_(out) {}

  bool null() override { return scalar(Kind::kNull, {}); }
  bool boolean(bool) override { return scalar(Kind::kOther, {}); }
  bool number_integer(number_integer_t v) override {
    return integer(static_cast<double>(v), v >= INT32_MIN && v <= INT32_MAX);
  }
  bool number_unsigned(number_unsigned_t v) override { return integer(static_cast<double>(v), v <= INT32_MAX); }
  bool number_float(number_float_t v, const string_t&) override {
    if (top() == Ctx::kWidths) return pushWidth(v);
    return scalar(Kind::kOther, {});
  }
  bool string(string_t& s) override { return scalar(Kind::kString, s); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.empty()) return push(Ctx::kRoot);
    if (skipping()) return push(Ctx::kSkip);
    if (top() == Ctx::kSheets) {
      if (out_.sheets.size() >= kTableSheets) return false;
      out_.sheets.emplace_back();
      return push(Ctx::kSheet);
    }
    return false;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    if (stack_.empty()) return false;
    if (skipping()) return push(Ctx::kSkip);
    const Ctx t = top();
    if (t == Ctx::kRoot && key_ == "sheets") {
      out_.sheets.clear();
      return push(Ctx::kSheets);
    }
    if (t == Ctx::kSheet) {
      TableSheet& sh = out_.sheets.back();
      if (key_ == "title") return sh.title.clear(), push(Ctx::kTitle);
      if (key_ == "head") return sh.head.clear(), push(Ctx::kHead);
      if (key_ == "rows") return forget(sh.rows), push(Ctx::kRows);
      if (key_ == "widths") return sh.widths.clear(), push(Ctx::kWidths);
      if (key_ == "text") return sh.text.clear(), push(Ctx::kText);
    }
    if (t == Ctx::kRows) {
      Rows& rows = out_.sheets.back().rows;
      if (rows.size() >= kTableRows || !count(1)) return false;
      rows.emplace_back();
      return push(Ctx::kRow);
    }
    return false;
  }
  bool end_array() override { return pop(); }
  bool key(string_t& k) override {
    key_.clear();
    for (char c : k) key_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Ctx { kRoot, kSheets, kSheet, kTitle, kHead, kRows, kRow, kWidths, kText, kSkip };
  enum class Kind { kString, kNull, kOther };

  Ctx top() const { return stack_.back(); }
  // No deeper than any request body may nest.
  bool push(Ctx c) {
    if (stack_.size() >= core::kMaxJsonDepth) return false;
    stack_.push_back(c);
    return true;
  }
  bool pop() {
    stack_.pop_back();
    return true;
  }
  // Inside a value no field of ours is read from: an unknown key's value.
  bool skipping() const {
    const Ctx t = top();
    if (t == Ctx::kSkip) return true;
    if (t == Ctx::kRoot) return key_ != "file" && key_ != "sheets";
    if (t == Ctx::kSheet) {
      return key_ != "name" && key_ != "title" && key_ != "head" && key_ != "rows" && key_ != "widths" &&
             key_ != "text";
    }
    return false;
  }
  bool count(std::size_t n) {
    cells_ += n;
    return cells_ <= kTableCells;
  }
  void forget(Rows& rows) {
    for (const auto& row : rows) cells_ -= row.size() + 1;
    rows.clear();
  }

  // A string, null or other scalar where the context says what it must be.
  // null leaves a field as it is and stands for an empty cell or 0 in a list.
  bool scalar(Kind k, const std::string& s) {
    if (stack_.empty() || skipping()) return true;
    const Ctx t = top();
    if (k == Kind::kOther) return false;
    const bool isNull = k == Kind::kNull;
    switch (t) {
      case Ctx::kRoot:
        if (key_ != "file") return isNull;  // "sheets" given as a string
        if (!isNull) out_.file = s;
        return true;
      case Ctx::kSheet:
        if (key_ == "name") {
          if (!isNull) out_.sheets.back().name = s;
          return true;
        }
        return isNull;  // a list field given as a string
      case Ctx::kTitle:
        out_.sheets.back().title.push_back(s);
        return count(1);
      case Ctx::kHead:
        out_.sheets.back().head.push_back(s);
        return out_.sheets.back().head.size() <= kTableColumns;
      case Ctx::kRow: {
        auto& row = out_.sheets.back().rows.back();
        if (row.size() >= kTableColumns || !count(1)) return false;
        row.push_back(s);
        return true;
      }
      case Ctx::kWidths:
        return isNull ? pushWidth(0) : false;
      case Ctx::kText:
        return isNull ? (out_.sheets.back().text.insert(0), true) : false;
      default:
        return isNull;  // null for a sheet or a row
    }
  }
  bool integer(double v, bool fitsInt) {
    if (stack_.empty() || skipping()) return true;
    if (top() == Ctx::kWidths) return pushWidth(v);
    if (top() == Ctx::kText && fitsInt) {
      out_.sheets.back().text.insert(static_cast<int>(v));
      return true;
    }
    return false;
  }
  bool pushWidth(double v) {
    if (stack_.empty() || skipping()) return true;
    if (top() != Ctx::kWidths) return false;
    auto& widths = out_.sheets.back().widths;
    widths.push_back(v);
    return widths.size() <= kTableColumns;
  }

  TableRequest& out_;
  std::vector<Ctx> stack_;
  std::string key_;
  std::size_t cells_ = 0;
};

void refuseTable(ResponseWriter& w) { WriteJson(w, 400, core::Json{{"error", kTableUnreadable}}); }

}  // namespace

void tableXLSX(Server& s, Request& r, ResponseWriter& w) {
  TableRequest in;
  try {
    const std::string body = r.readBody(kTableBody);
    TableSax sax(in);
    if (!nlohmann::json::sax_parse(body, &sax, nlohmann::json::input_format_t::json, false)) {
      return refuseTable(w);
    }
  } catch (const http::BodyError&) {
    return refuseTable(w);
  }
  if (in.sheets.empty()) return refuseTable(w);
  std::vector<sheet::Sheet> sheets;
  sheets.reserve(in.sheets.size());
  for (auto& t : in.sheets) {
    sheets.push_back(titled(s, r, std::move(t.name), t.title, std::move(t.text), std::move(t.head), std::move(t.rows),
                            std::move(t.widths)));
  }
  sendSheets(s, w, r, in.file, std::move(sheets));
}

}  // namespace zlm::api
