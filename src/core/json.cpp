#include "core/json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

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
    if (len && i + len <= s.size() && validUtf8(s.substr(i, len))) {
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
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) throw Error("json: unsupported value: " + shortestDouble(d));
      out += shortestDouble(d);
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

}  // namespace

std::string dumpJson(const Json& v) {
  std::string out;
  put(out, v);
  return out;
}

std::string dumpJsonIndent(const Json& v) {
  std::string out;
  put(out, v, 2, 0);
  return out;
}

Json parseFirstJson(std::string_view text) {
  // nlohmann stops at the end of the first value when asked not to be strict.
  try {
    Json v;
    nlohmann::detail::json_sax_dom_parser<Json> sax(v, true);
    Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, false);
    return v;
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

const Json* findKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  std::string want = foldCase(key);
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (foldCase(it.key()) == want) return &*it;
  return nullptr;
}

}  // namespace zlm::core
