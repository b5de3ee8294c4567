#include "core/fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/errors.h"
#include "core/utf8.h"

namespace zlm::core {

std::string RowText(const SettingRows& rows, std::string_view key) {
  auto it = rows.find(std::string(key));
  return it == rows.end() ? std::string() : it->second;
}

namespace detail {
namespace {

[[noreturn]] void unreadable() { JsonIn::fail(); }

std::string textOfJson(const Json& v) {
  if (!v.is_string()) unreadable();
  return v.get_ref<const std::string&>();
}

int64_t int64OfJson(const Json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) unreadable();
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  unreadable();
}

// A base-10 signed 64-bit integer, the whole text, an optional sign first.
bool ParseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  std::string text(s);
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

void readValue(const Json& v, std::string& out) { out = textOfJson(v); }

void readValue(const Json& v, bool& out) {
  if (!v.is_boolean()) unreadable();
  out = v.get<bool>();
}

void readValue(const Json& v, int64_t& out) { out = int64OfJson(v); }

void readValue(const Json& v, int& out) {
  out = static_cast<int>(
      std::clamp<int64_t>(int64OfJson(v), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void readValue(const Json& v, double& out) {
  if (!v.is_number()) unreadable();
  out = v.get<double>();
}

void readValue(const Json& v, std::vector<int64_t>& out) {
  if (!v.is_array()) unreadable();
  std::vector<int64_t> list;
  list.reserve(v.size());
  for (const auto& e : v) list.push_back(e.is_null() ? 0 : int64OfJson(e));
  out = std::move(list);
}

void readValue(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) unreadable();
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) list.push_back(e.is_null() ? std::string() : textOfJson(e));
  out = std::move(list);
}

void readValue(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) unreadable();
  std::map<std::string, std::string> merged = out;
  for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) merged[k] = e.is_null() ? std::string() : textOfJson(e);
  out = std::move(merged);
}

namespace {

Json jsonOf(const std::vector<int64_t>& v) { return Json(v); }
Json jsonOf(const std::vector<std::string>& v) { return Json(v); }
Json jsonOf(const std::map<std::string, std::string>& v) {
  Json map = Json::object();
  for (const auto& [k, e] : v) map[k] = e;
  return map;
}

}  // namespace

void writeValue(Json& obj, std::string_view key, const std::string& v) { memberSlot(obj, key) = v; }
void writeValue(Json& obj, std::string_view key, bool v) { memberSlot(obj, key) = v; }
void writeValue(Json& obj, std::string_view key, int64_t v) { memberSlot(obj, key) = v; }
void writeValue(Json& obj, std::string_view key, int v) { memberSlot(obj, key) = v; }
void writeValue(Json& obj, std::string_view key, double v) { memberSlot(obj, key) = v; }
void writeNull(Json& obj, std::string_view key) { memberSlot(obj, key) = nullptr; }

namespace {
void appendKey(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  AppendJsonString(out, key);
  out.push_back(':');
}
}  // namespace

void appendValue(std::string& out, bool& first, std::string_view key, const std::string& v) {
  appendKey(out, first, key);
  AppendJsonString(out, v);
}
void appendValue(std::string& out, bool& first, std::string_view key, bool v) {
  appendKey(out, first, key);
  out += v ? "true" : "false";
}
void appendValue(std::string& out, bool& first, std::string_view key, int64_t v) {
  appendKey(out, first, key);
  out += std::to_string(v);
}
void appendValue(std::string& out, bool& first, std::string_view key, int v) {
  appendValue(out, first, key, static_cast<int64_t>(v));
}
void writeValue(Json& obj, std::string_view key, const std::vector<int64_t>& v) { memberSlot(obj, key) = jsonOf(v); }
void writeValue(Json& obj, std::string_view key, const std::vector<std::string>& v) {
  memberSlot(obj, key) = jsonOf(v);
}
void writeValue(Json& obj, std::string_view key, const std::map<std::string, std::string>& v) {
  memberSlot(obj, key) = jsonOf(v);
}

bool fromRow(std::string_view text, std::string& v) {
  if (text.empty()) return false;
  v = std::string(text);
  return true;
}

bool fromRow(std::string_view text, bool& v) {
  v = text == "1";
  return true;
}

bool fromRow(std::string_view text, int64_t& v) { return ParseInt(text, v); }

bool fromRow(std::string_view text, int& v) {
  int64_t x = 0;
  if (!ParseInt(text, x) || x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return false;
  v = static_cast<int>(x);
  return true;
}

bool fromRow(std::string_view text, double& v) {
  if (text.empty()) return false;
  double x = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(x)) return false;
  v = x;
  return true;
}

namespace {

// A row of JSON text read by the JSON reader of its kind; "null" reads as
// the empty value.
template <class T>
bool fromJsonRow(std::string_view text, T& v) {
  return ReadText(text, [&](const Json& j) {
    T read{};
    if (!j.is_null()) readValue(j, read);
    v = std::move(read);
  });
}

// An empty list is kept as an empty row.
template <class T>
std::string listRow(const T& v) {
  return v.empty() ? std::string() : DumpJson(jsonOf(v));
}

}  // namespace

bool fromRow(std::string_view text, std::vector<int64_t>& v) { return fromJsonRow(text, v); }
bool fromRow(std::string_view text, std::vector<std::string>& v) { return fromJsonRow(text, v); }
bool fromRow(std::string_view text, std::map<std::string, std::string>& v) { return fromJsonRow(text, v); }

std::string toRow(const std::string& v) { return v; }
std::string toRow(bool v) { return v ? "1" : ""; }
std::string toRow(int64_t v) { return std::to_string(v); }
std::string toRow(int v) { return std::to_string(v); }
std::string toRow(double v) {
  // The shortest text that reads back as the same number.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}
std::string toRow(const std::vector<int64_t>& v) { return listRow(v); }
std::string toRow(const std::vector<std::string>& v) { return listRow(v); }
std::string toRow(const std::map<std::string, std::string>& v) { return DumpJson(jsonOf(v)); }

std::string columnText(const std::vector<int64_t>& v) { return DumpJson(jsonOf(v)); }
std::string columnText(const std::vector<std::string>& v) { return DumpJson(jsonOf(v)); }
std::string columnText(const std::map<std::string, std::string>& v) { return DumpJson(jsonOf(v)); }

bool isNull(const Json& v) { return v.is_null(); }

std::string tsMember(std::string_view name, bool leftOut, std::string_view type) {
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name)
    plain =
        plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
  std::string out = plain ? std::string(name) : DumpJson(Json(std::string(name)));
  return out + (leftOut ? "?: " : ": ") + std::string(type);
}

Json& memberSlot(Json& obj, std::string_view key) {
  if (!obj.is_object()) obj = Json::object();
  return obj[std::string(key)];
}

void makeObject(Json& v, std::size_t members) {
  if (!v.is_object()) v = Json::object();
  auto& o = v.get_ref<Json::object_t&>();
  o.reserve(o.size() + members);
}

std::string TextOf(const std::function<void(Json&)>& write) {
  Json j;
  write(j);
  return DumpJson(j);
}

bool ReadText(std::string_view text, const std::function<void(const Json&)>& read) {
  if (text.empty()) return false;
  Json j;
  try {
    j = ParseFirstJson(text);
  } catch (const Error&) {
    return false;
  }
  try {
    read(j);
  } catch (const InvalidError&) {
    return false;
  }
  return true;
}

void eachMember(const Json& v, const std::function<void(const std::string&, const Json&)>& f) {
  if (!v.is_object()) unreadable();
  for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) f(k, e);
}

void EachItem(const Json& v, const std::function<void(const Json&)>& f) {
  if (!v.is_array()) unreadable();
  for (const Json& e : v) f(e);
}

void makeArray(Json& v) { v = Json::array(); }

Json& pushSlot(Json& arr) {
  if (!arr.is_array()) arr = Json::array();
  return arr.emplace_back();
}

FieldIndex::FieldIndex(std::vector<std::string> names) : names_(std::move(names)) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    std::string fold = FoldCase(names_[i]);
    longest_ = std::max(longest_, fold.size());
    if (!byFold_.emplace(std::move(fold), i).second)
      throw std::logic_error("field table: two fields named " + names_[i] + " without regard to case");
  }
}

std::vector<const Json*> FieldIndex::match(const Json& obj) const {
  if (!obj.is_object()) unreadable();
  std::vector<const Json*> exact(names_.size(), nullptr), folded(names_.size(), nullptr);
  // Folding leaves a character at least a quarter of its bytes, so a key
  // over four times the longest name matches none.
  const std::size_t longestKey = 4 * longest_;
  for (const auto& [k, v] : obj.get_ref<const Json::object_t&>()) {
    if (k.size() > longestKey) continue;
    auto it = byFold_.find(FoldCase(k));
    if (it == byFold_.end()) continue;
    std::size_t i = it->second;
    if (k == names_[i])
      exact[i] = &v;
    else if (!folded[i])
      folded[i] = &v;
  }
  for (std::size_t i = 0; i < exact.size(); ++i)
    if (!exact[i]) exact[i] = folded[i];
  return exact;
}

}  // namespace detail
}  // namespace zlm::core
