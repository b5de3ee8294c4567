#include "http/hosts.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "http/os.h"
#include "http/respond.h"

namespace zlm::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The host part of a Host header (without port and brackets), lower case.
std::string hostOnly(std::string_view h) {
  std::string host, port;
  if (SplitHostPort(h, host, port)) return lower(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') return lower(h.substr(1, h.size() - 2));
  return lower(h);
}

// "host:port" of an Origin ("http://shop.local:8080"), with the scheme's
// default port filled in; "" when it is no http(s) origin.
std::string originHostPort(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return "";
  std::string scheme = lower(origin.substr(0, sep));
  std::string_view rest = origin.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  if (scheme != "http" && scheme != "https") return "";
  std::string host, port;
  if (!SplitHostPort(rest, host, port)) {
    host = std::string(rest);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = scheme == "https" ? "443" : "80";
  }
  return lower(host) + ":" + port;
}

// The suffixes under which home routers and the LAN name responder give a
// computer's own name ("till.lan", "till.home.arpa").
constexpr std::string_view kHomeSuffixes[] = {".local", ".lan", ".home", ".localdomain", ".home.arpa", ".internal"};

// host is this computer's name (hostname, or its first label when the
// system's name carries a domain), bare or under a home-network suffix.
bool ownName(const std::string& host, const std::string& hostname) {
  if (hostname.empty()) return false;
  std::string shortName = hostname.substr(0, hostname.find('.'));
  for (const std::string* name : std::initializer_list<const std::string*>{&hostname, &shortName}) {
    if (name->empty()) continue;
    if (host == *name) return true;
    if (host.size() <= name->size() || host.compare(0, name->size(), *name) != 0) continue;
    std::string_view rest = std::string_view(host).substr(name->size());
    for (auto suffix : kHomeSuffixes)
      if (rest == suffix) return true;
  }
  return false;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A browser asking for a page (not the API, not a script's fetch).
bool wantsPage(const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return false;
  if (r.path.rfind("/api/", 0) == 0) return false;
  return r.headers.get("Accept").find("text/html") != std::string::npos;
}

std::string hostHeaderPort(std::string_view h) {
  std::string host, port;
  if (!SplitHostPort(h, host, port)) {
    host = std::string(h);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = "80";
  }
  return lower(host) + ":" + port;
}

}  // namespace

bool SplitHostPort(std::string_view addr, std::string& host, std::string& port) {
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return false;
    host = std::string(addr.substr(1, close - 1));
    port = std::string(addr.substr(close + 2));
    return true;
  }
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (addr.substr(0, colon).find(':') != std::string_view::npos) return false;  // v6 without brackets
  host = std::string(addr.substr(0, colon));
  port = std::string(addr.substr(colon + 1));
  return true;
}

bool IsLoopback(std::string_view host) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  const auto a6 = a.to_v6();
  if (a6.is_loopback()) return true;
  if (a6.is_v4_mapped()) return a6.to_bytes()[12] == 127;
  return false;
}

void HostNames::refresh() {
  std::set<std::string> addrs;
  for (const auto& a : os::LocalAddresses()) addrs.insert(lower(a));
  hostname_ = lower(os::HostName());
  addrs_ = std::move(addrs);
  refreshed_ = std::chrono::steady_clock::now();
  loaded_ = true;
}

bool HostNames::known(const std::string& host, std::string_view localName) {
  if (host == "localhost" || IsLoopback(host)) return true;
  std::string ln = lower(localName);
  if (!ln.empty() && (host == ln || host == ln + ".local")) return true;
  if (ownName(host, hostname_)) return true;
  // A v6 address with a zone ("fe80::1%eth0") is compared without it.
  std::string bare = host.substr(0, host.find('%'));
  return addrs_.count(host) > 0 || addrs_.count(bare) > 0;
}

std::vector<std::string> HostNames::addresses(std::string_view port, std::string_view localName) {
  std::lock_guard lk(mu_);
  if (!loaded_) refresh();
  std::string tail = port.empty() || port == "80" ? "" : ":" + std::string(port);
  std::vector<std::string> out{"http://localhost" + tail};
  std::string ln = lower(localName);
  if (!ln.empty()) out.push_back("http://" + ln + tail);
  for (const auto& a : addrs_) {
    in_addr a4{};
    // The shop's own IPv4 addresses; link-local ones (169.254/16) lead nowhere.
    if (inet_pton(AF_INET, a.c_str(), &a4) != 1 || IsLoopback(a) || (ntohl(a4.s_addr) >> 16) == 0xA9FE) continue;
    out.push_back("http://" + a + tail);
  }
  return out;
}

bool HostNames::allowed(std::string_view hostHeader, std::string_view localName) {
  std::string host = hostOnly(hostHeader);
  if (host.empty()) return false;
  std::lock_guard lk(mu_);
  if (!loaded_) refresh();
  if (known(host, localName)) return true;
  // Addresses change (DHCP, a new network): look again, at most every 2 seconds.
  if (std::chrono::steady_clock::now() - refreshed_ < std::chrono::seconds(2)) return false;
  refresh();
  return known(host, localName);
}

namespace {
std::string hostHeaderPortOnly(std::string_view h) {
  std::string host, port;
  if (!SplitHostPort(h, host, port)) return "";
  return port;
}

// The short page a browser gets under a name that is not this computer's:
// the addresses that do open the shop, nothing of the name it used.
void writeWrongNamePage(ResponseWriter& w, const Request& r, const std::vector<std::string>& addrs) {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Open the shop by its own address</title></head>"
      "<body><h1>This is not the shop's address</h1>"
      "<p>The shop cannot be opened under this name. Open it at one of these addresses:</p><ul>";
  for (const auto& a : addrs) page += "<li><a href=\"" + htmlEscape(a) + "/\">" + htmlEscape(a) + "</a></li>";
  page += "</ul></body></html>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(403);
  if (r.method != "HEAD") w.write(page);
}
}  // namespace

Handler HostGuard(std::string localName, Handler next) {
  auto names = std::make_shared<HostNames>();
  return [localName = std::move(localName), names, next = std::move(next)](Request& r, ResponseWriter& w) {
    if (!r.relayed) {
      std::string host = r.headers.get("Host");
      if (!names->allowed(host, localName)) {
        if (wantsPage(r)) {
          writeWrongNamePage(w, r, names->addresses(hostHeaderPortOnly(host), localName));
          return;
        }
        WriteDenied(w, 403, "bad_host",
                    "This address is not one of this computer's names. Open the shop by its own address.");
        return;
      }
      std::string origin = r.headers.get("Origin");
      if (!origin.empty() && r.method != "GET" && r.method != "HEAD" &&
          originHostPort(origin) != hostHeaderPort(host)) {
        WriteDenied(w, 403, "bad_origin", "A page of another web site cannot change this shop's data.");
        return;
      }
    }
    next(r, w);
  };
}

}  // namespace zlm::http
