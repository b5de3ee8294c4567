#pragma once
// The JSON conventions of every handler: answers through writeJSON, errors
// through writeErr (one place maps error types to statuses), bodies through
// readJSON.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "core/errors.h"
#include "core/json.h"

namespace zlm::http {

// The sentence of every body that cannot be read.
inline constexpr std::string_view kUnreadable = "The request could not be read. Please try again.";

// A refusal with its own status and machine code, and extra fields the client
// needs ("max", "wait", "printer"). Answered as
// {"error": message, "code": code, ...extra}.
class DeniedError : public core::ErrorKind<DeniedError, core::StatusError> {
 public:
  DeniedError(int status, std::string code, std::string msg);
  // 403 refusal.
  DeniedError(std::string code, std::string msg);
  DeniedError& with(const std::string& key, const core::Json& value);
  // The extra fields as a JSON object text ("" when none).
  const std::string& extra() const { return extra_; }

 private:
  std::string extra_;
};

// Writes a complete JSON answer: "application/json; charset=utf-8",
// "Cache-Control: no-store", the status, the value and one newline.
void writeJSON(ResponseWriter& w, int status, const core::Json& v);

// The one place errors become answers. writeErr answers an error by its
// kind, in this order:
//   InvalidError            400 {"error": its sentence}
//   NotFoundError           404 {"error":"Not found"}
//   DeniedError             its status (403) {"error","code"} and its extra fields ("max", "wait")
//   StatusError             its status {"error","code"}
//   anything else           logged "error: %v"; 500 {"error": the fixed sentence}:
//                           "Something went wrong on the main computer. Please try again."
void writeErr(ResponseWriter& w, const std::exception& e);
// Answers the exception a handler let out: an error of ours as writeErr does
// (only logged when the answer has begun); anything else is a fault of the
// program, logged "panic serving %s %s: %v" and answered 500
// {"error":"Unexpected error"} unless the answer has begun.
void answerError(const Request& r, ResponseWriter& w, std::exception_ptr e);
// The outermost layer of a chain: every exception below it goes to answerError.
Handler recoverer(Handler next);
// {"error": msg, "code": code} with status.
void writeDenied(ResponseWriter& w, int status, std::string_view code, std::string_view msg);

// Reads the request body (at most limit bytes) as one JSON value; bytes
// after the first value are not looked at. Throws InvalidError(kUnreadable)
// for an empty, malformed or too long body.
core::Json readJSONValue(Request& r, std::size_t limit = kJsonLimit);

// A JSON object (or null) being read into a record: keys match without regard to
// letter case, keys that match no field are ignored, a value of the wrong
// type throws InvalidError(kUnreadable); null leaves the field as it was.
class JsonIn {
 public:
  explicit JsonIn(const core::Json& v);
  const core::Json& json() const { return v_; }
  // The member for key, or nullptr (absent or null).
  const core::Json* find(std::string_view key) const;

  bool get(std::string_view key, std::string& out) const;
  bool get(std::string_view key, bool& out) const;
  bool get(std::string_view key, int64_t& out) const;
  bool get(std::string_view key, int& out) const;
  bool get(std::string_view key, double& out) const;
  bool get(std::string_view key, core::Json& out) const;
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
    const core::Json* m = find(key);
    if (!m) return false;
    readList(*m, out);
    return true;
  }
  // A nested record: T must have a member `void read(const JsonIn&)`.
  template <class T, class = decltype(std::declval<T&>().read(std::declval<const JsonIn&>()))>
  bool get(std::string_view key, T& out) const {
    const core::Json* m = find(key);
    if (!m) return false;
    out.read(JsonIn(*m));
    return true;
  }

  // Reads a value that is not an object member (list items).
  static void readValue(const core::Json& v, std::string& out);
  static void readValue(const core::Json& v, bool& out);
  static void readValue(const core::Json& v, int64_t& out);
  static void readValue(const core::Json& v, int& out);
  static void readValue(const core::Json& v, double& out);
  static void readValue(const core::Json& v, core::Json& out);
  template <class T, class = decltype(std::declval<T&>().read(std::declval<const JsonIn&>()))>
  static void readValue(const core::Json& v, T& out) {
    out.read(JsonIn(v));
  }

  [[noreturn]] static void fail();

 private:
  template <class T>
  static void readList(const core::Json& m, std::vector<T>& out);
  static bool isArray(const core::Json& m);
  static std::size_t arraySize(const core::Json& m);
  static const core::Json& at(const core::Json& m, std::size_t i);
  const core::Json& v_;
};

template <class T>
void JsonIn::readList(const core::Json& m, std::vector<T>& out) {
  if (!isArray(m)) fail();
  std::vector<T> list(arraySize(m));
  for (std::size_t i = 0; i < list.size(); ++i) readValue(at(m, i), list[i]);
  out = std::move(list);
}

// Reads the body into a record whose `void read(const JsonIn&)` takes its
// fields; failures throw InvalidError(kUnreadable) for writeErr.
void readJSONWith(Request& r, const std::function<void(const JsonIn&)>& fill, std::size_t limit = kJsonLimit);

template <class T>
void readJSON(Request& r, T& target, std::size_t limit = kJsonLimit) {
  readJSONWith(r, [&](const JsonIn& in) { target.read(in); }, limit);
}

}  // namespace zlm::http
