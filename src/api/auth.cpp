// Sign-in on the shop's network: who a request is under the login mode, the
// session cookie, the sign-in state of the configuration answer, and the
// handlers for signing in and out, the owner's PIN reset, the login mode and
// the users.
#include "api/auth.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "api/handlers_auth.h"
#include "api/server.h"
#include "core/fields.h"
#include "core/log.h"
#include "keys/keys.h"
#include "store/store.h"
#include "users/remote.h"

namespace zlm::api {

using core::Json;
using sqlite::Conn;

namespace {

// Cookie lifetimes in seconds.
constexpr int64_t kLocalCookieAge = 400LL * 24 * 3600;
constexpr int64_t kRelayCookieAge = 30LL * 24 * 3600;

std::string sessionCookie(const std::string& token, int64_t maxAge, bool secure) {
  std::string c = std::string(kSessionCookie) + "=" + token + "; Path=/; Max-Age=" + std::to_string(maxAge) +
                  "; HttpOnly";
  if (secure) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

void setLocalSession(ResponseWriter& w, const std::string& token) {
  w.header().add("Set-Cookie", sessionCookie(token, kLocalCookieAge, false));
}

void writeOK(ResponseWriter& w) { WriteJson(w, 200, Json{{"ok", true}}); }

// A local session on the named device.
users::SessionInput onDevice(std::string device) {
  users::SessionInput in;
  in.device = std::move(device);
  return in;
}

struct LoginBody {
  std::string user, pin, device;
  void read(const JsonIn& in) {
    in.get("user", user);
    in.get("pin", pin);
    in.get("device", device);
  }
};

struct ResetBody {
  std::string text, pin;
  void read(const JsonIn& in) {
    in.get("text", text);
    in.get("pin", pin);
  }
};

struct ModeBody {
  std::string mode;
  void read(const JsonIn& in) { in.get("mode", mode); }
};

struct UserBody {
  users::UserInput in;
  void read(const JsonIn& j) {
    j.get("name", in.name);
    j.get("pin", in.pin);
    if (const Json* p = j.find("perms")) {
      try {
        in.perms = users::Perms::fromJson(*p);
      } catch (const core::Error&) {
        JsonIn::fail();
      }
    }
    j.get("active", in.active);
  }
};

}  // namespace

std::optional<std::string> sessionToken(const Request& r) {
  for (const auto& [name, value] : r.headers.all()) {
    if (!EqualFold(name, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != kSessionCookie) continue;
      std::string_view v = part.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

namespace {

const core::FieldTable<LoginUser>& loginUserFields() {
  static const core::FieldTable<LoginUser> table{
      core::Field("id", &LoginUser::id),
      core::Field("name", &LoginUser::name),
      core::Field("role", &LoginUser::role),
      core::Field("job", &LoginUser::job),
  };
  return table;
}

// The sign-in state; what only a relayed request has is left out otherwise.
const core::FieldTable<AuthInfo>& authInfoFields() {
  using core::Field;
  using R = AuthInfo;
  static const core::FieldTable<R> table{
      Field("mode", &R::mode),
      Field("me", &R::me, nullptr, [](const UserRef& me, Json& out) { out = me ? me->toJson() : Json(nullptr); }),
      Field("users", &R::users, loginUserFields()),
      Field("canLogout", &R::canLogout),
      Field("main", &R::main),
      Field("remote", &R::remote).omitEmpty(),
      Field("waiting", &R::waiting).omitEmpty(),
      Field("remoteAsks", &R::remoteAsks).omitEmpty(),
  };
  return table;
}

}  // namespace

Json AuthInfo::toJson() const {
  Json j;
  authInfoFields().Write(*this, j);
  return j;
}

Who whoAsks(Server& s, const Request& r, Conn& q) {
  std::string mode = users::LoginMode(q);
  // Relayed requests work only with a remote session, whatever the mode.
  if (r.relayed) return {remoteUser(s, r, q), "all"};
  if (mode == "off" || (mode == "phones" && FromThisComputer(r)))
    return {std::make_shared<const users::User>(users::Owner(q)), mode};
  auto token = sessionToken(r);
  if (!token) return {nullptr, mode};
  users::SessionCheck found = users::FindSession(q, *token);
  if (found.ended) {
    s.write([&](sqlite::WriteTx& tx) { users::Logout(tx, *token); });
    return {nullptr, mode};
  }
  if (!found.user) return {nullptr, mode};
  if (found.stale) {
    try {
      s.write([&](sqlite::WriteTx& tx) { users::TouchSession(tx, *token); });
    } catch (const std::exception&) {
      // Seen again within the hour at the latest; nothing is lost.
    }
  }
  return {std::make_shared<const users::User>(std::move(*found.user)), mode};
}

std::optional<SignInMemo::State> SignInMemo::get(uint64_t commits) const {
  std::lock_guard lk(mu_);
  if (at_ != commits) return std::nullopt;
  return st_;
}

void SignInMemo::put(uint64_t commits, State st) {
  std::lock_guard lk(mu_);
  at_ = commits;
  st_ = std::move(st);
}

namespace {

// Whether the login mode alone makes the request the owner's.
bool ownerByMode(const std::string& mode, const Request& r) {
  return mode == "off" || (mode == "phones" && FromThisComputer(r));
}

}  // namespace

std::optional<Who> knownWho(Server& s, const Request& r) {
  if (r.relayed) return std::nullopt;
  auto st = s.signInMemo().get(s.store().writer().commits());
  if (!st || !ownerByMode(st->mode, r)) return std::nullopt;
  return Who{std::move(st->owner), std::move(st->mode)};
}

Who readWho(Server& s, const Request& r) {
  // Counted before the snapshot begins: a commit after this point, seen by
  // the snapshot or not, moves the count past what the memo keeps.
  const uint64_t before = s.store().writer().commits();
  Who found = s.read([&](Conn& q) { return whoAsks(s, r, q); });
  if (!r.relayed && found.user && ownerByMode(found.mode, r)) s.signInMemo().put(before, {found.mode, found.user});
  return found;
}

AuthInfo readAuthInfo(Server& s, const Request& r, Conn& q) {
  Who found = whoAsks(s, r, q);
  AuthInfo a;
  a.main = FromThisComputer(r);
  a.remote = r.relayed;
  a.mode = found.mode;
  a.me = found.user;
  a.canLogout = (a.me && a.mode == "all") || (a.mode == "phones" && !a.main);
  if (r.relayed && !a.me) a.waiting = remoteWaiting(r, q);
  if (a.me && a.me->Admin() && s.remote()) a.remoteAsks = users::RemoteAsks(q);
  if (!a.me) {
    for (const auto& u : users::Users(q))
      if (u.active && u.hasPin) a.users.push_back({u.id, u.name, u.role, u.perms.job});
  }
  return a;
}

void mainWhileSignInOff(const Request& r, Conn& q, std::string_view message) {
  if (FromThisComputer(r) || users::LoginMode(q) != "off") return;
  throw core::DeniedError("main_only", std::string(message));
}

void keepLoggedIn(Server& s, ResponseWriter& w, const users::User& u) {
  std::string token;
  try {
    token = s.write([&](sqlite::WriteTx& tx) { return users::OpenSession(tx, u.id, onDevice("Counter")); });
  } catch (const std::exception& e) {
    // The route's own answer stands; the user just gets no new cookie.
    core::Logf("keep signed in: %v", e.what());
    return;
  }
  setLocalSession(w, token);
}

void setRemoteSession(Server& s, ResponseWriter& w, const std::string& token) {
  bool secure = s.remote() && s.remote()->Status().URL.rfind("https:", 0) == 0;
  w.header().add("Set-Cookie", sessionCookie(token, kRelayCookieAge, secure));
}

bool pinAttempt(PinTries& tries, const std::string& id, const PinCaller& from, ResponseWriter& w,
                std::string_view lockedMsg, const std::function<bool()>& check) {
  auto res = tries.attempt(id, from.addr, from.main, [&] {
    try {
      return check() ? PinTries::Check::right : PinTries::Check::wrong;
    } catch (const users::WrongPINError&) {
      return PinTries::Check::wrong;
    } catch (const core::NotFoundError&) {
      return PinTries::Check::noSuchId;
    }
  });
  auto seconds = [](core::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  switch (res.kind) {
    case PinTries::Result::lockedOut: {
      Json body = Json::object();
      body["error"] = std::string(lockedMsg);
      body["code"] = "pin_locked";
      body["wait"] = seconds(res.wait) + 1;
      WriteJson(w, 429, body);
      return false;
    }
    case PinTries::Result::dayBound: {
      Json body = Json::object();
      body["error"] = "Too many wrong PINs today. Sign in on the main computer, or ask the owner to set your PIN again.";
      body["code"] = "pin_locked";
      body["wait"] = seconds(res.wait) + 1;
      WriteJson(w, 429, body);
      return false;
    }
    case PinTries::Result::miss:
      // The id and the address only: never the PIN.
      if (res.startedLock)
        core::Logf("Sign-in locked: %d wrong PINs in a row for user %q from %s; that address waits %d s.",
                   PinTries::kLimit, id, from.addr, static_cast<int>(seconds(tries.lockLength())));
      if (res.reachedDayBound)
        core::Logf("Sign-in bounded: %d wrong PINs today for user %q (the last from %s); until the day has passed "
                   "or the owner sets the PIN again, that user signs in only on the main computer.",
                   PinTries::kDayLimit, id, from.addr);
      WriteDenied(w, 400, "wrong_pin", "Wrong PIN. Try again.");
      return false;
    case PinTries::Result::passed:
    case PinTries::Result::refused:  // this check never refuses
      break;
  }
  return true;
}

PinCaller pinCaller(const Request& r) {
  PinCaller c;
  std::string port;
  if (!SplitHostPort(r.remoteAddr, c.addr, port)) c.addr = r.remoteAddr;
  // Through the relay the address is the caller's outside one, never ours.
  c.main = !r.relayed && FromThisComputer(r);
  return c;
}

// ---- Handlers ------------------------------------------------------------------

void login(Server& s, Request& r, ResponseWriter& w) {
  LoginBody b;
  ReadJson(r, b);
  if (r.relayed) {
    remoteLogin(s, w, r, b.user, b.pin, b.device);
    return;
  }
  std::string token;
  bool passed = pinAttempt(s.tries(), b.user, pinCaller(r), w, "Too many wrong PINs. Try again in a minute.", [&] {
    // The slow PIN check reads outside the write transaction; the sign-in
    // then makes sure, inside it, that the PIN checked is still the user's.
    users::Verified v = s.read([&](Conn& q) { return users::VerifyPIN(q, b.user, b.pin); });
    token = s.write([&](sqlite::WriteTx& tx) { return users::SignIn(tx, v, onDevice(b.device)); });
    return true;
  });
  if (!passed) return;
  setLocalSession(w, token);
  writeOK(w);
}

void logout(Server& s, Request& r, ResponseWriter& w) {
  if (auto token = sessionToken(r)) s.write([&](sqlite::WriteTx& tx) { users::Logout(tx, *token); });
  w.header().add("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly");
  writeOK(w);
}

void resetOwnerPIN(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig* bk = s.backup();
  if (!FromThisComputer(r) || !bk) {
    WriteDenied(w, 403, "main_only", "The owner's PIN can be reset only on the main computer.");
    return;
  }
  ResetBody b;
  ReadJson(r, b);
  std::string key;
  try {
    key = keys::ParseRecovery(b.text);
  } catch (const keys::InvalidRecoveryError&) {
    WriteDenied(w, 400, "bad_key", "This is not a Recovery Key. Check it, or choose the Recovery Key file.");
    return;
  }
  bool same = key.size() == bk->Key.size() && CRYPTO_memcmp(key.data(), bk->Key.data(), key.size()) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  if (!same) {
    WriteDenied(w, 400, "wrong_key", "This Recovery Key is of another shop or computer.");
    return;
  }
  // The new PIN ends every session of the owner; the one opened here is the
  // owner's only session afterwards.
  auto [ownerID, token] = s.write([&](sqlite::WriteTx& tx) {
    users::SetOwnerPIN(tx, b.pin);
    std::string id = users::Owner(tx).id;
    return std::make_pair(id, users::OpenSession(tx, id, onDevice("Counter")));
  });
  s.tries().pinSet(ownerID);
  setLocalSession(w, token);
  writeOK(w);
}

void setLoginMode(Server& s, Request& r, ResponseWriter& w) {
  ModeBody b;
  ReadJson(r, b);
  s.write([&](sqlite::WriteTx& tx) {
    mainWhileSignInOff(r, tx, "Sign-in can be switched on only on the main computer.");
    users::SetLoginMode(tx, b.mode);
  });
  // The owner who just switched sign-in on keeps working on the next request.
  if (auto me = userOf(r); me && b.mode != "off" && !sessionToken(r)) keepLoggedIn(s, w, *me);
  writeOK(w);
}

void listUsers(Server& s, Request&, ResponseWriter& w) {
  Json out = Json::array();
  for (const auto& u : s.read([](Conn& q) { return users::Users(q); })) out.push_back(u.toJson());
  WriteJson(w, 200, out);
}

void createUser(Server& s, Request& r, ResponseWriter& w) {
  UserBody b;
  ReadJson(r, b);
  users::User u = s.write([&](sqlite::WriteTx& tx) {
    // A user made by a phone while every device is the owner would outlast
    // the owner's switching sign-in on.
    mainWhileSignInOff(r, tx, "Users can be added only on the main computer.");
    return users::CreateUser(tx, std::move(b.in));
  });
  WriteJson(w, 201, u.toJson());
}

void updateUser(Server& s, Request& r, ResponseWriter& w) {
  UserBody b;
  ReadJson(r, b);
  std::string id = r.pathValue("id");
  bool newPIN = !b.in.pin.empty();
  users::User u = s.write([&](sqlite::WriteTx& tx) {
    if (users::GetUser(tx, id).Admin())
      mainWhileSignInOff(r, tx,
                         newPIN ? "The owner's PIN can be set only on the main computer."
                                : "The owner can be changed only on the main computer.");
    return users::UpdateUser(tx, id, std::move(b.in));
  });
  // The owner set the PIN: the user's lock-outs and day bound end.
  if (newPIN) s.tries().pinSet(id);
  // A new PIN has just ended the session in use: give its user a new one.
  if (auto me = userOf(r); me && me->id == id && newPIN && !r.relayed && sessionToken(r)) keepLoggedIn(s, w, u);
  WriteJson(w, 200, u.toJson());
}

void deleteUser(Server& s, Request& r, ResponseWriter& w) {
  s.write([&](sqlite::WriteTx& tx) { users::DeleteUser(tx, r.pathValue("id")); });
  writeOK(w);
}

}  // namespace zlm::api
