// The transport over real sockets on loopback: limits of a request, answered
// at once with their status, and what a connection keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "support/http_client.h"
#include "support/raw_socket.h"

namespace zlm::http {
namespace {

using namespace std::chrono_literals;

// Echoes what it got: method, body length and body; a "limit" query reads
// the body with that limit.
void echo(Request& r, ResponseWriter& w) {
  std::string limit = r.queryValue("limit");
  std::string body = r.readBody(limit.empty() ? kJsonLimit : std::stoul(limit));
  w.header().set("Content-Type", "text/plain");
  w.write(r.method + " " + std::to_string(body.size()) + " " + body);
}

struct Served {
  std::unique_ptr<Listener> l;
  explicit Served(ListenerOptions o = {}) {
    l = Listener::listen("127.0.0.1:0", echo, o);
    l->start();
  }
};

using testing::RawTcp;

// Waits until the listener holds n connections (ten seconds at most: a slow
// system, Wine among them, admits them late); answers how many it holds.
std::size_t admitted(Listener& l, std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (l.load().connections < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  return l.load().connections;
}

std::string exchange(int port, const std::string& raw) {
  RawTcp c(port);
  c.send(raw);
  return c.readToEnd();
}

TEST(Transport, LimitsAreAnsweredAtOnceAndTheConnectionEnds) {
  Served s;
  std::string fields;
  for (int i = 0; i < 150; ++i) fields += "X-F" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string name, raw, status;
  };
  const std::vector<Case> cases = {
      {"header bytes", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(40 << 10, 'a') + "\r\n\r\n", "431"},
      {"header count", "GET / HTTP/1.1\r\nHost: a\r\n" + fields + "\r\n", "431"},
      {"long target", "GET /" + std::string(10 << 10, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", "414"},
      {"endless line", "GET /" + std::string(40 << 10, 'a'), "414"},
      {"bad length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 12x\r\n\r\n", "400"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
      {"over the route's limit", "POST /?limit=4 HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0123456789", "413"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    std::string got = exchange(s.l->port(), c.raw);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + c.status) << c.name << ": " << got.substr(0, 200);
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << c.name;
  }
}

TEST(Transport, RequestWithoutLengthHasAnEmptyBody) {
  Served s;
  auto t0 = std::chrono::steady_clock::now();
  RawTcp c(s.l->port());
  c.send("POST /logout HTTP/1.1\r\nHost: a\r\n\r\nGET /next HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::string got = c.readToEnd();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_NE(got.find("POST 0 "), std::string::npos) << got;
  // The bytes after the head are the next request, served in turn.
  EXPECT_NE(got.find("GET 0 "), std::string::npos) << got;
}

TEST(Transport, BodiesArriveWholeReadAheadOrStreamed) {
  Served s;
  testing::HttpClient c("127.0.0.1", s.l->port());
  for (std::size_t n : {std::size_t(10), std::size_t(300) << 10, std::size_t(3) << 20}) {
    std::string body(n, 'z');
    auto res = c.Post("/?limit=" + std::to_string(n), body, "text/plain");
    ASSERT_TRUE(res) << res.error;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "POST " + std::to_string(n) + " " + body);
  }
}

TEST(Transport, HeadSaysTheLengthGetWouldSend) {
  Served s;
  std::string got = exchange(s.l->port(), "HEAD /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_NE(got.find("Content-Length: 7\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "");
}

TEST(Transport, TheHeadDeadlineCountsFromTheFirstByte) {
  ListenerOptions o;
  o.readHeaderTimeout = 600ms;
  Served s(o);
  RawTcp c(s.l->port());
  std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  auto t0 = std::chrono::steady_clock::now();
  std::string got;
  // A byte every 100 ms never lets a per-read time-out run out.
  for (char ch : head) {
    if (!c.send(std::string_view(&ch, 1))) break;
    std::this_thread::sleep_for(100ms);
    if (std::chrono::steady_clock::now() - t0 > 1500ms) break;
  }
  got = c.readToEnd();
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408") << got;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

// A body sent a byte at a time never lets a per-read wait run out; the body
// as a whole keeps a least pace, read ahead or streamed to the handler.
TEST(Transport, ABodyThatTricklesIsCut) {
  ListenerOptions o;
  o.bodyGrace = 600ms;
  // A megabyte sent at once earns next to no time for the trickle after it.
  o.leastBodyRate = 64 << 20;
  Served s(o);
  for (std::size_t ahead : {std::size_t(0), std::size_t(1) << 20}) {
    RawTcp c(s.l->port());
    const std::size_t length = ahead + 200;
    std::string start = "POST /?limit=" + std::to_string(length) +
                        " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
                        std::string(ahead, 'x');
    ASSERT_TRUE(c.send(start));
    auto t0 = std::chrono::steady_clock::now();
    // A byte every 100 ms, for at most 1.5 s: the body would take 20 s.
    while (std::chrono::steady_clock::now() - t0 < 1500ms) {
      if (!c.send("y")) break;
      std::this_thread::sleep_for(100ms);
    }
    std::string got = c.readToEnd();
    // Cut while read ahead: 408; while the handler reads it: the body broke off.
    EXPECT_EQ(got.substr(0, 12), ahead == 0 ? "HTTP/1.1 408" : "HTTP/1.1 400")
        << "after " << ahead << " bytes: " << got.substr(0, 200);
  }
  // A body that comes at once is served as ever.
  EXPECT_EQ(exchange(s.l->port(), "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc")
                .substr(0, 12),
            "HTTP/1.1 200");
}

TEST(Transport, OneAddressCannotTakeEveryConnection) {
  ListenerOptions o;
  o.maxPerAddress = 3;
  Served s(o);
  std::vector<std::unique_ptr<RawTcp>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawTcp>(s.l->port(), "127.0.0.2"));
  // Settle: the three are admitted before the fourth comes.
  ASSERT_EQ(admitted(*s.l, 3), 3u);
  RawTcp extra(s.l->port(), "127.0.0.2");
  EXPECT_EQ(extra.readToEnd().substr(0, 12), "HTTP/1.1 429");
  // Another device is served as ever.
  testing::HttpClient c("127.0.0.1", s.l->port());
  auto res = c.Get("/");
  ASSERT_TRUE(res) << res.error;
  EXPECT_EQ(res->status, 200);
}

TEST(Transport, IdleConnectionsHoldNoThread) {
  Served s;
  std::vector<std::unique_ptr<RawTcp>> idle;
  for (int i = 0; i < 200; ++i)
    idle.push_back(std::make_unique<RawTcp>(s.l->port(), ("127.0.0." + std::to_string(10 + i / 100)).c_str()));
  EXPECT_EQ(admitted(*s.l, 200), 200u);
  EXPECT_EQ(s.l->load().workers, 0u);
}

// Quick requests run on the I/O threads, yet slow ones never take the last
// free thread: with two I/O threads and every request called quick, three
// handlers held open still leave a fourth request answered.
// A quick handler's large or flushed answer still arrives whole, and one that
// asks to keep its answer open is refused rather than left waiting on itself.
TEST(Transport, QuickRequestsNeverTakeTheLastIOThread) {
  ListenerOptions o;
  o.ioThreads = 2;
  o.quick = [](const Request&) { return true; };
  // The slow handlers hold until the quick request has its answer, so a quick
  // request queued behind them would time out rather than merely be late.
  std::mutex m;
  std::condition_variable cv;
  int holding = 0;
  bool released = false;
  auto l = Listener::listen(
      "127.0.0.1:0",
      [&](Request& r, ResponseWriter& w) {
        if (r.path == "/slow") {
          std::unique_lock lock(m);
          ++holding;
          cv.notify_all();
          cv.wait_for(lock, 30s, [&] { return released; });
        }
        if (r.path == "/big") {
          for (int i = 0; i < 40; ++i) {
            w.write(std::string(4096, char('a' + i % 26)));
            w.flush();
          }
          return;
        }
        if (r.path == "/open") {
          w.write(w.keepOpen() ? "open" : "refused");
          return;
        }
        w.write("fast");
      },
      o);
  l->start();
  const int port = l->port();
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i)
    slow.emplace_back([port] {
      zlm::testing::HttpClient c("127.0.0.1", port);
      c.setTimeout(60s);
      auto r = c.Get("/slow");
      ASSERT_TRUE(r) << r.error;
      EXPECT_EQ(r->status, 200);
    });
  auto release = [&] {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  };
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return holding == 3; })) << holding << " slow requests arrived";
  }
  zlm::testing::HttpClient c("127.0.0.1", port);
  c.setTimeout(10s);
  auto fast = c.Get("/fast");
  release();
  for (auto& t : slow) t.join();
  // Answered at all while all three slow handlers still held their threads.
  ASSERT_TRUE(fast) << fast.error;
  EXPECT_EQ(fast->body, "fast");
  // With the slow handlers gone, these run on an I/O thread.
  auto big = c.Get("/big");
  ASSERT_TRUE(big) << big.error;
  ASSERT_EQ(big->body.size(), 40u * 4096);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(big->body[i * 4096 + 17], char('a' + i % 26)) << i;
  auto open = c.Get("/open");
  ASSERT_TRUE(open) << open.error;
  EXPECT_EQ(open->body, "refused");
}

// Once the listener is gone no thread of its workers is left: each has ended
// whole, its thread-local clean-up done (OpenSSL frees a thread's error state
// there; a thread still ending when the program ends leaves it behind). A
// clean-up that takes a while, as on a loaded machine, is waited for.
TEST(Transport, NoWorkerThreadOutlivesTheListener) {
  static std::atomic<int> made{0}, cleaned{0};
  struct SlowThreadCleanUp {
    SlowThreadCleanUp() { ++made; }
    ~SlowThreadCleanUp() {
      std::this_thread::sleep_for(300ms);
      ++cleaned;
    }
  };
  auto handler = [](Request&, ResponseWriter& w) {
    thread_local SlowThreadCleanUp cleanUp;
    static_cast<void>(&cleanUp);
    w.write("ok");
  };
  auto l = Listener::listen("127.0.0.1:0", handler, {});
  l->start();
  for (int i = 0; i < 3; ++i) {
    std::string got = exchange(l->port(), "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got;
  }
  l.reset();
  EXPECT_GE(made.load(), 1);
  EXPECT_EQ(cleaned.load(), made.load());
}

// An open answer the server ends while the client still sends: the closing
// connection reads what comes into buffers that are still its own (the
// sanitizers' build catches a read into a freed one), and the client gets
// the whole answer with its last chunk.
TEST(Transport, AnOpenAnswerEndedByTheServerDrainsTheClientIntoLiveBuffers) {
  std::mutex m;
  std::condition_variable cv;
  std::shared_ptr<OpenAnswer> open;
  auto l = Listener::listen(
      "127.0.0.1:0",
      [&](Request&, ResponseWriter& w) {
        auto a = w.keepOpen();
        ASSERT_TRUE(a);
        a->send("first");
        std::lock_guard lock(m);
        open = a;
        cv.notify_all();
      },
      {});
  l->start();
  for (int round = 0; round < 3; ++round) {
    RawTcp c(l->port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::shared_ptr<OpenAnswer> a;
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return open != nullptr; }));
      a = std::move(open);
      open = nullptr;
    }
    // The connection now watches the client for its end.
    std::this_thread::sleep_for(100ms);
    a->end();
    // The last chunk is written and the connection lingers.
    std::this_thread::sleep_for(100ms);
    c.send(std::string(300, 'x'));
    const std::string got = c.readToEnd();
    EXPECT_NE(got.find("5\r\nfirst\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("0\r\n\r\n"), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace zlm::http
