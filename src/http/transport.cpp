// The socket layer on Boost.Asio and Boost.Beast. Every connection is a
// session driven by a few I/O threads; it reads a bounded request head under
// one deadline, reads a short body ahead, then hands our Request to a worker.
// The worker's answer goes back to the session's strand to be written, so a
// connection that waits (idle, slow, streaming) holds no thread. Only this
// file knows Asio and Beast.

// Asio 1.74 uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <thread>
#include <unordered_set>

#include "http/os.h"
#include "http/hosts.h"
#include "http/listener.h"
#include "core/fmt.h"
#include "core/log.h"

namespace zlm::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Body bytes read before the handler runs: every JSON body fits, so a slow
// sender never holds a worker; longer bodies stream to the handler.
constexpr std::size_t kReadAhead = 1 << 20;
// What one read of a body takes at most.
constexpr std::size_t kBodyPiece = 16 << 10;
// The largest body any route takes (backup files).
constexpr std::uint64_t kBodyMax = std::uint64_t(1) << 30;
// How long one read of a body, or one send, may wait for the client.
constexpr auto kStallLimit = 30s;
// How far an open stream's client may fall behind before it is cut.
constexpr std::size_t kOpenBacklog = 256 << 10;
// Workers without work for this long end.
constexpr auto kWorkerIdle = 10s;
// Open files kept for the program's own use (databases, logs, printers).
constexpr std::size_t kFileReserve = 256;

std::string httpDate() {
  thread_local std::time_t last = 0;
  thread_local char text[64];
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    last = now;
  }
  return text;
}


std::string endpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

// A short answer of the transport itself, after which the connection ends.
std::string plainAnswer(int status) {
  std::string text = std::string(StatusText(status)) + "\n";
  return core::Format("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %d\r\n"
                      "Connection: close\r\nDate: %s\r\n\r\n%s",
                      status, StatusText(status), static_cast<int>(text.size()), httpDate(), text);
}

// Threads that run handlers: they grow with the work up to a bound and end
// when idle, so a burst leaves no threads behind. Every thread is joined, not
// only counted out: a thread's own clean-up (the error state and generators
// OpenSSL keeps for each thread among it) runs after its last word to the
// pool, and a program that ended meanwhile would take that clean-up away
// half done.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max) : max_(max < 1 ? 1 : max) {}
  ~WorkerPool() {
    std::list<std::thread> ended;
    {
      std::unique_lock lk(mu_);
      stop_ = true;
      cv_.notify_all();
      gone_.wait(lk, [&] { return running_ == 0; });
      ended.swap(ended_);
    }
    for (auto& t : ended) t.join();
  }

  void post(std::function<void()> job) {
    std::list<std::thread> ended;
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(job));
      if (idle_ >= jobs_.size()) {
        cv_.notify_one();
      } else if (running_ < max_) {
        // The thread reaches its own entry only under the lock, so it is
        // in place before the thread reads it.
        auto self = threads_.emplace(threads_.end());
        try {
          *self = std::thread([this, self] { work(self); });
        } catch (...) {
          threads_.erase(self);
          throw;
        }
        ++running_;
      } else {
        cv_.notify_one();
      }
      ended.swap(ended_);
    }
    // Threads that ended when idle; they are past their last step here.
    for (auto& t : ended) t.join();
  }

  std::size_t running() const {
    std::lock_guard lk(mu_);
    return running_;
  }

 private:
  void work(std::list<std::thread>::iterator self) {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      bool woke = cv_.wait_for(lk, kWorkerIdle, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) {
        if (stop_ || !woke) break;
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
      job = nullptr;
      lk.lock();
    }
    ended_.splice(ended_.end(), threads_, self);
    --running_;
    gone_.notify_all();
  }

  std::size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_, gone_;
  std::deque<std::function<void()>> jobs_;
  // The threads at work or waiting for it, and those that ended and wait to
  // be joined.
  std::list<std::thread> threads_, ended_;
  std::size_t running_ = 0, idle_ = 0;
  bool stop_ = false;
};

// The socket as a request's parser reads it. Beast reads a head, or a
// chunk's size line, in as many reads as it takes, and a deadline's cancel
// reaches only the read pending when it runs: one that falls between two of
// them (its read done, the next not begun; common where completions are slow,
// as under Wine) would leave the next read waiting for bytes that may never
// come. Here a read begun after the deadline ran out fails at once.
class DeadlineStream {
 public:
  // Asio's stream concept names these.
  using executor_type = tcp::socket::executor_type;  // NOLINT(readability-identifier-naming)
  DeadlineStream(tcp::socket& sock, const bool& timedOut) : sock_(sock), timedOut_(timedOut) {}
  executor_type get_executor() { return sock_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (timedOut_) {
            asio::post(sock_.get_executor(), beast::bind_front_handler(std::move(handler),
                                                                       error_code(asio::error::operation_aborted),
                                                                       std::size_t{0}));
            return;
          }
          sock_.async_read_some(b, std::move(handler));
        },
        token, buffers);
  }

 private:
  tcp::socket& sock_;
  const bool& timedOut_;
};

class Server;
class Session;

// Waits on a worker for something the session's strand does.
template <class T>
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  void set(T v) {
    std::lock_guard lk(mu);
    value = std::move(v);
    cv.notify_all();
  }
  std::optional<T> wait(std::chrono::steady_clock::duration d) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, d, [&] { return value.has_value(); });
    return value;
  }
};

// The state both sides of a session share.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& srv, tcp::socket sock, std::string peer, std::string peerIP);
  ~Session();

  void start();
  // From the server: shutdown begins (hard: every connection ends now).
  void stop(bool hard);

  // Called on workers.
  // Queues bytes; after them the session goes on with the next request,
  // closes, or stays open for an open answer.
  enum class After { kNothing, kNext, kClose };
  void deliver(std::string bytes, After after);
  // The same, called on the session's strand.
  void deliverHere(std::string bytes, After after);
  // Sends bytes and waits until they are out; false when the client is gone.
  bool sendWait(std::string bytes);
  // Reads the next piece of a streamed body into out; false on failure.
  // done tells whether the body has ended.
  bool readBodyPiece(std::string& out, bool& done);

  // The open answer of this session.
  bool openSend(std::string bytes);
  void openEnd();
  void openOnEnd(std::function<void()> f);
  void openEvery(core::Duration d, std::function<void()> f);
  void becomeOpen();

  const std::string& peer() const { return peer_; }
  const std::string& peerIP() const { return peerIP_; }

 private:
  enum class Phase { kIdle, kHead, kBody, kHandler, kOpen, kClosing, kClosed };

  void waitRequest();
  void readHead();
  void onHead(error_code ec);
  void readAhead();
  void overCap();
  void dispatch();
  void fail(int status);
  void writeNext();
  void afterWrites();
  void linger();
  void closeNow();
  void arm(std::chrono::steady_clock::duration d, Phase phase);
  // How long the next read of the body may wait: until the body falls behind
  // its least rate (ListenerOptions), and never more than kStallLimit.
  std::chrono::steady_clock::duration bodyWait() const;
  void watchOpen();
  void endOpen();

  Server& srv_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  std::string peer_, peerIP_;
  // Read by workers, written on the strand.
  std::atomic<Phase> phase_{Phase::kIdle};
  bool timedOut_ = false;
  DeadlineStream reader_{sock_, timedOut_};  // what the parser reads through
  bool first_ = true;
  bool stopping_ = false;
  beast::flat_buffer buf_;
  std::optional<bh::request_parser<bh::buffer_body>> parser_;
  std::string ahead_;
  // Only while a body or a closing connection is read: idle connections
  // keep no buffers.
  std::vector<char> piece_;
  void usePiece(std::size_t n) {
    if (piece_.size() != n) std::vector<char>(n).swap(piece_);
  }
  // Before each read of a body: a piece to take it and room in buf_ for as
  // much. The parser reads only what buf_ has room for, which after a head
  // may be 512 bytes; a megabyte in 2048 reads costs seconds where a read
  // costs a millisecond (Windows' completion ports under Wine).
  void useBodyPiece() {
    usePiece(kBodyPiece);
    buf_.reserve(kBodyPiece);
  }
  bool bodyDone_ = true;
  // When the body began and how many of its bytes have come.
  std::chrono::steady_clock::time_point bodyStart_{};
  std::uint64_t bodyGot_ = 0;
  bool keepAlive_ = true;
  bool ignoreBody_ = false;
  // The body is past the transport's cap: the request goes to the handler
  // without it, marked so, and the connection ends after the answer.
  bool overCap_ = false;
  Context ctx_;

  // Bytes going out and what follows them.
  std::deque<std::string> out_;
  std::size_t outBytes_ = 0;
  bool writing_ = false;
  After after_ = After::kNothing;
  std::vector<std::shared_ptr<Waiter<bool>>> sent_;

  // An open answer.
  bool open_ = false;
  bool openEnded_ = false;
  std::vector<std::function<void()>> onEnd_;
  std::list<asio::steady_timer> tickers_;
};

class Server {
 public:
  Server(Handler h, ListenerOptions o)
      : handler_(std::move(h)), opt_(o), acceptor_(asio::make_strand(ioc_)), work_(asio::make_work_guard(ioc_)),
        pool_(static_cast<std::size_t>(o.workers)) {}

  ~Server() {
    shutdown();
    // Nothing may run on the I/O threads once they are gone; sessions still
    // held by queued work are let go with the context.
  }

  void bind(const std::string& addr) {
    std::string host, port;
    if (!SplitHostPort(addr, host, port))
      throw core::Error(core::Format("listen tcp %s: missing port in address", addr));
    if (host.empty()) host = "0.0.0.0";
    int p = 0;
    try {
      std::size_t used = 0;
      p = std::stoi(port, &used);
      if (used != port.size() || p < 0 || p > 65535) throw std::invalid_argument(port);
    } catch (const std::exception&) {
      throw core::Error(core::Format("listen tcp %s: unknown port", addr));
    }
    error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver res(ioc_);
      auto found = res.resolve(host, port, tcp::resolver::passive, ec);
      if (ec || found.empty()) throw core::Error(core::Format("listen tcp %s: %s", addr, ec.message()));
      ip = found.begin()->endpoint().address();
    }
    tcp::endpoint ep(ip, static_cast<unsigned short>(p));
    acceptor_.open(ep.protocol(), ec);
    if (ec) throw core::Error(core::Format("listen tcp %s: socket: %s", addr, ec.message()));
    os::PrepareListener(static_cast<std::uintptr_t>(acceptor_.native_handle()));
    acceptor_.bind(ep, ec);
    if (ec) {
      acceptor_.close();
      throw core::Error(core::Format("listen tcp %s: bind: %s", addr, ec.message()));
    }
    // A wide backlog: a burst of browsers reconnecting is not dropped.
    acceptor_.listen(SOMAXCONN, ec);
    if (ec) {
      acceptor_.close();
      throw core::Error(core::Format("listen tcp %s: listen: %s", addr, ec.message()));
    }
    port_ = acceptor_.local_endpoint().port();
    std::size_t cap = static_cast<std::size_t>(opt_.maxConnections);
    if (cap == 0) {
      const std::size_t limit = os::OpenFileLimit();
      cap = limit > 2 * kFileReserve ? limit - kFileReserve : kFileReserve;
    }
    maxConns_ = cap;
  }

  int port() const { return port_; }

  void start() {
    if (!threads_.empty() || down_) return;
    accept();
    trimLater();
    int n = opt_.ioThreads < 1 ? 1 : opt_.ioThreads;
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }

  void shutdown() {
    if (down_.exchange(true)) return;
    if (threads_.empty()) {
      // Never served: only the port is to be given back.
      error_code ec;
      acceptor_.close(ec);
      return;
    }
    asio::post(acceptor_.get_executor(), [this] {
      error_code ec;
      acceptor_.close(ec);
      trim_.cancel();
    });
    eachSession([](const std::shared_ptr<Session>& s) { s->stop(false); });
    if (!waitEmpty(opt_.shutdownGrace)) {
      core::Logf("%d connections were still busy after %d seconds; closing them", static_cast<int>(open()),
                 static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(opt_.shutdownGrace).count()));
      eachSession([](const std::shared_ptr<Session>& s) { s->stop(true); });
      waitEmpty(1s);
    }
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

  ListenerLoad load() const { return {open(), pool_.running()}; }

  // Sessions register themselves; false when the address has too many.
  bool enter(Session* s, const std::string& ip) {
    std::lock_guard lk(mu_);
    int& n = perAddress_[ip];
    if (n >= opt_.maxPerAddress) {
      if (n == 0) perAddress_.erase(ip);
      return false;
    }
    ++n;
    sessions_.insert(s);
    peak_ = std::max(peak_, sessions_.size());
    return true;
  }
  void leave(Session* s, const std::string& ip) {
    std::lock_guard lk(mu_);
    if (!sessions_.erase(s)) return;
    auto it = perAddress_.find(ip);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    empty_.notify_all();
  }
  bool stopping() const { return down_; }

  // Takes one of the I/O threads for a quick handler, unless that would
  // leave none free for the sockets.
  bool takeInline() {
    const int most = std::max(opt_.ioThreads, 1) - 1;
    for (int n = inline_.load(); n < most;)
      if (inline_.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }
  void giveInline() { --inline_; }

  asio::io_context& ioc() { return ioc_; }
  const ListenerOptions& opt() const { return opt_; }
  WorkerPool& pool() { return pool_; }
  const Handler& handler() const { return handler_; }

 private:
  void accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket sock) {
      if (!acceptor_.is_open()) return;
      if (ec && transientAcceptError(ec)) {
        // Out of files or memory, or a client gone before it was taken:
        // wait a moment instead of spinning on the error.
        auto t = std::make_shared<asio::steady_timer>(acceptor_.get_executor(), 50ms);
        t->async_wait([this, t](error_code) {
          if (acceptor_.is_open()) accept();
        });
        return;
      }
      if (ec) {
        // The listening socket itself failed: nothing more will be served.
        error_code ignored;
        acceptor_.close(ignored);
        if (!down_ && opt_.onServeEnd) opt_.onServeEnd("accepting connections failed: " + ec.message());
        return;
      }
      admit(std::move(sock));
      accept();
    });
  }

  static bool transientAcceptError(const error_code& ec) {
    return ec.category() == asio::error::get_system_category() && os::TransientAcceptError(ec.value());
  }

  void admit(tcp::socket sock) {
    os::PrepareConnection(static_cast<std::uintptr_t>(sock.native_handle()));
    error_code ec;
    // Event lines and answers go out at once.
    sock.set_option(tcp::no_delay(true), ec);
    auto ep = sock.remote_endpoint(ec);
    if (ec) return;
    std::string peer = endpointText(ep);
    std::string ip, port;
    SplitHostPort(peer, ip, port);
    if (open() >= maxConns_) return;
    auto s = std::make_shared<Session>(*this, std::move(sock), peer, ip);
    s->start();
  }

  // After a crowd of connections has gone, the memory they used goes back
  // to the system rather than stay with the process.
  void trimLater() {
    trim_.expires_after(10s);
    trim_.async_wait([this](error_code ec) {
      if (ec || !acceptor_.is_open()) return;
      std::size_t now = open(), peak = 0;
      {
        std::lock_guard lk(mu_);
        peak = peak_;
        peak_ = sessions_.size();
      }
      if (peak > now + 500) os::ReturnFreeMemory();
      trimLater();
    });
  }

  template <class F>
  void eachSession(F f) {
    std::vector<std::shared_ptr<Session>> all;
    {
      std::lock_guard lk(mu_);
      for (Session* s : sessions_) {
        auto p = s->weak_from_this().lock();
        if (p) all.push_back(std::move(p));
      }
    }
    for (auto& s : all) f(s);
  }

  bool waitEmpty(core::Duration d) {
    std::unique_lock lk(mu_);
    return empty_.wait_for(lk, d, [&] { return sessions_.empty(); });
  }

  std::size_t open() const {
    std::lock_guard lk(mu_);
    return sessions_.size();
  }

  Handler handler_;
  ListenerOptions opt_;
  mutable std::mutex mu_;
  std::condition_variable empty_;
  std::unordered_set<Session*> sessions_;
  std::map<std::string, int> perAddress_;
  std::size_t maxConns_ = 0;
  std::size_t peak_ = 0;
  asio::io_context ioc_;
  // The acceptor and the timers that touch it share one strand: with several
  // I/O threads, a failed accept closing the acceptor while shutdown closed
  // it too tore the reactor's state apart.
  tcp::acceptor acceptor_;
  asio::steady_timer trim_{acceptor_.get_executor()};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  // Goes first, while the context still takes what its workers post.
  WorkerPool pool_;
  std::atomic<bool> down_{false};
  std::atomic<int> inline_{0};
  int port_ = 0;
};

// A body the handler reads beyond what was read ahead.
class StreamedBody : public Body {
 public:
  StreamedBody(std::shared_ptr<Session> s, std::string ahead, bool done)
      : s_(std::move(s)), ahead_(std::move(ahead)), done_(done) {}
  bool read(const std::function<bool(std::string_view)>& sink) override {
    if (used_) return true;
    used_ = true;
    if (!ahead_.empty() && !sink(ahead_)) return false;
    std::string piece;
    while (!done_) {
      if (!s_->readBodyPiece(piece, done_)) {
        failed_ = true;
        return false;
      }
      if (!piece.empty() && !sink(piece)) return false;
    }
    complete_ = true;
    return true;
  }
  bool complete() const { return complete_; }

 private:
  std::shared_ptr<Session> s_;
  std::string ahead_;
  bool done_;
  bool used_ = false;
  bool failed_ = false;
  bool complete_ = false;
};

class SessionOpen : public OpenAnswer {
 public:
  explicit SessionOpen(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  bool send(std::string data) override { return s_->openSend(std::move(data)); }
  void end() override { s_->openEnd(); }
  void onEnd(std::function<void()> f) override { s_->openOnEnd(std::move(f)); }
  void every(core::Duration d, std::function<void()> f) override { s_->openEvery(d, std::move(f)); }

 private:
  std::shared_ptr<Session> s_;
};

// Our answer for one request, written from its worker: buffered and sent
// with its length, or chunked from the first flush on.
class ConnWriter : public ResponseWriter {
 public:
  // here: the handler runs on the session's own strand (a quick request),
  // where nothing can wait for the strand; the answer is then kept whole and
  // queued when the handler returns.
  ConnWriter(std::shared_ptr<Session> s, bool head, bool http10, bool closeAfter, bool here)
      : s_(std::move(s)), head_(head), http10_(http10), close_(closeAfter), here_(here) {}

  Headers& header() override { return h_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  int status() const override { return status_; }
  bool canFlush() const override { return true; }

  bool write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (broken_) return false;
    // Large answers stream rather than sit in memory whole; a HEAD answer
    // keeps the length of what GET would send.
    if (!here_ && !streaming_ && !head_ && buf_.size() + data.size() > (64u << 10)) {
      if (!flush()) return false;
    }
    if (!streaming_) {
      if (head_) headLength_ += data.size();
      else buf_.append(data);
      return true;
    }
    if (head_ || data.empty()) return true;
    return sendNow(chunk(data));
  }

  bool flush() override {
    if (status_ == 0) status_ = 200;
    if (here_) return !broken_;
    if (!streaming_) {
      streaming_ = true;
      // A streamed answer has no length: chunked on HTTP/1.1, ended by
      // closing the connection on HTTP/1.0 and for HEAD.
      if (http10_ || head_) close_ = true;
      std::string pending;
      pending.swap(buf_);
      std::string out = head(std::nullopt);
      if (!pending.empty() && !head_) out += http10_ ? pending : chunk(pending);
      return sendNow(std::move(out));
    }
    return !broken_;
  }

  std::shared_ptr<OpenAnswer> keepOpen() override {
    if (here_ || broken_ || !flush()) return nullptr;
    if (head_ || http10_) return nullptr;
    open_ = true;
    s_->becomeOpen();
    return std::make_shared<SessionOpen>(s_);
  }

  // Completes the answer after the handler returned.
  void finish() {
    if (status_ == 0) status_ = 200;
    if (open_) return;
    Session::After after = close_ || broken_ ? Session::After::kClose : Session::After::kNext;
    if (streaming_) {
      s_->deliver(head_ || http10_ ? std::string() : std::string("0\r\n\r\n"), after);
      return;
    }
    // Head and body in one send: a second small write would wait for the
    // client's delayed acknowledgement.
    std::size_t length = head_ ? headLength_ : buf_.size();
    if (head_ && headLength_ == 0) {
      // A handler that wrote no body for HEAD may have said its length.
      std::string said = h_.get("Content-Length");
      if (!said.empty() && said.find_first_not_of("0123456789") == std::string::npos && said.size() < 19)
        length = std::stoull(said);
    }
    std::string out = head(length);
    if (!head_ && bodyAllowed()) out += buf_;
    if (here_) s_->deliverHere(std::move(out), after);
    else s_->deliver(std::move(out), after);
  }

  void closeAfterAnswer() { close_ = true; }

 private:
  static std::string chunk(std::string_view data) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%zx\r\n", data.size());
    std::string out = sz;
    out.append(data);
    out += "\r\n";
    return out;
  }

  bool sendNow(std::string bytes) {
    if (broken_) return false;
    if (!s_->sendWait(std::move(bytes))) broken_ = true;
    return !broken_;
  }

  bool bodyAllowed() const { return status_ != 204 && status_ != 304 && status_ >= 200; }

  std::string head(std::optional<std::size_t> length) {
    std::string out;
    out.reserve(256);
    out += "HTTP/1.1 ";
    out += std::to_string(status_);
    out += ' ';
    out += StatusText(status_);
    out += "\r\n";
    h_.del("Content-Length");
    h_.del("Transfer-Encoding");
    h_.del("Connection");
    if (length && *length > 0 && !h_.has("Content-Type") && bodyAllowed())
      h_.set("Content-Type", "text/plain; charset=utf-8");
    for (const auto& [k, v] : h_.all()) {
      out += k;
      out += ": ";
      out += v;
      out += "\r\n";
    }
    out += "Date: " + httpDate() + "\r\n";
    if (bodyAllowed()) {
      if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
      else if (!http10_ && !head_) out += "Transfer-Encoding: chunked\r\n";
    }
    if (close_) out += "Connection: close\r\n";
    else if (http10_) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
  }

  std::shared_ptr<Session> s_;
  bool head_, http10_, close_, here_;
  Headers h_;
  int status_ = 0;
  bool streaming_ = false;
  bool broken_ = false;
  bool open_ = false;
  std::size_t headLength_ = 0;
  std::string buf_;
};

Session::Session(Server& srv, tcp::socket sock, std::string peer, std::string peerIP)
    : srv_(srv), sock_(std::move(sock)), timer_(sock_.get_executor()), peer_(std::move(peer)),
      peerIP_(std::move(peerIP)) {}

Session::~Session() { srv_.leave(this, peerIP_); }

void Session::start() {
  if (!srv_.enter(this, peerIP_)) {
    // Too many from this address: say so without reading, and end.
    auto self = shared_from_this();
    asio::post(sock_.get_executor(), [self] {
      self->phase_ = Phase::kClosing;
      self->out_.push_back(plainAnswer(429));
      self->after_ = After::kClose;
      self->writeNext();
    });
    return;
  }
  asio::post(sock_.get_executor(), [self = shared_from_this()] {
    if (self->srv_.stopping()) return self->closeNow();
    self->waitRequest();
  });
}

void Session::arm(std::chrono::steady_clock::duration d, Phase phase) {
  timedOut_ = false;
  timer_.expires_after(d);
  timer_.async_wait([self = shared_from_this(), phase](error_code ec) {
    if (ec || self->phase_ != phase) return;
    self->timedOut_ = true;
    error_code ignored;
    self->sock_.cancel(ignored);
  });
}

std::chrono::steady_clock::duration Session::bodyWait() const {
  using std::chrono::steady_clock;
  const auto& o = srv_.opt();
  const std::uint64_t rate = std::max<std::uint64_t>(o.leastBodyRate, 1);
  const auto earned = std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bodyGot_) / static_cast<double>(rate)));
  const auto left = bodyStart_ + std::chrono::duration_cast<steady_clock::duration>(o.bodyGrace) + earned -
                    steady_clock::now();
  return std::clamp<steady_clock::duration>(left, steady_clock::duration::zero(), kStallLimit);
}

void Session::waitRequest() {
  phase_ = Phase::kIdle;
  if (stopping_) return closeNow();
  if (buf_.size() > 0) return readHead();
  // An idle connection keeps no buffer.
  buf_.shrink_to_fit();
  arm(first_ ? srv_.opt().readHeaderTimeout : srv_.opt().idleTimeout, Phase::kIdle);
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (ec || self->timedOut_ || self->stopping_) return self->closeNow();
    self->readHead();
  });
}

void Session::readHead() {
  phase_ = Phase::kHead;
  first_ = false;
  // One deadline for the whole head, from its first byte.
  arm(srv_.opt().readHeaderTimeout, Phase::kHead);
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kHeadBytes));
  parser_->body_limit(kBodyMax);
  buf_.max_size(kHeadBytes + kReadAhead);
  bh::async_read_header(reader_, buf_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
    self->onHead(ec);
  });
}

void Session::onHead(error_code ec) {
  if (timedOut_) return fail(408);
  if (stopping_) return closeNow();
  if (ec == bh::error::header_limit || ec == bh::error::buffer_overflow) {
    // No line end at all: the request line alone is too long.
    auto data = buf_.data();
    std::string_view seen(static_cast<const char*>(data.data()), data.size());
    if (seen.find('\n') == std::string_view::npos && seen.size() >= kRequestLineBytes) return fail(414);
    return fail(431);
  }
  // The whole head is read when the announced length is found too long:
  // the handler answers it, in the words of the API.
  if (ec == bh::error::body_limit) return overCap();
  if (ec == bh::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::operation_aborted)
    return closeNow();
  if (ec) return fail(400);
  auto& req = parser_->get();
  std::size_t fields = 0, hosts = 0;
  for (const auto& f : req) {
    ++fields;
    if (f.name() == bh::field::host) ++hosts;
  }
  if (fields > kHeadFields) return fail(431);
  if (req.target().size() > kRequestLineBytes) return fail(414);
  // Two Host headers leave it open which name was asked for.
  if (hosts > 1) return fail(400);
  keepAlive_ = req.keep_alive();
  bodyDone_ = parser_->is_done();
  ahead_.clear();
  auto m = req.method_string();
  bool takesBody = m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
  // Other methods are served without their body, which is never read as
  // the next request: the connection ends after the answer.
  ignoreBody_ = !bodyDone_ && !takesBody;
  if (ignoreBody_ || bodyDone_) return dispatch();
  bodyStart_ = std::chrono::steady_clock::now();
  bodyGot_ = 0;
  if (beast::iequals(req[bh::field::expect], "100-continue")) {
    phase_ = Phase::kBody;
    out_.push_back("HTTP/1.1 100 Continue\r\n\r\n");
    after_ = After::kNothing;
    writeNext();
  }
  readAhead();
}

void Session::overCap() {
  auto& req = parser_->get();
  if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > kHeadFields) return fail(431);
  if (req.target().size() > kRequestLineBytes) return fail(414);
  overCap_ = true;
  ignoreBody_ = true;
  keepAlive_ = false;
  ahead_.clear();
  dispatch();
}

void Session::readAhead() {
  phase_ = Phase::kBody;
  if (bodyDone_ || ahead_.size() >= kReadAhead) return dispatch();
  // Each byte does not restart the wait: the body as a whole keeps a pace.
  arm(bodyWait(), Phase::kBody);
  useBodyPiece();
  auto& b = parser_->get().body();
  b.data = piece_.data();
  b.size = piece_.size();
  bh::async_read_some(reader_, buf_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec == bh::error::need_buffer) ec = {};
    if (self->timedOut_) return self->fail(408);
    if (self->stopping_) return self->closeNow();
    if (ec == bh::error::body_limit) return self->overCap();
    if (ec) {
      if (ec == bh::error::partial_message || ec == asio::error::eof || ec == asio::error::connection_reset)
        return self->closeNow();
      return self->fail(400);
    }
    auto& body = self->parser_->get().body();
    self->ahead_.append(self->piece_.data(), self->piece_.size() - body.size);
    self->bodyGot_ += self->piece_.size() - body.size;
    self->bodyDone_ = self->parser_->is_done();
    self->readAhead();
  });
}

bool Session::readBodyPiece(std::string& out, bool& done) {
  // The answer: whether the read worked, and whether the body has ended.
  auto w = std::make_shared<Waiter<std::pair<bool, bool>>>();
  auto piece = std::make_shared<std::string>();
  asio::post(sock_.get_executor(), [self = shared_from_this(), w, piece] {
    if (self->bodyDone_ || !self->parser_ || self->phase_ == Phase::kClosed) {
      w->set({self->bodyDone_, true});
      return;
    }
    self->arm(self->bodyWait(), Phase::kHandler);
    self->useBodyPiece();
    auto& b = self->parser_->get().body();
    b.data = self->piece_.data();
    b.size = self->piece_.size();
    bh::async_read_some(self->reader_, self->buf_, *self->parser_, [self, w, piece](error_code ec, std::size_t) {
      self->timer_.cancel();
      if (ec == bh::error::need_buffer) ec = {};
      if (ec) {
        w->set({false, true});
        return;
      }
      piece->assign(self->piece_.data(), self->piece_.size() - self->parser_->get().body().size);
      self->bodyGot_ += piece->size();
      self->bodyDone_ = self->parser_->is_done();
      w->set({true, self->bodyDone_});
    });
  });
  auto got = w->wait(kStallLimit + 5s);
  if (!got || !got->first) return false;
  out = std::move(*piece);
  done = got->second;
  return true;
}

void Session::dispatch() {
  phase_ = Phase::kHandler;
  timer_.cancel();
  auto& req = parser_->get();
  auto q = std::make_shared<Request>();
  q->method = std::string(req.method_string());
  SetTarget(*q, std::string(req.target()));
  q->proto = req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : req) q->headers.add(std::string(f.name_string()), std::string(f.value()));
  q->remoteAddr = peer_;
  ctx_ = q->ctx;
  if (std::exchange(overCap_, false)) q->ctx.setValue(kBodyTooLargeKey, true);
  std::shared_ptr<StreamedBody> streamed;
  if (ignoreBody_ || bodyDone_) {
    q->body = std::make_shared<StringBody>(ignoreBody_ ? std::string() : std::move(ahead_));
  } else {
    streamed = std::make_shared<StreamedBody>(shared_from_this(), std::move(ahead_), false);
    q->body = streamed;
  }
  ahead_.clear();
  ahead_.shrink_to_fit();
  std::vector<char>().swap(piece_);
  bool head = q->method == "HEAD";
  bool http10 = req.version() == 10;
  bool closeAfter = ignoreBody_ || !keepAlive_ || stopping_;
  if (stopping_) q->ctx.cancel();
  auto serve = [self = shared_from_this(), q, streamed, head, http10, closeAfter](bool here) {
    ConnWriter w(self, head, http10, closeAfter, here);
    try {
      self->srv_.handler()(*q, w);
    } catch (const BodyError& e) {
      // A body past the route's limit, or one that broke off.
      w.closeAfterAnswer();
      if (w.status() == 0) w.writeHeader(e.tooLarge() ? 413 : 400);
    } catch (const std::exception& e) {
      core::Logf("panic serving %s %s: %v", q->method, q->path, e.what());
      if (w.status() == 0) w.writeHeader(500);
    } catch (...) {
      if (w.status() == 0) w.writeHeader(500);
    }
    // A body the handler did not read to its end stays on the connection,
    // which therefore ends after the answer.
    if (streamed && !streamed->complete()) w.closeAfterAnswer();
    w.finish();
  };
  // A quick request with its whole body at hand is answered here, on the
  // strand that read it: no worker is woken and no answer handed back.
  const auto& quick = srv_.opt().quick;
  if (!streamed && !writing_ && quick && quick(*q) && srv_.takeInline()) {
    serve(true);
    srv_.giveInline();
    return;
  }
  srv_.pool().post([serve = std::move(serve)] { serve(false); });
}

void Session::deliver(std::string bytes, After after) {
  asio::post(sock_.get_executor(), [self = shared_from_this(), b = std::move(bytes), after]() mutable {
    self->deliverHere(std::move(b), after);
  });
}

void Session::deliverHere(std::string bytes, After after) {
  if (phase_ == Phase::kClosed) return;
  if (!bytes.empty()) {
    outBytes_ += bytes.size();
    out_.push_back(std::move(bytes));
  }
  after_ = after;
  writeNext();
}

bool Session::sendWait(std::string bytes) {
  auto w = std::make_shared<Waiter<bool>>();
  asio::post(sock_.get_executor(), [self = shared_from_this(), b = std::move(bytes), w]() mutable {
    if (self->phase_ == Phase::kClosed) {
      w->set(false);
      return;
    }
    self->outBytes_ += b.size();
    self->out_.push_back(std::move(b));
    self->sent_.push_back(w);
    self->writeNext();
  });
  auto ok = w->wait(kStallLimit);
  if (!ok) {
    // The client does not take what it asked for.
    asio::post(sock_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
    return false;
  }
  return *ok;
}

void Session::writeNext() {
  if (writing_) return;
  if (out_.empty()) {
    for (auto& w : sent_) w->set(true);
    sent_.clear();
    return afterWrites();
  }
  writing_ = true;
  asio::async_write(sock_, asio::buffer(out_.front()), [self = shared_from_this()](error_code ec, std::size_t n) {
    self->writing_ = false;
    self->outBytes_ -= n <= self->outBytes_ ? n : self->outBytes_;
    // The bytes just written stayed at the front until now, even when the
    // connection was closed meanwhile.
    self->out_.pop_front();
    if (ec || self->phase_ == Phase::kClosed) return self->closeNow();
    self->writeNext();
  });
}

void Session::afterWrites() {
  After a = after_;
  after_ = After::kNothing;
  switch (a) {
    case After::kNothing: return;
    case After::kClose: return linger();
    case After::kNext:
      parser_.reset();
      if (stopping_) return closeNow();
      return waitRequest();
  }
}

void Session::fail(int status) {
  // A read that ends after the connection was closed has nobody to tell.
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosing;
  timer_.cancel();
  out_.push_back(plainAnswer(status));
  after_ = After::kClose;
  writeNext();
}

void Session::linger() {
  // Says no more, then reads what the client still sends for a moment, so
  // that the answer is not lost to a reset.
  phase_ = Phase::kClosing;
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  buf_.clear();
  buf_.shrink_to_fit();
  arm(1s, Phase::kClosing);
  usePiece(2048);
  auto drain = std::make_shared<std::function<void(std::size_t)>>();
  *drain = [self = shared_from_this(), drain](std::size_t total) {
    self->sock_.async_read_some(asio::buffer(self->piece_), [self, drain, total](error_code ec, std::size_t n) {
      if (ec || self->timedOut_ || total + n > (256u << 10)) {
        auto keep = drain;
        *drain = nullptr;
        return self->closeNow();
      }
      (*drain)(total + n);
    });
  };
  (*drain)(0);
}

void Session::closeNow() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  error_code ec;
  timer_.cancel();
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
  for (auto& w : sent_) w->set(false);
  sent_.clear();
  // A write in flight still reads the front bytes; its completion drops them.
  if (writing_) out_.erase(out_.begin() + 1, out_.end());
  else out_.clear();
  // The parser and its buffer stay until the session goes: a read that
  // completes after the close still looks at both.
  endOpen();
}

void Session::stop(bool hard) {
  asio::post(sock_.get_executor(), [self = shared_from_this(), hard] {
    self->stopping_ = true;
    self->ctx_.cancel();
    if (hard) return self->closeNow();
    switch (self->phase_) {
      case Phase::kIdle:
      case Phase::kHead:
      case Phase::kBody: return self->closeNow();
      case Phase::kOpen: return self->openEnd();
      default: return;
    }
  });
}

void Session::becomeOpen() {
  asio::post(sock_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ == Phase::kClosed) return;
    self->phase_ = Phase::kOpen;
    self->open_ = true;
    if (self->stopping_) return self->openEnd();
    self->watchOpen();
  });
}

void Session::watchOpen() {
  // Whatever the client sends now is not looked at; its end ends the answer.
  // The read owns its buffer: the answer can end, and the closing connection
  // read into a buffer of its own, while this read still waits.
  auto piece = std::make_shared<std::array<char, 512>>();
  sock_.async_read_some(asio::buffer(*piece), [self = shared_from_this(), piece](error_code ec, std::size_t) {
    if (ec) return self->closeNow();
    if (self->phase_ == Phase::kOpen) self->watchOpen();
  });
}

bool Session::openSend(std::string bytes) {
  if (bytes.empty()) return true;
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string framed = size + bytes + "\r\n";
  std::weak_ptr<Session> weak = weak_from_this();
  asio::post(sock_.get_executor(), [weak, b = std::move(framed)]() mutable {
    auto self = weak.lock();
    if (!self || self->phase_ != Phase::kOpen) return;
    if (self->outBytes_ + b.size() > kOpenBacklog) return self->closeNow();
    self->outBytes_ += b.size();
    self->out_.push_back(std::move(b));
    self->writeNext();
  });
  return phase_ != Phase::kClosed;
}

void Session::openEnd() {
  asio::post(sock_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ != Phase::kOpen) return;
    self->phase_ = Phase::kClosing;
    self->out_.push_back("0\r\n\r\n");
    self->after_ = After::kClose;
    self->endOpen();
    self->writeNext();
  });
}

void Session::endOpen() {
  if (openEnded_) return;
  openEnded_ = true;
  for (auto& t : tickers_) t.cancel();
  auto fs = std::move(onEnd_);
  onEnd_.clear();
  for (auto& f : fs) f();
}

void Session::openOnEnd(std::function<void()> f) {
  asio::post(sock_.get_executor(), [self = shared_from_this(), f = std::move(f)]() mutable {
    if (self->openEnded_ || self->phase_ == Phase::kClosed) return f();
    self->onEnd_.push_back(std::move(f));
  });
}

void Session::openEvery(core::Duration d, std::function<void()> f) {
  asio::post(sock_.get_executor(), [self = shared_from_this(), d, f = std::move(f)]() mutable {
    if (self->openEnded_) return;
    auto& t = self->tickers_.emplace_back(self->sock_.get_executor());
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<Session> weak = self;
    *tick = [weak, &t, d, f, tick] {
      t.expires_after(d);
      t.async_wait([weak, tick, f](error_code ec) {
        auto s = weak.lock();
        if (ec || !s || s->openEnded_) {
          *tick = nullptr;
          return;
        }
        f();
        (*tick)();
      });
    };
    (*tick)();
  });
}

class AsioListener : public Listener {
 public:
  AsioListener(Handler h, ListenerOptions o) : srv_(std::make_unique<Server>(std::move(h), o)) {}
  ~AsioListener() override { shutdown(); }
  void bind(const std::string& addr) { srv_->bind(addr); }
  int port() const override { return srv_->port(); }
  void start() override { srv_->start(); }
  void shutdown() override { srv_->shutdown(); }
  ListenerLoad load() const override { return srv_->load(); }

 private:
  std::unique_ptr<Server> srv_;
};

}  // namespace

std::unique_ptr<Listener> Listener::listen(const std::string& addr, Handler handler, ListenerOptions opt) {
  auto l = std::make_unique<AsioListener>(std::move(handler), opt);
  l->bind(addr);
  return l;
}

}  // namespace zlm::http
