#pragma once
// The JSON conventions of every handler: answers through WriteJson, errors
// through WriteErr (one place maps error types to statuses), bodies through
// ReadJson.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "core/errors.h"
#include "core/json.h"

namespace zlm::http {

// The sentence of every body that cannot be read.
inline constexpr std::string_view kUnreadable = core::kUnreadable;

// Writes a complete JSON answer: "application/json; charset=utf-8",
// "Cache-Control: no-store", the status, the value and one newline.
void WriteJson(ResponseWriter& w, int status, const core::Json& v);
// The same for a value already written as JSON text (DumpJson's form).
void WriteJsonText(ResponseWriter& w, int status, std::string text);

// The one place errors become answers. WriteErr answers an error by its
// kind, in this order:
//   InvalidError            400 {"error": its sentence}
//   NotFoundError           404 {"error":"Not found"}
//   StatusError             its status {"error","code"} and its extra fields ("max", "wait"):
//                           core::DeniedError 403, core::ConflictError 409
//   anything else           logged "error: %v"; 500 {"error": the fixed sentence}:
//                           "Something went wrong on the main computer. Please try again."
void WriteErr(ResponseWriter& w, const std::exception& e);
// Answers the exception a handler let out: an error of ours as WriteErr does
// (only logged when the answer has begun); anything else is a fault of the
// program, logged "panic serving %s %s: %v" and answered 500
// {"error":"Unexpected error"} unless the answer has begun.
void AnswerError(const Request& r, ResponseWriter& w, std::exception_ptr e);
// The outermost layer of a chain: every exception below it goes to AnswerError.
Handler Recoverer(Handler next);
// {"error": msg, "code": code} with status.
void WriteDenied(ResponseWriter& w, int status, std::string_view code, std::string_view msg);

// Reads the request body (at most limit bytes) as one JSON value; bytes
// after the first value are not looked at. Throws InvalidError(kUnreadable)
// for an empty, malformed or too long body.
core::Json ReadJsonValue(Request& r, std::size_t limit = kJsonLimit);

// A JSON object (or null) being read into a record: the strict reader of core.
using core::JsonIn;

// Reads the body into a record whose `void read(const JsonIn&)` takes its
// fields; failures throw InvalidError(kUnreadable) for WriteErr.
void ReadJsonWith(Request& r, const std::function<void(const JsonIn&)>& fill, std::size_t limit = kJsonLimit);

template <class T>
void ReadJson(Request& r, T& target, std::size_t limit = kJsonLimit) {
  ReadJsonWith(r, [&](const JsonIn& in) { target.read(in); }, limit);
}

}  // namespace zlm::http
