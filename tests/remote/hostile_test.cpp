// Relayed calls against the whole API: whatever a call claims about where it
// comes from (forwarding headers, a loopback Host, a loopback address from
// the relay), what only the main computer may do stays refused, while the
// owner's own remote session works for everything else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "api/app_fixture.h"
#include "backup/backup.h"
#include "core/log.h"
#include "companies/companies.h"
#include "remote/remote.h"
#include "support/fakes/relay.h"
#include "support/temp_dir.h"
#include "update/update.h"

namespace zlm::remote {
namespace {

using namespace std::chrono_literals;
using api::testapp::App;
using api::testapp::kHere;
using testing::FakeRelay;

// A whole API wired to a relay client and a fake relay. Relayed calls run on the client's threads,
// so the thread has to end before the members it uses are destroyed.
struct Shop {
  FakeRelay relay;
  testing::TempDir dir;
  App app;
  std::shared_ptr<Client> client;
  core::Signal done;
  std::thread run;
  int restores = 0;

  Shop() {
    Config c;
    c.Hello = [this](const core::Signal&) {
      account::RelaySession s;
      s.Token = relay.token();
      s.Relay = relay.url();
      s.URL = "https://s1.relay.example.com";
      // The session ends an hour after the program clock's present time, far enough ahead that no
      // renewal is due during a test.
      s.Expires = std::chrono::duration_cast<std::chrono::seconds>(core::ProgramClock().now().time_since_epoch()).count() + 3600;
      return s;
    };
    // Relayed calls enter the same handler that the tests call directly for local ones, so a
    // different answer comes from how the request is marked, not from other routes.
    c.Handler = [this](api::Request& r, api::ResponseWriter& w) { app.h(r, w); };
    c.Enabled = [this] { return app.st().Setting("remote_on") == "1"; };
    client = Client::New(std::move(c));

    api::CompaniesConfig cos;
    // release() gives up the opened book's ownership and the shared pointer takes it over, so it
    // is freed once.
    cos.Book = std::shared_ptr<companies::Book>(companies::Book::Open(dir / "book").release());
    cos.Open = [](const std::string&) {};
    app.srv->UseCompanies(cos);
    backup::Config bc;
    bc.DataDir = app.db.dir.path();
    bc.DBPath = app.db.dir / "zelmora.db";
    bc.Store = app.db.st;
    bc.Key = std::string(32, '\x01');
    api::BackupConfig abc;
    abc.Service = backup::Service::New(bc);
    abc.DataDir = bc.DataDir;
    // The service and the API settings get the same 32-byte key and the same data folder.
    abc.Key = bc.Key;
    // Restoring only counts here. A test can then prove that no relayed call got as far as a
    // restore.
    abc.Restore = [this](const backup::Source&, const std::string&, int64_t) { ++restores; };
    app.srv->UseBackup(abc);
    update::Config uc;
    // The program path and the data folder both point into the temporary directory, so update
    // calls work on paths there.
    uc.Place.Exe = dir / "zelmora";
    uc.Place.DataDir = dir.path();
    uc.Product = "shop";
    uc.Version = "1.0.0";
    app.srv->UseUpdate(std::make_shared<update::Service>(uc));
    // The account server's address is on loopback, which keeps these calls on this machine.
    app.srv->UseAccount(std::make_shared<account::Service>("shop", "http://127.0.0.1:9", dir.path(), "1.0.0"));
    app.srv->UseRemote(client);
    app.ownerPIN("1357");
    app.mode("off");
    // Enabled reads this setting, so it is stored before the client starts.
    app.st().PutSetting("remote_on", "1");
    app.ready();
    // The thread starts last, when the handler, the services and the settings it may use are all
    // in place.
    run = std::thread([this] { client->Run(done); });
  }
  ~Shop() {
    // Closing the signal makes Run return; join would otherwise wait for ever, and destroying a
    // thread that is still joinable ends the program.
    done.close();
    run.join();
  }
  // One relayed call; its reply.
  FakeRelay::Reply relayed(const std::string& method, const std::string& url,
                           std::map<std::string, std::vector<std::string>> header, const std::string& ip,
                           const std::string& body = "") {
    // An empty body is sent as no body at all, which the relay is told by a null pointer.
    std::string id = relay.send(method, url, std::move(header), ip, body.empty() ? nullptr : &body);
    // A fatal assertion cannot be used in a function that returns a value. After a timeout the
    // reply is still returned, and the caller's status check fails as well.
    EXPECT_TRUE(relay.waitDone(id)) << method << " " << url;
    return relay.reply(id);
  }
};

std::string cookieOf(const FakeRelay::Reply& r) {
  // The header is read through a const object, where indexing a missing key is undefined, so its
  // presence is checked first.
  if (!r.header.contains("Set-Cookie")) return "";
  std::string c = r.header["Set-Cookie"][0];
  // Keeps the name and value and drops the attributes: "zlm_session=abc; Path=/" becomes
  // "zlm_session=abc". Without a semicolon the whole text is kept.
  return c.substr(0, c.find(';'));
}

// The owner's valid session is combined with every false claim below, so a refusal cannot be
// blamed on a missing sign-in.
TEST(RelayedCalls, NeverCountAsTheMainComputer) {
  Shop shop;
  // The owner signs in from a phone, through the relay.
  auto in = shop.relayed("POST", "/api/auth/login", {{"Content-Type", {"application/json"}}}, "203.0.113.7",
                         R"({"user":"admin","pin":"1357","device":"Owner's phone"})");
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(nlohmann::json::parse(in.body), nlohmann::json({{"ok", true}, {"waiting", false}}));
  const std::string cookie = cookieOf(in);
  // With no cookie the calls would fail for want of a session, and the main-computer rule would go
  // untested.
  ASSERT_FALSE(cookie.empty());

  // Only the cookie is genuine. The other headers claim a loopback origin or, with X-ZLM-Program,
  // carry the same mark as the local calls at the end of this test.
  std::map<std::string, std::vector<std::string>> forged{
      {"Cookie", {cookie}},
      {"Content-Type", {"application/json"}},
      {"Host", {"localhost"}},
      {"X-Forwarded-For", {"127.0.0.1"}},
      {"X-Real-IP", {"127.0.0.1"}},
      {"Forwarded", {"for=127.0.0.1;host=localhost"}},
      {"X-ZLM-Program", {"1"}},
      {"Origin", {"http://localhost"}},
  };
  // The session works: the owner's screen answers, and says "not main".
  auto screen = shop.relayed("GET", "/api/remote", forged, "127.0.0.1");
  ASSERT_EQ(screen.status, 200) << screen.body;
  EXPECT_EQ(nlohmann::json::parse(screen.body)["main"], false);

  struct Case {
    const char* method;
    const char* url;
    const char* body;
  } cases[] = {
      {"POST", "/api/companies", R"({"name":"Second Shop"})"},
      {"POST", "/api/companies/c2/open", "{}"},
      {"POST", "/api/data/clear", R"({"what":"all","confirm":"DELETE"})"},
      {"GET", "/api/data/counts", ""},
      {"POST", "/api/update/apply", "{}"},
      {"POST", "/api/update/rollback", "{}"},
      {"POST", "/api/update/local", R"({"path":"/tmp/zelmora-new"})"},
      {"POST", "/api/backup/restore/upload", "ZLMBAK01"},
      {"POST", "/api/backup/restore/pick", R"({"folder":"locked-x"})"},
      {"POST", "/api/backup/restore/key", R"({"text":"x"})"},
      {"POST", "/api/backup/restore/confirm", "{}"},
      {"GET", "/api/backup", ""},
      {"POST", "/api/backup/make", "{}"},
      {"PUT", "/api/remote", R"({"on":true})"},
      {"POST", "/api/auth/reset", R"({"text":"x","pin":"2468"})"},
  };
  // Fifteen calls from four addresses make sixty. The last is an ordinary outside address, which
  // shows that the refusal does not hang on a suspicious one.
  for (const char* ip : {"127.0.0.1", "::1", "0.0.0.0", "203.0.113.7"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.url + " from " + ip);
      auto a = shop.relayed(c.method, c.url, forged, ip, c.body);
      EXPECT_EQ(a.status, 403) << a.body;
      // With exceptions off, a body that is not JSON gives a value that is no object, so the next
      // assertion prints it instead of the parser throwing.
      auto j = nlohmann::json::parse(a.body, nullptr, false);
      ASSERT_TRUE(j.is_object()) << a.body;
      EXPECT_TRUE(j["code"] == "main_only" || j["code"] == "not_allowed") << a.body;
    }
  }
  // Checked before the local calls below, which are let past the main-computer check and may
  // really act.
  EXPECT_EQ(shop.restores, 0);
  EXPECT_EQ(shop.app.st().Setting("remote_on"), "1");

  // The same calls made on the main computer itself pass that check.
  for (const auto& c : cases) {
    api::Request q = shop.app.req(c.method, c.url, c.body, kHere);
    q.headers.set("X-ZLM-Program", "1");
    auto a = http::answer(shop.app.h, q);
    auto j = nlohmann::json::parse(a.body.empty() ? "null" : a.body, nullptr, false);
    // Only a main_only refusal counts; a local call may still fail for reasons of its own, such as
    // bad input. The is_object test comes first because indexing another kind of value by name
    // throws.
    bool refusedAsRemote = a.status == 403 && j.is_object() && j["code"] == "main_only";
    EXPECT_FALSE(refusedAsRemote) << c.method << " " << c.url << ": " << a.body;
  }
}

// Asks one route with both kinds of session over both ways in. Each cookie gets 200 where it was
// issued and 401 on the other side.
TEST(RelayedCalls, TakeOnlyRemoteSessionsAndRemoteSessionsStayOutside) {
  Shop shop;
  shop.app.mode("all");
  // No session: only the public routes.
  EXPECT_EQ(shop.relayed("GET", "/api/remote", {}, "203.0.113.7").status, 401);
  // A local session's cookie is never taken through the relay.
  std::string local = shop.app.signIn("admin", "1357", api::testapp::kPhone);
  // This 200 proves the local cookie is live, so the 401 that follows is due to the relay and not
  // to a dead session.
  EXPECT_EQ(shop.app.call("GET", "/api/remote", "", api::testapp::kPhone, local).status, 200);
  EXPECT_EQ(shop.relayed("GET", "/api/remote", {{"Cookie", {"zlm_session=" + local}}}, "203.0.113.7").status, 401);
  // Nor a remote one on the shop's network.
  auto in = shop.relayed("POST", "/api/auth/login", {}, "203.0.113.7",
                         R"({"user":"admin","pin":"1357","device":"Phone"})");
  ASSERT_EQ(in.status, 200) << in.body;
  // The local call helper is given the bare token, so the 12 characters of the cookie's name and
  // equals sign are cut off. The status check above matters: substr throws when the text is
  // shorter than that.
  std::string remote = cookieOf(in).substr(std::string("zlm_session=").size());
  EXPECT_EQ(shop.relayed("GET", "/api/remote", {{"Cookie", {"zlm_session=" + remote}}}, "203.0.113.7").status, 200);
  EXPECT_EQ(shop.app.call("GET", "/api/remote", "", api::testapp::kPhone, remote).status, 401);
}

TEST(RelayedCalls, NoTokenOrPINReachesTheLog) {
  std::mutex mu;
  std::string logged;
  // The sink can be called from the client's threads as well as this one, hence the lock around
  // the shared text.
  auto old = core::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    logged += l;
  });
  std::string cookie;
  {
    // The inner block ends the shop and joins its thread while the sink is still in place, so
    // lines logged during shutdown are searched too.
    Shop shop;
    // Wrong PINs up to a lock-out, of an id that names nobody: the lock
    // holds that id only, and the owner comes in.
    for (int i = 0; i < 6; ++i)
      shop.relayed("POST", "/api/auth/login", {}, "203.0.113.7", R"({"user":"nobody","pin":"8642","device":"P"})");
    shop.app.st().PutSetting("remote_on", "1");
    auto in = shop.relayed("POST", "/api/auth/login", {}, "203.0.113.8",
                           R"({"user":"admin","pin":"1357","device":"P"})");
    ASSERT_EQ(in.status, 200) << in.body;
    cookie = cookieOf(in);
    EXPECT_EQ(shop.relayed("GET", "/api/remote?x=1", {{"Cookie", {cookie}}}, "203.0.113.8").status, 200);
    // A handler fault is logged by method and path only.
    EXPECT_EQ(shop.relayed("GET", "/api/no-such-route?pin=1357", {{"Cookie", {cookie}}}, "203.0.113.8").status, 404);
  }
  core::SetLogSink(old);
  std::lock_guard lk(mu);
  const std::string token = cookie.substr(cookie.find('=') + 1);
  // An empty token would be found in any text and look like a leak, so its length is settled
  // before the search.
  ASSERT_EQ(token.size(), 64u);
  // 1357 was sent in a login body and in the query of an unknown route, 8642 in the attempts for
  // "nobody". Logging either bodies or full URLs would therefore fail here.
  for (const std::string& secret : {std::string("relay-token-1"), token, std::string("1357"), std::string("8642")})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in:\n" << logged;
}

}  // namespace
}  // namespace zlm::remote
