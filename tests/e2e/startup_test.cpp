// Start-up and shutdown of the real program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "e2e/program.h"
#include "http/listener.h"

namespace zlm::e2e {
namespace {

using zlm::testing::TempDir;

// Starts the program with different arguments and surroundings, and judges it from outside by its
// exit status, its console text, its log and the files it leaves. Runs that should serve are
// awaited through the logged address and then interrupted; runs that should refuse or hand over
// end by themselves. Port 0 in -addr lets the system pick a free port, which keeps tests from
// colliding. The temporary folder is declared before the program, so the program is ended before
// its folder is removed.
TEST(Startup, FirstStartServesLogsAndShutsDown) {
  TempDir t;
  std::string data = t / "shop";
  Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
  int port = p.port();
  ASSERT_GT(port, 0) << p.err();

  zlm::testing::HttpClient c("127.0.0.1", port);
  auto res = c.Get("/api/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto health = nlohmann::json::parse(res->body);
  EXPECT_EQ(health["company"], "main");

  for (const char* f : {"app.log", "zelmora.db", "whatsapp.db", "shop.key"}) EXPECT_TRUE(exists(data + "/" + f)) << f;
  // Safe to read at this point because port() has already seen the address on the console and the
  // health request has been answered.
  std::string log = readAll(data + "/app.log");
  EXPECT_NE(log.find("Database: " + data + "/zelmora.db (locked to this computer)"), std::string::npos) << log;
  EXPECT_NE(log.find("Billing counter: http://localhost:" + std::to_string(port)), std::string::npos);
  // An empty -name starts no responder and says nothing about a name.
  EXPECT_EQ(log.find("Network name"), std::string::npos);
  EXPECT_EQ(log.find("can also use"), std::string::npos);
  // Every line starts with the local date and time.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));

  p.interrupt();
  EXPECT_EQ(p.wait(), 0);
  // Read again only after the program has ended, so that the shutdown line is in the file.
  EXPECT_NE(readAll(data + "/app.log").find("Shutting down…"), std::string::npos);
}

// A name the responder cannot answer for is logged as off and the program
// serves without it. (Such a name is refused before any socket opens, so the
// test sends nothing onto a network.)
TEST(Startup, ANetworkNameThatCannotBeAnsweredIsLoggedAsOff) {
  TempDir t;
  std::string data = t / "shop";
  // The two dots leave an empty part in the middle of the name, which makes it invalid.
  Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", "shop..local"});
  int port = p.port();
  ASSERT_GT(port, 0) << p.err();
  std::string log = readAll(data + "/app.log");
  EXPECT_NE(log.find("Network name shop..local is off: \"shop..local\" is not a network name"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("can also use"), std::string::npos);
  p.interrupt();
  EXPECT_EQ(p.wait(), 0);
}

// Ctrl-C as soon as the program says where it serves: the ordered shutdown
// runs and the program ends with status 0, never the system's way.
TEST(Startup, InterruptRightAfterTheAddressIsLoggedShutsDownInOrder) {
  // Repeated because the result depends on timing: one lucky run would prove little.
  for (int i = 0; i < 5; ++i) {
    TempDir t;
    Program p(t.path(), {"-data", t / "shop", "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 200 microseconds instead of using port(), which sleeps 20 ms between looks, so
    // the signal arrives as soon after the line as possible.
    while (p.err().find("Billing counter") == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    p.interrupt();
    // If the default action of SIGINT ended the program, wait() would give 128 + 2 = 130 instead
    // of 0.
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_NE(p.err().find("Shutting down…"), std::string::npos) << p.err();
  }
}

TEST(Startup, VersionPrintsTheRecordAndMakesNothing) {
  TempDir t;
  std::string data = t / "shop";
  Program p(t.path(), {"--version", "-edition", "optical", "-data", data});
  EXPECT_EQ(p.wait(), 0);
  // The whole output has to match, so any extra line on standard output fails the test.
  EXPECT_TRUE(std::regex_match(p.out(), std::regex(R"(\{"product":"","version":"\d+\.\d+\.\d+"\}\n)"))) << p.out();
  EXPECT_FALSE(exists(data));
  // The folder name with the edition added is checked too, so that a folder made under either name
  // is noticed.
  EXPECT_FALSE(exists(data + "-optical"));
}

TEST(Startup, CommandLineErrorsAndHelp) {
  // One command line with the exit status it should give and a text its error output must contain.
  // Malformed flags give 2 and a request for help gives 0; the help text is also looked for in the
  // error output.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-open=maybe"}, 2, "invalid boolean value \"maybe\" for -open"},
      {{"-addr"}, 2, "flag needs an argument: -addr"},
      {{"---addr=x"}, 2, "bad flag syntax: ---addr=x"},
      {{"-h"}, 0, "Usage of"},
      {{"--help"}, 0, "-open\n    \topen the billing window on start (default true)"},
  };
  for (const auto& c : cases) {
    TempDir t;
    std::vector<std::string> args = c.args;
    Program p(t.path(), args);
    EXPECT_EQ(p.wait(), c.status) << args[0];
    EXPECT_NE(p.err().find(c.says), std::string::npos) << args[0] << "\n" << p.err();
  }
}

TEST(Startup, UnknownEditionStops) {
  TempDir t;
  Program p(t.path(), {"-edition", "bakery", "-data", t / "d", "-addr", "127.0.0.1:0", "-open=false"});
  // The flag itself is well formed and only its value is refused, so the status is 1 and not the 2
  // of a command line error.
  EXPECT_EQ(p.wait(), 1);
  EXPECT_NE(p.err().find("unknown edition \"bakery\" (choose one of: general, restaurant, garments, optical, pharmacy)"),
            std::string::npos)
      << p.err();
}

TEST(Startup, SecondCopyOfTheSameProductHandsOver) {
  TempDir t;
  Program first(t.path(), {"-data", t / "one", "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
  int port = first.port();
  ASSERT_GT(port, 0) << first.err();

  std::string two = t / "two";
  // Only the port is shared; the data folder is a different one. The second copy can therefore
  // notice the first only through the port.
  Program second(t.path(), {"-data", two, "-addr", "127.0.0.1:" + std::to_string(port), "-open=false"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(second.err().find("Zelmora is already running; opening its window."), std::string::npos) << second.err();
  // The running copy has to be found before a data folder is made.
  EXPECT_FALSE(exists(two));

  first.interrupt();
  EXPECT_EQ(first.wait(), 0);
}

// A program on the port that answers "/api/health" with body.
struct FakeHealth {
  std::unique_ptr<http::Listener> ln;
  int port = 0;
  explicit FakeHealth(std::string body) {
    // The handler ignores the request, so every path gets the same answer. It holds its own copy
    // of body, which has to outlive the constructor.
    ln = http::Listener::listen("127.0.0.1:0", [body](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", "application/json");
      w.write(body);
    });
    // The listener was asked for port 0, so the real port is known only after it has been opened.
    port = ln->port();
    ln->start();
  }
  ~FakeHealth() { ln->shutdown(); }
};

TEST(Startup, PortOfAnotherEditionStops) {
  TempDir t;
  FakeHealth fake(R"({"ok":true,"product":"Zelmora Optical"})");
  std::string data = t / "d";
  Program p(t.path(), {"-data", data, "-addr", "127.0.0.1:" + std::to_string(fake.port), "-open=false"});
  // Another edition is not handed over to as a copy of the same product is: the start fails, and
  // the message names the product that holds the port.
  EXPECT_EQ(p.wait(), 1);
  EXPECT_NE(p.err().find("Zelmora cannot start: Zelmora Optical is already using port " + std::to_string(fake.port) +
                         ". Close it first."),
            std::string::npos)
      << p.err();
  EXPECT_FALSE(exists(data));
}

TEST(Startup, PortOfAProgramNotOursStopsWithoutOpeningIt) {
  // Only an answer naming one of our products is a running copy.
  for (std::string body : {R"({"ok":true})", R"({"ok":true,"product":"Other Shop"})", "not json", R"({"product":""})"}) {
    TempDir t;
    FakeHealth fake(body);
    std::string addr = "127.0.0.1:" + std::to_string(fake.port);
    std::string data = t / "d";
    Program p(t.path(), {"-data", data, "-addr", addr, "-open=false"});
    EXPECT_EQ(p.wait(), 1) << body;
    // The message gives the address and not a product, since the answer named none that the
    // program knows.
    EXPECT_NE(p.err().find("cannot start on " + addr + ": "), std::string::npos) << body << p.err();
    EXPECT_EQ(p.err().find("already running"), std::string::npos) << body;
    EXPECT_FALSE(exists(data));
  }
}

TEST(Startup, PortHeldBySomethingSilentStops) {
  TempDir t;
  // A socket that takes connections but never answers.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname reads it back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nothing calls accept, yet the system completes connections into the backlog. A client
  // therefore connects and then waits for an answer that does not come.
  ASSERT_EQ(::listen(s, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);

  std::string addr = "127.0.0.1:" + std::to_string(port);
  auto start = std::chrono::steady_clock::now();
  Program p(t.path(), {"-data", t / "d", "-addr", addr, "-open=false"});
  EXPECT_EQ(p.wait(), 1);
  // The program has to give up on the silent port by itself, well before the 20 seconds that
  // wait() allows.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_NE(p.err().find("cannot start on " + addr + ": "), std::string::npos) << p.err();
  ::close(s);
}

}  // namespace
// Both copies ask for a free port, so they do not meet on one and only the shared folder can
// reveal the first. The second must stop with status 1 and name the first copy's address.
TEST(Startup, SecondCopyOnAnotherPortLeavesTheDataFolderAlone) {
  TempDir t;
  std::string data = t / "shop";
  Program first(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
  int port = first.port();
  ASSERT_GT(port, 0) << first.err();
  // Both files are copied while the first program is idle, so a later difference would come from
  // the second start.
  std::string book = readAll(data + "/companies.json");
  std::string log = readAll(data + "/app.log");

  Program second(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("Zelmora cannot start: its data folder " + data +
                              " is already in use by the copy at http://localhost:" + std::to_string(port) + "."),
            std::string::npos)
      << second.err();
  // Nothing in the folder was written by the second copy.
  EXPECT_EQ(readAll(data + "/companies.json"), book);
  // Even the refusal must stay out of the shared log; it is expected on the second copy's console
  // only.
  EXPECT_EQ(readAll(data + "/app.log"), log);

  first.interrupt();
  EXPECT_EQ(first.wait(), 0);
  // Once the first copy has ended, the folder is free again.
  Program third(t.path(), {"-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
  // Getting a port shows that the ended copy left nothing behind that blocks the folder.
  EXPECT_GT(third.port(), 0) << third.err();
  third.interrupt();
  EXPECT_EQ(third.wait(), 0);
}

}  // namespace zlm::e2e
