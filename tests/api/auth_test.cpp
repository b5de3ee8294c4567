// Sign-in through HTTP: login modes, the session cookie, wrong-PIN lock-outs,
// the owner's PIN reset, the user routes and the sign-in step's refusals.
#include "api/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/respond.h"
#include "app_fixture.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/utf8.h"
#include "keys/keys.h"

namespace zlm::api {
using http::Answer;
using http::answer;
namespace {

using core::Json;
using testapp::App;
using testapp::json;
using testapp::kHere;
using testapp::kPhone;

// Moves the program's clock for one test.
struct ClockScope {
  core::FakeClock fc{core::ProgramClock().now()};
  ClockScope() { core::SetClock(&fc); }
  ~ClockScope() { core::SetClock(nullptr); }
};

const std::string kLocalCookieTail = "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Lax";

TEST(Auth, ModeOffEveryDeviceOnTheNetworkIsTheOwner) {
  App app;
  app.ready();
  for (const char* addr : {kPhone, kHere}) {
    auto a = app.call("GET", "/api/users", "", addr);
    ASSERT_EQ(a.status, 200) << addr;
    EXPECT_EQ(json(a).size(), 2u);
    Request q = app.req("GET", "/api/config", "", addr);
    AuthInfo info = app.authInfo(q);
    EXPECT_EQ(info.mode, "off");
    ASSERT_TRUE(info.me);
    EXPECT_EQ(info.me->id, "admin");
    EXPECT_FALSE(info.canLogout);
    EXPECT_TRUE(info.users.empty());
    EXPECT_EQ(info.main, std::string(addr) == kHere);
  }
}

// Answers the id of the request's user, or "none".
void echoUser(Server&, Request& r, ResponseWriter& w) {
  UserRef u = userOf(r);
  WriteJson(w, 200, Json{{"user", u ? u->id : "none"}});
}

TEST(Auth, UserOfCarriesTheSignedInUser) {
  App app({{"GET /api/whoami", echoUser, kSignedIn},
           {"GET /plain", echoUser, kPublic},
           {"GET /api/open-door", echoUser, kPublic}});
  app.ready();
  EXPECT_EQ(json(app.call("GET", "/api/whoami"))["user"], "admin");
  EXPECT_EQ(json(app.call("GET", "/plain"))["user"], "none");
  app.ownerPIN("1111");
  app.mode("all");
  // A public route without a user runs with none.
  EXPECT_EQ(json(app.call("GET", "/api/open-door"))["user"], "none");
  std::string token = app.signIn("admin", "1111");
  EXPECT_EQ(json(app.call("GET", "/api/open-door", "", kPhone, token))["user"], "admin");
}

// Answers the name of the request's user, or "none".
void echoUserName(Server&, Request& r, ResponseWriter& w) {
  UserRef u = userOf(r);
  WriteJson(w, 200, Json{{"user", u ? u->name : "none"}});
}

// Once read, the owner under sign-in "off" is known without a read, until
// anything is committed: every change, in a transaction or a lone
// statement, is seen by the very next request.
TEST(Auth, TheOwnerIsKnownWithoutAReadUntilTheNextCommit) {
  App app({{"GET /api/whoami", echoUserName, kSignedIn}});
  app.ownerPIN("1111");
  app.ready();
  Request q = app.req("GET", "/api/whoami");
  EXPECT_FALSE(knownWho(*app.srv, q));
  EXPECT_EQ(json(app.call("GET", "/api/whoami"))["user"], "Admin");
  auto known = knownWho(*app.srv, q);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->mode, "off");
  ASSERT_TRUE(known->user);
  EXPECT_EQ(known->user->id, "admin");
  Request relayed = q;
  relayed.relayed = true;
  EXPECT_FALSE(knownWho(*app.srv, relayed)) << "a relayed request needs its relay session";

  auto lone = [&](const char* sql) { app.st().writer().with([&](sqlite::Conn& c) { c.exec(sql); }); };
  struct Change {
    const char* what;
    std::function<void()> write;
    int status;
    std::string user;
  } changes[] = {
      {"mode all, a lone statement", [&] { app.st().PutSetting("login_mode", "all"); }, 401, ""},
      {"mode off, a transaction", [&] { app.mode("off"); }, 200, "Admin"},
      {"owner renamed, a lone statement", [&] { lone("UPDATE users SET name = 'Ravi' WHERE id = 'admin'"); }, 200,
       "Ravi"},
      {"mode phones, a transaction", [&] { app.mode("phones"); }, 401, ""},
  };
  for (const auto& c : changes) {
    app.call("GET", "/api/whoami");  // the memo as it stands
    c.write();
    EXPECT_FALSE(knownWho(*app.srv, q)) << c.what;
    auto a = app.call("GET", "/api/whoami");
    EXPECT_EQ(a.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(json(a)["user"], c.user) << c.what;
    }
  }
  // Under "phones" this computer is still the owner, from the memo too.
  Request here = app.req("GET", "/api/whoami", "", kHere);
  EXPECT_EQ(json(app.call("GET", "/api/whoami", "", kHere))["user"], "Ravi");
  ASSERT_TRUE(knownWho(*app.srv, here));
  EXPECT_FALSE(knownWho(*app.srv, q)) << "a phone under phones signs in";
}

TEST(Auth, ModePhonesAsksEveryDeviceButThisComputer) {
  App app;
  app.ownerPIN("1111");
  app.staff("Asha", "2222");
  users::User stopped = app.staff("Gone", "3333");
  users::UserInput stop;
  stop.name = "Gone";
  stop.active = false;
  testing::writeOn(app.st(), users::UpdateUser, stopped.id, stop);
  app.mode("phones");
  app.ready();

  Request here = app.req("GET", "/api/config", "", kHere);
  AuthInfo mine = app.authInfo(here);
  ASSERT_TRUE(mine.me);
  EXPECT_TRUE(mine.me->Admin());
  EXPECT_FALSE(mine.canLogout);
  EXPECT_EQ(app.call("GET", "/api/users", "", kHere).status, 200);

  Request phone = app.req("GET", "/api/config");
  AuthInfo info = app.authInfo(phone);
  EXPECT_FALSE(info.me);
  EXPECT_TRUE(info.canLogout);
  // Only active users with a PIN, the owner first: not "Staff" (no PIN), not the stopped one.
  ASSERT_EQ(info.users.size(), 2u);
  EXPECT_EQ(info.users[0].id, "admin");
  EXPECT_EQ(info.users[1].name, "Asha");
  Json j = info.toJson();
  EXPECT_EQ(core::DumpJson(j),
            core::DumpJson(Json::parse(R"({"mode":"phones","me":null,"users":[{"id":"admin","name":"Admin","role":"admin","job":""},{"id":")" +
                                       info.users[1].id +
                                       R"(","name":"Asha","role":"user","job":""}],"canLogout":true,"main":false})")));

  auto refused = app.call("GET", "/api/users");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "{\"error\":\"Please log in again.\",\"code\":\"login\"}\n");

  std::string token = app.signIn("admin", "1111");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(app.call("GET", "/api/users", "", kPhone, token).status, 200);
  Request signedIn = app.req("GET", "/api/config", "", kPhone, token);
  AuthInfo after = app.authInfo(signedIn);
  ASSERT_TRUE(after.me);
  EXPECT_TRUE(after.canLogout);
  EXPECT_TRUE(after.users.empty());
}

TEST(Auth, ModeAllAsksThisComputerTooAndWritesTheLocalCookie) {
  App app;
  app.ownerPIN("1111");
  app.mode("all");
  app.ready();
  Request q = app.req("GET", "/api/config", "", kHere);
  EXPECT_FALSE(app.authInfo(q).me);
  EXPECT_EQ(app.call("GET", "/api/users", "", kHere).status, 401);

  auto a = app.call("POST", "/api/auth/login", App::loginBody("admin", "1111"), kHere);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  std::string token = App::cookieToken(a);
  EXPECT_EQ(a.headers.get("Set-Cookie"), "zlm_session=" + token + kLocalCookieTail);
  Request signedIn = app.req("GET", "/api/config", "", kHere, token);
  AuthInfo info = app.authInfo(signedIn);
  ASSERT_TRUE(info.me);
  EXPECT_TRUE(info.canLogout);
  EXPECT_TRUE(info.main);
}

TEST(Auth, AStoredModeOutsideTheThreeAsksEveryone) {
  App app;
  app.st().PutSetting("login_mode", "sometimes");
  app.ready();
  EXPECT_EQ(app.call("GET", "/api/users", "", kHere).status, 401);
  EXPECT_EQ(app.call("GET", "/api/health", "", kHere).status, 200);
}

TEST(Auth, OpenRoutesAndTheCatchAll) {
  App app;
  app.ownerPIN("1111");
  users::User asha = app.staff("Asha", "2222");
  app.ready();
  struct Case {
    const char* method;
    const char* target;
    int status;  // without a session, in modes "phones" and "all"
  } cases[] = {
      {"GET", "/api/health", 200},
      {"POST", "/api/auth/logout", 200},
      {"POST", "/api/auth/login", 400},  // reached: its body is unreadable
      {"GET", "/api/nothing", 401},
      {"GET", "/api/people/salesman", 401},
      {"PUT", "/api/auth/mode", 401},
  };
  for (const char* mode : {"phones", "all"}) {
    app.mode(mode);
    for (const auto& c : cases) EXPECT_EQ(app.call(c.method, c.target).status, c.status) << mode << " " << c.target;
  }
  app.mode("off");
  EXPECT_EQ(app.call("GET", "/api/health").status, 200);
  EXPECT_EQ(app.call("GET", "/api/nothing").status, 404);
  app.mode("all");
  // Signed in, a path no route takes is the catch-all's 404 for staff and owner alike.
  std::string staff = app.signIn(asha.id, "2222");
  std::string owner = app.signIn("admin", "1111");
  for (const auto& token : {staff, owner}) {
    auto a = app.call("GET", "/api/nothing", "", kPhone, token);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "{\"error\":\"Not found\"}\n");
  }
  // Outside "/api/" the step refuses nothing.
  EXPECT_EQ(app.call("GET", "/").status, 200);
}

TEST(Auth, APathWithoutItsLeadingSlashIsNeverServedPastTheSignIn) {
  App app;
  app.ownerPIN("1111");
  app.ready();
  app.mode("all");
  for (const char* target : {"api/users", "api/../api/users", "api/users?x=1"}) {
    auto a = app.call("GET", target, "", kHere);
    EXPECT_EQ(a.status, 301) << target;
    EXPECT_EQ(a.body.find("Admin"), std::string::npos) << target;
  }
  EXPECT_EQ(app.call("GET", "api/users", "", kHere).headers.get("Location"), "/api/users");
  EXPECT_EQ(app.call("GET", "/api/users", "", kHere).status, 401);
}

void answerOK(Server&, Request&, ResponseWriter& w) { WriteJson(w, 200, Json{{"ok", true}}); }

// Staff rules of the kind later families declare: the rights and the
// request's "format" and "id" decide.
bool stockRule(const users::Perms& p, const RuleRequest& r) { return p.items && (r.format != "xlsx" || p.exportData); }
bool ledgerRule(const users::Perms& p, const RuleRequest& r) { return r.id.starts_with("p:") ? p.parties : p.accounts; }

TEST(Auth, StaffPassOnlyTheirRules) {
  App app({{"GET /api/reports/stock-probe", answerOK, staffIf(stockRule)},
           {"GET /api/probe/ledger", answerOK, staffIf(ledgerRule)},
           {"GET /api/forgotten", answerOK, Access{}}});  // no access stated: the owner's alone
  app.ownerPIN("1111");
  users::Perms items;
  items.items = true;
  users::User u = app.staff("Asha", "2222", items);
  app.mode("all");
  app.ready();
  std::string token = app.signIn(u.id, "2222");
  struct Case {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/api/users", 403},
      {"HEAD", "/api/users", 403},  // HEAD meets the GET pattern's rule, not the catch-all's
      {"PUT", "/api/auth/mode", 403},
      {"POST", "/api/users", 403},
      {"DELETE", "/api/users/staff", 403},
      {"GET", "/api/reports/stock-probe", 200},
      {"GET", "/api/reports/stock-probe?format=xlsx", 403},
      {"GET", "/api/probe/ledger?id=p:abc", 403},
      {"GET", "/api/people/doctor", 200},
      {"HEAD", "/api/people/doctor", 200},
      {"GET", "/api/forgotten", 403},
  };
  for (const auto& c : cases) {
    auto a = app.call(c.method, c.target, "{}", kPhone, token);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    if (c.status == 403) {
      EXPECT_EQ(a.body, "{\"error\":\"You are not allowed to do this. Ask the owner.\",\"code\":\"not_allowed\"}\n");
    }
  }
  // The refusal leaves the session alone.
  EXPECT_EQ(app.call("GET", "/api/reports/stock-probe", "", kPhone, token).status, 200);
  // The owner passes every route.
  std::string owner = app.signIn("admin", "1111");
  EXPECT_EQ(app.call("HEAD", "/api/users", "", kPhone, owner).status, 200);
  EXPECT_EQ(app.call("GET", "/api/probe/ledger?id=p:abc", "", kPhone, owner).status, 200);
  EXPECT_EQ(app.call("GET", "/api/forgotten", "", kPhone, owner).status, 200);
}

TEST(Auth, FiveMissesLockTheIdForAMinute) {
  ClockScope clk;
  App app;
  app.ownerPIN("1111");
  app.ready();
  auto login = [&](const std::string& id, const std::string& pin) {
    return app.call("POST", "/api/auth/login", App::loginBody(id, pin));
  };
  for (int i = 1; i <= 5; ++i) {
    auto a = login("admin", "0000");
    EXPECT_EQ(a.status, 400) << i;
    EXPECT_EQ(a.body, "{\"error\":\"Wrong PIN. Try again.\",\"code\":\"wrong_pin\"}\n");
    EXPECT_EQ(a.headers.get("Set-Cookie"), "");
  }
  clk.fc.advance(std::chrono::milliseconds(1500));
  auto locked = login("admin", "1111");  // the PIN is not looked at
  ASSERT_EQ(locked.status, 429);
  Json j = json(locked);
  EXPECT_EQ(j["error"], "Too many wrong PINs. Try again in a minute.");
  EXPECT_EQ(j["code"], "pin_locked");
  EXPECT_EQ(j["wait"], 59);
  clk.fc.advance(std::chrono::seconds(58));
  EXPECT_EQ(json(login("admin", "1111"))["wait"], 1);
  clk.fc.advance(std::chrono::seconds(1));
  EXPECT_EQ(login("admin", "1111").status, 200);

  // An id that names no user is counted and locked the same way.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("nobody", "1234").status, 400);
  EXPECT_EQ(login("nobody", "1234").status, 429);
  // Other ids are not touched by it.
  EXPECT_EQ(login("admin", "1111").status, 200);
}

// Collects the log lines written while it lives.
struct LogScope {
  std::mutex mu;
  std::string text;
  core::LogSink old;
  LogScope() {
    old = core::SetLogSink([this](std::string_view line) {
      std::lock_guard lk(mu);
      text += std::string(line) + "\n";
    });
  }
  ~LogScope() { core::SetLogSink(old); }
  std::string lines() {
    std::lock_guard lk(mu);
    return text;
  }
};

TEST(Auth, LockOutsHoldPerAddressAndNeverReachTheMainComputer) {
  ClockScope clk;
  LogScope log;
  App app;
  app.ownerPIN("1111");
  app.ready();
  auto login = [&](const std::string& pin, const std::string& addr) {
    return app.call("POST", "/api/auth/login", App::loginBody("admin", pin), addr).status;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("0007", kPhone), 400);
  EXPECT_EQ(login("1111", kPhone), 429);
  // Another phone and the main computer sign in as ever.
  EXPECT_EQ(login("1111", "192.168.1.21:40000"), 200);
  EXPECT_EQ(login("1111", kHere), 200);
  EXPECT_EQ(login("1111", kPhone), 429);
  std::string lines = log.lines();
  EXPECT_NE(lines.find("user \"admin\" from 192.168.1.20"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("0007"), std::string::npos) << "a PIN was logged: " << lines;
}

TEST(Auth, FiftyMissesADayLeaveTheUserOnlyTheMainComputer) {
  ClockScope clk;
  LogScope log;
  App app;
  app.ownerPIN("1111");
  std::string id = app.staff("Ravi", "4321").id;
  app.ready();
  auto login = [&](const std::string& pin, const std::string& addr) {
    return app.call("POST", "/api/auth/login", App::loginBody(id, pin), addr);
  };
  // A slow guesser: misses spread over addresses and over the day.
  auto guessFifty = [&] {
    for (int i = 0; i < 50; ++i) {
      std::string addr = "192.168.1." + std::to_string(100 + i / 5) + ":5000";
      EXPECT_EQ(login("0000", addr).status, 400) << i;
      clk.fc.advance(std::chrono::minutes(2));
    }
  };
  guessFifty();
  auto refused = login("4321", "192.168.1.250:5000");
  ASSERT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(json(refused)["code"], "pin_locked");
  EXPECT_EQ(json(refused)["error"],
            "Too many wrong PINs today. Sign in on the main computer, or ask the owner to set your PIN again.");
  EXPECT_EQ(login("4321", kHere).status, 200);
  EXPECT_NE(log.lines().find("50 wrong PINs today for user \"" + id + "\""), std::string::npos) << log.lines();
  // The day passes.
  clk.fc.advance(std::chrono::hours(24));
  EXPECT_EQ(login("4321", "192.168.1.250:5000").status, 200);

  // Or the owner sets the PIN again.
  guessFifty();
  EXPECT_EQ(login("4321", "192.168.1.250:5000").status, 429);
  std::string owner = app.signIn("admin", "1111", kHere);
  auto set = app.call("PUT", "/api/users/" + id, R"({"name":"Ravi","pin":"5678"})", kHere, owner);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(login("5678", "192.168.1.250:5000").status, 200);
  EXPECT_EQ(login("5678", "192.168.1.100:5000").status, 200);
}

TEST(Auth, ARightPINClearsTheCount) {
  App app;
  app.ownerPIN("1111");
  app.ready();
  auto login = [&](const std::string& pin) {
    return app.call("POST", "/api/auth/login", App::loginBody("admin", pin)).status;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("0000"), 400);
  EXPECT_EQ(login("1111"), 200);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("0000"), 400) << i;
  EXPECT_EQ(login("1111"), 429);
}

TEST(Auth, ParallelGuessesCannotPassTheLimit) {
  App app;
  app.ownerPIN("1111");
  app.ready();
  constexpr int kGuesses = 16;
  std::atomic<int> wrong{0}, locked{0}, other{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kGuesses; ++i) {
    ts.emplace_back([&, i] {
      std::string pin = std::to_string(2000 + i);
      int s = app.call("POST", "/api/auth/login", App::loginBody("admin", pin)).status;
      (s == 400 ? wrong : s == 429 ? locked : other)++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 5);
  EXPECT_EQ(locked.load(), kGuesses - 5);
  EXPECT_EQ(other.load(), 0);
}

TEST(Auth, SignOutEndsTheSessionAndClearsTheCookie) {
  App app;
  app.ownerPIN("1111");
  app.mode("all");
  app.ready();
  const std::string clearing = "zlm_session=; Path=/; Max-Age=0; HttpOnly";
  auto bare = app.call("POST", "/api/auth/logout");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, "{\"ok\":true}\n");
  EXPECT_EQ(bare.headers.get("Set-Cookie"), clearing);

  std::string token = app.signIn("admin", "1111");
  EXPECT_EQ(app.call("GET", "/api/users", "", kPhone, token).status, 200);
  auto out = app.call("POST", "/api/auth/logout", "", kPhone, token);
  EXPECT_EQ(out.headers.get("Set-Cookie"), clearing);
  EXPECT_EQ(app.call("GET", "/api/users", "", kPhone, token).status, 401);
}

TEST(Auth, TheFirstSessionCookieCounts) {
  App app;
  app.ownerPIN("1111");
  app.mode("all");
  app.ready();
  std::string token = app.signIn("admin", "1111");
  Request q = app.req("GET", "/api/users");
  q.headers.set("Cookie", "theme=dark; zlm_session=" + token + "; zlm_session=bogus");
  EXPECT_EQ(answer(app.h, q).status, 200);
  q = app.req("GET", "/api/users");
  q.headers.set("Cookie", "zlm_session=bogus; zlm_session=" + token);
  EXPECT_EQ(answer(app.h, q).status, 401);
}

TEST(Auth, SwitchingTheModeKeepsTheOwnerSignedIn) {
  App app;
  app.ready();
  auto put = [&](const std::string& mode, const std::string& cookie = "") {
    return app.call("PUT", "/api/auth/mode", core::DumpJson(Json{{"mode", mode}}), kHere, cookie);
  };
  struct Case {
    const char* mode;
    const char* error;
  } bad[] = {{"Off", "Unknown login choice"}, {"phones", "Set the owner's PIN first"}, {"all", "Set the owner's PIN first"}};
  for (const auto& c : bad) {
    auto a = put(c.mode);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(json(a)["error"], c.error);
  }
  app.ownerPIN("1111");
  auto on = put("all");
  ASSERT_EQ(on.status, 200);
  std::string token = App::cookieToken(on);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(on.headers.get("Set-Cookie"), "zlm_session=" + token + kLocalCookieTail);
  // The new cookie works under the new mode.
  EXPECT_EQ(app.call("GET", "/api/users", "", kPhone, token).status, 200);
  // With a cookie already there, or switching off, no new cookie.
  EXPECT_EQ(put("phones", token).headers.get("Set-Cookie"), "");
  auto off = put("off", token);
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.headers.get("Set-Cookie"), "");
  EXPECT_EQ(testing::readOn(app.st(), users::LoginMode), "off");
}

// While sign-in is off every device is the owner; a phone must still not be
// able to set up a new company, set the owner's PIN or switch sign-in on, or
// it could lock the owner out on the main computer.
TEST(Auth, WhileSignInIsOffAPhoneCannotTakeOverTheShop) {
  App app;
  users::User asha = app.staff("Asha", "2222");
  app.ready();
  const std::string setup = R"({"shopName":"Mine","sector":"general","currency":"INR","taxSystem":"gst"})";
  Json company = json(app.call("GET", "/api/config", "", kHere))["company"];
  company["name"] = "Mine";
  company["sector"] = "general";
  struct Case {
    const char* method;
    std::string target, body, error;
  } refused[] = {
      {"POST", "/api/setup", setup, "The shop can be set up only on the main computer."},
      {"PUT", "/api/company", core::DumpJson(company), "The shop can be set up only on the main computer."},
      {"PUT", "/api/users/admin", R"({"name":"Admin","pin":"6666"})", "The owner's PIN can be set only on the main computer."},
      {"PUT", "/api/auth/mode", R"({"mode":"all"})", "Sign-in can be switched on only on the main computer."},
  };
  app.ownerPIN("1111");
  for (const auto& c : refused) {
    auto a = app.call(c.method, c.target, c.body, kPhone);
    EXPECT_EQ(a.status, 403) << c.target << ": " << a.body;
    EXPECT_EQ(a.body, core::DumpJson(Json{{"error", c.error}, {"code", "main_only"}}) + "\n") << c.target;
  }
  // Nothing changed: not set up, the owner's PIN and the mode as they were.
  EXPECT_EQ(testing::readOn(app.st(), users::LoginMode), "off");
  EXPECT_EQ(app.call("POST", "/api/auth/login", App::loginBody("admin", "1111"), kHere).status, 200);
  EXPECT_EQ(json(app.call("GET", "/api/config", "", kHere))["configured"], false);

  // Nor make a user, which would outlast sign-in switched on, nor change the
  // owner in any way.
  const Case keeps[] = {
      {"POST", "/api/users", R"({"name":"Mole","pin":"4321"})",
       "Users can be added only on the main computer."},
      {"PUT", "/api/users/admin", R"({"name":"Someone Else"})", "The owner can be changed only on the main computer."},
  };
  auto ownerName = [&] {
    return testing::readOn(app.st(), [](sqlite::Conn& q) { return users::GetUser(q, "admin").name; });
  };
  const std::string ownerBefore = ownerName();
  const std::size_t usersBefore = testing::readOn(app.st(), users::Users).size();
  for (const auto& c : keeps) {
    auto a = app.call(c.method, c.target, c.body, kPhone);
    EXPECT_EQ(a.status, 403) << c.target << ": " << a.body;
    EXPECT_EQ(a.body, core::DumpJson(Json{{"error", c.error}, {"code", "main_only"}}) + "\n") << c.target;
  }
  EXPECT_EQ(testing::readOn(app.st(), users::Users).size(), usersBefore);
  EXPECT_EQ(ownerName(), ownerBefore);
  EXPECT_EQ(app.call("PUT", "/api/users/admin", R"({"name":"Admin Two"})", kHere).status, 200);
  EXPECT_EQ(ownerName(), "Admin Two");

  // The phone still does the owner's other work, a staff user's PIN included.
  EXPECT_EQ(app.call("PUT", "/api/users/" + asha.id, R"({"name":"Asha","pin":"3333"})", kPhone).status, 200);
  // The main computer does all of it.
  for (const auto& c : refused) {
    auto a = app.call(c.method, c.target, c.body, kHere);
    EXPECT_EQ(a.status, 200) << c.target << ": " << a.body;
  }
  // Once sign-in is on, the owner signed in on a phone may change it again.
  std::string owner = app.signIn("admin", "6666", kPhone);
  EXPECT_EQ(app.call("PUT", "/api/auth/mode", R"({"mode":"phones"})", kPhone, owner).status, 200);
}

// The user routes' answers and refusals are cases in cases/users.txt; what
// needs more than a look at one answer is here.
TEST(Auth, UserRoutesNeverShowThePINAndKeepKnownRights) {
  App app;
  app.ready();
  auto created = app.call("POST", "/api/users",
                          R"({"name":"Ravi","pin":"0420","perms":{"vouchers":["sale","purchase"],"bills":true}})", kHere);
  ASSERT_EQ(created.status, 201) << created.body;
  Json u = json(created);
  // Purchases need the cost right, which the body did not give.
  EXPECT_EQ(u["perms"]["vouchers"], Json::parse(R"(["sale"])"));
  EXPECT_EQ(u.dump().find("0420"), std::string::npos);
  auto list = json(app.call("GET", "/api/users"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "admin");
  EXPECT_EQ(list[0]["perms"]["vouchers"].size(), 14u);
  EXPECT_EQ(list.dump().find("0420"), std::string::npos);
}

// Two users made with one name at the same moment: the name check runs in
// the write transaction that stores the user, so exactly one is made and the
// other gets the sentence, never a database error.
TEST(Auth, UsersMadeAtOnceWithOneNameMakeOne) {
  App app;
  app.ready();
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    std::string name = "Racer " + std::to_string(round);
    std::string body = core::DumpJson(Json{{"name", name}, {"pin", "1234"}});
    std::string other = core::DumpJson(Json{{"name", core::ToUpper(name)}, {"pin", "5678"}});
    Answer a, b;
    std::latch start(2);
    std::thread t1([&] {
      start.arrive_and_wait();
      a = app.call("POST", "/api/users", body, kHere);
    });
    std::thread t2([&] {
      start.arrive_and_wait();
      b = app.call("POST", "/api/users", other, kHere);
    });
    t1.join();
    t2.join();
    std::multiset<int> statuses{a.status, b.status};
    ASSERT_EQ(statuses, (std::multiset<int>{201, 400})) << a.body << b.body;
    const Answer& refused = a.status == 400 ? a : b;
    const std::string& refusedName = a.status == 400 ? name : core::ToUpper(name);
    EXPECT_EQ(json(refused)["error"], refusedName + " is already there. Choose another name.");
  }
  EXPECT_EQ(json(app.call("GET", "/api/users")).size(), 2u + kRounds);
}

TEST(Auth, ChangingTheOwnPINGivesANewCookie) {
  App app;
  app.ownerPIN("1111");
  users::User asha = app.staff("Asha", "2222");
  app.mode("all");
  app.ready();
  std::string token = app.signIn("admin", "1111");
  std::string ashaToken = app.signIn(asha.id, "2222");

  // Another user's PIN: that user is signed out, the owner keeps the cookie.
  auto other = app.call("PUT", "/api/users/" + asha.id, R"({"name":"Asha","pin":"3333"})", kPhone, token);
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(other.headers.get("Set-Cookie"), "");
  EXPECT_EQ(app.call("GET", "/api/people/salesman", "", kPhone, ashaToken).status, 401);
  // The own name only: no cookie.
  auto name = app.call("PUT", "/api/users/admin", R"({"name":"Boss"})", kPhone, token);
  EXPECT_EQ(name.headers.get("Set-Cookie"), "");
  // The own PIN: the old session ends, a new one comes with the answer.
  auto own = app.call("PUT", "/api/users/admin", R"({"name":"Boss","pin":"4444"})", kPhone, token);
  ASSERT_EQ(own.status, 200);
  std::string fresh = App::cookieToken(own);
  ASSERT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, token);
  EXPECT_EQ(app.call("GET", "/api/users", "", kPhone, token).status, 401);
  EXPECT_EQ(app.call("GET", "/api/users", "", kPhone, fresh).status, 200);
}

TEST(Auth, OwnerPINResetWithTheRecoveryKey) {
  App app;
  std::string key = core::RandomBytes(32);
  app.ownerPIN("1111");
  app.mode("all");
  std::string text = "Recovery Key of the shop:\r\n" + keys::RecoveryCode(key) + "\r\n";
  std::string otherText = keys::RecoveryCode(core::RandomBytes(32));
  auto reset = [&](const std::string& t, const std::string& pin, const std::string& addr) {
    return app.call("POST", "/api/auth/reset", core::DumpJson(Json{{"text", t}, {"pin", pin}}), addr);
  };
  {
    // Without a backup configuration there is no data key to compare with.
    App bare;
    bare.ready();
    auto a = bare.call("POST", "/api/auth/reset", core::DumpJson(Json{{"text", text}, {"pin", "2222"}}), kHere);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(json(a)["code"], "main_only");
  }
  BackupConfig bk;
  bk.Key = key;
  app.srv->UseBackup(bk);
  app.ready();

  struct Case {
    std::string text;
    const char* pin;
    const char* addr;
    int status;
    const char* code;
    const char* error;
  } cases[] = {
      {text, "2222", kPhone, 403, "main_only", "The owner's PIN can be reset only on the main computer."},
      {"no key in here", "2222", kHere, 400, "bad_key",
       "This is not a Recovery Key. Check it, or choose the Recovery Key file."},
      {otherText, "2222", kHere, 400, "wrong_key", "This Recovery Key is of another shop or computer."},
      {text, "22", kHere, 400, nullptr, "The PIN must be 4 digits"},
  };
  for (const auto& c : cases) {
    auto a = reset(c.text, c.pin, c.addr);
    EXPECT_EQ(a.status, c.status) << c.error;
    Json j = json(a);
    EXPECT_EQ(j["error"], c.error);
    if (c.code) {
      EXPECT_EQ(j["code"], c.code);
    }
    else EXPECT_FALSE(j.contains("code"));
  }

  // The owner forgot the PIN and is locked out; a phone is still signed in.
  std::string phone = app.signIn("admin", "1111", kPhone);
  for (int i = 0; i < 5; ++i) app.call("POST", "/api/auth/login", App::loginBody("admin", "9999"), kHere);
  EXPECT_EQ(app.call("POST", "/api/auth/login", App::loginBody("admin", "1111"), kHere).status, 429);
  auto ok = reset(text, "2222", kHere);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  std::string token = App::cookieToken(ok);
  EXPECT_EQ(ok.headers.get("Set-Cookie"), "zlm_session=" + token + kLocalCookieTail);
  EXPECT_EQ(app.call("GET", "/api/users", "", kHere, token).status, 200);
  // The owner is signed out everywhere else, and the lock-out is gone.
  EXPECT_EQ(app.call("GET", "/api/users", "", kPhone, phone).status, 401);
  EXPECT_EQ(app.call("POST", "/api/auth/login", App::loginBody("admin", "2222"), kHere).status, 200);
}

class FakeRelay : public RemoteLink {
 public:
  explicit FakeRelay(std::string url) : url_(std::move(url)) {}
  RemoteStatus Status() override {
    RemoteStatus st;
    st.On = true;
    st.URL = url_;
    return st;
  }
  void Kick() override {}

 private:
  std::string url_;
};

TEST(Auth, RelayedRequestsNeedOutsideAccessAndARelaySession) {
  App app;
  app.ownerPIN("1111");
  users::Perms remote = users::Perms::defaultStaff();
  remote.remote = true;
  users::User phoneUser = app.staff("Far", "3333", remote);
  users::User local = app.staff("Near", "2222");
  app.srv->UseRemote(std::make_shared<FakeRelay>("https://shop.example.net"));
  app.ready();
  auto relayed = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    Request q = app.req(method, target, body, "203.0.113.9:4000");
    q.relayed = true;
    return answer(app.h, q);
  };
  auto off = relayed("GET", "/api/health");
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body,
            "{\"error\":\"The owner has switched off opening the shop from outside.\",\"code\":\"remote_off\"}\n");

  app.st().PutSetting("remote_on", "1");
  EXPECT_EQ(relayed("GET", "/api/health").status, 200);
  // Mode "off" does not make a relayed request the owner.
  EXPECT_EQ(relayed("GET", "/api/users").status, 401);
  Request q = app.req("GET", "/api/config", "", "203.0.113.9:4000");
  q.relayed = true;
  AuthInfo info = app.authInfo(q);
  EXPECT_EQ(info.mode, "all");
  EXPECT_TRUE(info.remote);
  EXPECT_FALSE(info.main);
  EXPECT_FALSE(info.me);
  EXPECT_EQ(info.toJson()["remote"], true);

  // The owner comes in at once, with the 30-day cookie, Secure for an https relay.
  auto owner = relayed("POST", "/api/auth/login", App::loginBody("admin", "1111"));
  ASSERT_EQ(owner.status, 200);
  EXPECT_EQ(owner.body, "{\"ok\":true,\"waiting\":false}\n");
  std::string token = App::cookieToken(owner);
  EXPECT_EQ(owner.headers.get("Set-Cookie"),
            "zlm_session=" + token + "; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=Lax");
  // A staff user with the remote right waits for the owner.
  auto waits = relayed("POST", "/api/auth/login", App::loginBody(phoneUser.id, "3333"));
  EXPECT_EQ(waits.body, "{\"ok\":true,\"waiting\":true}\n");

  // A right PIN without the remote right is told so; wrong ones count.
  auto refused = relayed("POST", "/api/auth/login", App::loginBody(local.id, "2222"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json(refused)["code"], "remote_not_allowed");
  for (int i = 0; i < 5; ++i) {
    auto a = relayed("POST", "/api/auth/login", App::loginBody(local.id, "9999"));
    EXPECT_EQ(a.status, 400) << i;
    EXPECT_EQ(json(a)["code"], "wrong_pin");
  }
  auto locked = relayed("POST", "/api/auth/login", App::loginBody(local.id, "2222"));
  ASSERT_EQ(locked.status, 429);
  EXPECT_EQ(json(locked)["error"], "Too many wrong PINs. Try again after some time.");
  int wait = json(locked)["wait"];
  EXPECT_GT(wait, 60);
  EXPECT_LE(wait, 900);
  // The relay's counter is apart from the local one.
  EXPECT_EQ(app.call("POST", "/api/auth/login", App::loginBody(local.id, "2222")).status, 200);
}

TEST(Auth, NoPINOrTokenInTheLogOrAnswers) {
  App app;
  app.ownerPIN("7531");
  app.mode("all");
  app.ready();
  std::string logged;
  auto old = core::SetLogSink([&](std::string_view l) { logged += l; });
  auto a = app.call("POST", "/api/auth/login", App::loginBody("admin", "7531"));
  std::string token = App::cookieToken(a);
  auto users = app.call("GET", "/api/users", "", kPhone, token);
  app.call("POST", "/api/auth/login", App::loginBody("admin", "8642"));
  core::SetLogSink(old);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(a.body.find(token), std::string::npos);
  for (const std::string& secret : {std::string("7531"), std::string("8642"), token}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    EXPECT_EQ(users.body.find(secret), std::string::npos) << secret;
  }
}

// What only a relayed request shows is there when set, in its place.
TEST(AuthInfoAnswer, RelayedMembersComeLast) {
  AuthInfo info;
  info.mode = "all";
  info.users = {{"admin", "Admin", "admin", "owner"}};
  info.remote = true;
  info.waiting = "Asha";
  info.remoteAsks = 2;
  EXPECT_EQ(core::DumpJson(info.toJson()),
            R"({"mode":"all","me":null,"users":[{"id":"admin","name":"Admin","role":"admin","job":"owner"}],)"
            R"("canLogout":false,"main":false,"remote":true,"waiting":"Asha","remoteAsks":2})");
}

}  // namespace
}  // namespace zlm::api
