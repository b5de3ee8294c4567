#pragma once
// JSON as the web application expects it, and the one strict reader of JSON
// the program receives.
//
// Include only where JSON is handled: this pulls in nlohmann's forward
// declarations, the full header stays in .cpp files.
//
// Reading is linear in the size of the text: a body of a hundred thousand
// keys costs what its bytes cost, however its keys are spelt.
//
// Thread safety: the functions keep no state; a JsonIn belongs to one thread.
// Errors thrown: core::Error (ParseFirstJson), core::InvalidError with
// kUnreadable (JsonIn).
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zlm::core {

using Json = nlohmann::ordered_json;

// The sentence of every request body that cannot be read.
inline constexpr std::string_view kUnreadable = "The request could not be read. Please try again.";

// Compact JSON text: <, > and & inside texts written as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD, numbers in
// their shortest form (3, not 3.0). No trailing newline. A value nested
// deeper than kMaxJsonDepth (only code could build one) throws core::Error
// rather than recursing as deep as it goes.
std::string DumpJson(const Json& v);

// DumpJson's text of v, and of s as a JSON string, added to the end of out:
// for an answer written piece by piece.
void AppendJson(std::string& out, const Json& v);
void AppendJsonString(std::string& out, std::string_view s);

// The same, indented two blanks per level with one member a line (empty lists
// and objects stay "[]" and "{}"), as state files are written. No trailing
// newline.
std::string DumpJsonIndent(const Json& v);

// The deepest nesting of lists and objects read. No record of the program
// nests more than a few levels; the bound keeps what a refused text costs in
// proportion to its bytes, not to a level of memory per "[" it holds.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Reads the first JSON value of text; bytes after it are not looked at. A key
// given twice in one object keeps its first place and its last value.
// Throws core::Error with the reader's message when text holds no valid value
// or nests deeper than kMaxJsonDepth.
Json ParseFirstJson(std::string_view text);

// Reads text as one whole JSON value (blanks may follow it) under the same
// depth bound. Every JSON that comes from outside the program (a service's
// answer, a file, a record on disk) is read through this or ParseFirstJson,
// so no value deeper than the bound ever exists to be copied or written.
// Throws core::Error as ParseFirstJson does.
Json ParseJson(std::string_view text);
// The same, nullopt for a text that does not read.
std::optional<Json> TryParseJson(std::string_view text);

// The member of obj whose key matches key without regard to letter case (an
// exact match wins, else the first that matches), or nullptr. obj that is not
// an object has no members.
const Json* FindKey(const Json& obj, std::string_view key);

// A JSON object text tidied: empty or null gives {}, keys in byte order,
// values kept as written (compacted). Anything but an object is an error.
std::string ObjectOrEmpty(std::string_view text);
// The overlay's top-level keys set into the base, whole; a base that is not
// an object counts as {}; an overlay that is not JSON is an error.
std::string MergeObjects(std::string_view base, std::string_view overlay);

// A JSON object (or null) being read into a record: keys match without
// regard to letter case (an exact match wins), keys that match no field are
// ignored, a value of the wrong type throws InvalidError(kUnreadable); null
// leaves the field as it was. A JsonIn refers to v, which must outlive it.
class JsonIn {
 public:
  explicit JsonIn(const Json& v);
  const Json& json() const { return v_; }
  // The member for key, or nullptr (absent or null).
  const Json* find(std::string_view key) const;

  bool get(std::string_view key, std::string& out) const;
  bool get(std::string_view key, bool& out) const;
  bool get(std::string_view key, int64_t& out) const;
  bool get(std::string_view key, int& out) const;
  bool get(std::string_view key, double& out) const;
  // The member as it is, null included.
  bool get(std::string_view key, Json& out) const;
  template <class T>
  bool get(std::string_view key, std::optional<T>& out) const {
    if (!find(key)) return false;
    T v{};
    if (out) v = *out;
    get(key, v);
    out = std::move(v);
    return true;
  }
  template <class T>
  bool get(std::string_view key, std::vector<T>& out) const {
    const Json* m = find(key);
    if (!m) return false;
    readList(*m, out);
    return true;
  }
  // A nested record: T must have a member `void read(const JsonIn&)`.
  template <class T, class = decltype(std::declval<T&>().read(std::declval<const JsonIn&>()))>
  bool get(std::string_view key, T& out) const {
    const Json* m = find(key);
    if (!m) return false;
    out.read(JsonIn(*m));
    return true;
  }

  // Reads a value that is not an object member (list items); null leaves out
  // as it is.
  static void readValue(const Json& v, std::string& out);
  static void readValue(const Json& v, bool& out);
  static void readValue(const Json& v, int64_t& out);
  // A whole number outside int fails.
  static void readValue(const Json& v, int& out);
  static void readValue(const Json& v, double& out);
  static void readValue(const Json& v, Json& out);
  template <class T, class = decltype(std::declval<T&>().read(std::declval<const JsonIn&>()))>
  static void readValue(const Json& v, T& out) {
    out.read(JsonIn(v));
  }

  // Throws InvalidError(kUnreadable).
  [[noreturn]] static void fail();

 private:
  template <class T>
  static void readList(const Json& m, std::vector<T>& out);
  static bool isArray(const Json& m);
  static std::size_t arraySize(const Json& m);
  static const Json& at(const Json& m, std::size_t i);
  // The member key picks, null included.
  const Json* member(std::string_view key) const;

  const Json& v_;
};

template <class T>
void JsonIn::readList(const Json& m, std::vector<T>& out) {
  if (!isArray(m)) fail();
  std::vector<T> list(arraySize(m));
  for (std::size_t i = 0; i < list.size(); ++i) readValue(at(m, i), list[i]);
  out = std::move(list);
}

}  // namespace zlm::core
