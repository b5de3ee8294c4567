// The update routes over a server with an update service that checks nothing.
#include "api/handlers_update.h"

#include "api/app_fixture.h"
#include "support/temp_dir.h"
#include "update/update.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::kHere;
using testapp::kPhone;

struct UpdateRoutes : ::testing::Test {
  zlm::testing::TempDir dir;
  App app;
  std::shared_ptr<update::Service> svc;

  // The service is attached before app.ready(). The fixture keeps svc so that a test can look into
  // the same service the routes use.
  void SetUp() override {
    update::Config c;
    c.Place.Exe = dir / "zelmora";
    c.Place.DataDir = dir.path();
    c.Product = "shop";
    c.Version = "1.0.0";
    svc = std::make_shared<update::Service>(c);
    app.srv->UseUpdate(svc);
    app.ready();
  }
  // The request is built first and sent last, so the marker can be set in between. An empty marker
  // leaves the header out altogether instead of sending it blank.
  http::Answer local(const std::string& body, const std::string& marker, const std::string& addr = kHere) {
    Request q = app.req("POST", "/api/update/local", body, addr);
    if (!marker.empty()) q.headers.set("X-ZLM-Program", marker);
    return http::answer(app.h, q);
  }
};

TEST_F(UpdateRoutes, StatusSaysWhetherTheCallerIsTheMainComputer) {
  auto here = app.call("GET", "/api/update", "", kHere);
  ASSERT_EQ(here.status, 200) << here.body;
  auto j = nlohmann::json::parse(here.body);
  EXPECT_EQ(j["main"], true);
  EXPECT_EQ(j["enabled"], false);
  EXPECT_EQ(j["version"], "1.0.0");
  // With nothing started, state is still present as an empty string, while done is left out.
  EXPECT_EQ(j["state"], "");
  EXPECT_FALSE(j.contains("done"));
  EXPECT_EQ(nlohmann::json::parse(app.call("GET", "/api/update", "", kPhone).body)["main"], false);
}

TEST_F(UpdateRoutes, ApplyAndRollbackOnlyOnTheMainComputer) {
  for (const char* route : {"/api/update/apply", "/api/update/rollback"}) {
    auto phone = app.call("POST", route, "", kPhone);
    EXPECT_EQ(phone.status, 403) << route;
    EXPECT_EQ(nlohmann::json::parse(phone.body)["code"], "main_only");
    // The address is the main computer's, so the relayed flag alone has to bring the 403.
    Request relayed = app.req("POST", route, "", kHere);
    relayed.relayed = true;
    // Refused before the route while the relay is off, and by the route when on.
    EXPECT_EQ(http::answer(app.h, relayed).status, 403);
  }
  // From the main computer the same routes get past the caller check and fail on state instead,
  // with 409.
  auto apply = app.call("POST", "/api/update/apply", "", kHere);
  EXPECT_EQ(apply.status, 409);
  EXPECT_EQ(nlohmann::json::parse(apply.body),
            (nlohmann::json{{"error", "the new version is not downloaded yet"}, {"code", "not_ready"}}));
  auto back = app.call("POST", "/api/update/rollback", "", kHere);
  EXPECT_EQ(back.status, 409);
  EXPECT_EQ(nlohmann::json::parse(back.body)["code"], "no_rollback");
}

TEST_F(UpdateRoutes, AHandOverNeedsTheMarkerAPathAndASignedFile) {
  std::string body = R"({"path":")" + (dir / "zelmora-new") + R"(","token":"ZLMREL1.x.y"})";
  // No marker, a wrong marker, and the right marker from the phone. The code not_allowed, not
  // not_signed, shows that these are refused ahead of the signature.
  for (auto [marker, addr] : {std::pair{"", kHere}, {"2", kHere}, {"1", kPhone}}) {
    auto a = local(body, marker, addr);
    EXPECT_EQ(a.status, 403) << marker << " " << addr;
    EXPECT_EQ(nlohmann::json::parse(a.body)["code"], "not_allowed");
  }
  // A relative path, an empty one and a missing one all get the same 400, even with the marker and
  // address right.
  for (const char* bad : {R"({"path":"zelmora"})", R"({"path":""})", "{}"}) {
    auto a = local(bad, "1");
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(nlohmann::json::parse(a.body)["error"], "No program file given.");
  }
  // The body refused above now passes the marker and path checks and stops at its token. Both
  // refusals are 403, so only the code tells them apart.
  auto unsigned_ = local(body, "1");
  EXPECT_EQ(unsigned_.status, 403) << unsigned_.body;
  EXPECT_EQ(nlohmann::json::parse(unsigned_.body)["code"], "not_signed");
  // No refused hand-over may leave a request waiting in the service.
  EXPECT_FALSE(svc->requests().take());
}

TEST(UpdateRoutesWithoutService, AnswerNotFound) {
  App app;
  app.ready();
  for (auto [method, route] : {std::pair{"GET", "/api/update"}, {"POST", "/api/update/check"},
                               {"POST", "/api/update/apply"}}) {
    auto a = app.call(method, route, "", kHere);
    EXPECT_EQ(a.status, 404) << route;
  }
}

}  // namespace
}  // namespace zlm::api
