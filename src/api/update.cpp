// The update routes (handlers_update.h).
#include <nlohmann/json.hpp>

#include "api/handlers_update.h"
#include "api/server.h"
#include "core/utf8.h"
#include "update/update.h"

namespace zlm::api {
namespace {

// The service, or a 404 answered.
update::Service* updatesOr404(Server& s, ResponseWriter& w) {
  update::Service* u = s.updates();
  if (!u) WriteJson(w, 404, core::Json{{"error", "Not found"}});
  return u;
}

void writeUpdateStatus(update::Service& u, const Request& r, ResponseWriter& w) {
  core::Json out = core::Json::parse(update::StatusJson(u.status()));
  out["main"] = FromThisComputer(r);
  WriteJson(w, 200, out);
}

bool mainOnly(const Request& r, ResponseWriter& w) {
  if (FromThisComputer(r)) return true;
  WriteDenied(w, 403, "main_only", "The software can be updated only on the main computer.");
  return false;
}

}  // namespace

void updateStatus(Server& s, Request& r, ResponseWriter& w) {
  if (auto* u = updatesOr404(s, w)) writeUpdateStatus(*u, r, w);
}

void updateCheck(Server& s, Request& r, ResponseWriter& w) {
  auto* u = updatesOr404(s, w);
  if (!u) return;
  u->CheckSoon();
  writeUpdateStatus(*u, r, w);
}

void updateSeen(Server& s, Request& r, ResponseWriter& w) {
  auto* u = updatesOr404(s, w);
  if (!u) return;
  u->Seen();
  writeUpdateStatus(*u, r, w);
}

void updateApply(Server& s, Request& r, ResponseWriter& w) {
  auto* u = updatesOr404(s, w);
  if (!u || !mainOnly(r, w)) return;
  u->Apply();
  writeUpdateStatus(*u, r, w);
}

void updateRollback(Server& s, Request& r, ResponseWriter& w) {
  auto* u = updatesOr404(s, w);
  if (!u || !mainOnly(r, w)) return;
  u->Rollback();
  writeUpdateStatus(*u, r, w);
}

// The hand-over carries the release token of the file beside its path: the
// file is run only once the token verifies and matches its size and SHA-256.
void updateLocal(Server& s, Request& r, ResponseWriter& w) {
  auto* u = updatesOr404(s, w);
  if (!u) return;
  if (!FromThisComputer(r) || r.headers.get("X-ZLM-Program") != "1") {
    WriteDenied(w, 403, "not_allowed", "You are not allowed to do this. Ask the owner.");
    return;
  }
  core::Json body = ReadJsonValue(r);
  std::string path, token;
  if (body.is_object()) {
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (!it.value().is_string()) continue;
      if (core::ToLower(it.key()) == "path") path = it.value().get<std::string>();
      if (core::ToLower(it.key()) == "token") token = it.value().get<std::string>();
    }
  }
  if (path.empty() || path.front() != '/') {
    WriteJson(w, 400, core::Json{{"error", "No program file given."}});
    return;
  }
  u->Local(path, token);
  WriteJson(w, 200, core::Json{{"ok", true}});
}

}  // namespace zlm::api
