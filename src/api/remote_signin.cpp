// Sign-in of requests that come through the relay. The relay client and its
// sessions' reads belong to the remote-access code; until it reads relay
// sessions, no relayed request has a user and nothing waits for approval.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "http/hosts.h"
#include "http/respond.h"
#include "api/server.h"
#include "store/store.h"
#include "api/http_names.h"

namespace zlm::api {
namespace {

// The caller's address of a relayed request, without its port.
std::string callerIP(const Request& r) {
  std::string host, port;
  if (splitHostPort(r.remoteAddr, host, port)) return host;
  return r.remoteAddr;
}

}  // namespace

bool Server::remoteOn() {
  try {
    return st_->Setting("remote_on") == "1";
  } catch (const core::Error&) {
    // A setting that cannot be read keeps outside access shut.
    return false;
  }
}

std::shared_ptr<const users::User> Server::remoteUser(Request&) { return nullptr; }

std::string Server::remoteWaiting(Request&) { return {}; }

int64_t Server::remoteAsks() { return 0; }

void Server::remoteLogin(ResponseWriter& w, Request& r, const std::string& id, const std::string& pin,
                         const std::string& device) {
  std::optional<users::User> user;
  bool passed = pinAttempt(remoteTries_, id, w, "Too many wrong PINs. Try again after some time.", [&] {
    users::User u = users::VerifyPIN(*st_, id, pin);
    // A right PIN of a user who may not come in from outside is answered
    // and counted as a wrong one, so the relay never tells that it was right.
    if (!u.MayUseRemote()) return false;
    user = std::move(u);
    return true;
  });
  if (!passed) return;
  // The owner comes in at once; staff wait until the owner lets the phone in.
  bool approved = user->Admin();
  std::string token = users::openSession(*st_, user->id, device, true, approved, callerIP(r));
  if (!approved) hub_->publish("remote");
  setRemoteSession(w, token);
  core::Json body = core::Json::object();
  body["ok"] = true;
  if (!approved) body["waiting"] = true;
  writeJSON(w, 200, body);
}

}  // namespace zlm::api
