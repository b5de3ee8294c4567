#pragma once
// Sign-in as the handlers see it: the user of a request, the sign-in state
// of the configuration answer, the session cookie and the wrong-PIN counting.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_names.h"
#include "api/pintries.h"
#include "core/json.h"
#include "sqlite/db.h"
#include "users/users.h"

namespace zlm::api {

class Server;

// The session cookie's name.
inline constexpr const char* kSessionCookie = "zlm_session";

// The user of a request, or none.
using UserRef = std::shared_ptr<const users::User>;

// The signed-in user that the sign-in step stored for the request; none
// outside "/api/" and for public routes called without a user. Never touches
// the store.
UserRef userOf(const Request& r);

// The value of the first "zlm_session" cookie the request carries; nothing
// when it carries none.
std::optional<std::string> sessionToken(const Request& r);

// One sign-in attempt for id on a wrong-PIN counter. check looks at the PIN:
// true for a right one; WrongPINError, the not-found error, or false (a
// right PIN that must still count as wrong) for a miss. A refused attempt is
// answered here: 429 {"error": lockedMsg, "code": "pin_locked", "wait": the
// whole seconds left, cut down, plus 1} while the id is locked out, else 400
// {"error": "Wrong PIN. Try again.", "code": "wrong_pin"}. True when the
// attempt passed and the caller answers. Other errors of check pass through.
// The client's address of a request (without its port) and whether it is the
// main computer, as the wrong-PIN counters see them.
struct PinCaller {
  std::string addr;
  bool main = false;
};
PinCaller pinCaller(const Request& r);
bool pinAttempt(PinTries& tries, const std::string& id, const PinCaller& from, ResponseWriter& w,
                std::string_view lockedMsg, const std::function<bool()>& check);

// The request's user (or none) and the login mode to report.
struct Who {
  UserRef user;
  std::string mode;
};

// The login mode and the owner as last read, kept for as long as the open
// company has committed nothing since (the writer's commit count): under
// sign-in "off", and on the main computer under "phones", a request then
// knows its user without a read of its own. Safe from any thread.
class SignInMemo {
 public:
  struct State {
    std::string mode;
    UserRef owner;
  };
  // What was read while the count stood at commits; none when nothing was.
  std::optional<State> get(uint64_t commits) const;
  void put(uint64_t commits, State st);

 private:
  mutable std::mutex mu_;
  std::optional<uint64_t> at_;  // guarded by mu_
  State st_;                    // guarded by mu_
};

// The request's user as the memo knows it without reading, when it does.
std::optional<Who> knownWho(Server& s, const Request& r);
// The request's user as whoAsks reads it on a snapshot of its own, keeping
// the login mode and the owner in the memo when it read both.
Who readWho(Server& s, const Request& r);
// The request's user under the login mode, read through q. A session found
// over is removed, and a live one not seen for an hour is marked seen, each
// in a write transaction of its own. Throws when the mode, the owner or the
// session cannot be read.
Who whoAsks(Server& s, const Request& r, sqlite::Conn& q);

// Someone who can sign in, as the sign-in screen lists them.
struct LoginUser {
  std::string id;
  std::string name;
  std::string role;
  std::string job;
};

// The sign-in state carried under "auth" by GET /api/config.
struct AuthInfo {
  std::string mode;              // the login mode; "all" for a relayed request
  UserRef me;                    // the request's user; null when none
  std::vector<LoginUser> users;  // who can sign in; filled only without a user
  bool canLogout = false;
  bool main = false;    // the request comes from this computer
  bool remote = false;  // came through the relay (left out when false)
  std::string waiting;  // relayed without a user: whose session waits for the owner (left out when empty)
  int64_t remoteAsks = 0;  // to the owner, with a relay: devices waiting (left out when 0)

  core::Json toJson() const;
};
// The sign-in state of the request, read through q; throws like whoAsks.
AuthInfo readAuthInfo(Server& s, const Request& r, sqlite::Conn& q);

// While sign-in is "off" every device on the shop's network works as the
// owner, so the steps that would let one of them lock the owner out or keep
// a way in once sign-in is on (first setup, the owner's PIN and record, the
// login mode, making users) answer only the main computer:
// throws DeniedError 403 "main_only" with message otherwise.
void mainWhileSignInOff(const Request& r, sqlite::Conn& q, std::string_view message);

// Opens a local session "Counter" for u and writes the 400-day cookie; when
// the session cannot be opened it writes nothing.
void keepLoggedIn(Server& s, ResponseWriter& w, const users::User& u);

// Outside access is on: the setting "remote_on" reads exactly "1".
bool remoteOn(Server& s);
// The phone's IP text of a relayed request, "" for any other.
std::string relayIP(const Request& r);
// The user of a relayed request, from its remote session cookie: none
// without one, for a session that is not there or over (which is removed),
// and for one that waits for the owner. A live session not seen for an hour
// is marked seen.
UserRef remoteUser(Server& s, const Request& r, sqlite::Conn& q);
// The name of the user whose remote session (from the cookie) waits for
// the owner; "" otherwise.
std::string remoteWaiting(const Request& r, sqlite::Conn& q);
// Writes one row of the remote diary; a failure is not reported.
void logRemote(Server& s, const std::string& event, const std::string& userName, const std::string& device,
               const std::string& ip);
// The sign-in of a request that came through the relay (remote_signin.cpp).
void remoteLogin(Server& s, ResponseWriter& w, const Request& r, const std::string& id, const std::string& pin,
                 const std::string& device);
// Writes the 30-day cookie of a relayed sign-in.
void setRemoteSession(Server& s, ResponseWriter& w, const std::string& token);

}  // namespace zlm::api
