#pragma once
// A stand-in for the maker's account server's JSON calls on 127.0.0.1: it
// records every request (path, body, User-Agent) and answers each path as
// the test set it (404 {"error"} for a path it was not told about).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/listener.h"

namespace zlm::testing {

class FakeAccountAPI {
 public:
  struct Seen {
    std::string method, path, agent, contentType;
    nlohmann::json body;  // null when the body is not JSON
  };
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeAccountAPI() {
    listener_ = http::Listener::listen("127.0.0.1:0", [this](http::Request& q, http::ResponseWriter& w) { serve(q, w); });
    listener_->start();
  }
  ~FakeAccountAPI() { listener_->shutdown(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }
  void on(const std::string& path, Reply r) {
    std::lock_guard lk(mu_);
    fixed_[path] = std::move(r);
  }
  void on(const std::string& path, std::function<Reply(const Seen&)> f) {
    std::lock_guard lk(mu_);
    dynamic_[path] = std::move(f);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // The requests made to path, in order.
  std::vector<Seen> seen(const std::string& path) const {
    std::vector<Seen> out;
    for (auto& s : seen())
      if (s.path == path) out.push_back(s);
    return out;
  }

 private:
  void serve(http::Request& q, http::ResponseWriter& w) {
    Seen s{q.method, q.target, q.headers.get("User-Agent"), q.headers.get("Content-Type"), nullptr};
    s.body = nlohmann::json::parse(q.readBody(8 << 20), nullptr, false);
    if (s.body.is_discarded()) s.body = nullptr;
    Reply r{404, R"({"error":"No such call.","code":"nope"})"};
    std::function<Reply(const Seen&)> f;
    {
      std::lock_guard lk(mu_);
      seen_.push_back(s);
      if (auto it = fixed_.find(q.target); it != fixed_.end()) r = it->second;
      if (auto it = dynamic_.find(q.target); it != dynamic_.end()) f = it->second;
    }
    if (f) r = f(s);
    w.header().set("Content-Type", "application/json");
    w.writeHeader(r.status);
    w.write(r.body);
  }

  std::unique_ptr<http::Listener> listener_;
  mutable std::mutex mu_;
  std::map<std::string, Reply> fixed_;
  std::map<std::string, std::function<Reply(const Seen&)>> dynamic_;
  std::vector<Seen> seen_;
};

}  // namespace zlm::testing
