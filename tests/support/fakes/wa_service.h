#pragma once
// A fake of the WhatsApp service on 127.0.0.1: one device secret it hands
// out to every new device, link items and connection events the test queues, numbers that are on WhatsApp unless listed as not, and a record
// of every message it delivered. A send under an Idempotency-Key it has seen
// answers the first id and delivers nothing.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <algorithm>
#include <utility>
#include <string>
#include <vector>

#include "http/listener.h"

namespace zlm::testing {

class FakeWAService {
 public:
  struct Delivered {
    std::string To, Text, FileName, Mime, Caption, Key;
    std::size_t DocBytes = 0;
  };

  FakeWAService() {
    secrets_.push_back("s3cret-device-key-0");
    listener_ = http::Listener::listen("127.0.0.1:0", [this](http::Request& q, http::ResponseWriter& w) { serve(q, w); });
    listener_->start();
  }
  ~FakeWAService() { listener_->shutdown(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }
  // The newest device's secret (one device exists from the start).
  std::string secret() const {
    std::lock_guard lk(mu_);
    return secrets_.back();
  }

  void notOnWhatsApp(const std::string& digits) {
    std::lock_guard lk(mu_);
    absent_.insert(digits);
  }
  // The next n sends answer 503.
  void failSends(int n) {
    std::lock_guard lk(mu_);
    failSends_ = n;
  }
  std::vector<Delivered> delivered() const {
    std::lock_guard lk(mu_);
    return delivered_;
  }
  int sendCalls() const {
    std::lock_guard lk(mu_);
    return sendCalls_;
  }
  // What the next GET /v1/link answers (204 after a short wait while none is
  // queued).
  void pushLinkItem(nlohmann::json item) {
    std::lock_guard lk(mu_);
    linkItems_.push_back(std::move(item));
    cv_.notify_all();
  }
  // What the next GET /v1/events answers with (an empty list after a short
  // wait while none is queued).
  void pushEvent(nlohmann::json ev) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(ev));
    cv_.notify_all();
  }
  // The next GET /v1/events answers a list of bytes bytes, a blank after
  // "[", written a megabyte at a time as a misbehaving service would (no
  // length given, so the reader cannot tell the size before it reads).
  void hugeEvents(std::size_t bytes) {
    std::lock_guard lk(mu_);
    hugeEvents_ = bytes;
  }
  std::vector<std::string> pairings() const {
    std::lock_guard lk(mu_);
    return pairings_;
  }
  int logouts() const {
    std::lock_guard lk(mu_);
    return logouts_;
  }
  std::vector<std::string> authHeaders() const {
    std::lock_guard lk(mu_);
    return auth_;
  }

 private:
  void reply(http::ResponseWriter& w, int status, const nlohmann::json& v) {
    std::string body = v.dump();
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    w.write(body);
  }

  void serve(http::Request& q, http::ResponseWriter& w) {
    std::string body = q.readBody(8 << 20);
    std::unique_lock lk(mu_);
    auth_.push_back(q.headers.get("Authorization"));
    if (q.method == "POST" && q.path == "/v1/devices") {
      secrets_.push_back("s3cret-device-key-" + std::to_string(secrets_.size()));
      return reply(w, 200, {{"device", "dev-" + std::to_string(secrets_.size())}, {"secret", secrets_.back()}});
    }
    std::string auth = q.headers.get("Authorization");
    bool known = false;
    for (const auto& sec : secrets_) known = known || auth == "Bearer " + sec;
    if (!known) return reply(w, 401, {{"error", "unauthorised"}});
    // Link items belong to the newest device; an older one hears nothing.
    auto newest = [&] { return auth == "Bearer " + secrets_.back(); };
    auto in = nlohmann::json::parse(body.empty() ? std::string("{}") : body, nullptr, false);
    if (q.path == "/v1/lookup") {
      std::string phone = in.value("phone", "");
      std::string digits = phone.size() > 1 ? phone.substr(1) : "";
      bool on = !digits.empty() && !absent_.count(digits);
      return reply(w, 200, {{"onWhatsApp", on}, {"jid", on ? digits + "@s.whatsapp.net" : ""}});
    }
    if (q.path == "/v1/upload") {
      lastUpload_ = body.size();
      lastMime_ = q.headers.get("Content-Type");
      return reply(w, 200,
                   {{"url", "https://media.invalid/1"},
                    {"directPath", "/m/1"},
                    {"mediaKey", "k"},
                    {"fileSha256", "a"},
                    {"fileEncSha256", "b"},
                    {"fileLength", body.size()}});
    }
    if (q.path == "/v1/send") {
      ++sendCalls_;
      if (failSends_ > 0) {
        --failSends_;
        return reply(w, 503, {{"error", "busy"}});
      }
      std::string key = q.headers.get("Idempotency-Key");
      if (auto it = ids_.find(key); !key.empty() && it != ids_.end()) return reply(w, 200, {{"id", it->second}});
      Delivered d;
      d.To = in.value("to", "");
      d.Key = key;
      if (in.contains("document")) {
        const auto& doc = in["document"];
        d.FileName = doc.value("fileName", "");
        d.Mime = doc.value("mimetype", "");
        d.Caption = doc.value("caption", "");
        d.DocBytes = lastUpload_;
      } else {
        d.Text = in.value("text", "");
      }
      delivered_.push_back(d);
      std::string id = "wamid-" + std::to_string(delivered_.size());
      if (!key.empty()) ids_[key] = id;
      return reply(w, 200, {{"id", id}});
    }
    if (q.path == "/v1/link") {
      cv_.wait_for(lk, std::chrono::milliseconds(50), [&] { return !linkItems_.empty(); });
      if (linkItems_.empty() || !newest()) {
        w.writeHeader(204);
        return;
      }
      nlohmann::json item = linkItems_.front();
      linkItems_.erase(linkItems_.begin());
      return reply(w, 200, item);
    }
    if (q.path == "/v1/link/phone") {
      pairings_.push_back(in.value("phone", ""));
      if (in.value("phone", "") == "+4915100000000") return reply(w, 400, {{"error", "bad number"}});
      return reply(w, 200, {{"code", "ABCD-EFGH"}});
    }
    if (q.path == "/v1/events" && hugeEvents_ > 0) {
      std::size_t left = std::exchange(hugeEvents_, 0);
      lk.unlock();
      w.header().set("Content-Type", "application/json");
      w.writeHeader(200);
      w.write("[");
      const std::string blanks(1 << 20, ' ');
      for (left = left > 2 ? left - 2 : 0; left > 0;) {
        const std::size_t n = std::min(left, blanks.size());
        if (!w.write(std::string_view(blanks).substr(0, n)) || !w.flush()) return;
        left -= n;
      }
      w.write("]");
      return;
    }
    if (q.path == "/v1/events") {
      cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return !events_.empty(); });
      nlohmann::json list = nlohmann::json::array();
      for (auto& e : events_) list.push_back(e);
      events_.clear();
      return reply(w, 200, list);
    }
    if (q.path == "/v1/logout") {
      ++logouts_;
      return reply(w, 200, nlohmann::json::object());
    }
    reply(w, 404, {{"error", "no such route"}});
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> linkItems_, events_;
  std::vector<std::string> pairings_;
  std::vector<std::string> secrets_;
  int logouts_ = 0;
  std::set<std::string> absent_;
  std::map<std::string, std::string> ids_;
  std::vector<Delivered> delivered_;
  std::vector<std::string> auth_;
  std::size_t lastUpload_ = 0;
  std::string lastMime_;
  int failSends_ = 0;
  std::size_t hugeEvents_ = 0;
  int sendCalls_ = 0;
  std::unique_ptr<http::Listener> listener_;
};

}  // namespace zlm::testing
