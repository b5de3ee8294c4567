#pragma once
// Sign-in as the handlers see it: the user of a request, the sign-in state
// of the configuration answer, and the session cookie.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "api/pintries.h"
#include "core/json.h"
#include "users/users.h"
#include "api/http_names.h"

namespace zlm::api {

// The session cookie's name.
inline constexpr const char* kSessionCookie = "zlm_session";

// The user of a request, or none.
using UserRef = std::shared_ptr<const users::User>;

// The signed-in user that the sign-in step stored for the request; none
// outside "/api/" and for open routes called without a user. Never touches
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
bool pinAttempt(PinTries& tries, const std::string& id, ResponseWriter& w, std::string_view lockedMsg,
                const std::function<bool()>& check);

// What Server::who found: the request's user (or none) and the login mode to
// report.
struct Who {
  UserRef user;
  std::string mode;
};

// Someone who can sign in, as the sign-in screen lists them.
struct LoginUser {
  std::string id;
  std::string name;
  std::string role;
  std::string job;
};

// The sign-in state carried under "auth" by GET /api/config
// (Server::authInfo fills it).
struct AuthInfo {
  std::string mode;             // the login mode; "all" for a relayed request
  UserRef me;                   // the request's user; null when none
  std::vector<LoginUser> users; // who can sign in; filled only without a user
  bool canLogout = false;
  bool main = false;            // the request comes from this computer
  bool remote = false;          // came through the relay (left out when false)
  std::string waiting;          // a relayed sign-in waiting for approval (left out when empty)
  int64_t remoteAsks = 0;       // relayed sign-ins waiting for approval (left out when 0)

  core::Json toJson() const;
};

}  // namespace zlm::api
