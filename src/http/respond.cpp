#include "http/respond.h"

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

void writeErr(ResponseWriter& w, const std::exception& e) {
  if (auto* inv = dynamic_cast<const core::InvalidError*>(&e)) {
    writeJSON(w, 400, Json{{"error", inv->message()}});
    return;
  }
  if (dynamic_cast<const core::NotFoundError*>(&e)) {
    writeJSON(w, 404, Json{{"error", "Not found"}});
    return;
  }
  if (auto* st = dynamic_cast<const core::StatusError*>(&e)) {
    Json body = Json::object();
    body["error"] = st->message();
    body["code"] = st->code();
    if (auto* d = dynamic_cast<const DeniedError*>(&e); d && !d->extra().empty()) {
      Json extra = Json::parse(d->extra());
      for (auto& [k, v] : extra.items()) body[k] = v;
    }
    writeJSON(w, st->status(), body);
    return;
  }
  core::logf("error: %v", e);
  writeJSON(w, 500, Json{{"error", "Something went wrong on the main computer. Please try again."}});
}

void writeErr(ResponseWriter& w, std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    writeErr(w, e);
  } catch (...) {
    core::logf("error: %v", "unknown error");
    writeJSON(w, 500, Json{{"error", "Something went wrong on the main computer. Please try again."}});
  }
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

}  // namespace zlm::http
