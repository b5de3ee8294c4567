#pragma once
// The names under which this program may be asked: requests for any other
// Host (a foreign web page, DNS rebinding) are refused before they reach a
// handler.
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace zlm::http {

// Splits "host:port" or "[v6]:port"; false when there is no port.
bool SplitHostPort(std::string_view addr, std::string& host, std::string& port);
// A literal loopback address (127.0.0.0/8, ::1, also IPv4-mapped).
bool IsLoopback(std::string_view host);

class HostNames {
 public:
  // True when host (a Host header, port allowed) names this computer:
  // localhost, a loopback address, an address of one of its network cards,
  // its host name, or the LAN name.
  // Accepts the host name also under the home-network suffixes of routers
  // (".lan", ".home", ".localdomain", ".home.arpa", ".internal"), never any
  // other name.
  bool allowed(std::string_view hostHeader, std::string_view localName);
  // The addresses that open the shop on port (empty or "80": none written):
  // localhost, the LAN name, then this computer's IPv4 addresses.
  std::vector<std::string> addresses(std::string_view port, std::string_view localName);

 private:
  bool known(const std::string& host, std::string_view localName);
  void refresh();

  std::mutex mu_;
  std::set<std::string> addrs_;
  std::string hostname_;
  std::chrono::steady_clock::time_point refreshed_{};
  bool loaded_ = false;
};

// Refuses a request whose Host is not one of this computer's names (403
// "bad_host"; a browser asking for a page gets a short page naming the
// addresses to use instead), and a write whose Origin is another site (403 "bad_origin").
// Requests that came through the relay are not looked at.
Handler HostGuard(std::string localName, Handler next);

}  // namespace zlm::http
