// The socket layer: cpp-httplib accepts connections and parses requests;
// everything else (our request type, the answer on the wire, streaming,
// keep-alive and shutdown) is ours. Only this file knows httplib.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <list>
#include <set>
#include <thread>

#include "http/hosts.h"
#include "http/listener.h"
#include "core/fmt.h"
#include "core/log.h"

namespace zlm::http {
namespace {

using Millis = std::chrono::milliseconds;

int toMs(core::Duration d) { return static_cast<int>(std::chrono::duration_cast<Millis>(d).count()); }

std::string addrText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  return "";
}

// A pool whose threads grow with the work, up to a bound; past the bound
// work waits for a free thread.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t max) : max_(max) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ >= jobs_.size()) {
      cv_.notify_one();
      return;
    }
    if (threads_.size() < max_) {
      threads_.emplace_back([this] { work(); });
      return;
    }
    cv_.notify_one();
    if (!warned_) {
      warned_ = true;
      core::logf("%d connections are open, the most served at once; new ones wait", static_cast<int>(max_));
    }
  }

  void shutdown() override {
    std::vector<std::thread> ts;
    {
      std::lock_guard lk(mu_);
      stop_ = true;
      cv_.notify_all();
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

 private:
  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stop_ = false;
  bool warned_ = false;
};

class HttpServer;

// One accepted connection.
class Conn : public httplib::Stream {
 public:
  Conn(int fd, const ListenerOptions& o) : fd_(fd), opt_(o) {
    // Programs this one starts must not inherit its connections.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Event lines and answers go out at once.
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_storage ss{};
    socklen_t n = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &n) == 0) {
      peer_ = addrText(ss);
      splitHostPort(peer_, peerIP_, peerPort_);
    }
    n = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &n) == 0) {
      local_ = addrText(ss);
      splitHostPort(local_, localIP_, localPort_);
    }
  }

  // httplib::Stream
  bool is_readable() const override { return pos_ < len_ || waitFd(POLLIN, toMs(opt_.readHeaderTimeout)); }
  bool is_writable() const override { return waitFd(POLLOUT, toMs(opt_.readHeaderTimeout)); }
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ >= len_) {
      if (!waitFd(POLLIN, toMs(opt_.readHeaderTimeout))) return -1;
      ssize_t n;
      do n = ::recv(fd_, buf_, sizeof buf_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    std::size_t k = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // Once our writer has answered, httplib's own answer is not sent.
    if (answered_) return static_cast<ssize_t>(size);
    return send(std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peerIP_;
    port = std::atoi(peerPort_.c_str());
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localIP_;
    port = std::atoi(localPort_.c_str());
  }
  socket_t socket() const override { return fd_; }

  // Waits for the next request; false when the connection should end.
  bool waitRequest(core::Duration d) { return pos_ < len_ || waitFd(POLLIN, toMs(d)); }

  bool send(std::string_view data) {
    if (broken_) return false;
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitFd(POLLOUT, 30000)) {
          broken_ = true;
          return false;
        }
        continue;
      }
      if (n <= 0) {
        broken_ = true;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_;
  const ListenerOptions& opt_;
  std::string peer_, peerIP_, peerPort_, local_, localIP_, localPort_;
  bool answered_ = false;
  bool mustClose_ = false;
  bool broken_ = false;
  bool handled_ = false;
  // Guarded by the server's lock.
  bool busy_ = false;
  Context* ctx_ = nullptr;

 private:
  bool waitFd(short ev, int ms) const {
    pollfd p{fd_, ev, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (ev | POLLHUP | POLLERR));
  }

  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
};

thread_local Conn* tlsConn = nullptr;

// A body read through httplib's content reader, on the connection's task.
class ReaderBody : public Body {
 public:
  explicit ReaderBody(const httplib::ContentReader& r) : r_(r) {}
  bool read(const std::function<bool(std::string_view)>& sink) override {
    if (done_) return true;
    done_ = true;
    stopped_ = false;
    bool ok = r_([&](const char* d, size_t n) {
      if (sink(std::string_view(d, n))) return true;
      stopped_ = true;
      return false;
    });
    if (!ok || stopped_) incomplete_ = true;
    return ok && !stopped_;
  }
  // True when the body was not read to its end.
  bool leftover() const { return !done_ || incomplete_; }

 private:
  const httplib::ContentReader& r_;
  bool done_ = false;
  bool stopped_ = false;
  bool incomplete_ = false;
};

// Writes our answer on the connection: buffered and sent with its length,
// or chunked from the first flush on.
class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(Conn& c, bool head, bool http10, bool closeAfter)
      : c_(c), head_(head), http10_(http10), close_(closeAfter) {}

  Headers& header() override { return h_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  int status() const override { return status_; }
  bool canFlush() const override { return true; }

  bool write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (c_.broken_) return false;
    if (!streaming_ && buf_.empty() && data.size() > (64u << 10)) {
      if (!flush()) return false;
    }
    if (!streaming_) {
      buf_.append(data);
      return true;
    }
    if (head_ || data.empty()) return true;
    if (http10_) return c_.send(data);
    char sz[32];
    std::snprintf(sz, sizeof sz, "%zx\r\n", data.size());
    std::string out = sz;
    out.append(data);
    out += "\r\n";
    return c_.send(out);
  }

  bool flush() override {
    if (status_ == 0) status_ = 200;
    if (!streaming_) {
      streaming_ = true;
      c_.answered_ = true;
      // A streamed answer has no length: chunked on HTTP/1.1, ended by
      // closing the connection on HTTP/1.0 and for HEAD.
      if (http10_ || head_) close_ = true;
      if (!sendHead(std::nullopt)) return false;
      std::string pending;
      pending.swap(buf_);
      if (!pending.empty()) return write(pending);
      return true;
    }
    return !c_.broken_;
  }

  // Completes the answer after the handler returned.
  void finish() {
    if (status_ == 0) status_ = 200;
    c_.answered_ = true;
    if (streaming_) {
      if (!head_ && !http10_) c_.send("0\r\n\r\n");
      return;
    }
    // Head and body in one send: a second small write would wait for the
    // client's delayed acknowledgement.
    sendHead(buf_.size(), !head_ && bodyAllowed() ? std::string_view(buf_) : std::string_view());
  }

  bool closeAfter() const { return close_; }
  // Ends the connection after this answer (and says so, when the head is still to go).
  void closeAfterAnswer() { close_ = true; }

 private:
  bool bodyAllowed() const { return status_ != 204 && status_ != 304 && status_ >= 200; }

  bool sendHead(std::optional<std::size_t> length, std::string_view body = {}) {
    std::string out;
    out.reserve(256);
    out += "HTTP/1.1 ";
    out += std::to_string(status_);
    out += ' ';
    out += statusText(status_);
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
    out.append(body);
    return c_.send(out);
  }

  static std::string httpDate() {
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

  Conn& c_;
  bool head_, http10_, close_;
  Headers h_;
  int status_ = 0;
  bool streaming_ = false;
  std::string buf_;
};

class HttpServer : public httplib::Server {
 public:
  HttpServer(http::Handler h, ListenerOptions o) : handler_(std::move(h)), opt_(o) {
    new_task_queue = [this] { return new GrowingPool(static_cast<std::size_t>(opt_.maxConnections)); };
    // Only SO_REUSEADDR: a port another program holds must stay refused.
    set_socket_options([](socket_t s) {
      int yes = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_payload_max_length(std::size_t(1) << 30);
    Server::Handler plain = [this](const httplib::Request& q, httplib::Response&) { serve(q, nullptr); };
    Server::HandlerWithContentReader reading = [this](const httplib::Request& q, httplib::Response&,
                                                      const httplib::ContentReader& rd) { serve(q, &rd); };
    // httplib reads no body for the other methods: its bytes would stay on
    // the connection and be taken for the next request. Those requests are
    // served without their body, and the connection ends afterwards.
    set_pre_routing_handler([this](const httplib::Request& q, httplib::Response&) {
      if (q.method == "POST" || q.method == "PUT" || q.method == "PATCH" || q.method == "DELETE" ||
          !carriesBody(q))
        return HandlerResponse::Unhandled;
      serve(q, nullptr, true);
      return HandlerResponse::Handled;
    });
    Get(".*", plain);
    Options(".*", plain);
    Post(".*", reading);
    Put(".*", reading);
    Patch(".*", reading);
    Delete(".*", reading);
  }

  // Ends event streams and idle connections; after the grace time every connection.
  void stopConnections(bool all) {
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (Conn* c : conns_) {
      if (c->ctx_) c->ctx_->cancel();
      if (all || !c->busy_) ::shutdown(c->fd_, SHUT_RDWR);
    }
  }

  // httplib listens with a backlog of 5: a burst of browsers reconnecting
  // would have their connections dropped and retried a second later.
  void widenBacklog() {
    ::listen(svr_sock_, SOMAXCONN);
    fcntl(svr_sock_, F_SETFD, FD_CLOEXEC);
  }

  std::size_t open() {
    std::lock_guard lk(mu_);
    return conns_.size();
  }

  // Closes a listening socket that never served: httplib's stop() only
  // closes it while the accept loop runs.
  void closeUnserved() {
    socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) ::close(s);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    Conn c(sock, opt_);
    {
      std::lock_guard lk(mu_);
      if (stopping_) {
        ::close(sock);
        return true;
      }
      conns_.insert(&c);
    }
    tlsConn = &c;
    bool first = true;
    for (;;) {
      if (!c.waitRequest(first ? opt_.readHeaderTimeout : opt_.idleTimeout)) break;
      first = false;
      {
        std::lock_guard lk(mu_);
        if (stopping_) break;
        c.busy_ = true;
      }
      c.answered_ = c.handled_ = c.mustClose_ = false;
      bool closed = false;
      bool ok = process_request(c, false, closed, nullptr);
      {
        std::lock_guard lk(mu_);
        c.busy_ = false;
        if (stopping_) break;
      }
      if (!ok || closed || !c.handled_ || c.mustClose_ || c.broken_) break;
    }
    tlsConn = nullptr;
    {
      std::lock_guard lk(mu_);
      conns_.erase(&c);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  static bool carriesBody(const httplib::Request& q) {
    if (q.has_header("Transfer-Encoding")) return true;
    std::string len = q.get_header_value("Content-Length");
    return !len.empty() && len.find_first_not_of('0') != std::string::npos;
  }

  // unreadBody: the request's body stays unread on the connection, which
  // therefore ends after the answer.
  void serve(const httplib::Request& q, const httplib::ContentReader* rd, bool unreadBody = false) {
    Conn& c = *tlsConn;
    c.handled_ = true;
    Request r;
    r.method = q.method;
    setTarget(r, q.target);
    r.proto = q.version;
    for (const auto& [k, v] : q.headers) {
      // httplib adds these from the socket; the caller's own are not trusted either.
      if (equalFold(k, "REMOTE_ADDR") || equalFold(k, "REMOTE_PORT") || equalFold(k, "LOCAL_ADDR") ||
          equalFold(k, "LOCAL_PORT"))
        continue;
      r.headers.add(k, v);
    }
    r.remoteAddr = c.peer_;
    std::shared_ptr<ReaderBody> reader;
    if (rd) {
      reader = std::make_shared<ReaderBody>(*rd);
      r.body = reader;
    } else {
      r.body = std::make_shared<StringBody>(q.body);
    }
    bool http10 = q.version == "HTTP/1.0";
    std::string conn = q.get_header_value("Connection");
    bool closeAfter = unreadBody || equalFold(conn, "close") || (http10 && !equalFold(conn, "keep-alive"));
    ConnWriter w(c, q.method == "HEAD", http10, closeAfter);
    {
      std::lock_guard lk(mu_);
      c.ctx_ = &r.ctx;
      if (stopping_) r.ctx.cancel();
    }
    try {
      handler_(r, w);
    } catch (const std::exception& e) {
      core::logf("panic serving %s %s: %v", r.method, r.path, e.what());
      if (w.status() == 0) w.writeHeader(500);
    } catch (...) {
      if (w.status() == 0) w.writeHeader(500);
    }
    {
      std::lock_guard lk(mu_);
      c.ctx_ = nullptr;
    }
    // A body the handler did not read is drained when short, else the
    // connection ends after the answer.
    if (reader && reader->leftover()) {
      std::size_t drained = 0;
      bool ok = reader->read([&](std::string_view piece) {
        drained += piece.size();
        return drained <= (256u << 10);
      });
      if (!ok || reader->leftover()) w.closeAfterAnswer();
    }
    w.finish();
    if (w.closeAfter()) c.mustClose_ = true;
  }

  http::Handler handler_;
  ListenerOptions opt_;
  std::mutex mu_;
  std::set<Conn*> conns_;
  bool stopping_ = false;
};

class HttpListener : public Listener {
 public:
  HttpListener(Handler h, ListenerOptions o) : srv_(std::move(h), o), opt_(o) {}
  ~HttpListener() override { shutdown(); }

  void bind(const std::string& addr) {
    std::string host, port;
    if (!splitHostPort(addr, host, port)) throw core::Error(core::format("listen tcp %s: missing port in address", addr));
    if (host.empty()) host = "0.0.0.0";
    int p = 0;
    try {
      p = std::stoi(port);
    } catch (const std::exception&) {
      throw core::Error(core::format("listen tcp %s: unknown port", addr));
    }
    probe(addr, host, p);
    if (p == 0) {
      port_ = srv_.bind_to_any_port(host);
      if (port_ <= 0) throw core::Error(core::format("listen tcp %s: bind failed", addr));
    } else {
      if (!srv_.bind_to_port(host, p)) throw core::Error(core::format("listen tcp %s: bind failed", addr));
      port_ = p;
    }
    srv_.widenBacklog();
  }

  int port() const override { return port_; }

  void start() override {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      bool ok = srv_.listen_after_bind();
      done_.close();
      if (!down_.load() && opt_.onServeEnd)
        opt_.onServeEnd(ok ? "the server stopped accepting connections" : "accepting connections failed");
    });
    // stop() only works once the accept loop runs.
    while (!srv_.is_running() && !done_.waitFor(std::chrono::milliseconds(1))) {
    }
  }

  void shutdown() override {
    if (down_.exchange(true)) return;
    if (!thread_.joinable()) {
      // Never served: only the port is to be given back.
      srv_.closeUnserved();
      return;
    }
    srv_.stopConnections(false);
    srv_.stop();
    if (thread_.joinable()) {
      if (!done_.waitFor(opt_.shutdownGrace)) {
        core::logf("%d connections were still busy after %d seconds; closing them",
                   static_cast<int>(srv_.open()),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(opt_.shutdownGrace).count()));
        srv_.stopConnections(true);
      }
      thread_.join();
    }
  }

 private:
  // Binds once on our own to learn the system's reason when the address
  // cannot be had (httplib only says that it failed).
  static void probe(const std::string& addr, const std::string& host, int port) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) throw core::Error(core::format("listen tcp %s: %s", addr, gai_strerror(rc)));
    int fd = ::socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    int err = 0;
    if (fd < 0) {
      err = errno;
    } else {
      int yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0) err = errno;
      ::close(fd);
    }
    freeaddrinfo(res);
    if (err) throw core::Error(core::format("listen tcp %s: bind: %s", addr, std::strerror(err)));
  }

  HttpServer srv_;
  ListenerOptions opt_;
  int port_ = 0;
  std::thread thread_;
  core::Signal done_;
  std::atomic<bool> down_{false};
};

}  // namespace

std::unique_ptr<Listener> Listener::listen(const std::string& addr, Handler handler, ListenerOptions opt) {
  auto l = std::make_unique<HttpListener>(std::move(handler), opt);
  l->bind(addr);
  return l;
}

}  // namespace zlm::http
