#include "core/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"

namespace zlm::core {
namespace {

void putString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: copy when valid, else U+FFFD for the bad byte.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len && i + len <= s.size() && ValidUtf8(s.substr(i, len))) {
      std::string_view seq = s.substr(i, len);
      if (seq == "\xE2\x80\xA8") out += "\\u2028";
      else if (seq == "\xE2\x80\xA9") out += "\\u2029";
      else out.append(seq);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out.push_back('"');
}

// With indent > 0: a line break and depth * indent blanks before each member.
void newline(std::string& out, int indent, int depth) {
  if (indent <= 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void put(std::string& out, const Json& v, int indent = 0, int depth = 0) {
  if (static_cast<std::size_t>(depth) > kMaxJsonDepth)
    throw Error(core::Format("json: nested deeper than %d levels", static_cast<int>(kMaxJsonDepth)));
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) throw Error("json: unsupported value: " + ShortestDouble(d));
      out += ShortestDouble(d);
      break;
    }
    case Json::value_t::string: putString(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, depth + 1);
        put(out, e, indent, depth + 1);
      }
      if (!first) newline(out, indent, depth);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, depth + 1);
        putString(out, k);
        out += indent ? ": " : ":";
        put(out, e, indent, depth + 1);
      }
      if (!first) newline(out, indent, depth);
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

// Entries found by the hash of a text: open addressing in one flat table, so
// a hundred thousand keys cost no node each. The caller keeps the texts and
// says which entry matches.
class HashSlots {
 public:
  // The entry of hash h for which same(entry) holds, else adds entry; the
  // bool tells whether it was added.
  template <class Same>
  std::pair<uint32_t, bool> findOrAdd(std::size_t h, uint32_t entry, Same&& same) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 64 : slots_.size() * 2);
    const auto tag = static_cast<uint32_t>(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.entry == kEmpty) {
        s = {tag, entry};
        ++count_;
        return {entry, true};
      }
      if (s.tag == tag && same(s.entry)) return {s.entry, false};
    }
  }
  bool empty() const { return count_ == 0; }
  // Room for n entries without growing.
  void reserve(std::size_t n) {
    std::size_t size = 64;
    while (size * 3 < n * 4) size *= 2;
    if (size > slots_.size()) grow(size);
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  // Eight bytes a slot: the low half of the hash, which also places it.
  struct Slot {
    uint32_t tag = 0;
    uint32_t entry = kEmpty;
  };
  void grow(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.entry == kEmpty) continue;
      std::size_t i = s.tag & mask;
      while (slots_[i].entry != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

std::size_t hashText(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Whether k folds to fold (itself folded already); ASCII keys without
// allocating.
bool sameFold(std::string_view k, std::string_view fold) {
  bool ascii = true;
  for (char c : k) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return FoldCase(k) == fold;
  if (k.size() != fold.size()) return false;
  for (std::size_t i = 0; i < k.size(); ++i) {
    char c = k[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != fold[i]) return false;
  }
  return true;
}

// Objects of fewer keys look for a repeated key member by member.
constexpr uint32_t kLinear = 16;

// The large objects of the first JSON value of text: for each object of at
// least kLinear keys, its place in the order objects open and its number of
// keys. The builder makes room for them at once, so a large object is
// allocated once instead of being grown through its doublings; on this
// machine each fresh megabyte costs more than reading it. A hint only: for
// malformed text it may be wrong, and the parse then refuses the text anyway.
std::vector<std::pair<uint32_t, uint32_t>> largeObjects(std::string_view text) {
  constexpr uint32_t kArray = UINT32_MAX;
  struct Open {
    uint32_t ordinal;  // kArray for a list
    uint32_t keys;
  };
  std::vector<Open> open;
  std::vector<std::pair<uint32_t, uint32_t>> large;
  // A member takes four bytes at the least ("":0), so no object of this
  // text holds more keys, whatever the text.
  const auto most = static_cast<uint32_t>(std::min<std::size_t>(text.size() / 4, UINT32_MAX));
  auto done = [&] {
    std::sort(large.begin(), large.end());
    return large;
  };
  uint32_t objects = 0;
  bool inString = false, afterString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        afterString = true;
        if (open.empty()) return done();  // the first value was a text
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const bool afterKey = afterString;
    afterString = false;
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
        // Past the bound the parse refuses the text; nothing more to learn.
        if (open.size() >= kMaxJsonDepth) return done();
        open.push_back({objects++, 0});
        break;
      case '[':
        if (open.size() >= kMaxJsonDepth) return done();
        open.push_back({kArray, 0});
        break;
      case ':':
        if (afterKey && !open.empty()) ++open.back().keys;
        break;
      case '}':
      case ']':
        if (open.empty()) return done();
        if (open.back().ordinal != kArray && open.back().keys >= kLinear)
          large.emplace_back(open.back().ordinal, std::min(open.back().keys, most));
        open.pop_back();
        if (open.empty()) return done();
        break;
      default:
        // A first value that is neither list nor object holds no object.
        if (open.empty()) return done();
    }
  }
  return done();
}

// Builds the value of a JSON text from nlohmann's parse events. Unlike
// nlohmann's own builder it finds a repeated key through a hash, not by
// walking the members read so far, so an object of n keys costs n, not n².
class Builder {
 public:
  using string_t = Json::string_t;

  Builder(Json& root, std::vector<std::pair<uint32_t, uint32_t>> large) : root_(root), large_(std::move(large)) {}
  const std::string& error() const { return error_; }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    if (!deeper()) return false;
    frames_.emplace_back(Json::value_t::object);
    const uint32_t ordinal = objects_++;
    if (nextLarge_ < large_.size() && large_[nextLarge_].first == ordinal) {
      const uint32_t keys = large_[nextLarge_++].second;
      static_cast<Json::object_t::Container&>(frames_.back().value.get_ref<Json::object_t&>()).reserve(keys);
      frames_.back().keys.reserve(keys);
    }
    return true;
  }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    // ordered_map is a vector of members; appending to it directly skips its
    // search for the key among all members before.
    auto& members = static_cast<Json::object_t::Container&>(f.value.get_ref<Json::object_t&>());
    const auto n = static_cast<uint32_t>(members.size());
    f.slot = n;
    if (n < kLinear) {
      for (uint32_t i = 0; i < n; ++i)
        if (members[i].first == k) f.slot = i;
    } else {
      if (f.keys.empty())
        for (uint32_t i = 0; i < n; ++i)
          f.keys.findOrAdd(hashText(members[i].first), i, [](uint32_t) { return false; });
      f.slot = f.keys.findOrAdd(hashText(k), n, [&](uint32_t e) { return members[e].first == k; }).first;
    }
    if (f.slot == n) members.emplace_back(std::move(k), Json());
    return true;
  }
  bool end_object() { return endContainer(); }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    frames_.emplace_back(Json::value_t::array);
    return true;
  }
  bool end_array() { return endContainer(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  struct Frame {
    explicit Frame(Json::value_t t) : value(t) {}
    Json value;
    HashSlots keys;     // members by key, once the object is large
    uint32_t slot = 0;  // the member the next value fills
  };

  // Whether one more list or object may open; stops the parse past the bound.
  bool deeper() {
    if (frames_.size() < kMaxJsonDepth) return true;
    error_ = core::Format("json: nested deeper than %d levels", static_cast<int>(kMaxJsonDepth));
    return false;
  }

  bool endContainer() {
    Json v = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(v));
  }

  bool put(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.value.is_object())
      static_cast<Json::object_t::Container&>(f.value.get_ref<Json::object_t&>())[f.slot].second = std::move(v);
    else f.value.get_ref<Json::array_t&>().push_back(std::move(v));
    return true;
  }

  Json& root_;
  std::vector<std::pair<uint32_t, uint32_t>> large_;  // (ordinal, keys) of the large objects
  std::size_t nextLarge_ = 0;
  uint32_t objects_ = 0;  // objects opened so far
  std::vector<Frame> frames_;
  std::string error_;
};

}  // namespace

std::string DumpJson(const Json& v) {
  std::string out;
  put(out, v);
  return out;
}

void AppendJson(std::string& out, const Json& v) { put(out, v); }

void AppendJsonString(std::string& out, std::string_view s) { putString(out, s); }

std::string DumpJsonIndent(const Json& v) {
  std::string out;
  put(out, v, 2, 0);
  return out;
}

namespace {

// strict: the value must be the whole text, else the parse ends with it.
Json parseBounded(std::string_view text, bool strict) {
  Json v;
  Builder b(v, largeObjects(text));
  if (!Json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, strict))
    throw Error(b.error().empty() ? std::string("json: unreadable text") : b.error());
  return v;
}

}  // namespace

Json ParseFirstJson(std::string_view text) { return parseBounded(text, false); }

Json ParseJson(std::string_view text) { return parseBounded(text, true); }

std::optional<Json> TryParseJson(std::string_view text) {
  try {
    return parseBounded(text, true);
  } catch (const Error&) {
    return std::nullopt;
  }
}

const Json* FindKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // One pass, nothing allocated for plain ASCII keys: a body of a hundred
  // thousand keys costs a few hundred microseconds a lookup, and a record
  // looks up a fixed number of fields.
  const std::string fold = FoldCase(key);
  const Json* first = nullptr;
  for (const auto& [k, v] : obj.get_ref<const Json::object_t&>()) {
    if (k == key) return &v;
    if (!first && sameFold(k, fold)) first = &v;
  }
  return first;
}

// ---- JsonIn -----------------------------------------------------------------

JsonIn::JsonIn(const Json& v) : v_(v) {
  if (!v.is_object() && !v.is_null()) fail();
}

void JsonIn::fail() { throw InvalidError(std::string(kUnreadable)); }

const Json* JsonIn::member(std::string_view key) const { return FindKey(v_, key); }

const Json* JsonIn::find(std::string_view key) const {
  const Json* m = member(key);
  if (!m || m->is_null()) return nullptr;
  return m;
}

namespace {

// A member read through the value reader of its type.
template <class T>
bool getMember(const JsonIn& in, std::string_view key, T& out) {
  const Json* m = in.find(key);
  if (!m) return false;
  JsonIn::readValue(*m, out);
  return true;
}

}  // namespace

bool JsonIn::get(std::string_view key, std::string& out) const { return getMember(*this, key, out); }
bool JsonIn::get(std::string_view key, bool& out) const { return getMember(*this, key, out); }
bool JsonIn::get(std::string_view key, int64_t& out) const { return getMember(*this, key, out); }
bool JsonIn::get(std::string_view key, int& out) const { return getMember(*this, key, out); }
bool JsonIn::get(std::string_view key, double& out) const { return getMember(*this, key, out); }
bool JsonIn::get(std::string_view key, Json& out) const {
  const Json* m = member(key);
  if (!m) return false;
  out = *m;
  return true;
}

void JsonIn::readValue(const Json& v, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) fail();
  out = v.get_ref<const std::string&>();
}
void JsonIn::readValue(const Json& v, bool& out) {
  if (v.is_null()) return;
  if (!v.is_boolean()) fail();
  out = v.get<bool>();
}
void JsonIn::readValue(const Json& v, int64_t& out) {
  if (v.is_null()) return;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      fail();
    out = v.get<int64_t>();
    return;
  }
  // A number written with a fraction or an exponent does not fit an integer field.
  fail();
}
void JsonIn::readValue(const Json& v, int& out) {
  if (v.is_null()) return;
  int64_t x = 0;
  readValue(v, x);
  if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) fail();
  out = static_cast<int>(x);
}
void JsonIn::readValue(const Json& v, double& out) {
  if (v.is_null()) return;
  if (!v.is_number()) fail();
  out = v.get<double>();
}
void JsonIn::readValue(const Json& v, Json& out) { out = v; }

bool JsonIn::isArray(const Json& m) { return m.is_array(); }
std::size_t JsonIn::arraySize(const Json& m) { return m.size(); }
const Json& JsonIn::at(const Json& m, std::size_t i) { return m[i]; }

}  // namespace zlm::core
