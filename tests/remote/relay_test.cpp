// The relay client against a fake relay on loopback: the long polls, how a
// relayed call reaches the handler and how its answer streams back, the
// slots, the session's life, and that nothing relayed ever passes for the
// main computer.
#include "remote/remote.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fakes/relay.h"

namespace zlm::remote {
namespace {

using namespace std::chrono_literals;
using testing::FakeRelay;

// A relay client running against a fake relay with the test's handler.
struct Rig {
  FakeRelay relay;
  std::atomic<bool> enabled{true};
  std::atomic<int> hellos{0};
  std::function<void()> helloFails;  // throws when set
  std::mutex mu;
  api::Handler handler;
  std::shared_ptr<Client> client;
  core::Signal done;
  std::thread run;

  explicit Rig(api::Handler h, std::function<void()> fail = {}, int64_t lasts = 3600)
      : helloFails(std::move(fail)), handler(std::move(h)) {
    Config c;
    c.Hello = [this, lasts](const core::Signal&) {
      ++hellos;
      std::function<void()> fail;
      {
        std::lock_guard lk(mu);
        fail = helloFails;
      }
      if (fail) fail();
      account::RelaySession s;
      s.Token = relay.token();
      s.Relay = relay.url() + "/";
      s.URL = "https://s1.relay.example.com/shop";
      s.Expires = std::chrono::duration_cast<std::chrono::seconds>(core::ProgramClock().now().time_since_epoch()).count() + lasts;
      return s;
    };
    c.Handler = [this](api::Request& r, api::ResponseWriter& w) { handler(r, w); };
    c.Enabled = [this] { return enabled.load(); };
    client = Client::New(std::move(c));
    run = std::thread([this] { client->Run(done); });
  }
  ~Rig() {
    done.close();
    run.join();
  }
  // Waits until cond holds (checked every 10 ms) or d passed.
  static bool eventually(const std::function<bool()>& cond, core::Duration d = FakeRelay::kPatience) {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return cond();
  }
};

struct Seen {
  std::string method, path, query, remoteAddr, host, ip, body;
  bool relayed = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

TEST(Relay, ACallReachesTheHandlerAsThePhoneSentItAndTheAnswerGoesBack) {
  std::mutex mu;
  Seen seen;
  Rig rig([&](api::Request& r, api::ResponseWriter& w) {
    std::lock_guard lk(mu);
    seen = Seen{r.method, r.path, r.query, r.remoteAddr, r.headers.get("Host"), IP(r), r.readBody(1 << 20),
                From(r), r.headers.all()};
    w.header().add("Set-Cookie", "zlm_session=abc; Path=/");
    w.header().add("Set-Cookie", "other=1");
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(201);
    w.write("{\"ok\":");
    w.write("true}");
  });
  ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
  api::RemoteStatus st = rig.client->Status();
  EXPECT_TRUE(st.On);
  EXPECT_EQ(st.URL, "https://s1.relay.example.com/shop");
  EXPECT_EQ(st.Error, "");

  std::string body = "{\"user\":\"x\"}";
  std::string id = rig.relay.send("POST", "/api/auth/login?next=%2Fhome",
                                  {{"Cookie", {"zlm_session=tok"}}, {"x-custom", {"a", "b"}}, {"Host", {"localhost"}}},
                                  "203.0.113.7", &body);
  ASSERT_TRUE(rig.relay.waitDone(id));
  FakeRelay::Reply rep = rig.relay.reply(id);
  EXPECT_EQ(rep.status, 201);
  EXPECT_EQ(rep.body, "{\"ok\":true}");
  EXPECT_EQ(rep.header["Set-Cookie"], nlohmann::json({"zlm_session=abc; Path=/", "other=1"}));
  EXPECT_EQ(rep.header["Content-Type"], nlohmann::json({"application/json; charset=utf-8"}));
  std::lock_guard lk(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/auth/login");
  EXPECT_EQ(seen.query, "next=%2Fhome");
  EXPECT_EQ(seen.body, body);
  EXPECT_TRUE(seen.relayed);
  EXPECT_EQ(seen.ip, "203.0.113.7");
  EXPECT_EQ(seen.remoteAddr, "203.0.113.7:0");
  // The host is the session's public one, never what the call claims.
  EXPECT_EQ(seen.host, "s1.relay.example.com");
  int hosts = 0, customs = 0;
  std::string cookie;
  for (const auto& [k, v] : seen.headers) {
    if (http::EqualFold(k, "Host")) ++hosts;
    if (k == "x-custom") ++customs;
    if (k == "Cookie") cookie = v;
  }
  EXPECT_EQ(hosts, 1);
  EXPECT_EQ(customs, 2);  // names as sent, every value
  EXPECT_EQ(cookie, "zlm_session=tok");
}

TEST(Relay, APhoneAddressNeverLooksLikeThisComputer) {
  struct Case {
    const char* ip;
    const char* want;
  } cases[] = {
      {"127.0.0.1", "192.0.2.1:0"},     {"127.8.9.10", "192.0.2.1:0"},     {"::1", "192.0.2.1:0"},
      {"0.0.0.0", "192.0.2.1:0"},       {"::", "192.0.2.1:0"},             {"::ffff:127.0.0.1", "192.0.2.1:0"},
      {"localhost", "192.0.2.1:0"},     {"", "192.0.2.1:0"},               {"not an address", "192.0.2.1:0"},
      {"2001:db8::5", "[2001:db8::5]:0"}, {"203.0.113.7", "203.0.113.7:0"}, {"192.168.1.20", "192.168.1.20:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Client::phoneAddr(c.ip), c.want) << c.ip;
}

TEST(Relay, WhatAHandlerWritesIsWhatThePhoneGets) {
  std::string lastPath;
  std::mutex mu;
  Rig rig([&](api::Request& r, api::ResponseWriter& w) {
    {
      std::lock_guard lk(mu);
      lastPath = r.path;
    }
    if (r.path == "/late") {
      w.write("x");
      w.writeHeader(404);
    }
    if (r.path == "/info") w.writeHeader(102);
  });
  struct Case {
    const char* url;
    int status;
    const char* body;
    const char* path;
  } cases[] = {
      {"/nothing", 200, "", "/nothing"},
      {"/late", 200, "x", "/late"},
      {"/info", 200, "", "/info"},
      {"api/no-slash", 200, "", "/api/no-slash"},
      {"", 200, "", "/"},
  };
  for (const auto& c : cases) {
    std::string id = rig.relay.send("GET", c.url);
    ASSERT_TRUE(rig.relay.waitDone(id)) << c.url;
    FakeRelay::Reply rep = rig.relay.reply(id);
    EXPECT_EQ(rep.status, c.status) << c.url;
    EXPECT_EQ(rep.body, c.body) << c.url;
    EXPECT_EQ(rep.header, nlohmann::json::object()) << c.url;
    EXPECT_EQ(rep.uploads, 1) << c.url;
    std::lock_guard lk(mu);
    EXPECT_EQ(lastPath, c.path) << c.url;
  }
  // A method that is no HTTP token is answered 400 without the handler.
  std::string bad = rig.relay.send("GE T", "/x");
  ASSERT_TRUE(rig.relay.waitDone(bad));
  EXPECT_EQ(rig.relay.reply(bad).status, 400);
}

TEST(Relay, ACallWhoseBodyCannotBeFetchedIsDropped) {
  std::atomic<int> served{0};
  Rig rig([&](api::Request&, api::ResponseWriter&) { ++served; });
  ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
  rig.relay.sendRaw(nlohmann::json{{"id", "nobody"}, {"method", "POST"}, {"url", "/api/x"}, {"body", true}});
  ASSERT_TRUE(Rig::eventually([&] { return rig.relay.bodyFetches() == 1; }));
  std::string after = rig.relay.send("GET", "/after");
  ASSERT_TRUE(rig.relay.waitDone(after));
  EXPECT_FALSE(rig.relay.replied("nobody"));
  EXPECT_EQ(served.load(), 1);
}

TEST(Relay, SixEventStreamsAtOnceAndTheSeventhIsBusy) {
  std::atomic<int> streaming{0};
  Rig rig([&](api::Request& r, api::ResponseWriter& w) {
    if (r.path == "/api/events") {
      w.header().set("Content-Type", "text/event-stream");
      w.write("retry: 3000\n\n");
      w.flush();
      ++streaming;
      // Until the phone goes or the program ends.
      while (!r.ctx.done()) std::this_thread::sleep_for(5ms);
      --streaming;
      return;
    }
    w.write("ok");
  });
  std::vector<std::string> streams;
  for (int i = 0; i < 6; ++i) streams.push_back(rig.relay.send("GET", "/api/events?b=" + std::to_string(i)));
  for (const auto& id : streams) ASSERT_TRUE(rig.relay.waitBody(id, "retry: 3000")) << id;
  EXPECT_TRUE(Rig::eventually([&] { return streaming.load() == 6; }));
  std::string seventh = rig.relay.send("GET", "/api/events");
  ASSERT_TRUE(rig.relay.waitDone(seventh));
  FakeRelay::Reply busy = rig.relay.reply(seventh);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body,
            "{\"error\":\"The shop's computer is busy. Try again in a few seconds.\",\"code\":\"shop_busy\"}\n");
  EXPECT_EQ(busy.body.size(), 88u);
  EXPECT_EQ(busy.header["Retry-After"], nlohmann::json({"5"}));
  EXPECT_EQ(busy.header["Content-Type"], nlohmann::json({"application/json; charset=utf-8"}));
  // Streams never take the ordinary calls' slots.
  std::string plain = rig.relay.send("GET", "/api/items");
  ASSERT_TRUE(rig.relay.waitDone(plain));
  EXPECT_EQ(rig.relay.reply(plain).body, "ok");
  // The streams stay open until the program ends.
  for (const auto& id : streams) EXPECT_FALSE(rig.relay.reply(id).done);
}

TEST(Relay, AFifthOrdinaryCallWaitsForASlot) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> inside{0};
  Rig rig([&](api::Request& r, api::ResponseWriter& w) {
    if (r.path == "/slow") {
      ++inside;
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    }
    w.write(r.path);
  });
  std::vector<std::string> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(rig.relay.send("GET", "/slow"));
  ASSERT_TRUE(Rig::eventually([&] { return inside.load() == 4; }));
  std::string fifth = rig.relay.send("GET", "/fifth");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(rig.relay.replied(fifth));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(rig.relay.waitDone(fifth));
  EXPECT_EQ(rig.relay.reply(fifth).status, 200);
  EXPECT_EQ(rig.relay.reply(fifth).body, "/fifth");
  for (const auto& id : slow) EXPECT_TRUE(rig.relay.waitDone(id));
}

TEST(Relay, AnswersInProgressEndWithTheProgram) {
  std::atomic<bool> ended{false};
  Rig rig([&](api::Request& r, api::ResponseWriter& w) {
    w.write("first\n");
    w.flush();
    // Writes fail, and the request ends, once the upload has ended.
    while (!r.ctx.done() && w.write("more\n")) std::this_thread::sleep_for(5ms);
    ended = true;
  });
  std::string id = rig.relay.send("GET", "/api/events");
  ASSERT_TRUE(rig.relay.waitBody(id, "first"));
  rig.done.close();
  ASSERT_TRUE(Rig::eventually([&] { return ended.load(); }));
}

// Once Run has returned no thread of its answers is left: each has ended
// whole, its thread-local clean-up done (OpenSSL frees a thread's error state
// there; a thread still ending when the program ends leaves it behind). A
// clean-up that takes a while, as on a loaded machine, is waited for.
TEST(Relay, NoAnswerThreadOutlivesRun) {
  static std::atomic<int> made{0}, cleaned{0};
  struct SlowThreadCleanUp {
    SlowThreadCleanUp() { ++made; }
    // Longer than the end of Run takes, polls and all.
    ~SlowThreadCleanUp() {
      std::this_thread::sleep_for(1500ms);
      ++cleaned;
    }
  };
  {
    Rig rig([](api::Request&, api::ResponseWriter& w) {
      thread_local SlowThreadCleanUp cleanUp;
      static_cast<void>(&cleanUp);
      w.write("ok");
    });
    for (int i = 0; i < 2; ++i) {
      std::string id = rig.relay.send("GET", "/call" + std::to_string(i));
      ASSERT_TRUE(rig.relay.waitDone(id));
      EXPECT_EQ(rig.relay.reply(id).body, "ok");
    }
  }
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(cleaned.load(), made.load());
}

TEST(Relay, SwitchingOffDropsTheSessionAndOnTakesItUpAgain) {
  Rig rig([](api::Request&, api::ResponseWriter& w) { w.write("ok"); });
  ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
  rig.enabled = false;
  rig.client->Kick();
  ASSERT_TRUE(Rig::eventually([&] {
    api::RemoteStatus st = rig.client->Status();
    return !st.On && !st.Online && st.URL.empty() && st.Error.empty();
  }));
  // Both loops have stopped: no poll comes in or waits any more.
  ASSERT_TRUE(Rig::eventually([&] { return rig.relay.waiting() == 0; }));
  int polls = rig.relay.polls();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(rig.relay.polls(), polls);
  int hellos = rig.hellos.load();
  rig.enabled = true;
  rig.client->Kick();
  ASSERT_TRUE(rig.relay.waitPolls(2));
  EXPECT_EQ(rig.hellos.load(), hellos + 1);
  EXPECT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
}

TEST(Relay, ASessionTheRelayEndedIsFollowedByANewHello) {
  Rig rig([](api::Request&, api::ResponseWriter& w) { w.write("ok"); });
  ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
  EXPECT_EQ(rig.hellos.load(), 1);
  rig.relay.setToken("relay-token-2");
  ASSERT_TRUE(Rig::eventually([&] { return rig.hellos.load() >= 2; }));
  std::string id = rig.relay.send("GET", "/x");
  ASSERT_TRUE(rig.relay.waitDone(id));
  EXPECT_EQ(rig.relay.reply(id).body, "ok");
}

TEST(Relay, AFailedHelloShowsWhy) {
  struct Case {
    std::function<void()> fail;
    const char* error;
  } cases[] = {
      {[] { throw account::ManagerError(403, "No such shop.", "no_shop"); }, "server"},
      {[] { throw account::UnreachableError("connection refused"); }, "offline"},
  };
  for (const auto& c : cases) {
    Rig rig([](api::Request&, api::ResponseWriter&) {}, c.fail);
    ASSERT_TRUE(Rig::eventually([&] {
      api::RemoteStatus st = rig.client->Status();
      return st.On && !st.Online && st.Error == c.error;
    })) << c.error;
    EXPECT_EQ(rig.client->Status().URL, "");
  }
}

TEST(Relay, ASessionEndingWithinTenMinutesIsRenewedAtTheFirstTick) {
  core::FakeClock clk(core::Time(std::chrono::seconds(1900000000)));
  core::SetClock(&clk);
  {
    Rig rig([](api::Request&, api::ResponseWriter& w) { w.write("ok"); }, {}, 9 * 60);
    ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
    EXPECT_EQ(rig.hellos.load(), 1);
    clk.awaitSleepers(1);
    clk.advance(29s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.hellos.load(), 1);
    clk.advance(1s);
    ASSERT_TRUE(Rig::eventually([&] { return rig.hellos.load() == 2; }));
    // The renewed session serves on.
    std::string id = rig.relay.send("GET", "/x");
    ASSERT_TRUE(rig.relay.waitDone(id));
    EXPECT_EQ(rig.relay.reply(id).body, "ok");
  }
  core::SetClock(nullptr);
}

TEST(Relay, ASessionIsRenewedOnlyOnceItEndsWithinTenMinutes) {
  core::FakeClock clk(core::Time(std::chrono::seconds(1900000000)));
  core::SetClock(&clk);
  {
    // Ten minutes and 45 s: not at the first tick, at the second.
    Rig rig([](api::Request&, api::ResponseWriter& w) { w.write("ok"); }, {}, 10 * 60 + 45);
    ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
    clk.awaitSleepers(1);
    clk.advance(30s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.hellos.load(), 1);
    clk.awaitSleepers(1);
    clk.advance(30s);
    EXPECT_TRUE(Rig::eventually([&] { return rig.hellos.load() == 2; }));
  }
  core::SetClock(nullptr);
}

TEST(Relay, WithoutASuccessfulPollFor55SecondsTheShopIsNotOnline) {
  core::FakeClock clk(core::Time(std::chrono::seconds(1900000000)));
  core::SetClock(&clk);
  {
    Rig rig([](api::Request&, api::ResponseWriter&) {});
    ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
    // Polls now wait long at the relay; none fails.
    rig.relay.pollWait(std::chrono::milliseconds(1500));
    ASSERT_TRUE(rig.relay.waitPolls(2));
    clk.advance(54s);
    EXPECT_TRUE(rig.client->Status().Online);
    clk.advance(2s);
    api::RemoteStatus st = rig.client->Status();
    EXPECT_FALSE(st.Online);
    EXPECT_TRUE(st.On);
    EXPECT_EQ(st.Error, "offline");
    EXPECT_EQ(st.URL, "https://s1.relay.example.com/shop");
    // The next answered poll, even an empty one, brings the shop back.
    EXPECT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
    EXPECT_EQ(rig.client->Status().Error, "");
  }
  core::SetClock(nullptr);
}


// The largest thread count and resident size of this process seen while it
// watches, sampled from /proc.
class PeakWatch {
 public:
  PeakWatch() : th_([this] { run(); }) {}
  ~PeakWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (th_.joinable()) th_.join();
  }
  static long field(const std::string& name) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
  }
  long threads() const { return threads_; }
  long kib() const { return kib_; }

 private:
  void run() {
    while (!stop_) {
      threads_ = std::max(threads_.load(), field("Threads"));
      kib_ = std::max(kib_.load(), field("VmRSS"));
      std::this_thread::sleep_for(1ms);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> threads_{0}, kib_{0};
  std::thread th_;
};

// Four calls whose reply uploads the relay stalls hold every busy slot; a
// burst of 6,000 calls behind them neither starts a thread per call nor
// drops any: a bounded number waits for a slot, every other one is
// answered busy at once, and once the relay takes the stalled replies the
// waiting ones are served (or, past their wait, answered busy too).
TEST(Relay, ABurstBehindStalledRepliesIsAnsweredOrRefusedBusyWithBoundedThreads) {
  // The program's clock stands still: on a slow machine the burst can take
  // longer than a stalled upload may wait, and the stalled replies must keep
  // their slots for as long as the burst lasts.
  core::FakeClock clk(core::Time(std::chrono::seconds(1900000000)));
  core::SetClock(&clk);
  struct Restore {
    ~Restore() { core::SetClock(nullptr); }
  } restore;
  Rig rig([](api::Request& r, api::ResponseWriter& w) { w.write(r.path); });
  ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
  rig.relay.stallReplies("/stall");
  std::vector<std::string> stalled;
  for (int i = 0; i < kBusySlots; ++i) stalled.push_back(rig.relay.send("GET", "/stall"));
  ASSERT_TRUE(Rig::eventually([&] { return rig.relay.held() == kBusySlots; }));
  const long threadsBefore = PeakWatch::field("Threads");
  const long kibBefore = PeakWatch::field("VmRSS");
  PeakWatch peak;
  constexpr int kBurst = 6000;
  std::vector<std::string> burst = rig.relay.sendMany("GET", "/b", kBurst);
  ASSERT_TRUE(Rig::eventually([&] { return rig.relay.doneCount() >= kBusySlots + kBurst - kWaitingCalls; }, 300s))
      << rig.relay.doneCount();
  // The stalled replies still hold their slots: none of the burst was served.
  EXPECT_EQ(rig.relay.held(), kBusySlots);
  rig.relay.releaseReplies();
  for (const auto& id : stalled) ASSERT_TRUE(rig.relay.waitDone(id)) << id;
  for (const auto& id : burst) ASSERT_TRUE(rig.relay.waitDone(id, 60s)) << id;
  peak.stop();

  int served = 0, busy = 0;
  for (const auto& id : burst) {
    FakeRelay::Reply r = rig.relay.reply(id);
    EXPECT_EQ(r.uploads, 1) << id;
    if (r.status == 200 && r.body == "/b") {
      ++served;
    } else {
      EXPECT_EQ(r.status, 503) << id;
      EXPECT_EQ(r.body,
                "{\"error\":\"The shop's computer is busy. Try again in a few seconds.\",\"code\":\"shop_busy\"}\n");
      ++busy;
    }
  }
  EXPECT_EQ(served + busy, kBurst);
  EXPECT_LE(served, kWaitingCalls);
  for (const auto& id : stalled) EXPECT_EQ(rig.relay.reply(id).status, 200);
  // A thread per call would be thousands; the slots, the waiting calls, the
  // busy answers and the fake relay's connections are a few dozen.
  EXPECT_LT(peak.threads() - threadsBefore, 150) << "threads went from " << threadsBefore << " to " << peak.threads();
  EXPECT_LT(peak.kib() - kibBefore, 200 << 10) << "resident KiB went from " << kibBefore << " to " << peak.kib();
}

// A reply upload that the relay never answers ends at its deadline: the
// slot it held goes to the next call.
TEST(Relay, AStalledReplyEndsAtItsDeadlineAndFreesItsSlot) {
  core::FakeClock clk(core::Time(std::chrono::seconds(1900000000)));
  core::SetClock(&clk);
  {
    Rig rig([&](api::Request& r, api::ResponseWriter& w) { w.write(r.path); });
    ASSERT_TRUE(Rig::eventually([&] { return rig.client->Status().Online; }));
    rig.relay.stallReplies("/stall");
    for (int i = 0; i < kBusySlots; ++i) rig.relay.send("GET", "/stall");
    ASSERT_TRUE(Rig::eventually([&] { return rig.relay.held() == kBusySlots; }));
    std::string next = rig.relay.send("GET", "/next");
    clk.advance(kRelayStall + 1s);
    ASSERT_TRUE(rig.relay.waitDone(next));
    EXPECT_EQ(rig.relay.reply(next).status, 200);
    EXPECT_EQ(rig.relay.reply(next).body, "/next");
  }
  core::SetClock(nullptr);
}

}  // namespace
}  // namespace zlm::remote
