// Sign-in on the shop's network: who a request is under the login mode, the
// session cookie, the sign-in state of the configuration answer, and the
// routes for signing in and out, the owner's PIN reset, the login mode and
// the users.
#include "api/auth.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "http/respond.h"
#include "api/server.h"
#include "core/log.h"
#include "keys/keys.h"
#include "store/store.h"
#include "api/http_names.h"

namespace zlm::api {
namespace {

using core::Json;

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

void writeOK(ResponseWriter& w) { writeJSON(w, 200, Json{{"ok", true}}); }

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

Json usersJson(const std::vector<users::User>& list) {
  Json out = Json::array();
  for (const auto& u : list) out.push_back(u.toJson());
  return out;
}

}  // namespace

std::optional<std::string> sessionToken(const Request& r) {
  for (const auto& [name, value] : r.headers.all()) {
    if (!equalFold(name, "Cookie")) continue;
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

Json AuthInfo::toJson() const {
  Json j = Json::object();
  j["mode"] = mode;
  j["me"] = me ? me->toJson() : Json(nullptr);
  Json list = Json::array();
  for (const auto& u : users) list.push_back(Json{{"id", u.id}, {"name", u.name}, {"role", u.role}, {"job", u.job}});
  j["users"] = std::move(list);
  j["canLogout"] = canLogout;
  j["main"] = main;
  if (remote) j["remote"] = true;
  if (!waiting.empty()) j["waiting"] = waiting;
  if (remoteAsks != 0) j["remoteAsks"] = remoteAsks;
  return j;
}

Who Server::who(Request& r) {
  std::string mode = users::LoginMode(*st_);
  // Relayed requests work only with a relay session, whatever the mode.
  if (r.relayed) return {remoteUser(r), "all"};
  if (mode == "off" || (mode == "phones" && fromThisComputer(r)))
    return {std::make_shared<const users::User>(users::Owner(*st_)), mode};
  auto token = sessionToken(r);
  if (!token) return {nullptr, mode};
  try {
    return {std::make_shared<const users::User>(users::SessionUser(*st_, *token)), mode};
  } catch (const store::NotFoundError&) {
    return {nullptr, mode};
  }
}

AuthInfo Server::authInfo(Request& r) {
  Who found = who(r);
  AuthInfo a;
  a.main = fromThisComputer(r);
  a.remote = r.relayed;
  a.mode = found.mode;
  a.me = found.user;
  a.canLogout = (a.me && a.mode == "all") || (a.mode == "phones" && !a.main);
  if (r.relayed && !a.me) a.waiting = remoteWaiting(r);
  if (a.me && a.me->Admin() && remote_) a.remoteAsks = remoteAsks();
  if (!a.me) {
    for (const auto& u : users::Users(*st_))
      if (u.active && u.hasPin) a.users.push_back({u.id, u.name, u.role, u.perms.job});
  }
  return a;
}

void Server::keepLoggedIn(ResponseWriter& w, Request&, const users::User& u) {
  std::string token;
  try {
    token = users::OpenSession(*st_, u.id, "Counter");
  } catch (const std::exception& e) {
    // The route's own answer stands; the user just gets no new cookie.
    core::logf("keep signed in: %v", e.what());
    return;
  }
  setLocalSession(w, token);
}

void Server::setRemoteSession(ResponseWriter& w, const std::string& token) {
  bool secure = remote_ && remote_->Status().URL.rfind("https:", 0) == 0;
  w.header().add("Set-Cookie", sessionCookie(token, kRelayCookieAge, secure));
}

void Server::authRoutes(Router& r) {
  auto bind = [this](void (Server::*h)(Request&, ResponseWriter&)) {
    return [this, h](Request& q, ResponseWriter& w) { (this->*h)(q, w); };
  };
  r.handle("POST /api/auth/login", bind(&Server::login));
  r.handle("POST /api/auth/logout", bind(&Server::logout));
  r.handle("POST /api/auth/reset", bind(&Server::resetOwnerPIN));
  r.handle("PUT /api/auth/mode", bind(&Server::setLoginMode));
  r.handle("GET /api/users", bind(&Server::listUsers));
  r.handle("POST /api/users", bind(&Server::createUser));
  r.handle("PUT /api/users/{id}", bind(&Server::updateUser));
  r.handle("DELETE /api/users/{id}", bind(&Server::deleteUser));
}

void Server::login(Request& r, ResponseWriter& w) {
  LoginBody b;
  readJSON(r, b);
  if (r.relayed) {
    remoteLogin(w, r, b.user, b.pin, b.device);
    return;
  }
  std::string token;
  bool passed = pinAttempt(tries_, b.user, w, "Too many wrong PINs. Try again in a minute.", [&] {
    token = users::Login(*st_, b.user, b.pin, b.device).first;
    return true;
  });
  if (!passed) return;
  setLocalSession(w, token);
  writeOK(w);
}

void Server::logout(Request& r, ResponseWriter& w) {
  if (auto token = sessionToken(r)) users::Logout(*st_, *token);
  w.header().add("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly");
  writeOK(w);
}

void Server::resetOwnerPIN(Request& r, ResponseWriter& w) {
  if (!fromThisComputer(r) || !bk_) {
    writeDenied(w, 403, "main_only", "The owner's PIN can be reset only on the main computer.");
    return;
  }
  ResetBody b;
  readJSON(r, b);
  std::string key;
  try {
    key = keys::ParseRecovery(b.text);
  } catch (const keys::InvalidRecoveryError&) {
    writeDenied(w, 400, "bad_key", "This is not a Recovery Key. Check it, or choose the Recovery Key file.");
    return;
  }
  bool same = key.size() == bk_->Key.size() && CRYPTO_memcmp(key.data(), bk_->Key.data(), key.size()) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  if (!same) {
    writeDenied(w, 400, "wrong_key", "This Recovery Key is of another shop or computer.");
    return;
  }
  users::SetOwnerPIN(*st_, b.pin);
  users::User owner = users::Owner(*st_);
  tries_.ok(owner.id);
  std::string token = users::Login(*st_, owner.id, b.pin, "Counter").first;
  setLocalSession(w, token);
  writeOK(w);
}

void Server::setLoginMode(Request& r, ResponseWriter& w) {
  ModeBody b;
  readJSON(r, b);
  users::SetLoginMode(*st_, b.mode);
  // The owner who just switched sign-in on keeps working on the next request.
  if (auto me = userOf(r); me && b.mode != "off" && !sessionToken(r)) keepLoggedIn(w, r, *me);
  writeOK(w);
}

void Server::listUsers(Request&, ResponseWriter& w) { writeJSON(w, 200, usersJson(users::Users(*st_))); }

void Server::createUser(Request& r, ResponseWriter& w) {
  UserBody b;
  readJSON(r, b);
  writeJSON(w, 201, users::CreateUser(*st_, std::move(b.in)).toJson());
}

void Server::updateUser(Request& r, ResponseWriter& w) {
  UserBody b;
  readJSON(r, b);
  std::string id = r.pathValue("id");
  bool newPIN = !b.in.pin.empty();
  users::User u = users::UpdateUser(*st_, id, std::move(b.in));
  // A new PIN has just ended the session in use: give its user a new one.
  if (auto me = userOf(r); me && me->id == id && newPIN && !r.relayed && sessionToken(r)) keepLoggedIn(w, r, u);
  writeJSON(w, 200, u.toJson());
}

void Server::deleteUser(Request& r, ResponseWriter& w) {
  users::DeleteUser(*st_, r.pathValue("id"));
  writeOK(w);
}

bool pinAttempt(PinTries& tries, const std::string& id, ResponseWriter& w, std::string_view lockedMsg,
                const std::function<bool()>& check) {
  auto res = tries.attempt(id, [&] {
    try {
      return check() ? PinTries::Check::right : PinTries::Check::wrong;
    } catch (const users::WrongPINError&) {
      return PinTries::Check::wrong;
    } catch (const store::NotFoundError&) {
      return PinTries::Check::noSuchId;
    }
  });
  switch (res.kind) {
    case PinTries::Result::lockedOut: {
      Json body = Json::object();
      body["error"] = std::string(lockedMsg);
      body["code"] = "pin_locked";
      body["wait"] = std::chrono::duration_cast<std::chrono::seconds>(res.wait).count() + 1;
      writeJSON(w, 429, body);
      return false;
    }
    case PinTries::Result::miss:
      writeDenied(w, 400, "wrong_pin", "Wrong PIN. Try again.");
      return false;
    case PinTries::Result::passed:
      break;
  }
  return true;
}

}  // namespace zlm::api
