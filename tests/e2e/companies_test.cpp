// Companies made, opened and switched through the real program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "companies/companies.h"
#include "core/clock.h"
#include "e2e/program.h"
#include "sqlite/db.h"
#include "sqlite/dbfile.h"
#include "store/store.h"
#include "vault/vault.h"

namespace zlm::e2e {
namespace {

using nlohmann::json;
using zlm::testing::TempDir;

// Writes settings into a company's database while the program is not running.
void putSettings(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& rows) {
  secretDir();
  auto key = vault::LoadOrCreate(dir).key;
  auto st = store::Store::Open(dir + "/zelmora.db", key.bytes());
  for (const auto& [k, v] : rows) st->PutSetting(k, v);
  st->Close();
}

json getJson(const zlm::testing::HttpClient& c, const std::string& path, int* status = nullptr) {
  auto res = c.Get(path);
  if (!res) return json();
  if (status) *status = res->status;
  return json::parse(res->body, nullptr, false);
}

json postJson(const zlm::testing::HttpClient& c, const std::string& path, const std::string& body, int* status) {
  auto res = c.Post(path, body, "application/json");
  if (!res) {
    *status = 0;
    return json();
  }
  *status = res->status;
  return json::parse(res->body, nullptr, false);
}

// A running program on a data folder prepared by the test.
struct Shop {
  TempDir t;
  std::string data = t / "shop";
  std::unique_ptr<Program> p;
  int port = 0;

  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-data", data, "-open=false", "-name", ""};
    if (extra.empty()) extra = {"-addr", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    p = std::make_unique<Program>(t.path(), args);
    port = p->port();
  }
  void stop() {
    p->interrupt();
    // A shutdown that fails says why: its error output and the program's log.
    EXPECT_EQ(p->wait(), 0) << p->err() << log();
  }
  std::string log() const { return readAll(data + "/app.log"); }
};

// Starts the program on a set-up company and makes a second company, which
// is then the open one; its id, or "" after a reported failure.
std::string startWithNewCompany(Shop& s) {
  putSettings(s.data, {{"sector", "general"}});
  s.start();
  if (s.port <= 0) {
    ADD_FAILURE() << s.p->err();
    return "";
  }
  zlm::testing::HttpClient c("127.0.0.1", s.port);
  int st = 0;
  json r = postJson(c, "/api/companies", "", &st);
  if (st != 200) {
    ADD_FAILURE() << st << " " << r;
    return "";
  }
  return r["id"];
}

TEST(Companies, MakeAndSwitchOnTheMainComputer) {
  Shop s;
  s.start();
  ASSERT_GT(s.port, 0) << s.p->err();
  zlm::testing::HttpClient c("127.0.0.1", s.port);
  int st = 0;

  // Not set up yet: no second company.
  json r = postJson(c, "/api/companies", "", &st);
  EXPECT_EQ(st, 400);
  EXPECT_EQ(r["code"], "not_set_up");
  s.stop();

  putSettings(s.data, {{"sector", "general"}, {"shop_name", "First Shop"}});
  s.start();
  ASSERT_GT(s.port, 0) << s.p->err();
  zlm::testing::HttpClient c2("127.0.0.1", s.port);
  r = postJson(c2, "/api/companies", "", &st);
  ASSERT_EQ(st, 200) << r;
  std::string made = r["id"];
  EXPECT_NE(made, "main");

  json list = getJson(c2, "/api/companies");
  EXPECT_EQ(list["active"], made);
  EXPECT_EQ(list["previous"], "main");
  EXPECT_EQ(list["here"], true);
  ASSERT_EQ(list["list"].size(), 2u);
  EXPECT_EQ(list["list"][0]["name"], "First Shop");
  EXPECT_EQ(list["list"][0]["main"], true);
  EXPECT_NE(s.log().find("Company " + made + " opened: " + s.data + "/companies/" + made), std::string::npos);

  // The already open company: nothing happens.
  r = postJson(c2, "/api/companies/" + made + "/open", "", &st);
  EXPECT_EQ(st, 200);
  r = postJson(c2, "/api/companies/nope/open", "", &st);
  EXPECT_EQ(st, 404);
  EXPECT_EQ(r["code"], "no_company");
  r = postJson(c2, "/api/companies/main/open", "{\"drop\":", &st);
  EXPECT_EQ(st, 400);
  EXPECT_EQ(r["error"], "The request could not be read. Please try again.");
  EXPECT_FALSE(r.contains("code"));

  // Leaving a company that was never set up with "drop" removes it.
  r = postJson(c2, "/api/companies/main/open", "{\"drop\":true}", &st);
  EXPECT_EQ(st, 200) << r;
  list = getJson(c2, "/api/companies");
  EXPECT_EQ(list["active"], "main");
  EXPECT_EQ(list["list"].size(), 1u);
  EXPECT_FALSE(exists(s.data + "/companies/" + made));
  s.stop();
}

TEST(Companies, ACompanyWhoseReadFailsIsNeverDropped) {
  Shop s;
  std::string made = startWithNewCompany(s);
  ASSERT_FALSE(made.empty());
  zlm::testing::HttpClient c("127.0.0.1", s.port);
  int st = 0;
  json r;
  std::string dir = s.data + "/companies/" + made;

  // The open company's data cannot be read (a table is gone from under it).
  {
    auto key = vault::Load(dir).key;
    auto conn = sqlite::Conn::open(
        {.path = dir + "/zelmora.db", .key = sqlite::RegisterKey(key.bytes()), .busyTimeout = std::chrono::seconds(10)});
    conn->execScript("ALTER TABLE items RENAME TO items_hidden");
  }
  r = postJson(c, "/api/companies/main/open", "{\"drop\":true}", &st);
  EXPECT_EQ(st, 200) << r;
  json list = getJson(c, "/api/companies");
  EXPECT_EQ(list["list"].size(), 2u) << list;
  EXPECT_TRUE(exists(dir + "/zelmora.db"));
  s.stop();
}

// An IPv4 address of this machine that is not loopback, or "".
std::string ownLanAddress() {
  std::string out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    out = buf;
  }
  ::freeifaddrs(list);
  return out;
}

TEST(Companies, OtherDevicesListButCannotMakeOrOpen) {
  std::string lan = ownLanAddress();
  if (lan.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  Shop s;
  putSettings(s.data, {{"sector", "general"}});
  s.start({"-addr", "0.0.0.0:0"});
  ASSERT_GT(s.port, 0) << s.p->err();

  // The program sees this machine's own LAN address as another device.
  zlm::testing::HttpClient other(lan, s.port);
  int st = 0;
  json list = getJson(other, "/api/companies", &st);
  EXPECT_EQ(st, 200);
  EXPECT_EQ(list["here"], false);
  for (const char* path : {"/api/companies", "/api/companies/main/open"}) {
    json r = postJson(other, path, "", &st);
    EXPECT_EQ(st, 403) << path;
    EXPECT_EQ(r["code"], "main_only");
    EXPECT_EQ(r["error"], "Companies can be made and opened only on the main computer.");
  }
  zlm::testing::HttpClient here("127.0.0.1", s.port);
  json r = postJson(here, "/api/companies", "", &st);
  EXPECT_EQ(st, 200) << r;
  s.stop();
}

// Reads an event stream until it ends; true when it ended.
std::future<bool> openStream(int port, std::atomic<bool>& started) {
  return std::async(std::launch::async, [port, &started] {
    zlm::testing::HttpClient c("127.0.0.1", port);
    auto res = c.Stream("/api/events", [&](std::string_view) {
      started = true;
      return true;
    });
    return static_cast<bool>(res);
  });
}

bool waitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

TEST(Companies, AnEventStreamEndsWhenItsCompanyCloses) {
  Shop s;
  ASSERT_FALSE(startWithNewCompany(s).empty());
  zlm::testing::HttpClient c("127.0.0.1", s.port);
  int st = 0;
  json r;

  std::atomic<bool> started{false};
  auto stream = openStream(s.port, started);
  ASSERT_TRUE(waitUntil(started));
  EXPECT_EQ(stream.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  r = postJson(c, "/api/companies/main/open", "", &st);
  EXPECT_EQ(st, 200) << r;
  ASSERT_EQ(stream.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  stream.get();

  // A stream open at Ctrl-C does not hold the shutdown for its 5 seconds.
  std::atomic<bool> again{false};
  auto second = openStream(s.port, again);
  ASSERT_TRUE(waitUntil(again));
  auto t0 = std::chrono::steady_clock::now();
  s.p->interrupt();
  EXPECT_EQ(s.p->wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Companies, RequestsDuringSwitchesStayWithTheirCompany) {
  Shop s;
  putSettings(s.data, {{"sector", "general"}, {"logo", "logo-main"}});
  {
    auto book = companies::Book::Open(s.data);
    auto c = book->Add(core::ProgramClock().now());
    putSettings(book->Dir(c.ID), {{"sector", "general"}, {"logo", "logo-" + c.ID}});
  }
  s.start();
  ASSERT_GT(s.port, 0) << s.p->err();
  zlm::testing::HttpClient first("127.0.0.1", s.port);
  std::string second = getJson(first, "/api/companies")["list"][1]["id"];

  std::atomic<bool> done{false};
  std::atomic<int> served{0}, failed{0}, mixed{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      zlm::testing::HttpClient c("127.0.0.1", s.port);
      while (!done) {
        auto res = c.Get("/api/companies");
        if (!res || res->status != 200) {
          ++failed;
          continue;
        }
        json j = json::parse(res->body);
        // The open company's logo comes from its open database, the other's
        // from its closed file: both must agree with the company named active.
        for (const auto& e : j["list"]) {
          std::string want = "logo-" + e["id"].get<std::string>();
          if (e.value("logo", "") != want) ++mixed;
        }
        ++served;
      }
    });
  }
  zlm::testing::HttpClient sw("127.0.0.1", s.port);
  int switches = 0;
  for (int i = 0; i < 10; ++i) {
    int st = 0;
    postJson(sw, "/api/companies/" + (i % 2 == 0 ? second : std::string("main")) + "/open", "", &st);
    if (st == 200) ++switches;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(switches, 10);
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  s.stop();
}

}  // namespace
}  // namespace zlm::e2e
