#pragma once
// What one route of the API is: its pattern, its handler, who may call it,
// the live topics a successful call publishes, and whether it runs under the
// company lock. Every route is declared once, in the table of routes.cpp; the
// router, the sign-in step, the live-event recorder and the company switcher
// all read the route the request matched (routeOf) instead of keeping lists
// of their own.
//
// Thread safety: a RouteTable is built once and only read afterwards.
// Ownership: a table keeps its own copy of the routes; a request carries a
// pointer into the table that matched it, which outlives the request.
// Errors: building a table throws std::logic_error for a malformed or
// conflicting pattern.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "api/http_names.h"
#include "http/router.h"

namespace zlm::users {
struct Perms;
}

namespace zlm::api {

class Server;

// A handler: a free function of its route family's file, reaching what the
// handlers share through the server.
using RouteHandler = void (*)(Server& s, Request& r, ResponseWriter& w);

// What a staff rule may look at of a request: its path and the first values
// of the query parameters "format" and "id".
struct RuleRequest {
  std::string_view path;
  std::string_view format;
  std::string_view id;
};
// A staff rule: a pure test of the user's rights and the request.
using StaffRule = bool (*)(const users::Perms& p, const RuleRequest& r);

// Who may call a route. The owner passes every route; a request without a
// user passes only public routes (else 401 "login"); staff pass public and
// signed-in routes and those whose rule accepts them (else 403 "not_allowed").
struct Access {
  enum class Kind { kUnset, kPublic, kSignedIn, kOwner, kStaffRule };
  Kind kind = Kind::kUnset;  // unset is the owner's alone; the table test allows it on no route under /api/
  StaffRule rule = nullptr;
};
// Anyone, even without signing in (health, configuration, sign-in).
inline constexpr Access kPublic{Access::Kind::kPublic};
// Every signed-in user, staff included.
inline constexpr Access kSignedIn{Access::Kind::kSignedIn};
// The owner alone.
inline constexpr Access kOwnerOnly{Access::Kind::kOwner};
// The owner, and staff whose rights pass rule.
constexpr Access staffIf(StaffRule rule) { return {Access::Kind::kStaffRule, rule}; }

// Whether the company switcher holds its read lock on the open company while
// the route runs. kNone only for routes that switch the company themselves
// (they would wait for their own lock) or that stay open for as long as a
// page is shown (an event stream would hold every switch back).
enum class Lock { kCompany, kNone };

struct Route {
  // "[METHOD ]/path/{name}" as Go's ServeMux writes it; a GET pattern also
  // serves HEAD, a pattern without a method serves every method.
  const char* pattern;
  RouteHandler handler;
  Access access;
  // Published, in order, after the route answered with a status below 300;
  // empty entries are not published. Reads declare none.
  std::array<std::string_view, 2> topics{};
  Lock lock = Lock::kCompany;
};

// The program's routes, in the order of their families.
std::span<const Route> programRoutes();

// A router over a list of routes.
class RouteTable {
 public:
  explicit RouteTable(std::span<const Route> routes);
  RouteTable(const RouteTable&) = delete;

  // The table of programRoutes, built on first use.
  static const RouteTable& program();

  // Finds the route of r and records it on r (pattern, path values, route);
  // nullptr when no pattern takes the path.
  const Route* match(Request& r) const;
  // Serves r as the router does (redirects, 404, 405), handing a matched
  // request to its route's handler with s.
  void serve(Server& s, Request& r, ResponseWriter& w) const;

  std::span<const Route> routes() const { return routes_; }

 private:
  std::vector<Route> routes_;  // never resized: requests point into it
  http::Router router_;
};

// The route the router recorded on r, or nullptr.
const Route* routeOf(const Request& r);

}  // namespace zlm::api
