// Remote access through the routes: phones signing in through the relay,
// the owner letting them in and out, the diary, the wrong-PIN lock and
// switching remote access on and off.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "app_fixture.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"
#include "users/remote.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;
using testapp::kHere;
using testapp::kPhone;

class StubLink : public RemoteLink {
 public:
  RemoteStatus Status() override {
    RemoteStatus st;
    st.On = true;
    st.Online = true;
    st.URL = "https://s1.relay.example.com";
    return st;
  }
  void Kick() override { ++kicks; }
  std::atomic<int> kicks{0};
};

struct RemoteShop {
  testing::TempDir dir;
  App app;
  std::shared_ptr<StubLink> link = std::make_shared<StubLink>();
  users::User far, near;

  RemoteShop() {
    app.ownerPIN("1111");
    users::Perms remote = users::Perms::defaultStaff();
    remote.remote = true;
    far = app.staff("Farida", "3333", remote);
    near = app.staff("Nasir", "2222");
    app.mode("all");
    app.srv->UseRemote(link);
    app.srv->UseAccount(std::make_shared<account::Service>("shop", "http://127.0.0.1:9", dir.path(), "1.0.0"));
    app.st().PutSetting("remote_on", "1");
    app.ready();
  }
  http::Answer relayed(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::string& cookie = "", const std::string& ip = "198.51.100.4") {
    Request q = app.req(method, target, body, "198.51.100.4:0", cookie);
    q.relayed = true;
    q.ctx.setValue(kRelayIPKey, ip);
    return http::answer(app.h, q);
  }
  http::Answer login(const std::string& id, const std::string& pin, const std::string& device = "Phone",
                     const std::string& ip = "198.51.100.4") {
    return relayed("POST", "/api/auth/login",
                   core::DumpJson(core::Json{{"user", id}, {"pin", pin}, {"device", device}}), "", ip);
  }
  http::Answer owner(const std::string& method, const std::string& target, const std::string& body = "") {
    Request q = app.req(method, target, body, kHere, ownerToken());
    return http::answer(app.h, q);
  }
  std::string ownerToken() {
    if (token_.empty()) token_ = app.signIn("admin", "1111", kHere);
    return token_;
  }
  // The diary's events, newest first.
  std::vector<std::string> events(int n = 60) {
    std::vector<std::string> out;
    for (auto& e : app.srv->read([&](sqlite::Conn& q) { return users::RemoteLog(q, n); })) out.push_back(e.Event);
    return out;
  }
  std::string token_;
};

TEST(RemoteRoutes, TheOwnerComesInAtOnceAndStaffWaitForTheOwner) {
  RemoteShop shop;
  auto [ch, cancel] = shop.app.srv->hub().subscribe();
  auto owner = shop.login("admin", "1111", "Owner's phone");
  ASSERT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(owner.body, "{\"ok\":true,\"waiting\":false}\n");
  EXPECT_EQ(shop.events(), std::vector<std::string>({"login"}));

  auto staff = shop.login(shop.far.id, "3333", "Farida's phone");
  ASSERT_EQ(staff.status, 200) << staff.body;
  EXPECT_EQ(staff.body, "{\"ok\":true,\"waiting\":true}\n");
  EXPECT_EQ(shop.events(1), std::vector<std::string>({"asked"}));
  std::vector<std::string> topics;
  bool closed = false;
  ch->take(topics, closed);
  EXPECT_NE(std::find(topics.begin(), topics.end(), "remote"), topics.end());
  const std::string waiting = App::cookieToken(staff);

  // While it waits, the phone has no user and is told whose session waits.
  EXPECT_EQ(shop.relayed("GET", "/api/people/salesman", "", waiting).status, 401);
  auto cfg = json(shop.relayed("GET", "/api/config", "", waiting));
  EXPECT_EQ(cfg["auth"]["waiting"], "Farida");
  EXPECT_TRUE(cfg["auth"]["me"].is_null());
  // The owner sees one request, and the device waiting first.
  auto mine = json(shop.owner("GET", "/api/config"));
  EXPECT_EQ(mine["auth"]["remoteAsks"], 1);
  auto screen = json(shop.owner("GET", "/api/remote"));
  EXPECT_EQ(screen["possible"], true);
  EXPECT_EQ(screen["enabled"], true);
  EXPECT_EQ(screen["main"], true);
  EXPECT_EQ(screen["status"], core::Json({{"on", true}, {"online", true}, {"url", "https://s1.relay.example.com"}}));
  ASSERT_EQ(screen["devices"].size(), 2u);
  EXPECT_EQ(screen["devices"][0]["user"], "Farida");
  EXPECT_EQ(screen["devices"][0]["approved"], false);
  EXPECT_EQ(screen["devices"][0]["device"], "Farida's phone");
  EXPECT_EQ(screen["devices"][0]["ip"], "198.51.100.4");
  EXPECT_EQ(screen["devices"][1]["approved"], true);
  EXPECT_EQ(screen["log"][0]["event"], "asked");
  EXPECT_EQ(screen["log"][0]["user"], "Farida");
  const std::string id = screen["devices"][0]["id"];
  ASSERT_EQ(id.size(), 16u);

  // Let in: the same cookie now signs the phone in.
  auto in = shop.owner("POST", "/api/remote/devices/" + id + "/approve");
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(json(in)["devices"][1]["approved"], true);
  EXPECT_EQ(shop.events(1), std::vector<std::string>({"approved"}));
  EXPECT_EQ(shop.relayed("GET", "/api/people/salesman", "", waiting).status, 200);
  EXPECT_EQ(json(shop.relayed("GET", "/api/config", "", waiting))["auth"]["me"]["name"], "Farida");
  // Approving again renews it and writes the diary again.
  EXPECT_EQ(shop.owner("POST", "/api/remote/devices/" + id + "/approve").status, 200);
  EXPECT_EQ(shop.events(2), std::vector<std::string>({"approved", "approved"}));

  // Taking the remote right away ends the session at its next use.
  users::UserInput change;
  change.name = "Farida";
  change.perms = users::Perms::defaultStaff();
  testapp::writeOn(shop.app.st(), users::UpdateUser, shop.far.id, change);
  EXPECT_EQ(shop.relayed("GET", "/api/people/salesman", "", waiting).status, 401);
  EXPECT_EQ(json(shop.owner("GET", "/api/remote"))["devices"].size(), 1u);
}

TEST(RemoteRoutes, RemovingADeviceRefusesOrLogsItOut) {
  RemoteShop shop;
  std::string ownerPhone = App::cookieToken(shop.login("admin", "1111"));
  std::string staffPhone = App::cookieToken(shop.login(shop.far.id, "3333"));
  auto devices = json(shop.owner("GET", "/api/remote"))["devices"];
  ASSERT_EQ(devices.size(), 2u);
  std::string waitingID = devices[0]["id"], approvedID = devices[1]["id"];
  for (const std::string& bad : {waitingID.substr(0, 15), waitingID + "0", std::string("0123456789abcdef")}) {
    auto a = shop.owner("DELETE", "/api/remote/devices/" + bad);
    EXPECT_EQ(a.status, 404) << bad;
    EXPECT_EQ(a.body, "{\"error\":\"Not found\"}\n");
  }
  EXPECT_EQ(shop.owner("DELETE", "/api/remote/devices/" + waitingID).status, 200);
  EXPECT_EQ(shop.events(1), std::vector<std::string>({"refused"}));
  EXPECT_EQ(shop.owner("DELETE", "/api/remote/devices/" + approvedID).status, 200);
  EXPECT_EQ(shop.events(1), std::vector<std::string>({"removed"}));
  EXPECT_EQ(shop.relayed("GET", "/api/remote", "", ownerPhone).status, 401);
  EXPECT_TRUE(json(shop.relayed("GET", "/api/config", "", staffPhone))["auth"]["waiting"].is_null());
}

TEST(RemoteRoutes, FiveWrongPINsLockThatUserOutsideFor15Minutes) {
  RemoteShop shop;
  for (int i = 0; i < 5; ++i) {
    auto a = shop.login(shop.far.id, "9999");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "{\"error\":\"Wrong PIN. Try again.\",\"code\":\"wrong_pin\"}\n");
  }
  EXPECT_EQ(shop.events(6), std::vector<std::string>({"locked", "wrong_pin", "wrong_pin", "wrong_pin", "wrong_pin",
                                                      "wrong_pin"}));
  auto locked = shop.login(shop.far.id, "3333");
  ASSERT_EQ(locked.status, 429) << locked.body;
  auto j = json(locked);
  EXPECT_EQ(j["error"], "Too many wrong PINs. Try again after some time.");
  EXPECT_EQ(j["code"], "pin_locked");
  EXPECT_GE(j["wait"].get<int>(), 1);
  EXPECT_LE(j["wait"].get<int>(), 900);
  EXPECT_GT(j["wait"].get<int>(), 60);  // the remote lock is the long one
  // The shop's network is not locked by it.
  EXPECT_EQ(shop.app.call("POST", "/api/auth/login", App::loginBody(shop.far.id, "3333")).status, 200);
  // An id that names no user: a wrong PIN with an empty name in the diary.
  EXPECT_EQ(shop.login("nobody", "1234").status, 400);
  auto log = json(shop.owner("GET", "/api/remote"))["log"];
  EXPECT_EQ(log[0]["event"], "wrong_pin");
  EXPECT_EQ(log[0]["user"], "");
  EXPECT_EQ(log[1]["user"], "Farida");
}

// The lock belongs to the user id, wherever the guesses come from: a burst
// spread over many addresses gets five, a right PIN from a fresh address is
// locked out too, and the lock ends after 15 minutes, however many rounds
// of guesses came before.
TEST(RemoteRoutes, TheLockHoldsTheUserIdFromEveryAddressFor15Minutes) {
  testing::FakeTime time(core::Time(std::chrono::seconds(1798000000)));
  RemoteShop shop;
  auto from = [](int i) { return "203.0.113." + std::to_string(i); };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shop.login("admin", "9999", "Phone", from(10 * round + i)).status, 400);
    for (int i = 5; i < 10; ++i) {
      auto a = shop.login("admin", i == 9 ? "1111" : "9999", "Phone", from(10 * round + i));
      ASSERT_EQ(a.status, 429) << a.body;
      EXPECT_EQ(json(a)["code"], "pin_locked");
      EXPECT_EQ(json(a)["wait"], 901);
    }
    EXPECT_EQ(shop.events(2), std::vector<std::string>({"locked", "wrong_pin"}));
    time.clock.advance(std::chrono::minutes(15));
  }
  // Fifty misses over two and a half hours leave the owner free to come in.
  auto in = shop.login("admin", "1111", "Owner's phone", from(200));
  EXPECT_EQ(in.status, 200) << in.body;
}

// A right PIN without the remote right is answered as such, and neither
// counts as a miss nor clears the misses before it.
TEST(RemoteRoutes, ARightPINWithoutTheRemoteRightIsNotAllowedAndCountsNothing) {
  RemoteShop shop;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(shop.login(shop.near.id, "9999").status, 400);
  for (int i = 0; i < 3; ++i) {
    auto a = shop.login(shop.near.id, "2222");
    ASSERT_EQ(a.status, 403) << a.body;
    EXPECT_EQ(a.body,
              "{\"error\":\"You are not allowed to open the shop from outside. Ask the owner.\","
              "\"code\":\"remote_not_allowed\"}\n");
  }
  EXPECT_EQ(shop.events(1), std::vector<std::string>({"not_allowed"}));
  // The misses before it still stand: the next one is the fifth in a row.
  EXPECT_EQ(shop.login(shop.near.id, "9999").status, 400);
  EXPECT_EQ(shop.events(2), std::vector<std::string>({"locked", "wrong_pin"}));
  EXPECT_EQ(shop.login(shop.near.id, "2222").status, 429);
}

TEST(RemoteRoutes, SwitchingOnIsForTheMainComputerAndOffEndsEverySession) {
  RemoteShop shop;
  std::string phone = App::cookieToken(shop.login("admin", "1111"));
  App::cookieToken(shop.login(shop.far.id, "3333"));
  // Off from the phone itself: allowed, ends both sessions, kicks the relay.
  auto off = shop.relayed("PUT", "/api/remote", R"({"on":false})", phone);
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(json(off)["enabled"], false);
  EXPECT_EQ(json(off)["main"], false);
  EXPECT_EQ(json(off)["devices"], core::Json::array());
  EXPECT_EQ(shop.events(1), std::vector<std::string>({"off"}));
  EXPECT_EQ(json(off)["log"][0]["user"], "Admin");
  EXPECT_EQ(json(off)["log"][0]["ip"], "198.51.100.4");
  EXPECT_EQ(shop.link->kicks.load(), 1);
  EXPECT_EQ(shop.relayed("GET", "/api/health").status, 403);

  // On: refused from a phone on the network, granted on this computer.
  auto lan = shop.app.call("PUT", "/api/remote", R"({"on":true})", kPhone, shop.app.signIn("admin", "1111"));
  EXPECT_EQ(lan.status, 403);
  EXPECT_EQ(lan.body, "{\"error\":\"Switch this on at the shop's main computer.\",\"code\":\"main_only\"}\n");
  auto on = shop.owner("PUT", "/api/remote", R"({"on":true})");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(json(on)["enabled"], true);
  EXPECT_EQ(json(on)["log"][0]["event"], "on");
  EXPECT_EQ(json(on)["log"][0]["ip"], "");
  EXPECT_EQ(shop.link->kicks.load(), 2);
  // The sessions do not come back.
  EXPECT_EQ(shop.relayed("GET", "/api/remote", "", phone).status, 401);
}

TEST(RemoteRoutes, SwitchingOnNeedsTheOwnersPIN) {
  testing::TempDir dir;
  App app;
  app.srv->UseRemote(std::make_shared<StubLink>());
  app.srv->UseAccount(std::make_shared<account::Service>("shop", "http://127.0.0.1:9", dir.path(), "1.0.0"));
  app.ready();
  auto a = app.call("PUT", "/api/remote", R"({"on":true})", kHere);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"Set the owner's PIN first\"}\n");
  EXPECT_EQ(app.st().Setting("remote_on"), "");
}

TEST(RemoteRoutes, TheDiaryKeepsTheNewest500AndDeviceNamesAreCut) {
  RemoteShop shop;
  const std::string name70(70, 'd');
  auto a = shop.login("admin", "1111", name70);
  ASSERT_EQ(a.status, 200);
  auto screen = json(shop.owner("GET", "/api/remote"));
  EXPECT_EQ(screen["devices"][0]["device"], name70.substr(0, 60));
  EXPECT_EQ(screen["log"][0]["device"], name70.substr(0, 60));
  for (int i = 0; i < 500; ++i)
    testapp::writeOn(shop.app.st(), users::LogRemote, std::string("wrong_pin"), std::to_string(i), std::string(""),
                     std::string(""));
  int64_t rows = shop.app.srv->read([](sqlite::Conn& q) { return q.oneInt("SELECT COUNT(*) FROM remote_log").value_or(0); });
  EXPECT_EQ(rows, 500);
  auto log = json(shop.owner("GET", "/api/remote"))["log"];
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(log[0]["user"], "499");
  EXPECT_EQ(log[59]["user"], "440");
  // The oldest row, the login, is gone.
  EXPECT_EQ(shop.app.srv->read([](sqlite::Conn& q) {
    return q.oneInt("SELECT COUNT(*) FROM remote_log WHERE event = 'login'").value_or(-1);
  }),
            0);
}

}  // namespace
}  // namespace zlm::api
