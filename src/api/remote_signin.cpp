// Sign-in of requests that come through the relay: the remote sessions,
// which the owner lets in, and their own wrong-PIN counter and diary.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/server.h"
#include "core/log.h"
#include "store/store.h"
#include "users/remote.h"

namespace zlm::api {

bool remoteOn(Server& s) {
  try {
    return s.store().Setting("remote_on") == "1";
  } catch (const core::Error&) {
    // A setting that cannot be read keeps outside access shut.
    return false;
  }
}

std::string relayIP(const Request& r) {
  if (!r.relayed) return "";
  std::any v = r.ctx.value(kRelayIPKey);
  if (const auto* ip = std::any_cast<std::string>(&v)) return *ip;
  return "";
}

void logRemote(Server& s, const std::string& event, const std::string& userName, const std::string& device,
               const std::string& ip) {
  try {
    s.write([&](sqlite::WriteTx& tx) { users::LogRemote(tx, event, userName, device, ip); });
  } catch (const std::exception&) {
    // The diary is the owner's view; the operation that wrote it goes on.
  }
}

UserRef remoteUser(Server& s, const Request& r, sqlite::Conn& q) {
  auto token = sessionToken(r);
  if (!token) return nullptr;
  users::RemoteCheck found = users::FindRemoteSession(q, *token);
  if (found.ended) {
    s.write([&](sqlite::WriteTx& tx) { users::Logout(tx, *token); });
    return nullptr;
  }
  if (!found.user || found.waiting) return nullptr;
  if (found.stale) {
    try {
      s.write([&](sqlite::WriteTx& tx) { users::TouchSession(tx, *token); });
    } catch (const std::exception&) {
      // Seen again within the hour at the latest; nothing is lost.
    }
  }
  return std::make_shared<const users::User>(std::move(*found.user));
}

std::string remoteWaiting(const Request& r, sqlite::Conn& q) {
  auto token = sessionToken(r);
  if (!token) return "";
  users::RemoteCheck found = users::FindRemoteSession(q, *token);
  return found.user && found.waiting && !found.ended ? found.user->name : "";
}

void remoteLogin(Server& s, ResponseWriter& w, const Request& r, const std::string& id, const std::string& pin,
                 const std::string& device) {
  const std::string ip = relayIP(r);
  bool approved = false;
  std::string token, name;
  // The name for the diary, also when the PIN was wrong.
  try {
    name = s.read([&](sqlite::Conn& q) { return users::GetUser(q, id).name; });
  } catch (const core::NotFoundError&) {
  }
  // Counted per user id alone: wrong PINs from any number of addresses add
  // up, so a burst spread over many addresses still gets five guesses.
  auto res = s.remoteTries().attempt(id, [&] {
    try {
      users::Verified v = s.read([&](sqlite::Conn& q) { return users::VerifyPIN(q, id, pin); });
      name = v.user.name;
      // A right PIN of a user who may not come in from outside is no miss:
      // an honest member of staff is told why, and is not locked out for it.
      if (!v.user.MayUseRemote()) return PinTries::Check::refused;
      // The owner comes in at once; staff wait until the owner lets the phone in.
      approved = v.user.Admin();
      token = s.write([&](sqlite::WriteTx& tx) { return users::SignIn(tx, v, {device, true, approved, ip}); });
      return PinTries::Check::right;
    } catch (const users::WrongPINError&) {
      return PinTries::Check::wrong;
    } catch (const core::NotFoundError&) {
      return PinTries::Check::noSuchId;
    }
  });
  auto seconds = [](core::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  switch (res.kind) {
    case PinTries::Result::lockedOut:
    case PinTries::Result::dayBound: {
      core::Json body = core::Json::object();
      body["error"] = "Too many wrong PINs. Try again after some time.";
      body["code"] = "pin_locked";
      body["wait"] = seconds(res.wait) + 1;
      WriteJson(w, 429, body);
      return;
    }
    case PinTries::Result::miss:
      logRemote(s, "wrong_pin", name, device, ip);
      if (res.startedLock) logRemote(s, "locked", name, device, ip);
      WriteDenied(w, 400, "wrong_pin", "Wrong PIN. Try again.");
      return;
    case PinTries::Result::refused:
      logRemote(s, "not_allowed", name, device, ip);
      WriteDenied(w, 403, "remote_not_allowed", "You are not allowed to open the shop from outside. Ask the owner.");
      return;
    case PinTries::Result::passed:
      break;
  }
  logRemote(s, approved ? "login" : "asked", name, device, ip);
  if (!approved) s.hub().publish("remote");
  setRemoteSession(s, w, token);
  core::Json body = core::Json::object();
  body["ok"] = true;
  body["waiting"] = !approved;
  WriteJson(w, 200, body);
}

}  // namespace zlm::api
