// The sign-in step of the chain: settles the user of every request under
// "/api/" once, and lets staff through only the routes their rule allows.
#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/perms.h"
#include "http/respond.h"
#include "api/server.h"
#include "api/http_names.h"

namespace zlm::api {
namespace {

// The context key of the signed-in user; only the sign-in step sets it.
const std::string kUserKey = "zlm.api.user";

// The routes a request without a user may call.
constexpr std::array<std::string_view, 7> kOpenRoutes = {
    "GET /api/health",       "GET /api/config",         "POST /api/auth/login",        "POST /api/auth/logout",
    "POST /api/auth/reset",  "POST /api/update/local",  "GET /api/backup/gdrive/done",
};

bool openRoute(std::string_view pattern) {
  return std::find(kOpenRoutes.begin(), kOpenRoutes.end(), pattern) != kOpenRoutes.end();
}

}  // namespace

UserRef userOf(const Request& r) {
  std::any v = r.ctx.value(kUserKey);
  if (auto* u = std::any_cast<UserRef>(&v)) return *u;
  return nullptr;
}

api::Handler Server::auth(api::Handler next) {
  return [this, next = std::move(next)](Request& r, ResponseWriter& w) {
    if (r.path.rfind("/api/", 0) != 0) {
      next(r, w);
      return;
    }
    if (r.relayed && !remoteOn()) {
      writeDenied(w, 403, "remote_off", "The owner has switched off opening the shop from outside.");
      return;
    }
    Who found;
    try {
      found = who(r);
    } catch (const core::Error& e) {
      writeErr(w, e);
      return;
    }
    // The pattern this request will be served by ("/api/" when no other
    // route takes it); the rule table is keyed by it.
    router_->match(r);
    if (found.user) {
      if (!found.user->Admin()) {
        std::string format = r.queryValue("format"), id = r.queryValue("id");
        users::Perms perms = found.user->perms;
        if (!staffMayCall(r.pattern, perms, RuleRequest{r.path, format, id})) {
          notAllowed(w);
          return;
        }
      }
      r.ctx.setValue(kUserKey, found.user);
      next(r, w);
      return;
    }
    if (openRoute(r.pattern)) {
      next(r, w);
      return;
    }
    writeDenied(w, 401, "login", "Please log in again.");
  };
}

}  // namespace zlm::api
