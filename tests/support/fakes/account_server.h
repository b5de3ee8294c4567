#pragma once
// A stand-in for the maker's account server on 127.0.0.1: it answers the
// update offer and serves program files, and signs release tokens with a key
// of its own so tests can offer genuine, forged and damaged releases.
#include <openssl/evp.h>

#include <boost/asio.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/base64.h"

namespace zlm::testing {

inline std::string base64URL(std::string_view bytes) {
  std::string s = core::Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

// An Ed25519 key pair that signs release tokens.
class ReleaseSigner {
 public:
  ReleaseSigner() : key_(nullptr, EVP_PKEY_free) {
    EVP_PKEY* k = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &k) != 1)
      throw std::runtime_error("no Ed25519 key");
    key_.reset(k);
  }
  std::string publicKey() const {
    unsigned char pub[32];
    size_t n = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_.get(), pub, &n);
    return std::string(reinterpret_cast<char*>(pub), n);
  }
  std::string sign(std::string_view msg) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    return std::string(reinterpret_cast<char*>(sig), n);
  }
  // "ZLMREL1." payload "." signature over a payload given as JSON text.
  std::string tokenFor(const std::string& json) const {
    std::string head = "ZLMREL1." + base64URL(json);
    return head + "." + base64URL(sign(head));
  }
  std::string token(const std::string& pid, const std::string& ver, int64_t size, const std::string& sha) const {
    nlohmann::ordered_json j{{"pid", pid}, {"ver", ver}, {"size", size}, {"sha256", sha}};
    return tokenFor(j.dump());
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string sha256Hex(std::string_view data) {
  unsigned char md[32];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += d[md[i] >> 4];
    out += d[md[i] & 15];
  }
  return out;
}

// One answer: status line and body.
struct FakeAnswer {
  std::string status = "200 OK";
  std::string body;
};

// A blocking HTTP/1.0-style server: one request per connection, answers by path.
class FakeAccountServer {
 public:
  FakeAccountServer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port_ = acceptor_.local_endpoint().port();
    th_ = std::thread([this] { serve(); });
  }
  ~FakeAccountServer() {
    stop_ = true;
    // A connection of its own wakes the waiting accept.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect({boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(port_)}, ec);
    th_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set(const std::string& path, FakeAnswer a) {
    std::lock_guard lk(mu_);
    answers_[path] = std::move(a);
  }
  int hits(const std::string& path) {
    std::lock_guard lk(mu_);
    return hits_[path];
  }
  std::string lastAgent() {
    std::lock_guard lk(mu_);
    return agent_;
  }

 private:
  void serve() {
    namespace asio = boost::asio;
    while (!stop_) {
      asio::ip::tcp::socket c(io_);
      boost::system::error_code ec;
      acceptor_.accept(c, ec);
      if (stop_) return;
      if (ec) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const std::size_t n = c.read_some(asio::buffer(buf), ec);
        if (ec || n == 0) break;
        req.append(buf, n);
      }
      std::string path;
      if (auto sp = req.find(' '); sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      FakeAnswer a{"404 Not Found", "no such path"};
      {
        std::lock_guard lk(mu_);
        ++hits_[path];
        auto ua = req.find("User-Agent: ");
        if (ua != std::string::npos) agent_ = req.substr(ua + 12, req.find("\r\n", ua) - ua - 12);
        if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
      }
      std::string out = "HTTP/1.1 " + a.status + "\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + a.body;
      asio::write(c, asio::buffer(out), ec);
      c.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread th_;
  std::mutex mu_;
  std::map<std::string, FakeAnswer> answers_;
  std::map<std::string, int> hits_;
  std::string agent_;
};

}  // namespace zlm::testing
