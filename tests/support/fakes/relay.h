#pragma once
// A stand-in for the maker's relay on 127.0.0.1, speaking the relay protocol
// to the shop's relay client: the test queues phones' calls (with bodies),
// the client's polls collect them, and the client's reply uploads are kept
// per call as they stream in, chunk by chunk. A token the test ended
// answers 401. A small HTTP/1.1 server of its own, one thread per
// connection, so streamed uploads are seen as they arrive. It can stall the
// reply uploads of chosen calls: it takes their body and then keeps the
// shop's computer waiting for its answer until the test releases them.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace zlm::testing {

class FakeRelay {
 public:
  // How long a wait lasts before it counts as failed: long, as a loaded
  // two-core machine may take seconds over a new hello and its polls.
  static constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

  struct Reply {
    int status = 0;
    nlohmann::json header;  // the X-Relay-Header map
    std::string body;
    bool done = false;   // the upload ended
    int uploads = 0;     // reply uploads for this call
  };

  explicit FakeRelay(std::string token = "relay-token-1") : token_(std::move(token)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0)
      throw std::runtime_error("fake relay cannot listen");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeRelay() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
      cv_.notify_all();
      for (int c : conns_) shutdown(c, SHUT_RDWR);
    }
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    accepter_.join();
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return threads_ == 0; });
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string token() const {
    std::lock_guard lk(mu_);
    return token_;
  }
  // Polls with another token answer 401 from now on, those waiting too.
  void setToken(std::string t) {
    std::lock_guard lk(mu_);
    token_ = std::move(t);
    cv_.notify_all();
  }
  // How long a poll waits for calls before it answers an empty list.
  void pollWait(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    pollWait_ = d;
  }
  // What reply uploads answer (200: the phone got it).
  void replyStatus(int status) {
    std::lock_guard lk(mu_);
    replyStatus_ = status;
  }

  // The reply uploads of calls to url (queued from now on) get their body
  // taken and then no answer until releaseReplies.
  void stallReplies(const std::string& url) {
    std::lock_guard lk(mu_);
    stallURL_ = url;
  }
  void releaseReplies() {
    std::lock_guard lk(mu_);
    stallURL_.clear();
    stalled_.clear();
    ++releases_;
    cv_.notify_all();
  }
  // Reply uploads kept waiting now.
  int held() const {
    std::lock_guard lk(mu_);
    return held_;
  }
  // Queues n calls at once, so that one poll takes them all; their ids.
  std::vector<std::string> sendMany(const std::string& method, const std::string& url, int n) {
    std::lock_guard lk(mu_);
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(queue(method, url, {}, "203.0.113.7", nullptr));
    cv_.notify_all();
    return ids;
  }
  // Calls whose reply upload has ended.
  int doneCount() const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& [id, r] : replies_) n += r.done ? 1 : 0;
    return n;
  }

  // Queues one call; answers its id. A call with a body is marked so.
  std::string send(const std::string& method, const std::string& url,
                   std::map<std::string, std::vector<std::string>> header = {}, const std::string& ip = "203.0.113.7",
                   const std::string* body = nullptr) {
    std::lock_guard lk(mu_);
    std::string id = queue(method, url, std::move(header), ip, body);
    cv_.notify_all();
    return id;
  }
  // Queues a raw poll answer item.
  void sendRaw(nlohmann::json item) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(item));
    cv_.notify_all();
  }

  // Waits until the call's upload ended; false when it did not in time.
  bool waitDone(const std::string& id, std::chrono::milliseconds d = kPatience) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return replies_.count(id) && replies_[id].done; });
  }
  // Waits until the call's reply body holds text.
  bool waitBody(const std::string& id, const std::string& text,
                std::chrono::milliseconds d = kPatience) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return replies_.count(id) && replies_[id].body.find(text) != std::string::npos; });
  }
  // Waits until n polls more than now have come in.
  bool waitPolls(int n, std::chrono::milliseconds d = kPatience) {
    std::unique_lock lk(mu_);
    int want = polls_ + n;
    return cv_.wait_for(lk, d, [&] { return polls_ >= want; });
  }
  Reply reply(const std::string& id) {
    std::lock_guard lk(mu_);
    return replies_[id];
  }
  bool replied(const std::string& id) {
    std::lock_guard lk(mu_);
    return replies_.count(id) > 0;
  }
  int polls() const {
    std::lock_guard lk(mu_);
    return polls_;
  }
  // Polls that wait at the relay now.
  int waiting() const {
    std::lock_guard lk(mu_);
    return waiting_;
  }
  // Requests that came with another token.
  int refused() const {
    std::lock_guard lk(mu_);
    return refused_;
  }
  int bodyFetches() const {
    std::lock_guard lk(mu_);
    return bodyFetches_;
  }

 private:
  // One request as read off a connection.
  struct Req {
    std::string method, path;
    std::map<std::string, std::string> headers;  // lower-case names
    bool chunked = false;
    int64_t length = 0;
  };

  // Queues one call (mu_ held).
  std::string queue(const std::string& method, const std::string& url,
                    std::map<std::string, std::vector<std::string>> header, const std::string& ip,
                    const std::string* body) {
    std::string id = "c" + std::to_string(++next_);
    nlohmann::json c{{"id", id}, {"method", method}, {"url", url}, {"header", header}, {"ip", ip}};
    if (body) {
      c["body"] = true;
      bodies_[id] = *body;
    }
    if (!stallURL_.empty() && url == stallURL_) stalled_.insert(id);
    queue_.push_back(c);
    return id;
  }

  void acceptLoop() {
    while (true) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lk(mu_);
      if (closing_) {
        close(c);
        return;
      }
      conns_.insert(c);
      ++threads_;
      std::thread([this, c] {
        serveConn(c);
        std::lock_guard g(mu_);
        conns_.erase(c);
        close(c);
        --threads_;
        cv_.notify_all();
      }).detach();
    }
  }

  // Buffered reading of one connection.
  struct Conn {
    int fd;
    std::string buf;
    bool fill() {
      char tmp[16384];
      ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
    bool line(std::string& out) {
      while (true) {
        auto e = buf.find("\r\n");
        if (e != std::string::npos) {
          out = buf.substr(0, e);
          buf.erase(0, e + 2);
          return true;
        }
        if (!fill()) return false;
      }
    }
    bool take(size_t n, std::string& out) {
      while (buf.size() < n)
        if (!fill()) return false;
      out = buf.substr(0, n);
      buf.erase(0, n);
      return true;
    }
  };

  static bool send(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  static bool answer(int fd, int status, const std::string& body) {
    return send(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nContent-Type: application/json\r\n\r\n" + body);
  }

  // Reads the request body piece by piece into sink.
  static bool readBody(Conn& c, const Req& q, const std::function<void(const std::string&)>& sink) {
    if (!q.chunked) {
      std::string b;
      if (!c.take(static_cast<size_t>(q.length), b)) return false;
      if (!b.empty()) sink(b);
      return true;
    }
    while (true) {
      std::string size;
      if (!c.line(size)) return false;
      size_t n = std::stoul(size, nullptr, 16);
      if (n == 0) {
        std::string trailer;
        do {
          if (!c.line(trailer)) return false;
        } while (!trailer.empty());
        return true;
      }
      std::string piece, crlf;
      if (!c.take(n, piece) || !c.take(2, crlf)) return false;
      sink(piece);
    }
  }

  void serveConn(int fd) {
    Conn c{fd, {}};
    while (true) {
      Req q;
      std::string line;
      if (!c.line(line)) return;
      auto sp = line.find(' ');
      q.method = line.substr(0, sp);
      q.path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
      while (c.line(line) && !line.empty()) {
        auto colon = line.find(':');
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        q.headers[name] = value;
      }
      q.chunked = q.headers["transfer-encoding"] == "chunked";
      if (q.headers.count("content-length")) q.length = std::stoll(q.headers["content-length"]);
      if (!serveOne(c, q)) return;
    }
  }

  bool serveOne(Conn& c, const Req& q) {
    std::unique_lock lk(mu_);
    bool ok = q.headers.count("authorization") && q.headers.at("authorization") == "Bearer " + token_;
    if (!ok) {
      ++refused_;
      lk.unlock();
      readBody(c, q, [](const std::string&) {});
      return answer(c.fd, 401, "");
    }
    if (q.method == "GET" && q.path == "/_relay/poll") {
      ++polls_;
      ++waiting_;
      cv_.notify_all();
      // A session ended while its poll waits ends that poll too: its calls
      // stay queued for the next session, as the relay keeps them.
      const std::string token = token_;
      cv_.wait_for(lk, pollWait_, [&] { return !queue_.empty() || closing_ || token_ != token; });
      --waiting_;
      if (token_ != token) {
        ++refused_;
        cv_.notify_all();
        lk.unlock();
        return answer(c.fd, 401, "");
      }
      nlohmann::json out = nlohmann::json::array();
      for (auto& call : queue_) out.push_back(call);
      queue_.clear();
      cv_.notify_all();
      lk.unlock();
      return answer(c.fd, 200, out.dump());
    }
    if (q.method == "GET" && q.path.rfind("/_relay/body/", 0) == 0) {
      ++bodyFetches_;
      auto it = bodies_.find(q.path.substr(13));
      std::string body = it == bodies_.end() ? "" : it->second;
      bool found = it != bodies_.end();
      lk.unlock();
      return answer(c.fd, found ? 200 : 404, body);
    }
    if (q.method == "POST" && q.path.rfind("/_relay/reply/", 0) == 0) {
      std::string id = q.path.substr(14);
      Reply& r = replies_[id];
      ++r.uploads;
      r.status = std::atoi(q.headers.count("x-relay-status") ? q.headers.at("x-relay-status").c_str() : "0");
      r.header = nlohmann::json::parse(q.headers.count("x-relay-header") ? q.headers.at("x-relay-header") : "",
                                       nullptr, false);
      int status = replyStatus_;
      cv_.notify_all();
      lk.unlock();
      bool whole = readBody(c, q, [&](const std::string& piece) {
        std::lock_guard g(mu_);
        replies_[id].body += piece;
        cv_.notify_all();
      });
      {
        std::unique_lock g(mu_);
        replies_[id].done = true;
        cv_.notify_all();
        if (stalled_.count(id)) {
          ++held_;
          cv_.notify_all();
          const int release = releases_;
          cv_.wait(g, [&] { return releases_ != release || closing_; });
          --held_;
        }
      }
      return whole && answer(c.fd, status, "");
    }
    lk.unlock();
    readBody(c, q, [](const std::string&) {});
    return answer(c.fd, 404, "");
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::set<int> conns_;
  int threads_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string token_;
  int replyStatus_ = 200;
  std::chrono::milliseconds pollWait_{300};
  int next_ = 0;
  int polls_ = 0;
  int waiting_ = 0;
  int refused_ = 0;
  int bodyFetches_ = 0;
  bool closing_ = false;
  std::vector<nlohmann::json> queue_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, Reply> replies_;
  std::string stallURL_;
  std::set<std::string> stalled_;
  int releases_ = 0;
  int held_ = 0;
};

}  // namespace zlm::testing
