// JSON object texts whose member values are kept as written: tidied
// settings values and overlays of one object on another.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/utf8.h"

namespace zlm::core {
namespace {

// ---- JSON object texts ------------------------------------------------------

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && jsonSpace(s[i])) ++i;
  return i;
}

// i at the opening quote; answers the index after the closing one.
std::size_t skipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size() && s[i] != '"'; ++i)
    if (s[i] == '\\') ++i;
  return i + 1;
}

// i at the first byte of a value; answers the index after it.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !jsonSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The value text without white space outside its strings.
std::string compact(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size();) {
    if (v[i] == '"') {
      std::size_t end = skipString(v, i);
      out.append(v.substr(i, end - i));
      i = end;
    } else {
      if (!jsonSpace(v[i])) out.push_back(v[i]);
      ++i;
    }
  }
  return out;
}

const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    default:
      return "number";
  }
}

using RawObject = std::map<std::string, std::string>;

// Reads text as one JSON object whose values stay as their own JSON text (a
// repeated key keeps its last value). Nothing for null; throws the reader's
// error for anything but an object.
std::optional<RawObject> readRawObject(std::string_view text) {
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
  if (parsed.is_null()) return std::nullopt;
  if (!parsed.is_object()) throw Error(Format("json: cannot unmarshal %s into an object", typeName(parsed)));
  // The text is a valid object, so a plain scan finds its members.
  RawObject out;
  std::size_t i = skipSpace(text, 0) + 1;
  i = skipSpace(text, i);
  while (i < text.size() && text[i] == '"') {
    std::size_t end = skipString(text, i);
    std::string key = Json::parse(text.substr(i, end - i)).get<std::string>();
    i = skipSpace(text, skipSpace(text, end) + 1);  // past the colon
    std::size_t vend = skipValue(text, i);
    out[std::move(key)] = compact(text.substr(i, vend - i));
    i = skipSpace(text, vend);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return out;
}

std::string writeRawObject(const RawObject& obj) {
  std::string out = "{";
  for (const auto& [k, v] : obj) {
    if (out.size() > 1) out += ',';
    out += DumpJson(Json(k));
    out += ':';
    out += v;
  }
  out += '}';
  return out;
}

}  // namespace

std::string ObjectOrEmpty(std::string_view text) {
  std::string t = TrimSpace(text);
  if (t.empty() || t == "null") return "{}";
  auto obj = readRawObject(t);
  return writeRawObject(obj ? *obj : RawObject{});
}

std::string MergeObjects(std::string_view base, std::string_view overlay) {
  RawObject merged;
  try {
    if (auto b = readRawObject(base)) merged = std::move(*b);
  } catch (const Error&) {
    // A base that is not an object counts as an empty one.
  }
  if (auto o = readRawObject(overlay))
    for (auto& [k, v] : *o) merged[k] = std::move(v);
  return writeRawObject(merged);
}

}  // namespace zlm::core
