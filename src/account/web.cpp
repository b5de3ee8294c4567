#include "account/web.h"

#include <cctype>
#include <mutex>

#include "core/errors.h"
#include "core/utf8.h"

namespace zlm::account {

namespace {

// One cache of connections, name lookups and TLS sessions for the process.
class Share {
 public:
  Share() : sh_(curl_share_init()) {
    if (!sh_) return;
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* get() const { return sh_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mu_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->mu_[slot(data)].unlock(); }
  static int slot(curl_lock_data data) { return static_cast<int>(data) % kSlots; }

  static constexpr int kSlots = 8;
  CURLSH* sh_;
  std::mutex mu_[kSlots];
};

Share& share() {
  static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)inited;
  // Kept for the life of the process: handles of other threads may still use it at exit.
  static Share* s = new Share();
  return *s;
}

bool loopbackHost(const std::string& host) {
  if (host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t start = i;
    int n = 0;
    while (i < host.size() && std::isdigit(static_cast<unsigned char>(host[i])) && i - start < 3)
      n = n * 10 + (host[i++] - '0');
    if (i == start || n > 255) return false;
    if (parts == 0 && n != 127) return false;
    ++parts;
    if (i == host.size()) break;
    if (host[i] != '.') return false;
    ++i;
  }
  return parts == 4;
}

}  // namespace

CurlPtr NewCurl(const std::string& url, const std::string& agent, long seconds, const core::Signal* stop) {
  CURLSH* sh = share().get();
  CurlPtr c(curl_easy_init(), curl_easy_cleanup);
  if (!c) throw core::Error("the network library could not start");
  if (sh) curl_easy_setopt(c.get(), CURLOPT_SHARE, sh);
  curl_easy_setopt(c.get(), CURLOPT_MAXCONNECTS, kIdlePerHost);
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, seconds);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (stop) {
    curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, stop);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION,
                     +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                       return static_cast<const core::Signal*>(p)->closed() ? 1 : 0;
                     });
  }
  return c;
}

std::string CurlFailure(CURLcode rc, const char* buf) {
  return buf && buf[0] ? std::string(buf) : std::string(curl_easy_strerror(rc));
}

size_t StatusLine::onHeader(char* p, size_t size, size_t n, void* self) {
  auto* s = static_cast<StatusLine*>(self);
  std::string_view h(p, size * n);
  if (h.substr(0, 5) == "HTTP/") {
    auto sp = h.find(' ');
    std::string_view rest = sp == std::string_view::npos ? h : h.substr(sp + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    s->line = std::string(rest);
  }
  return size * n;
}

std::optional<std::string> ServerURL(const std::string& text) {
  std::string u = core::TrimSpace(text);
  while (!u.empty() && u.back() == '/') u.pop_back();
  std::string rest;
  bool https = false;
  if (u.rfind("https://", 0) == 0) {
    https = true;
    rest = u.substr(8);
  } else if (u.rfind("http://", 0) == 0) {
    rest = u.substr(7);
  } else {
    return std::nullopt;
  }
  std::string authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string::npos || authority.find('?') != std::string::npos ||
      authority.find('#') != std::string::npos)
    return std::nullopt;
  for (char ch : u)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == '?' || ch == '#') return std::nullopt;
  std::string host = authority;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    std::string after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    std::string port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char ch : port)
      if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (!https && !loopbackHost(host)) return std::nullopt;
  return u;
}

}  // namespace zlm::account
