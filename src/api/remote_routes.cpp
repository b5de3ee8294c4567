// The remote routes: what the owner's remote screen shows, and its changes.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/handlers_remote.h"
#include "api/server.h"
#include "users/remote.h"

namespace zlm::api {

namespace {

// Diary rows the screen shows.
constexpr int kRemoteLogShown = 60;

core::Json remoteStatusJson(const RemoteStatus& st) {
  core::Json o{{"on", st.On}, {"online", st.Online}};
  if (!st.URL.empty()) o["url"] = st.URL;
  if (!st.Error.empty()) o["error"] = st.Error;
  return o;
}

void writeRemoteInfo(Server& s, const Request& r, ResponseWriter& w) {
  RemoteStatus st;
  if (RemoteLink* link = s.remote()) st = link->Status();
  core::Json devices = core::Json::array(), log = core::Json::array();
  bool enabled = false;
  s.read([&](sqlite::Conn& q) {
    enabled = users::RemoteOn(q);
    for (const auto& d : users::RemoteDevices(q)) devices.push_back(d.toJson());
    for (const auto& e : users::RemoteLog(q, kRemoteLogShown)) log.push_back(e.toJson());
  });
  WriteJson(w, 200,
            core::Json{{"possible", s.account() != nullptr && s.remote() != nullptr},
                       {"enabled", enabled},
                       {"status", remoteStatusJson(st)},
                       {"main", FromThisComputer(r)},
                       {"devices", devices},
                       {"log", log}});
}

struct SwitchBody {
  bool on = false;
  void read(const JsonIn& in) { in.get("on", on); }
};

}  // namespace

void remoteScreen(Server& s, Request& r, ResponseWriter& w) { writeRemoteInfo(s, r, w); }

void switchRemote(Server& s, Request& r, ResponseWriter& w) {
  SwitchBody b;
  ReadJson(r, b);
  if (b.on) {
    if (!s.account() || !s.remote()) {
      WriteDenied(w, 404, "remote_impossible", "This build cannot be opened from outside.");
      return;
    }
    if (!FromThisComputer(r)) {
      WriteDenied(w, 403, "main_only", "Switch this on at the shop's main computer.");
      return;
    }
  }
  s.write([&](sqlite::WriteTx& tx) { users::SetRemote(tx, b.on); });
  UserRef me = userOf(r);
  logRemote(s, b.on ? "on" : "off", me ? me->name : "", "", relayIP(r));
  if (RemoteLink* link = s.remote()) link->Kick();
  writeRemoteInfo(s, r, w);
}

void approveRemoteDevice(Server& s, Request& r, ResponseWriter& w) {
  users::RemoteDevice d =
      s.write([&](sqlite::WriteTx& tx) { return users::ApproveRemote(tx, r.pathValue("id")); });
  logRemote(s, "approved", d.User, d.Device, d.IP);
  writeRemoteInfo(s, r, w);
}

void removeRemoteDevice(Server& s, Request& r, ResponseWriter& w) {
  users::RemoteDevice d = s.write([&](sqlite::WriteTx& tx) { return users::RemoveRemote(tx, r.pathValue("id")); });
  logRemote(s, d.Approved ? "removed" : "refused", d.User, d.Device, d.IP);
  writeRemoteInfo(s, r, w);
}

}  // namespace zlm::api
