// The route table: what every declared route states, what the chain does
// with it, and the route families' behaviour written as data (cases/*.txt).
#include "api/route.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/server.h"
#include "route_cases.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;
using testapp::json;
using testapp::RouteCaseRunner;

std::string_view methodOf(std::string_view pattern) {
  auto blank = pattern.find(' ');
  return blank == std::string_view::npos ? std::string_view() : pattern.substr(0, blank);
}

std::string_view pathOf(std::string_view pattern) {
  auto blank = pattern.find(' ');
  return blank == std::string_view::npos ? pattern : pattern.substr(blank + 1);
}

// A route's staff rule lives in the route itself, so no rule can name a route
// that is not declared. What remains to check is that every route states
// what the chain needs from it.
TEST(RouteTable, EveryRouteStatesItsAccessTopicsAndHandler) {
  EXPECT_NO_THROW(RouteTable::program());  // every pattern parses; none overlaps another
  std::set<std::string_view> seen;
  for (const Route& r : programRoutes()) {
    std::string_view pattern = r.pattern, method = methodOf(pattern), path = pathOf(pattern);
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(seen.insert(pattern).second) << "declared twice";
    EXPECT_NE(r.handler, nullptr);
    if (path.starts_with("/api/")) {
      EXPECT_NE(r.access.kind, Access::Kind::kUnset) << "public, signed-in, owner-only or a staff rule";
    }
    EXPECT_EQ(r.access.kind == Access::Kind::kStaffRule, r.access.rule != nullptr);
    // Reads, routes of every method and prints publish nothing; a write
    // publishes the topic of its first path segment first.
    if (method.empty() || method == "GET" || method == "HEAD" || path.ends_with("/print")) {
      EXPECT_TRUE(r.topics[0].empty() && r.topics[1].empty());
    } else if (path.starts_with("/api/")) {
      std::string_view rest = path.substr(5);
      EXPECT_EQ(r.topics[0], rest.substr(0, rest.find('/')));
    }
  }
}

TEST(RouteTable, OnlyEventStreamsCompanySwitchesAndRestoresRunWithoutTheCompanyLock) {
  struct Case {
    const char* method;
    const char* path;
    bool free;
  } cases[] = {
      {"GET", "/api/events", true},
      {"POST", "/api/companies", true},
      {"POST", "/api/companies/c2/open", true},
      {"POST", "/api/backup/restore/confirm", true},
      {"POST", "/api/backup/restore/cancel", false},
      {"GET", "/api/companies", false},
      {"GET", "/api/events/", false},
      {"POST", "/api/events", false},
      {"POST", "/api/sales", false},
      {"GET", "/", false},
  };
  for (const auto& c : cases) {
    Request q = Request::make(c.method, c.path);
    const Route* route = RouteTable::program().match(q);
    ASSERT_NE(route, nullptr) << c.path;
    EXPECT_EQ(route->lock == Lock::kNone, c.free) << c.method << " " << c.path;
    EXPECT_EQ(routeOf(q), route);
  }
}

// Answers with the status the query names ("?status=409"); 0 writes nothing.
void statusFromQuery(Server&, Request& r, ResponseWriter& w) {
  int status = std::stoi(r.queryValue("status"));
  if (status) w.writeHeader(status);
}

TEST(RouteTable, ASuccessfulCallPublishesItsRoutesTopicsInOrder) {
  // Stand-in routes beside the program's own.
  App app({{"POST /api/sales/{id}/probe", statusFromQuery, kSignedIn, {"sales", "dine"}},
           {"POST /api/audits/{id}/finish-probe", statusFromQuery, kSignedIn, {"audits", "sales"}},
           {"POST /api/audits/{id}/scan-probe", statusFromQuery, kSignedIn, {"audits"}},
           {"GET /api/sales/{id}/probe", statusFromQuery, kSignedIn},
           {"POST /api/sales/{id}/probe/print", statusFromQuery, kSignedIn}});
  app.ready();
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::string> topics;
  } cases[] = {
      {"POST", "/api/sales/s1/probe?status=200", {"sales", "dine"}},
      {"POST", "/api/audits/a1/finish-probe?status=204", {"audits", "sales"}},
      {"POST", "/api/audits/a1/scan-probe?status=200", {"audits"}},
      {"POST", "/api/sales/s1/probe?status=0", {"sales", "dine"}},  // nothing written: the client gets 200
      {"POST", "/api/sales/s1/probe?status=400", {}},
      {"POST", "/api/sales/s1/probe?status=409", {}},
      {"GET", "/api/sales/s1/probe?status=200", {}},
      {"POST", "/api/sales/s1/probe/print?status=200", {}},
      {"POST", "/api/people/doctor", {"people"}},
      {"PUT", "/api/company", {}},  // refused: the body does not read
  };
  for (const auto& c : cases) {
    auto [ch, cancel] = app.srv->hub().subscribe();
    app.call(c.method, c.target, R"({"name":"Dr Rao"})");
    std::vector<std::string> got;
    bool closed = false;
    ch->take(got, closed);
    EXPECT_EQ(got, c.topics) << c.method << " " << c.target;
    cancel();
  }
}

TEST(RouteCases, Access) {
  RouteCaseRunner run;
  run.run("access.txt");
  // Every route under /api/ has its access written down as a case.
  for (const Route& r : programRoutes())
    if (pathOf(r.pattern).starts_with("/api/")) {
      EXPECT_TRUE(run.patterns.count(r.pattern)) << r.pattern << " has no case in access.txt";
    }
}

TEST(RouteCases, People) { RouteCaseRunner().run("people.txt"); }

TEST(RouteCases, Accounts) { RouteCaseRunner().run("accounts.txt"); }

TEST(RouteCases, Users) { RouteCaseRunner().run("users.txt"); }

TEST(RouteCases, Print) { RouteCaseRunner().run("print.txt"); }
TEST(RouteCases, Items) { RouteCaseRunner().run("items.txt"); }
TEST(RouteCases, Audits) { RouteCaseRunner().run("audits.txt"); }

}  // namespace
}  // namespace zlm::api
