#pragma once
// JSON as the web application expects it. Include only where JSON is handled:
// this pulls in nlohmann's forward declarations, the full header stays in .cpp
// files.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zlm::core {

using Json = nlohmann::ordered_json;

// Compact JSON text: <, > and & inside texts written as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD, numbers in
// their shortest form (3, not 3.0). No trailing newline.
std::string dumpJson(const Json& v);

// The same, indented two blanks per level with one member a line (empty lists
// and objects stay "[]" and "{}"), as state files are written. No trailing
// newline.
std::string dumpJsonIndent(const Json& v);

// Reads the first JSON value of text; bytes after it are not looked at.
// Throws core::Error with the reader's message when text holds no valid value.
Json parseFirstJson(std::string_view text);

// The member of obj whose key matches key without regard to letter case (an
// exact match wins), or nullptr. obj that is not an object has no members.
const Json* findKey(const Json& obj, std::string_view key);

// A JSON object text tidied: empty or null gives {}, keys in byte order,
// values kept as written (compacted). Anything but an object is an error.
std::string ObjectOrEmpty(std::string_view text);
// The overlay's top-level keys set into the base, whole; a base that is not
// an object counts as {}; an overlay that is not JSON is an error.
std::string MergeObjects(std::string_view base, std::string_view overlay);

}  // namespace zlm::core
