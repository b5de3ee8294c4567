// The server's chain, handlers and web application, fed our request type.
#include "api/server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "http/respond.h"
#include "core/log.h"
#include "support/company_fixtures.h"
#include "support/http_helpers.h"

namespace zlm::api {
using http::Answer;
using http::answer;
using testing::TempStore;
using testing::TestBook;
namespace {

using core::Json;

// The title holds seven characters which the server empties before sending the page, so the served
// copy is seven bytes shorter. The tests for the files and for byte ranges rely on that
// difference.
const char* kIndex = "<html><head><title>Zelmora</title></head><body>app</body></html>";


// A server over in-memory file trees and a temporary store. The constructor builds the server but
// leaves the handler empty, so a test can first set the company book, local name or settings and
// then call ready().
struct Fixture {
  TempStore db;
  std::shared_ptr<core::MemoryTree> ui = std::make_shared<core::MemoryTree>();
  std::shared_ptr<core::MemoryTree> editions = std::make_shared<core::MemoryTree>();
  std::unique_ptr<Server> srv;
  Handler h;
  // Read again on each ping, so a test can switch the failure on after the handler is built.
  bool pingFails = false;

  explicit Fixture(bool withIndex = true) {
    // Without this entry there is no page to fall back on for paths that match no file.
    if (withIndex) ui->put("index.html", kIndex);
    ui->put("assets/app-1.mjs", "export{}");
    ui->put("assets/app.css", "body{}");
    ui->put("icon.png", "PNG");
    // Makes "/tessdata" the name of a folder only, which must answer 404 and not the index page.
    ui->put("tessdata/eng.traineddata", std::string(300, 'x'));
    editions->put("icons/default.svg", "<svg>default</svg>");
    Server::Parts p;
    p.st = db.st;
    p.ui = ui;
    // The lambda keeps a pointer to this fixture, so the fixture must stay where it is for as long
    // as the server may ping.
    p.ping = [this] {
      if (pingFails) throw core::Error("database is locked");
    };
    p.product.Version = "1.2.3";
    p.product.editionFiles = editions;
    srv = std::make_unique<Server>(std::move(p));
  }
  // Call this before sending anything through h, which is empty until then.
  void ready() { h = srv->Handler(); }
};

Json bodyJson(const Answer& a) { return Json::parse(a.body); }

// A path that names no file, such as "/orders/today", gets the index page so that the web
// application can route it itself. Files under assets/ may be cached for a year (31536000
// seconds), while the page and the icon are checked again on each use.
TEST(Server, WebApplicationFiles) {
  Fixture f;
  f.ready();
  struct Case {
    const char* target;
    int status;
    const char* cache;
    const char* type;
    std::string body;
  } cases[] = {
      {"/", 200, "no-cache", "text/html; charset=utf-8", "<html><head><title></title></head><body>app</body></html>"},
      {"/orders/today", 200, "no-cache", "text/html; charset=utf-8", "<title></title>"},
      {"/index.html", 200, "no-cache", "text/html; charset=utf-8", "<title></title>"},
      {"/assets/app-1.mjs", 200, "public, max-age=31536000, immutable", "text/javascript; charset=utf-8", "export{}"},
      {"/assets/app.css", 200, "public, max-age=31536000, immutable", "text/css; charset=utf-8", "body{}"},
      {"/icon.png", 200, "no-cache", "image/png", "PNG"},
      {"/tessdata", 404, "", "text/plain; charset=utf-8", "404 page not found"},
  };
  for (const auto& c : cases) {
    auto a = answer(f.h, "GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.headers.get("Cache-Control"), c.cache) << c.target;
    EXPECT_EQ(a.headers.get("Content-Type"), c.type) << c.target;
    // Looks for a part of the body, so a row may give just "<title></title>" to show that the
    // title was emptied.
    EXPECT_NE(a.body.find(c.body), std::string::npos) << c.target << ": " << a.body;
  }
}

// Both ends of a range count, so 0-5 is six bytes, "<html>". The total is that of the page as
// sent, not as stored: 64 - 7 gives "bytes 0-5/57".
TEST(Server, IndexHonoursByteRanges) {
  Fixture f;
  f.ready();
  Request q = Request::make("GET", "/");
  q.headers.set("Range", "bytes=0-5");
  auto a = answer(f.h, q);
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "<html>");
  EXPECT_EQ(a.headers.get("Content-Range"), "bytes 0-5/" + std::to_string(std::string(kIndex).size() - 7));
}

// With no index page an application path has nothing to answer and gives 404, yet the health route
// still works and reports an empty build id.
TEST(Server, WithoutIndexTheBuildIdIsEmpty) {
  Fixture f(false);
  f.ready();
  EXPECT_EQ(f.srv->uiBuild(), "");
  EXPECT_EQ(answer(f.h, "GET", "/orders/today").status, 404);
  EXPECT_EQ(bodyJson(answer(f.h, "GET", "/api/health"))["ui"], "");
}

// Six bytes written as two hex digits each make the 12 characters. No handler is needed, since the
// id is asked of the server directly.
TEST(Server, BuildIdIsTheDigestOfTheIndexPage) {
  Fixture f;
  // SHA-256 of kIndex, first 6 bytes.
  EXPECT_EQ(f.srv->uiBuild().size(), 12u);
  Fixture g;
  // The server inside g was built with the first page, so a second one is built over the changed
  // tree to get the id of the new content.
  g.ui->put("index.html", "other");
  Server::Parts p;
  p.ui = g.ui;
  Server other(std::move(p));
  EXPECT_NE(other.uiBuild(), f.srv->uiBuild());
  // echo -n other | sha256sum
  EXPECT_EQ(other.uiBuild(), "d9298a10d1b0");
}

// Under /api/ an unknown path never falls back to the index page, and a known path with the wrong
// method answers 404 as well, not 405.
TEST(Server, ApiPathsAnswerJsonNotFound) {
  Fixture f;
  f.ready();
  for (auto [m, t] : {std::pair{"GET", "/api/nothing"}, {"DELETE", "/api/health"}, {"POST", "/api/events"}}) {
    auto a = answer(f.h, m, t);
    EXPECT_EQ(a.status, 404) << m << " " << t;
    EXPECT_EQ(a.body, "{\"error\":\"Not found\"}\n");
    EXPECT_EQ(a.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
  }
}

TEST(Server, Health) {
  Fixture f;
  TestBook tb;
  f.srv->UseCompanies(CompaniesConfig{tb.book, nullptr, nullptr});
  f.ready();
  auto a = answer(f.h, "GET", "/api/health");
  ASSERT_EQ(a.status, 200);
  Json j = bodyJson(a);
  std::vector<std::string> keys;
  for (auto& [k, _] : j.items()) keys.push_back(k);
  // Compares the order of the keys too, which works only because this Json type keeps them as
  // written and does not sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "time", "product", "edition", "version", "ui", "company"}));
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["product"], "Zelmora");
  EXPECT_EQ(j["edition"], "");
  EXPECT_EQ(j["version"], "1.2.3");
  EXPECT_EQ(j["ui"], f.srv->uiBuild());
  EXPECT_EQ(j["company"], "c2");
  // The clock is not fixed, so only the length is checked: a date and time to the second with a
  // zone letter takes 20 characters.
  EXPECT_EQ(j["time"].get<std::string>().size() >= 20, true);
  EXPECT_EQ(answer(f.h, "HEAD", "/api/health").status, 200);
}

// The edition's own name and icon take the place of the defaults, and no edition files are given
// here. Without a company book the company is an empty string, not a missing key.
TEST(Server, HealthWithEditionAndWithoutBook) {
  TempStore db;
  Server::Parts p;
  p.st = db.st;
  p.product.Edition = EditionInfo{"pharmacy", "pharmacy", "Zelmora Pharmacy", "<svg>pharmacy</svg>"};
  p.product.Version = "2.0.0";
  Server s(std::move(p));
  Handler h = s.Handler();
  Json j = bodyJson(answer(h, "GET", "/api/health"));
  EXPECT_EQ(j["product"], "Zelmora Pharmacy");
  EXPECT_EQ(j["edition"], "pharmacy");
  EXPECT_EQ(j["company"], "");
  auto icon = answer(h, "GET", "/favicon.svg");
  EXPECT_EQ(icon.body, "<svg>pharmacy</svg>");
}

// The cause goes to the log only, while the user gets a general sentence.
TEST(Server, HealthAnswers500WhenTheDatabaseFails) {
  Fixture f;
  f.ready();
  f.pingFails = true;
  std::string logged;
  auto old = core::SetLogSink([&](std::string_view l) { logged += l; });
  auto a = answer(f.h, "GET", "/api/health");
  // Put back before the checks, because the sink writes to a local string that is gone when the
  // test ends.
  core::SetLogSink(old);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(bodyJson(a)["error"], "Something went wrong on the main computer. Please try again.");
  EXPECT_NE(logged.find("error: database is locked"), std::string::npos);
}

// The icon comes from icons/default.svg in the edition files, as the product names no edition.
TEST(Server, FaviconWithoutEditionIsTheDefaultIcon) {
  Fixture f;
  f.ready();
  auto a = answer(f.h, "GET", "/favicon.svg");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "<svg>default</svg>");
  EXPECT_EQ(a.headers.get("Content-Type"), "image/svg+xml");
  EXPECT_EQ(a.headers.get("Cache-Control"), "no-cache");
}

// The open company is "c2". A write is refused only when it names a different one; reads pass
// whatever they name, and so do writes with an empty or absent header.
TEST(Server, SameCompanyRefusesWritesForAnotherCompany) {
  Fixture f;
  TestBook tb;
  f.srv->UseCompanies(CompaniesConfig{tb.book, nullptr, nullptr});
  bool reached = false;
  Handler h = SameCompany(*f.srv, [&](Request&, ResponseWriter& w) {
    reached = true;
    w.writeHeader(204);
  });
  struct Case {
    const char* method;
    const char* company;
    int status;
  } cases[] = {{"POST", "c9", 409}, {"PUT", "c9", 409}, {"POST", "c2", 204}, {"GET", "c9", 204},
               {"HEAD", "c9", 204}, {"POST", "", 204},  {"DELETE", nullptr, 204}};
  for (const auto& c : cases) {
    // Cleared for each case, so that a 409 also proves the inner handler did not run.
    reached = false;
    Request q = Request::make(c.method, "/api/sales");
    if (c.company) q.headers.set("X-Company", c.company);
    auto a = answer(h, q);
    EXPECT_EQ(a.status, c.status) << c.method << " " << (c.company ? c.company : "-");
    EXPECT_EQ(reached, c.status == 204);
    if (c.status == 409) {
      EXPECT_EQ(a.body,
                "{\"error\":\"The main computer has opened another company. This screen is opening it "
                "now.\",\"code\":\"company_changed\"}\n");
    }
  }
}

// With no book there is no open company to compare with, so even a write naming another one
// passes.
TEST(Server, SameCompanyPassesWithoutCompanyBook) {
  Fixture f;
  Handler h = SameCompany(*f.srv, [](Request&, ResponseWriter& w) { w.writeHeader(204); });
  Request q = Request::make("POST", "/api/sales");
  q.headers.set("X-Company", "other");
  EXPECT_EQ(answer(h, q).status, 204);
}

// A 404 here means the guard let the request through, since health has no POST route. The local
// name matches in any letter case, with or without ".local". A relayed request may carry a foreign
// host, and a foreign origin stops the POST but not the GET.
TEST(Server, HostAndOriginGuard) {
  Fixture f;
  f.srv->SetLocalName("myshop");
  // Relayed requests pass the sign-in step only while outside access is on.
  f.db.st->PutSetting("remote_on", "1");
  f.ready();
  struct Case {
    const char* method;
    const char* host;
    const char* origin;
    bool relayed;
    int status;
    const char* code;
  } cases[] = {
      {"GET", "localhost:8080", nullptr, false, 200, ""},
      {"GET", "127.0.0.1:8080", nullptr, false, 200, ""},
      {"GET", "[::1]:8080", nullptr, false, 200, ""},
      {"GET", "myshop.local:8080", nullptr, false, 200, ""},
      {"GET", "MyShop:8080", nullptr, false, 200, ""},
      {"GET", "evil.example:8080", nullptr, false, 403, "bad_host"},
      {"GET", "", nullptr, false, 403, "bad_host"},
      {"GET", "evil.example", nullptr, true, 200, ""},
      {"POST", "localhost:8080", "http://localhost:8080", false, 404, ""},
      {"POST", "localhost:8080", "http://evil.example", false, 403, "bad_origin"},
      {"POST", "localhost:8080", "null", false, 403, "bad_origin"},
      {"GET", "localhost:8080", "http://evil.example", false, 200, ""},
      {"POST", "localhost", "http://localhost", false, 404, ""},
  };
  for (const auto& c : cases) {
    Request q = Request::make(c.method, "/api/health");
    q.headers.set("Host", c.host);
    if (c.origin) q.headers.set("Origin", c.origin);
    q.relayed = c.relayed;
    auto a = answer(f.h, q);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.host << " " << (c.origin ? c.origin : "");
    // An empty code marks a case that must pass the guard, where the status alone is checked.
    if (*c.code) {
      EXPECT_EQ(bodyJson(a)["code"], c.code);
    }
  }
}

// The whole 127.x.x.x range counts, as do ::1 and its IPv4-mapped form. An address without a port
// or given as a name does not, and a relayed request never does, even from a loopback address.
TEST(Server, FromThisComputer) {
  struct Case {
    const char* addr;
    bool relayed;
    bool want;
  } cases[] = {{"127.0.0.1:5000", false, true}, {"127.9.9.9:5000", false, true}, {"[::1]:5000", false, true},
               {"[::ffff:127.0.0.1]:5000", false, true}, {"127.0.0.1:5000", true, false},
               {"192.168.1.5:5000", false, false},       {"127.0.0.1", false, false},
               {"localhost:5000", false, false}};
  for (const auto& c : cases) {
    Request q = Request::make("GET", "/");
    q.remoteAddr = c.addr;
    q.relayed = c.relayed;
    EXPECT_EQ(FromThisComputer(q), c.want) << c.addr << " relayed=" << c.relayed;
  }
}

// Only GET and HEAD qualify, for health, the item list and a single item. Exactly one non-empty
// part may follow "/api/items/", so "/api/items/it-1" is quick but "/api/items/" and
// "/api/items/it-1/lots" are not.
TEST(Server, QuickRequestsAreTheCountersShortReads) {
  struct Case {
    const char* method;
    const char* path;
    bool want;
  } cases[] = {
      {"GET", "/api/health", true},      {"HEAD", "/api/health", true},       {"GET", "/api/items", true},
      {"HEAD", "/api/items", true},      {"GET", "/api/items/it-1", true},    {"POST", "/api/items", false},
      {"PUT", "/api/items/it-1", false}, {"GET", "/api/items/", false},       {"GET", "/api/items/it-1/lots", false},
      {"GET", "/api/itemsx", false},     {"GET", "/api/stock/report", false}, {"GET", "/api/sales", false}};
  for (const auto& c : cases)
    EXPECT_EQ(QuickRequest(Request::make(c.method, c.path)), c.want) << c.method << " " << c.path;
}

}  // namespace
}  // namespace zlm::api
