// The server over real sockets on 127.0.0.1: our listener with the server's
// handler, spoken to by an HTTP client.
#include "http/listener.h"
#include "support/company_fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "api/server.h"
#include "app_fixture.h"
#include "core/json.h"
#include "core/log.h"
#include "support/http_client.h"
#include "support/http_helpers.h"

namespace zlm::api {
using testing::TempStore;
using testing::TestBook;
using http::Listener;
namespace {

using core::Json;


// A raw connection to the port on loopback; reads wait at most 10 s.
int dialLoopback(int port) {
  // The caller owns the returned descriptor and has to close it. Port and address are put in
  // network byte order, as sockaddr_in requires.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This throws because googletest's ASSERT macros work only in functions that return void.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  timeval tv{10, 0};
  // After the timeout recv returns -1, so a silent server makes a test fail instead of hanging.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A raw connection that holds one event stream open.
class Stream {
 public:
  // Only sends the request. The answer is read later by readUntil, so many streams can be opened
  // before the first is waited for.
  explicit Stream(int port) {
    fd_ = dialLoopback(port);
    std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(fd_, req.data(), req.size(), 0);
  }
  ~Stream() { ::close(fd_); }
  // Reads until text arrives; false at end of stream or after the timeout.
  bool readUntil(const std::string& text) {
    char buf[4096];
    // The search covers everything received so far, so text split over two reads is found. Nothing
    // is removed from got_, so waiting twice for the same text returns at once the second time.
    while (got_.find(text) == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // True when the server ended the stream.
  bool ended() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // A result of 0 is an orderly close by the server. A negative one is a timeout or an error
      // and does not count as an end. Data still on its way is kept in got_.
      if (n == 0) return true;
      if (n < 0) return false;
      got_.append(buf, static_cast<std::size_t>(n));
    }
  }
  const std::string& got() const { return got_; }

 private:
  int fd_;
  std::string got_;
};

// Members are destroyed in reverse order: the listener goes first, then the server it calls, then
// the book and the store they use. Keep the order of declaration.
struct Running {
  TempStore db;
  TestBook book;
  std::unique_ptr<Server> srv;
  std::unique_ptr<Listener> lis;
  int port = 0;

  // A server of the program's routes and the test's own extra routes.
  explicit Running(std::initializer_list<Route> extra = {}) {
    auto ui = std::make_shared<core::MemoryTree>();
    ui->put("index.html", "<title>Zelmora</title><p>app</p>");
    Server::Parts p;
    p.st = db.st;
    p.ui = ui;
    p.ping = [] {};
    p.product.Version = "1.0.0";
    // Without extra routes p.routes is left as it was, and the server uses the program's own.
    if (extra.size() != 0) p.routes = testapp::withRoutes(extra);
    srv = std::make_unique<Server>(std::move(p));
    srv->UseCompanies(CompaniesConfig{book.book, nullptr, nullptr});
  }
  void start() {
    Handler h = srv->Handler();
    // Port 0 lets the system pick a free port, so tests can run side by side. The number is known
    // only after listen, which is why client() and raw connections need start() first.
    lis = Listener::listen("127.0.0.1:0", h);
    port = lis->port();
    lis->start();
  }
  testing::HttpClient client() const {
    testing::HttpClient c("127.0.0.1", port);
    c.setTimeout(std::chrono::seconds(5));
    return c;
  }
};

// Sends raw bytes; everything the server answers until it closes.
std::string rawExchange(int port, const std::string& raw) {
  int fd = dialLoopback(port);
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  // Reads until the server closes or the 10 s timeout passes. It suits answers that end the
  // connection; one kept alive would hold the test for the full timeout.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

TEST(Listener, EventStreamsNeverStarveOtherRequests) {
  Running r;
  r.start();
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 200; ++i) streams.push_back(std::make_unique<Stream>(r.port));
  // The first bytes of every stream are awaited before the subscribers are counted, since
  // connections are accepted in their own time.
  for (auto& s : streams) ASSERT_TRUE(s->readUntil("retry: 3000\n\n"));
  EXPECT_EQ(r.srv->hub().subscribers(), 200u);
  auto c = r.client();
  // All 200 streams are still open here. If each held a worker that requests need, these calls
  // would run into the client's 5 s timeout.
  for (int i = 0; i < 5; ++i) {
    auto res = c.Get("/api/health");
    ASSERT_TRUE(res) << res.error;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body)["ok"], true);
  }
  r.srv->hub().publish("items");
  for (auto& s : streams) ASSERT_TRUE(s->readUntil("data: items\n\n"));
  // An event stream has no length known in advance, so it must be sent in chunks.
  EXPECT_NE(streams[0]->got().find("Transfer-Encoding: chunked"), std::string::npos);
  // Shutting down ends every stream.
  r.lis->shutdown();
  for (auto& s : streams) EXPECT_TRUE(s->ended());
}

// The text of this exception should turn up in the log but not in the answer to the client.
void boom(Server&, Request&, ResponseWriter&) { throw std::logic_error("nil map"); }

TEST(Listener, FaultAnswers500AndTheNextRequestIsServed) {
  Running r({{"GET /api/boom", boom, kSignedIn}});
  r.start();
  std::string logged;
  std::mutex mu;
  // The sink can be called from a server thread while the test runs, hence the lock. It holds
  // references to logged and mu.
  auto old = core::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    logged += l;
  });
  auto c = r.client();
  auto res = c.Get("/api/boom");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "{\"error\":\"Unexpected error\"}\n");
  auto next = c.Get("/api/health");
  // The old sink goes back while logged and mu still exist, because the test's sink refers to
  // both.
  core::SetLogSink(old);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  std::lock_guard lk(mu);
  EXPECT_NE(logged.find("panic serving GET /api/boom: nil map"), std::string::npos);
}

TEST(Listener, PagesFilesAndApiAnswers) {
  Running r;
  r.start();
  auto c = r.client();
  // A path outside /api that names no file gets the app's page, so a reloaded address still opens
  // the app. An unknown path under /api gets a JSON 404 instead.
  auto page = c.Get("/orders/today");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<title></title><p>app</p>");
  EXPECT_EQ(page->headers.get("Cache-Control"), "no-cache");
  auto none = c.Get("/api/nothing");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(none->body, "{\"error\":\"Not found\"}\n");
  EXPECT_EQ(none->headers.get("Content-Type"), "application/json; charset=utf-8");
  auto head = c.Head("/api/health");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
}

// Set on a server thread and read by the test, hence atomic. It tells whether a request got as far
// as the handler.
std::atomic<bool> salesReached{false};

void echoBody(Server&, Request& q, ResponseWriter& w) {
  salesReached = true;
  w.writeHeader(200);
  w.write(q.readBody(http::kJsonLimit));
}

TEST(Listener, WriteForAnotherCompanyIsRefused) {
  Running r({{"POST /api/sales/{id}/probe", echoBody, kSignedIn, {"sales"}}});
  r.start();
  auto c = r.client();
  // The header names the company the client believes is open. The mismatch has to be caught before
  // the handler runs, which the flag checked below proves.
  auto res = c.Post("/api/sales/s1/probe", {{"X-Company", "c9"}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(Json::parse(res->body)["code"], "company_changed");
  EXPECT_FALSE(salesReached);
  res = c.Post("/api/sales/s1/probe", {{"X-Company", "c2"}}, "{\"a\":1}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The body comes back unchanged, so the company check has not used up any of it.
  EXPECT_EQ(res->body, "{\"a\":1}");
}

TEST(Listener, TheBodyOfAGetIsNeverTakenForTheNextRequest) {
  Running r;
  r.start();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(r.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The body of this GET is itself a request; it must not be served.
  std::string inner = "GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Content-Length covers the inner request exactly, so by HTTP's framing those bytes are body and
  // nothing else.
  std::string req = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(inner.size()) + "\r\n\r\n" + inner;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("\"ok\":true"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  // The search starts at 1 to skip the first status line. A second one would mean that the body
  // had been answered as a request.
  EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
}

TEST(Listener, ForeignHostIsRefused) {
  Running r;
  r.start();
  auto c = r.client();
  // The connection still goes to loopback and only the Host header differs, so the refusal rests
  // on that name alone.
  auto res = c.Get("/api/health", {{"Host", "rebound.example.com"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(Json::parse(res->body)["code"], "bad_host");
}

TEST(Listener, TakenPortIsRefusedWithTheSystemsReason) {
  Running r;
  r.start();
  try {
    Listener::listen("127.0.0.1:" + std::to_string(r.port), [](Request&, ResponseWriter&) {});
    FAIL() << "a second listener got the port";
  } catch (const core::Error& e) {
    // The first letter is left out so that both "Address" and "address" match.
    EXPECT_NE(std::string(e.what()).find("ddress already in use"), std::string::npos) << e.what();
  }
}

// The listening socket of this process on port (found by its address).
int listeningSocket(int port) {
  // Descriptors 0 to 2 are the standard streams. A number that is not an open IPv4 socket is
  // skipped. The result still belongs to the listener, so the caller must not close it.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int listening = 0;
    socklen_t ilen = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) continue;
    // Accepted connections share the listener's local port, so the port alone is not enough:
    // SO_ACCEPTCONN picks out the socket that listens.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ilen) != 0 || !listening) continue;
    if (ntohs(a.sin_port) == port) return fd;
  }
  return -1;
}

TEST(Listener, AFailedAcceptLoopIsReportedAndShutdownIsNot) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ends;
  http::ListenerOptions opt;
  // The callback may run on another thread, so it records the reason under the lock and then wakes
  // the test.
  opt.onServeEnd = [&](const std::string& why) {
    std::lock_guard lk(mu);
    ends.push_back(why);
    cv.notify_all();
  };
  auto ln = Listener::listen("127.0.0.1:0", [](Request&, ResponseWriter&) {}, opt);
  ln->start();
  int fd = listeningSocket(ln->port());
  ASSERT_GE(fd, 0);
  // The socket failing under the accept loop ends serving.
  ::shutdown(fd, SHUT_RDWR);
  {
    std::unique_lock lk(mu);
    // The condition is tested before waiting, so a report that came before this line is not
    // missed.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return !ends.empty(); }));
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].empty());
  }
  // The block above has released the lock, which the callback would need if it ran during
  // shutdown. Stopping a listener whose loop has already failed must work too.
  ln->shutdown();

  // An ordinary shutdown is no failure.
  ends.clear();
  auto quiet = Listener::listen("127.0.0.1:0", [](Request&, ResponseWriter&) {}, opt);
  quiet->start();
  quiet->shutdown();
  // Checked only after shutdown has returned, with the same callback in place, so a wrongly
  // reported end would show up here.
  std::lock_guard lk(mu);
  EXPECT_TRUE(ends.empty());
}

}  // namespace
}  // namespace zlm::api

namespace zlm::api {
namespace {

// A body past the transport's cap is refused before a byte of it is read,
// as every refusal of the API is: JSON, with the sentence in the language
// of the answer (the query's, else the company's).
TEST(Listener, ABodyPastTheCapIsRefusedAsJSONInTheAnswersLanguage) {
  Running r;
  r.start();
  const std::string en = "This is too large to send. Please send a smaller file.";
  const std::string hi = "यह भेजने के लिए बहुत बड़ा है। कृपया छोटी फ़ाइल भेजें।";
  const std::string ar = "هذا أكبر من أن يُرسل. يرجى إرسال ملف أصغر.";
  // The query's language wins over the company's. An unknown one, xx, falls back to the company's,
  // and with neither set the answer is in English.
  struct Case {
    std::string query, companyLang, sentence;
  } cases[] = {{"", "", en}, {"?lang=hi", "", hi}, {"", "ar", ar}, {"?lang=en", "ar", en}, {"?lang=xx", "hi", hi}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.companyLang);
    r.db.st->PutSetting("lang", c.companyLang);
    // The header announces 2147483648 bytes but only six are sent. A server that waited for the
    // rest would not answer before the read timeout, so getting the 413 shows that it judged by
    // the length alone.
    std::string got = rawExchange(r.port, "POST /api/backup/restore/upload" + c.query +
                                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) +
                                              "\r\nContent-Type: application/octet-stream\r\n"
                                              "Content-Length: 2147483648\r\n\r\nZLMBAK");
    ASSERT_EQ(got.substr(0, 13), "HTTP/1.1 413 ") << got;
    EXPECT_NE(got.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    // Parsing runs with exceptions off: a body that is not JSON gives a discarded value, which
    // fails the comparison and prints the answer. The 4 skips the blank line after the headers.
    auto body = Json::parse(got.substr(got.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(body, Json({{"error", c.sentence}, {"code", "too_large"}})) << got;
  }
}

}  // namespace
}  // namespace zlm::api
