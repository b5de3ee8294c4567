/*
 * Sends GET, HEAD and POST requests to one host and port and returns each outcome as a value. The
 * public calls all go through the private send, which turns an exception from http::Fetch into the
 * error text of an HttpResult.
 */
#pragma once
// A test's HTTP client for a server on loopback: one request per call,
// answers or the reason there is none.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/client.h"

namespace zlm::testing {

struct HttpResult {
  std::optional<http::ClientAnswer> answer;
  std::string error;
  // Tells only that an answer is held; its status is left for the test to check.
  explicit operator bool() const { return answer.has_value(); }
  // Check the result first: with no answer this dereferences an empty optional, which is undefined
  // behaviour.
  const http::ClientAnswer* operator->() const { return &*answer; }
};

class HttpClient {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  HttpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}
  // Holds for the requests made after it.
  void setTimeout(core::Duration d) { limit_ = d; }

  HttpResult Get(const std::string& path, const Fields& h = {}) const { return send("GET", path, h, ""); }
  HttpResult Head(const std::string& path) const { return send("HEAD", path, {}, ""); }
  HttpResult Post(const std::string& path, const std::string& body, const std::string& type) const {
    return Post(path, {}, body, type);
  }
  HttpResult Post(const std::string& path, const Fields& h, const std::string& body, const std::string& type) const {
    Fields all = h;
    // Added last, so send sets it after the caller's own fields.
    all.emplace_back("Content-Type", type);
    return send("POST", path, all, body);
  }
  // Reads the body piece by piece until it ends or onBody answers false.
  HttpResult Stream(const std::string& path, const std::function<bool(std::string_view)>& onBody) const {
    return send("GET", path, {}, "", onBody);
  }

 private:
  HttpResult send(const std::string& method, const std::string& path, const Fields& h, const std::string& body,
                  const std::function<bool(std::string_view)>& onBody = {}) const {
    http::ClientRequest q;
    q.method = method;
    q.target = path;
    for (const auto& [k, v] : h) q.headers.set(k, v);
    q.body = body;
    HttpResult r;
    try {
      // When Fetch throws, the assignment never happens and answer stays empty.
      r.answer = http::Fetch(host_, port_, q, limit_, onBody);
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  }

  std::string host_;
  int port_;
  core::Duration limit_ = std::chrono::seconds(30);
};

}  // namespace zlm::testing
