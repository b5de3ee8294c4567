// The support routes against a fake account server: what each forwards, and
// how the server's answers and failures reach the web application.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "app_fixture.h"
#include "support/fakes/account_api.h"
#include "support/temp_dir.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::kHere;
using testing::FakeAccountAPI;

// Runs the support routes of a whole app against a fake account server and checks both directions:
// what reaches the server and what comes back. Each SupportShop owns its own server, directory and
// app, and the constructor installs the account client before it makes the app ready. A test sets
// the server's answer for a path with srv.on, sends a request through call, then reads the answer
// or the requests kept by srv.seen. A base address given to the constructor points the client
// somewhere else, which is how the offline case is made.
struct SupportShop {
  FakeAccountAPI srv;
  testing::TempDir dir;
  // Declared last and so destroyed first, while the server and the directory handed to its account
  // client still exist.
  App app;
  explicit SupportShop(const std::string& base = "") {
    app.srv->UseAccount(
        std::make_shared<account::Service>("shop", base.empty() ? srv.url() : base, dir.path(), "1.0.0"));
    app.mode("off");
    app.ready();
  }
  http::Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
    return app.call(method, path, body, kHere);
  }
};

TEST(SupportRoutes, EachRouteForwardsItsActionAndTheAnswerAsItCame) {
  SupportShop shop;
  const std::string listed = R"({"tickets":[{"id":7,"topic":"question","unread":1}],"unread":1,"callbackFee":19900})";
  for (const char* action : {"list", "get", "new", "reply", "close", "callback"})
    shop.srv.on(std::string("/api/v1/support/") + action, FakeAccountAPI::Reply{200, listed});
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* action;
    const char* sent;  // the members besides the credentials
  } cases[] = {
      {"GET", "/api/support", "", "list", "{}"},
      {"GET", "/api/support/7", "", "get", R"({"id":7})"},
      {"POST", "/api/support", R"({"topic":"problem","body":"The printer is slow"})", "new",
       R"({"topic":"problem","body":"The printer is slow"})"},
      {"POST", "/api/support/7/reply", R"({"id":9,"body":"Thanks"})", "reply", R"({"id":7,"body":"Thanks"})"},
      {"POST", "/api/support/7/close", R"({"id":9,"body":"ignored"})", "close", R"({"id":7})"},
      {"POST", "/api/support/7/callback", R"({"phone":"9876543210"})", "callback",
       R"({"id":7,"phone":"9876543210"})"},
  };
  // The ticket number of the path wins over one in the body: /7/reply with "id":9 is forwarded as
  // id 7, and close drops the body's members altogether.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = shop.call(c.method, c.path, c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, listed);
    EXPECT_EQ(a.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
    auto seen = shop.srv.seen(std::string("/api/v1/support/") + c.action);
    ASSERT_FALSE(seen.empty());
    // The last request on this path belongs to this case. Once the two credentials are checked and
    // erased, the rest must equal the expected members exactly, so an extra forwarded member fails
    // too.
    nlohmann::json sent = seen.back().body;
    EXPECT_TRUE(sent["install"].is_string());
    EXPECT_EQ(sent["edition"], "shop");
    sent.erase("install");
    sent.erase("edition");
    EXPECT_EQ(sent, nlohmann::json::parse(c.sent));
  }
}

TEST(SupportRoutes, ATicketNumberThatIsNotPositiveIsNotFound) {
  SupportShop shop;
  // Zero, a negative, a word, digits with a letter after them, and twenty nines, which are more
  // than 64 bits can hold.
  for (const char* id : {"0", "-3", "seven", "7x", "99999999999999999999"}) {
    for (const std::string& path : {std::string("/api/support/") + id, std::string("/api/support/") + id + "/close"}) {
      auto a = shop.call(path.find("close") != std::string::npos ? "POST" : "GET", path, "{}");
      EXPECT_EQ(a.status, 404) << path;
      EXPECT_EQ(a.body, "{\"error\":\"Not found\"}\n") << path;
    }
  }
  EXPECT_TRUE(shop.srv.seen().empty());
  // A topic that is a number and not a string is refused on this side, so the server still has
  // seen nothing.
  auto bad = shop.call("POST", "/api/support", "{\"topic\":5}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"The request could not be read. Please try again.\"}\n");
  EXPECT_TRUE(shop.srv.seen().empty());
}

TEST(SupportRoutes, RefusalsAndFailuresOfTheServer) {
  // status and answer come from the server; want and body are what the web application must get. A
  // 404 turns into 400, 429 and 400 keep their number, and 500, 503 and an unreadable 200 all turn
  // into 502. A refusal without a code gets an empty one.
  struct Case {
    int status;
    const char* answer;
    int want;
    const char* body;
  } cases[] = {
      {404, R"({"error":"No such ticket.","code":"no_ticket"})", 400,
       R"({"error":"No such ticket.","code":"no_ticket"})"},
      {429, R"({"error":"Too many questions today.","code":"rate"})", 429,
       R"({"error":"Too many questions today.","code":"rate"})"},
      {400, R"({"error":"Write a little more."})", 400, R"({"error":"Write a little more.","code":""})"},
      {500, R"({"error":"Our side broke.","code":"oops"})", 502, R"({"error":"Our side broke.","code":"oops"})"},
      {503, "<html>busy</html>", 502,
       R"({"error":"The Zelmora server did not answer properly (503). Please try again later.","code":"server"})"},
      {200, "not json", 502,
       R"({"error":"The Zelmora server did not answer properly. Please try again later.","code":"server"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    SupportShop shop;
    shop.srv.on("/api/v1/support/list", FakeAccountAPI::Reply{c.status, c.answer});
    auto a = shop.call("GET", "/api/support");
    EXPECT_EQ(a.status, c.want);
    // Compared as parsed JSON, so member order and a closing newline do not matter.
    EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(c.body));
  }
  std::string gone;
  {
    // Lives only for this block, leaving an address in the right form for a server that is gone.
    FakeAccountAPI closed;
    gone = closed.url();
  }
  SupportShop offline(gone);
  auto a = offline.call("GET", "/api/support");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body,
            "{\"error\":\"Could not reach the Zelmora server. Check the internet connection and try again.\","
            "\"code\":\"offline\"}\n");
}

TEST(SupportRoutes, ThePaymentLinkOfACallbackIsAFullAddress) {
  SupportShop shop;
  shop.srv.on("/api/v1/support/callback",
              FakeAccountAPI::Reply{200, R"({"ticket":{"id":7,"callback":""},"payUrl":"/pay/AB12"})"});
  auto a = shop.call("POST", "/api/support/7/callback", R"({"phone":"9876543210"})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = nlohmann::json::parse(a.body);
  // The server sent only the path /pay/AB12; the account client's base address is put before it,
  // and the ticket beside it is kept.
  EXPECT_EQ(j["payUrl"], shop.srv.url() + "/pay/AB12");
  EXPECT_EQ(j["ticket"]["id"], 7);
}

TEST(SupportRoutes, WithoutAnAccountClientThereIsNoSupport) {
  App app;
  app.mode("off");
  app.ready();
  auto a = app.call("GET", "/api/support", "", kHere);
  EXPECT_EQ(a.status, 404);
  EXPECT_TRUE(nlohmann::json::parse(a.body)["error"].is_string());
}

}  // namespace
}  // namespace zlm::api
