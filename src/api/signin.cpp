// The sign-in step of the chain: settles the user of every request under
// "/api/" once, and lets each user through only the routes their access
// allows (route.h).
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/server.h"

namespace zlm::api {
namespace {

// The context key of the signed-in user; only the sign-in step sets it.
const std::string kUserKey = "zlm.api.user";

// Whether a signed-in user may call the route. A route the table does not
// know, or whose access was never stated, is the owner's alone.
bool mayCall(const users::User& u, const Route* route, const Request& r) {
  if (u.Admin()) return true;
  if (!route) return false;
  switch (route->access.kind) {
    case Access::Kind::kPublic:
    case Access::Kind::kSignedIn:
      return true;
    case Access::Kind::kStaffRule: {
      std::string format = r.queryValue("format"), id = r.queryValue("id");
      return route->access.rule(u.perms, RuleRequest{r.path, format, id});
    }
    case Access::Kind::kOwner:
    case Access::Kind::kUnset:
      return false;
  }
  return false;
}

}  // namespace

UserRef userOf(const Request& r) {
  std::any v = r.ctx.value(kUserKey);
  if (auto* u = std::any_cast<UserRef>(&v)) return *u;
  return nullptr;
}

api::Handler Auth(Server& s, api::Handler next) {
  return [&s, next = std::move(next)](Request& r, ResponseWriter& w) {
    if (r.path.rfind("/api/", 0) != 0) {
      next(r, w);
      return;
    }
    if (r.relayed && !remoteOn(s)) {
      WriteDenied(w, 403, "remote_off", "The owner has switched off opening the shop from outside.");
      return;
    }
    std::optional<Who> known = knownWho(s, r);
    Who found = known ? std::move(*known) : readWho(s, r);
    const Route* route = routeOf(r);
    if (found.user) {
      if (!mayCall(*found.user, route, r)) {
        WriteDenied(w, 403, "not_allowed", "You are not allowed to do this. Ask the owner.");
        return;
      }
      r.ctx.setValue(kUserKey, found.user);
      next(r, w);
      return;
    }
    if (route && route->access.kind == Access::Kind::kPublic) {
      next(r, w);
      return;
    }
    WriteDenied(w, 401, "login", "Please log in again.");
  };
}

}  // namespace zlm::api
