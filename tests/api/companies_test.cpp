// The company routes against a real company book, with the switch replaced
// by a function the test controls.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/server.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "core/embed.h"
#include "masks/masks.h"
#include "support/company_fixtures.h"
#include "support/http_helpers.h"

namespace zlm::api {
using http::Answer;
using http::answer;
using testing::TempStore;
namespace {

// The loopback address is what makes a request count as coming from the main computer; the next
// one stands for another device on the shop's network.
constexpr const char* kOnThisComputer = "127.0.0.1:50000";
constexpr const char* kOnAPhone = "192.168.1.20:50000";

// Requests run through the real handler and a real book in a temporary folder. Only the switch is
// faked: it notes the id in opened and then either throws or makes that company active in the
// book, so a test can compare the answer, the calls and the book.
struct Companies : ::testing::Test {
  TempStore db;
  zlm::testing::TempDir data;
  // The test and the server share one book, so what a route changes can be read here directly.
  std::shared_ptr<companies::Book> book{companies::Book::Open(data.path()).release()};
  std::unique_ptr<Server> srv;
  Handler h;
  std::vector<std::string> opened;
  // Looked at on each switch, so a test may change it between two requests.
  bool failOpen = false;

  // A server of the test's store, without setters called yet.
  std::unique_ptr<Server> server() {
    auto ui = std::make_shared<core::MemoryTree>();
    ui->put("index.html", "<title>Zelmora</title>");
    Server::Parts p;
    p.st = db.st;
    p.ui = ui;
    p.ping = [] {};
    p.masks = std::make_shared<const masks::Registry>(masks::LoadFor(nullptr));
    return std::make_unique<Server>(std::move(p));
  }

  void SetUp() override {
    srv = server();
    CompaniesConfig cc;
    cc.Book = book;
    cc.Open = [this](const std::string& id) {
      // Noted before the possible failure, so opened also holds switches that did not succeed.
      opened.push_back(id);
      // Thrown before SetActive, so after a failed switch the book still names the earlier
      // company.
      if (failOpen) throw core::Error("the data could not be read");
      book->SetActive(id);
    };
    // Puts the id into the text, so the list test can tell that each logo was asked for with the
    // right company.
    cc.Logo = [](const std::string& id) { return "logo of " + id; };
    // The company routes are given to the server before its handler is taken.
    srv->UseCompanies(cc);
    h = srv->Handler();
  }

  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& addr = kOnThisComputer) {
    Request q = Request::make(method, target, body);
    q.remoteAddr = addr;
    return answer(h, q);
  }
  // Without these settings the open company counts as not set up, and the routes treat it
  // differently: no new company can be made, and leaving it with "drop" may remove it.
  void setUpShop() {
    db.st->PutSetting("sector", "general");
    db.st->PutSetting("shop_name", "Main Shop");
  }
};

// Keeps the keys in the order they were sent, which the list test compares.
nlohmann::ordered_json body(const Answer& a) { return nlohmann::ordered_json::parse(a.body); }

TEST_F(Companies, OtherDevicesListButCannotMakeOrOpen) {
  setUpShop();
  Answer a = call("GET", "/api/companies", "", kOnAPhone);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body(a)["here"], false);
  for (const char* path : {"/api/companies", "/api/companies/main/open"}) {
    a = call("POST", path, "", kOnAPhone);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.body,
              "{\"error\":\"Companies can be made and opened only on the main computer.\",\"code\":\"main_only\"}\n");
  }
  // The refusal comes before any work: no switch was tried and the book still holds just the main
  // company.
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(book->List().size(), 1u);
}

TEST_F(Companies, TheListInItsOrderWithLogos) {
  setUpShop();
  db.st->PutSetting("logo", "open logo");
  auto c = book->Add(core::ProgramClock().now());
  Answer a = call("GET", "/api/companies");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = body(a);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "previous", "list", "here"}));
  EXPECT_EQ(j["active"], "main");
  EXPECT_EQ(j["previous"], "");
  EXPECT_EQ(j["here"], true);
  ASSERT_EQ(j["list"].size(), 2u);
  EXPECT_EQ(j["list"][0]["name"], "Main Shop");  // noted in the book while listing
  EXPECT_EQ(j["list"][0]["main"], true);
  // The open company's logo comes from its own store; for a closed one the Logo function is asked,
  // as the second entry shows.
  EXPECT_EQ(j["list"][0]["logo"], "open logo");
  EXPECT_EQ(j["list"][1]["id"], c.ID);
  EXPECT_EQ(j["list"][1]["main"], false);
  EXPECT_EQ(j["list"][1]["logo"], "logo of " + c.ID);
}

// setUpShop is left out on purpose here, and the refusal must add nothing to the book.
TEST_F(Companies, MakingNeedsASetUpCompany) {
  Answer a = call("POST", "/api/companies");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"Finish setting up this company first.\",\"code\":\"not_set_up\"}\n");
  EXPECT_EQ(book->List().size(), 1u);
}

TEST_F(Companies, ANewCompanyThatDoesNotOpenLeavesTheBook) {
  setUpShop();
  failOpen = true;
  Answer a = call("POST", "/api/companies");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body,
            "{\"error\":\"The new company could not be made. Please try again.\",\"code\":\"open_failed\"}\n");
  // The new company got an id and was passed to the switch, so it had to be taken back out after
  // the failure. The check stops the test here because opened[0] is read below.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(book->List().size(), 1u);
  EXPECT_FALSE(book->Get(opened[0]));
}

TEST_F(Companies, SwitchAnswers) {
  setUpShop();
  auto c = book->Add(core::ProgramClock().now());
  // A body cut at 1024 bytes no longer reads.
  std::string big = "{\"drop\":false,\"pad\":\"" + std::string(1100, 'x') + "\"}";
  Answer a = call("POST", "/api/companies/" + c.ID + "/open", big);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"The request could not be read. Please try again.\"}\n");
  // White space past 1024 bytes is never looked at.
  a = call("POST", "/api/companies/main/open", "{\"drop\":true}" + std::string(2000, ' '));
  // The object is 13 bytes long, so it lies whole within the first 1024 and the cut falls among
  // the spaces.
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(opened.empty());  // the open company: nothing switched

  a = call("POST", "/api/companies/gone/open");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "{\"error\":\"This company is not there any more. Please reload.\",\"code\":\"no_company\"}\n");

  failOpen = true;
  a = call("POST", "/api/companies/" + c.ID + "/open");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body,
            "{\"error\":\"This company could not be opened. The earlier one is open again.\",\"code\":\"open_failed\"}"
            "\n");
  failOpen = false;
  a = call("POST", "/api/companies/" + c.ID + "/open", "{\"drop\":true}");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true,\"id\":\"" + c.ID + "\"}\n");
  // "main" is never dropped.
  EXPECT_TRUE(book->Get("main"));
  EXPECT_EQ(book->Active(), c.ID);
}

TEST_F(Companies, LeavingACompanyNeverSetUpWithDropRemovesIt) {
  auto c = book->Add(core::ProgramClock().now());
  // Set in the book directly, without the switch, so c is the company being left while the store
  // behind it was never set up.
  book->SetActive(c.ID);
  // Made by hand so that the last check can see the folder disappear.
  std::filesystem::create_directories(book->Dir(c.ID));
  auto d = book->Add(core::ProgramClock().now());
  // Without "drop" it stays.
  Answer a = call("POST", "/api/companies/main/open", "{\"drop\":false}");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(book->Get(c.ID));
  // The request above made "main" active, so c must be active again before it can be left a second
  // time.
  book->SetActive(c.ID);
  a = call("POST", "/api/companies/" + d.ID + "/open", "{\"drop\":true}");
  EXPECT_EQ(a.status, 200);
  // Both the entry in the book and the folder on disk must go.
  EXPECT_FALSE(book->Get(c.ID));
  EXPECT_FALSE(std::filesystem::exists(book->Dir(c.ID)));
}

TEST_F(Companies, WithoutABookTheRoutesAreNotThere) {
  // A second server that never gets UseCompanies; the one from SetUp has the routes and would not
  // do here.
  auto bare = server();
  Handler bh = bare->Handler();
  for (auto [m, path] : {std::pair{"GET", "/api/companies"}, std::pair{"POST", "/api/companies"},
                         std::pair{"POST", "/api/companies/main/open"}}) {
    Request q = Request::make(m, path);
    Answer a = answer(bh, q);
    EXPECT_EQ(a.status, 404) << m << " " << path;
    EXPECT_EQ(a.body, "{\"error\":\"Not found\"}\n");
  }
}

}  // namespace
}  // namespace zlm::api
