// Sign-in of requests that come through the relay. The relay client and its
// sessions' reads belong to the remote-access code; until it reads relay
// sessions, no relayed request has a user and nothing waits for approval.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/server.h"

namespace zlm::api {
bool remoteOn(Server& s) {
  try {
    return s.store().Setting("remote_on") == "1";
  } catch (const core::Error&) {
    // A setting that cannot be read keeps outside access shut.
    return false;
  }
}

void remoteLogin(Server& s, ResponseWriter& w, const Request& r, const std::string& id, const std::string& pin,
                 const std::string& device) {
  bool approved = false;
  std::string token;
  bool passed = pinAttempt(s.remoteTries(), id, pinCaller(r), w, "Too many wrong PINs. Try again after some time.", [&] {
    users::Verified v = s.read([&](sqlite::Conn& q) { return users::VerifyPIN(q, id, pin); });
    // A right PIN of a user who may not come in from outside is answered
    // and counted as a wrong one, so the relay never tells that it was right.
    if (!v.user.MayUseRemote()) return false;
    // The owner comes in at once; staff wait until the owner lets the phone in.
    approved = v.user.Admin();
    token = s.write([&](sqlite::WriteTx& tx) { return users::SignIn(tx, v, {device, true, approved, pinCaller(r).addr}); });
    return true;
  });
  if (!passed) return;
  if (!approved) s.hub().publish("remote");
  setRemoteSession(s, w, token);
  core::Json body = core::Json::object();
  body["ok"] = true;
  if (!approved) body["waiting"] = true;
  writeJSON(w, 200, body);
}

}  // namespace zlm::api
