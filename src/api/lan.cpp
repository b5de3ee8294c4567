// The LAN addresses and their QR codes: "GET /api/lan", "POST /api/lan/ack"
// and "GET /api/qr". The first address is remembered as "lan_ip", so the web
// application can warn when the main computer's address has changed and the
// phones must be pointed at the new one.
#include "api/lan.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/handlers_lan.h"
#include "api/server.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "qr/qr.h"
#include "store/store.h"

namespace zlm::api {

namespace {

// Names of virtual and tunnel cards, as Windows and Linux name them.
constexpr std::string_view kVirtualWords[] = {
    "virtual", "vmware", "vbox",      "hyper-v",  "vethernet", "wsl", "docker", "loopback", "bluetooth",
    "tailscale", "zerotier", "hamachi", "npcap", "tap-",      "tun", "vpn",    "utun",     "bridge"};
// Linux names of virtual cards: bridges of virtual machines and containers,
// their cable ends, WireGuard.
constexpr std::string_view kVirtualPrefixes[] = {"virbr", "veth", "br-", "lxc", "lxd", "podman", "cni", "vnet", "wg"};

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

struct Candidate {
  std::string url;
  int rank;
};

struct LANChange {
  std::string from;
  std::string to;
};

struct LANAnswer {
  std::vector<std::string> urls;
  std::string localURL;
  std::optional<LANChange> changed;

  core::Json toJson() const;
};

const core::FieldTable<LANChange>& lanChangeFields() {
  static const core::FieldTable<LANChange> table{core::Field("from", &LANChange::from),
                                                 core::Field("to", &LANChange::to)};
  return table;
}

const core::FieldTable<LANAnswer>& lanAnswerFields() {
  using core::Field;
  using R = LANAnswer;
  static const core::FieldTable<R> table{
      Field("urls", &R::urls),
      Field("localUrl", &R::localURL),
      // null while the first address is the one remembered.
      core::FieldOf<R, std::optional<LANChange>>(
          "changed", &R::changed, nullptr,
          [](core::Json& obj, std::string_view key, const std::optional<LANChange>& c) {
            core::Json& slot = core::detail::memberSlot(obj, key);
            if (c)
              lanChangeFields().Write(*c, slot);
            else
              slot = nullptr;
          }),
  };
  return table;
}

core::Json LANAnswer::toJson() const {
  core::Json out;
  lanAnswerFields().Write(*this, out);
  return out;
}

// The addresses, the name address and whether the first address is another
// than the one remembered. The first address ever found is remembered.
LANAnswer lanInfo(Server& s) {
  LANAnswer a;
  a.urls = LanURLsOf(s.lanCards(), s.port());
  a.localURL = LocalURL(s.localName(), s.port());
  if (a.urls.empty()) return a;
  std::string first = HostOf(a.urls.front());
  std::string kept = s.store().Setting("lan_ip");
  if (kept.empty()) {
    s.store().PutSetting("lan_ip", first);
    return a;
  }
  if (kept == first) return a;
  // Still held by a card that is no longer first: the phones still reach it.
  for (const auto& u : a.urls)
    if (HostOf(u) == kept) return a;
  a.changed = LANChange{kept, first};
  return a;
}

}  // namespace

int NicRank(std::string_view name) {
  std::string n = core::ToLower(name);
  for (auto w : kVirtualWords)
    if (has(n, w)) return 3;
  for (auto p : kVirtualPrefixes)
    if (n.starts_with(p)) return 3;
  if (has(n, "wi-fi") || has(n, "wifi") || has(n, "wlan") || has(n, "wireless")) return 0;
  // Linux names its Wi-Fi cards wl…, as in wlp2s0.
  if (n.starts_with("wl")) return 0;
  if (has(n, "ethernet")) return 1;
  if (n.starts_with("eth") || n.starts_with("en")) return 1;
  return 2;
}

std::vector<std::string> LanURLsOf(const std::vector<mdns::Card>& cards, int port) {
  std::vector<Candidate> found;
  for (const auto& c : cards) {
    if (!c.Up || c.Loopback) continue;
    for (const auto& n : c.V4)
      if (mdns::IsPrivate(n.IP) && !mdns::IsLinkLocal(n.IP))
        found.push_back({core::Format("http://%s:%d", mdns::IPText(n.IP), port), NicRank(c.Name)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
  std::vector<std::string> out;
  for (auto& c : found) out.push_back(std::move(c.url));
  return out;
}

std::vector<std::string> LANURLs(int port) { return LanURLsOf(mdns::ListCards(), port); }

std::string HostOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return "";
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') return "";
    return std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

std::string LocalURL(std::string_view name, int port) {
  if (name.empty()) return "";
  if (has(name, ":")) return core::Format("http://[%s]:%d", name, port);
  return core::Format("http://%s:%d", name, port);
}

void lan(Server& s, Request&, ResponseWriter& w) { WriteJson(w, 200, lanInfo(s).toJson()); }

void lanAck(Server& s, Request&, ResponseWriter& w) {
  auto urls = LanURLsOf(s.lanCards(), s.port());
  if (!urls.empty()) s.store().PutSetting("lan_ip", HostOf(urls.front()));
  WriteJson(w, 200, lanInfo(s).toJson());
}

void qrImage(Server&, Request& r, ResponseWriter& w) {
  std::string text = r.queryValue("text");
  if (text.size() < 7 || text.size() > 200 || !text.starts_with("http://")) throw core::InvalidError("Not an address");
  std::string png = qr::PNG(text);
  w.header().set("Content-Type", "image/png");
  w.header().set("Cache-Control", "no-cache");
  w.writeHeader(200);
  w.write(png);
}

}  // namespace zlm::api
