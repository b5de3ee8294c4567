#pragma once
// A fake of the WhatsApp service on 127.0.0.1: one device whose secret it
// hands out, numbers that are on WhatsApp unless listed as not, and a record
// of every message it delivered. A send under an Idempotency-Key it has seen
// answers the first id and delivers nothing.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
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
    listener_ = http::Listener::listen("127.0.0.1:0", [this](http::Request& q, http::ResponseWriter& w) { serve(q, w); });
    listener_->start();
  }
  ~FakeWAService() { listener_->shutdown(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }
  std::string secret() const { return "s3cret-device-key-0042"; }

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
    std::lock_guard lk(mu_);
    auth_.push_back(q.headers.get("Authorization"));
    if (q.method == "POST" && q.path == "/v1/devices") return reply(w, 200, {{"device", "dev-1"}, {"secret", secret()}});
    if (q.headers.get("Authorization") != "Bearer " + secret()) return reply(w, 401, {{"error", "unauthorised"}});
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
    if (q.path == "/v1/logout") return reply(w, 200, nlohmann::json::object());
    reply(w, 404, {{"error", "no such route"}});
  }

  mutable std::mutex mu_;
  std::set<std::string> absent_;
  std::map<std::string, std::string> ids_;
  std::vector<Delivered> delivered_;
  std::vector<std::string> auth_;
  std::size_t lastUpload_ = 0;
  std::string lastMime_;
  int failSends_ = 0;
  int sendCalls_ = 0;
  std::unique_ptr<http::Listener> listener_;
};

}  // namespace zlm::testing
