#include "http/respond.h"

#include <variant>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace zlm::http {

using core::Json;

void WriteJson(ResponseWriter& w, int status, const Json& v) { WriteJsonText(w, status, core::DumpJson(v)); }

void WriteJsonText(ResponseWriter& w, int status, std::string text) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(status);
  text += '\n';
  w.write(text);
}

void WriteDenied(ResponseWriter& w, int status, std::string_view code, std::string_view msg) {
  Json body = Json::object();
  body["error"] = std::string(msg);
  body["code"] = std::string(code);
  WriteJson(w, status, body);
}

namespace {

constexpr std::string_view kSomethingWrong = "Something went wrong on the main computer. Please try again.";

template <class E>
bool is(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

int ownStatus(const std::exception& e) { return dynamic_cast<const core::StatusError&>(e).status(); }

Json statusBody(const std::exception& e) {
  const auto& st = dynamic_cast<const core::StatusError&>(e);
  Json body = Json::object();
  body["error"] = st.message();
  body["code"] = st.code();
  for (const auto& x : st.extras()) std::visit([&](const auto& v) { body[x.key] = v; }, x.value);
  return body;
}

// How an error of ours is answered: the first row whose kind it is. Anything
// else is logged "error: %v" and answered 500 with kSomethingWrong; a fault
// of the program itself is answered by AnswerError.
struct ErrorAnswer {
  bool (*kind)(const std::exception&);
  int (*status)(const std::exception&);
  Json (*body)(const std::exception&);
};

const ErrorAnswer kErrorAnswers[] = {
    // A sentence for the user: 400 {"error"}.
    {is<core::InvalidError>, [](const std::exception&) { return 400; },
     [](const std::exception& e) {
       return Json{{"error", dynamic_cast<const core::Error&>(e).message()}};
     }},
    // 404 {"error":"Not found"}, whatever the record.
    {is<core::NotFoundError>, [](const std::exception&) { return 404; },
     [](const std::exception&) {
       return Json{{"error", "Not found"}};
     }},
    // An error with its own status and machine code (a refusal is 403), and
    // the fields the client needs ("max", "wait").
    {is<core::StatusError>, ownStatus, statusBody},
};

void fault(const Request& r, ResponseWriter& w, std::string_view what) {
  core::Logf("panic serving %s %s: %v", r.method, r.path, what);
  if (w.status() == 0) WriteJson(w, 500, Json{{"error", "Unexpected error"}});
}

}  // namespace

void WriteErr(ResponseWriter& w, const std::exception& e) {
  for (const ErrorAnswer& a : kErrorAnswers)
    if (a.kind(e)) return WriteJson(w, a.status(e), a.body(e));
  core::Logf("error: %v", e);
  WriteJson(w, 500, Json{{"error", kSomethingWrong}});
}

void AnswerError(const Request& r, ResponseWriter& w, std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const core::Error& e) {
    // An error of ours after the answer has begun keeps the status sent.
    if (w.status() == 0)
      WriteErr(w, e);
    else
      core::Logf("error: %v", e);
  } catch (const std::exception& e) {
    fault(r, w, e.what());
  } catch (...) {
    fault(r, w, "unknown exception");
  }
}

Handler Recoverer(Handler next) {
  return [next = std::move(next)](Request& r, ResponseWriter& w) {
    try {
      next(r, w);
    } catch (...) {
      AnswerError(r, w, std::current_exception());
    }
  };
}

Json ReadJsonValue(Request& r, std::size_t limit) {
  bool over = false;
  std::string body;
  try {
    body = r.readBodyPrefix(limit, over);
  } catch (const BodyError&) {
    throw core::InvalidError(std::string(kUnreadable));
  }
  Json v;
  try {
    v = core::ParseFirstJson(body);
  } catch (const std::exception&) {
    throw core::InvalidError(std::string(kUnreadable));
  }
  // A number that reaches the cut could go on past it.
  if (over && v.is_number()) throw core::InvalidError(std::string(kUnreadable));
  return v;
}

void ReadJsonWith(Request& r, const std::function<void(const JsonIn&)>& fill, std::size_t limit) {
  Json v = ReadJsonValue(r, limit);
  fill(JsonIn(v));
}

}  // namespace zlm::http
