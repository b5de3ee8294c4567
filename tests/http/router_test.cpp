#include "http/router.h"

#include <gtest/gtest.h>

#include <any>
#include <stdexcept>
#include <vector>

#include "support/http_helpers.h"

namespace zlm::http {
namespace {

// A router whose handlers answer their own pattern.
struct Table {
  Router r;
  explicit Table(std::initializer_list<const char*> patterns) {
    for (const char* p : patterns) {
      std::string pat = p;
      r.handle(pat, [pat](Request& q, ResponseWriter& w) { w.write(pat); });
    }
  }
  Answer serve(const std::string& method, const std::string& target, Request* out = nullptr) {
    Request q = Request::make(method, target);
    Answer a = answer(r.handler(), q);
    if (out) *out = std::move(q);
    return a;
  }
};

Answer answerWith(const Router& r, Request& q, const Handler& dispatch) {
  RecordingWriter w;
  r.serve(q, w, dispatch);
  return {w.status(), w.sentHeaders(), w.body()};
}

Table routeTable() {
  return Table{"GET /api/health",       "/api/",
               "GET /api/sales/day",    "GET /api/sales/{id}",
               "PUT /api/sales/{id}",   "GET /api/parties/lookup",
               "GET /api/parties/{id}", "GET /api/audits/{id}/items/{item}/serials",
               "GET /favicon.svg",      "/",
               "GET /files/{rest...}",  "GET /exact/{$}"};
}

TEST(Router, MostSpecificPatternWins) {
  Table t = routeTable();
  struct Case {
    const char* method;
    const char* target;
    const char* pattern;
  } cases[] = {
      {"GET", "/api/sales/day", "GET /api/sales/day"},
      {"GET", "/api/sales/42", "GET /api/sales/{id}"},
      {"HEAD", "/api/sales/42", "GET /api/sales/{id}"},
      {"PUT", "/api/sales/42", "PUT /api/sales/{id}"},
      {"DELETE", "/api/sales/42", "/api/"},
      {"DELETE", "/api/health", "/api/"},
      {"GET", "/api/parties/lookup", "GET /api/parties/lookup"},
      {"GET", "/api/parties/p1", "GET /api/parties/{id}"},
      {"GET", "/api/nothing/here", "/api/"},
      {"GET", "/orders/today", "/"},
      {"POST", "/favicon.svg", "/"},
      {"GET", "/favicon.svg", "GET /favicon.svg"},
      {"GET", "/files/a/b/c", "GET /files/{rest...}"},
      {"GET", "/files/", "GET /files/{rest...}"},
      {"GET", "/exact/", "GET /exact/{$}"},
      {"GET", "/exact/more", "/"},
      {"GET", "/", "/"},
  };
  for (const auto& c : cases) {
    Request q;
    auto w = t.serve(c.method, c.target, &q);
    EXPECT_EQ(w.body, c.pattern) << c.method << " " << c.target;
    EXPECT_EQ(q.pattern, c.pattern) << c.method << " " << c.target;
  }
}

TEST(Router, PathValuesByName) {
  Table t = routeTable();
  Request q;
  t.serve("GET", "/api/audits/a%2F1/items/i7/serials", &q);
  EXPECT_EQ(q.pathValue("id"), "a/1");
  EXPECT_EQ(q.pathValue("item"), "i7");
  t.serve("GET", "/files/x/y%20z", &q);
  EXPECT_EQ(q.pathValue("rest"), "x/y z");
}

TEST(Router, MethodNotAllowedListsAllowedMethods) {
  Table t{"GET /items/{id}", "PUT /items/{id}"};
  auto w = t.serve("POST", "/items/1");
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(w.headers.get("Allow"), "GET, HEAD, PUT");
  EXPECT_EQ(t.serve("GET", "/other").status, 404);
}

TEST(Router, RedirectsUncleanPathsAndSubtreeRoots) {
  Table t{"/api/", "GET /x"};
  auto w = t.serve("GET", "/api//a/../b?q=1");
  EXPECT_EQ(w.status, 301);
  EXPECT_EQ(w.headers.get("Location"), "/api/b?q=1");
  w = t.serve("GET", "/api");
  EXPECT_EQ(w.status, 301);
  EXPECT_EQ(w.headers.get("Location"), "/api/");
}

TEST(Router, RefusesConflictingAndMalformedPatterns) {
  Router r;
  auto h = [](Request&, ResponseWriter&) {};
  r.handle("GET /a/{id}", h);
  EXPECT_THROW(r.handle("GET /a/{other}", h), std::logic_error);  // same requests
  EXPECT_THROW(r.handle("GET /{x}/b", h), std::logic_error);      // overlaps, neither more specific
  EXPECT_NO_THROW(r.handle("GET /a/b", h));
  EXPECT_NO_THROW(r.handle("/a/{id}", h));
  EXPECT_THROW(r.handle("GET /a/{x...}/b", h), std::logic_error);
  EXPECT_THROW(r.handle("GET /c/{x}{y}", h), std::logic_error);
  EXPECT_THROW(r.handle("GET /d/{x}/{x}", h), std::logic_error);
}

TEST(Router, TheMatchedRouteTravelsWithTheRequest) {
  struct Tag {
    int n;
  };
  static const Tag health{1}, item{2};
  Router r;
  r.handle("GET /api/health", nullptr, &health);
  r.handle("GET /api/items/{id}", nullptr, &item);
  r.handle("POST /api/plain", [](Request&, ResponseWriter& w) { w.writeHeader(204); });

  Request q = Request::make("HEAD", "/api/items/7");
  ASSERT_TRUE(r.match(q));
  EXPECT_EQ(q.pattern, "GET /api/items/{id}");
  EXPECT_EQ(std::any_cast<const Tag*>(q.route), &item);
  EXPECT_EQ(q.pathValue("id"), "7");
  Request none = Request::make("GET", "/elsewhere");
  EXPECT_FALSE(r.match(none));

  // Serving with a dispatcher hands it the matched request instead of the
  // registered handler; redirects and refusals stay the router's.
  std::vector<int> seen;
  Handler dispatch = [&](Request& m, ResponseWriter& w) {
    seen.push_back(std::any_cast<const Tag*>(m.route)->n);
    w.writeHeader(200);
  };
  Request h = Request::make("GET", "/api/health");
  EXPECT_EQ(answerWith(r, h, dispatch).status, 200);
  Request unclean = Request::make("GET", "/api//health");
  EXPECT_EQ(answerWith(r, unclean, dispatch).status, 301);
  Request other = Request::make("PUT", "/api/items/7");
  EXPECT_EQ(answerWith(r, other, dispatch).status, 405);
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(Router, CleanPath) {
  EXPECT_EQ(CleanPath("//a/./b/../c/"), "/a/c/");
  EXPECT_EQ(CleanPath("/../.."), "/");
  EXPECT_EQ(CleanPath("/a/b"), "/a/b");
}

}  // namespace
}  // namespace zlm::http
