#include "http/respond.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/log.h"

namespace zlm::http {

using core::Json;

DeniedError::DeniedError(int status, std::string code, std::string msg)
    : ErrorKind(status, std::move(code), std::move(msg)) {}

DeniedError::DeniedError(std::string code, std::string msg) : DeniedError(403, std::move(code), std::move(msg)) {}

DeniedError& DeniedError::with(const std::string& key, const Json& value) {
  Json obj = extra_.empty() ? Json::object() : Json::parse(extra_);
  obj[key] = value;
  extra_ = obj.dump();
  return *this;
}

void writeJSON(ResponseWriter& w, int status, const Json& v) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(status);
  std::string text = core::dumpJson(v);
  text += '\n';
  w.write(text);
}

void writeDenied(ResponseWriter& w, int status, std::string_view code, std::string_view msg) {
  Json body = Json::object();
  body["error"] = std::string(msg);
  body["code"] = std::string(code);
  writeJSON(w, status, body);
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
  return body;
}

// How an error of ours is answered: the first row whose kind it is. Anything
// else is logged "error: %v" and answered 500 with kSomethingWrong; a fault
// of the program itself is answered by answerError.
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
    // A refusal: its status (403 unless given), {"error","code"} and the
    // fields the client needs ("max", "wait").
    {is<DeniedError>, ownStatus,
     [](const std::exception& e) {
       Json body = statusBody(e);
       const auto& d = dynamic_cast<const DeniedError&>(e);
       if (!d.extra().empty()) {
         Json extra = Json::parse(d.extra());
         for (auto& [k, v] : extra.items()) body[k] = v;
       }
       return body;
     }},
    // An error with its own status and machine code.
    {is<core::StatusError>, ownStatus, statusBody},
};

void fault(const Request& r, ResponseWriter& w, std::string_view what) {
  core::logf("panic serving %s %s: %v", r.method, r.path, what);
  if (w.status() == 0) writeJSON(w, 500, Json{{"error", "Unexpected error"}});
}

}  // namespace

void writeErr(ResponseWriter& w, const std::exception& e) {
  for (const ErrorAnswer& a : kErrorAnswers)
    if (a.kind(e)) return writeJSON(w, a.status(e), a.body(e));
  core::logf("error: %v", e);
  writeJSON(w, 500, Json{{"error", kSomethingWrong}});
}

void answerError(const Request& r, ResponseWriter& w, std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const core::Error& e) {
    // An error of ours after the answer has begun keeps the status sent.
    if (w.status() == 0)
      writeErr(w, e);
    else
      core::logf("error: %v", e);
  } catch (const std::exception& e) {
    fault(r, w, e.what());
  } catch (...) {
    fault(r, w, "unknown exception");
  }
}

Handler recoverer(Handler next) {
  return [next = std::move(next)](Request& r, ResponseWriter& w) {
    try {
      next(r, w);
    } catch (...) {
      answerError(r, w, std::current_exception());
    }
  };
}

Json readJSONValue(Request& r, std::size_t limit) {
  bool over = false;
  std::string body;
  try {
    body = r.readBodyPrefix(limit, over);
  } catch (const BodyError&) {
    throw core::InvalidError(std::string(kUnreadable));
  }
  Json v;
  try {
    v = core::parseFirstJson(body);
  } catch (const std::exception&) {
    throw core::InvalidError(std::string(kUnreadable));
  }
  // A number that reaches the cut could go on past it.
  if (over && v.is_number()) throw core::InvalidError(std::string(kUnreadable));
  return v;
}

void readJSONWith(Request& r, const std::function<void(const JsonIn&)>& fill, std::size_t limit) {
  Json v = readJSONValue(r, limit);
  fill(JsonIn(v));
}

JsonIn::JsonIn(const Json& v) : v_(v) {
  if (!v.is_object() && !v.is_null()) fail();
}

void JsonIn::fail() { throw core::InvalidError(std::string(kUnreadable)); }

const Json* JsonIn::find(std::string_view key) const {
  const Json* m = core::findKey(v_, key);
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
  const Json* m = core::findKey(v_, key);
  if (!m) return false;
  out = *m;
  return true;
}

void JsonIn::readValue(const Json& v, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) fail();
  out = v.get<std::string>();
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

}  // namespace zlm::http
