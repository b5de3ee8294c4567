// The LAN addresses: which addresses a phone is offered and in what order,
// the remembered first address and its change, the name address, and the
// QR code image of an address.
#include "api/lan.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;

// Checks how network cards become the addresses offered to a phone, first with plain functions and
// then over HTTP. ip4() and card() build made-up cards, the first part of an address going into
// the highest byte. LANApp gives the server a callback that returns the test's cards, so the
// network can change between two requests. The route tests hold the address stored under lan_ip
// against the current cards, and the last one reads the width out of the returned QR image.
constexpr uint32_t ip4(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

mdns::Card card(std::string name, std::vector<mdns::Net> v4, bool up = true, bool loopback = false) {
  mdns::Card c;
  c.Name = std::move(name);
  c.Up = up;
  c.Loopback = loopback;
  c.V4 = std::move(v4);
  return c;
}

// Lower ranks come first. Virtual names have to win over wired ones: "vEthernet (WSL)" contains
// "Ethernet" and "veth1a2b" contains "eth", yet both rank 3. A name that fits no group, such as
// ppp0, gets 2 and so stays ahead of the virtual cards.
TEST(NICRank, WiFiFirstThenWiredThenOtherThenVirtual) {
  struct Case {
    const char* name;
    int rank;
  } cases[] = {
      {"Wi-Fi", 0},          {"WiFi 2", 0},       {"wlan0", 0},          {"Wireless Network Connection", 0},
      {"wlp2s0", 0},         {"Ethernet 2", 1},   {"eth0", 1},           {"en0", 1},
      {"enp3s0", 1},         {"Local Area Connection", 2},               {"ppp0", 2},
      {"vEthernet (WSL)", 3}, {"VirtualBox Host-Only Network", 3},       {"docker0", 3},
      {"tun0", 3},           {"Tailscale", 3},    {"virbr0", 3},         {"veth1a2b", 3},
      {"br-4f2a", 3},        {"wg0", 3},          {"Bluetooth Network Connection", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(NicRank(c.name), c.rank) << c.name;
}

TEST(LANURLs, PrivateAddressesOfCardsThatAreUpBestCardFirst) {
  // The order given is not the order answered: the virtual card stands first here and its address
  // comes last, while Wi-Fi moves from third to first. The two addresses of "Ethernet" keep their
  // order.
  std::vector<mdns::Card> cards = {
      card("VirtualBox Host-Only Network", {{ip4(192, 168, 56, 1), 24}}),
      card("Ethernet", {{ip4(10, 0, 0, 5), 8}, {ip4(172, 20, 1, 2), 16}}),
      card("Wi-Fi", {{ip4(192, 168, 1, 20), 24}}),
      card("Ethernet 3", {{ip4(169, 254, 7, 7), 16}}),                 // link-local only
      card("Ethernet 4", {{ip4(49, 36, 12, 3), 24}}),                  // a public address
      card("Ethernet 5", {{ip4(192, 168, 9, 9), 24}}, false),          // down
      card("lo", {{ip4(127, 0, 0, 1), 8}}, true, true),               // loopback
  };
  EXPECT_EQ(LanURLsOf(cards, 8080),
            (std::vector<std::string>{"http://192.168.1.20:8080", "http://10.0.0.5:8080", "http://172.20.1.2:8080",
                                      "http://192.168.56.1:8080"}));
  EXPECT_TRUE(LanURLsOf({cards[3], cards[4], cards[5], cards[6]}, 8080).empty());
}

TEST(LANURLs, HostAndNameAddresses) {
  struct Case {
    const char* url;
    const char* host;
  } hosts[] = {
      {"http://192.168.1.20:8080", "192.168.1.20"},
      {"http://192.168.1.20", "192.168.1.20"},
      {"http://[fe80::1]:8080/x", "fe80::1"},
      {"http://billing.local:8080/?q=1", "billing.local"},
      {"192.168.1.20:8080", ""},
      {"", ""},
      {"http://[fe80::1", ""},
  };
  for (const auto& c : hosts) EXPECT_EQ(HostOf(c.url), c.host) << c.url;
  EXPECT_EQ(LocalURL("", 8080), "");
  EXPECT_EQ(LocalURL("billing.local", 8080), "http://billing.local:8080");
  EXPECT_EQ(LocalURL("fe80::1", 8080), "http://[fe80::1]:8080");
}

// A server on port 8080 whose cards the test sets, signed in as the owner
// (login mode "off").
struct LANApp {
  std::mutex mu;
  std::vector<mdns::Card> cards;
  // Declared last and so destroyed first: the callback uses mu and cards, which must outlive the
  // server.
  std::unique_ptr<App> app;
  explicit LANApp(const std::string& localName = "") {
    app = std::make_unique<App>(std::initializer_list<Route>{}, nullptr, [this] {
      std::lock_guard lk(mu);
      // The copy is made before the lock is released, so a later set() cannot change the list the
      // server received.
      return cards;
    });
    app->srv->SetPort(8080);
    if (!localName.empty()) app->srv->SetLocalName(localName);
    app->mode("off");
    app->ready();
  }
  void set(std::vector<mdns::Card> c) {
    std::lock_guard lk(mu);
    cards = std::move(c);
  }
  core::Json call(const std::string& method, const std::string& target) {
    auto a = app->call(method, target);
    EXPECT_EQ(a.status, 200) << a.body;
    return json(a);
  }
};

TEST(LANRoutes, RememberTheFirstAddressAndReportItsChangeUntilAcknowledged) {
  LANApp t;
  auto wifi = [](int last) { return card("Wi-Fi", {{ip4(192, 168, 1, last), 24}}); };
  // The steps share one server, and each starts from the lan_ip the one before left, so their
  // order matters. A GET stores the first address it meets but does not replace it later; the POST
  // does, unless there is no address. The remembered address counts as changed only when other
  // addresses exist and no card has it, even if it is no longer the first.
  struct Step {
    const char* what;
    std::vector<mdns::Card> cards;
    const char* method;
    const char* path;
    const char* answer;
    const char* remembered;
  } steps[] = {
      {"no address: nothing remembered", {}, "GET", "/api/lan", R"({"urls":[],"localUrl":"","changed":null})", ""},
      {"the first address is remembered", {wifi(20)}, "GET", "/api/lan",
       R"({"urls":["http://192.168.1.20:8080"],"localUrl":"","changed":null})", "192.168.1.20"},
      {"a new address is a change", {wifi(33)}, "GET", "/api/lan",
       R"({"urls":["http://192.168.1.33:8080"],"localUrl":"","changed":{"from":"192.168.1.20","to":"192.168.1.33"}})",
       "192.168.1.20"},
      {"the old address on a card no longer first is none",
       {wifi(33), card("Ethernet", {{ip4(192, 168, 1, 20), 24}})}, "GET", "/api/lan",
       R"({"urls":["http://192.168.1.33:8080","http://192.168.1.20:8080"],"localUrl":"","changed":null})",
       "192.168.1.20"},
      {"no address again: no change", {}, "GET", "/api/lan", R"({"urls":[],"localUrl":"","changed":null})",
       "192.168.1.20"},
      {"the change again", {wifi(33)}, "GET", "/api/lan",
       R"({"urls":["http://192.168.1.33:8080"],"localUrl":"","changed":{"from":"192.168.1.20","to":"192.168.1.33"}})",
       "192.168.1.20"},
      {"acknowledged", {wifi(33)}, "POST", "/api/lan/ack",
       R"({"urls":["http://192.168.1.33:8080"],"localUrl":"","changed":null})", "192.168.1.33"},
      {"and no change after", {wifi(33)}, "GET", "/api/lan",
       R"({"urls":["http://192.168.1.33:8080"],"localUrl":"","changed":null})", "192.168.1.33"},
      {"acknowledging no address keeps the remembered one", {}, "POST", "/api/lan/ack",
       R"({"urls":[],"localUrl":"","changed":null})", "192.168.1.33"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    t.set(s.cards);
    EXPECT_EQ(t.call(s.method, s.path), core::Json::parse(s.answer));
    EXPECT_EQ(t.app->st().Setting("lan_ip"), s.remembered);
  }
}

TEST(LANRoutes, TheNameAddressAndTheConfigurationCarryTheAddresses) {
  LANApp t("billing.local");
  t.set({card("Wi-Fi", {{ip4(192, 168, 1, 20), 24}})});
  EXPECT_EQ(t.call("GET", "/api/lan")["localUrl"], "http://billing.local:8080");
  core::Json cfg = t.call("GET", "/api/config");
  EXPECT_EQ(cfg["lanUrls"], core::Json::parse(R"(["http://192.168.1.20:8080"])"));
  EXPECT_EQ(cfg["localUrl"], "http://billing.local:8080");

  LANApp off;
  cfg = off.call("GET", "/api/config");
  EXPECT_EQ(cfg["lanUrls"], core::Json::array());
  EXPECT_EQ(cfg["localUrl"], "");
}

// The width the PNG header states.
uint32_t pngWidth(const std::string& b) {
  // The signature takes 8 bytes and the length and type of the first chunk 8 more, so the width
  // stands in bytes 16 to 19 and the height ends at 24. Anything else gives 0, which no accepted
  // case expects.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return 0;
  // The casts matter where char is signed: a width of 232 ends in the byte 0xE8, which would
  // otherwise turn negative and spoil the upper bits.
  return static_cast<uint32_t>(static_cast<unsigned char>(b[16])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[17])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[18])) << 8 | static_cast<unsigned char>(b[19]);
}

TEST(LANRoutes, QRCodesOnlyForPlainAddressesOfAtMost200Bytes) {
  LANApp t;
  struct Case {
    std::string text;
    uint32_t width;  // 0: refused
  } cases[] = {
      {"http://", 8 * (21 + 8)},
      {"http%3A%2F%2F192.168.1.20%3A8080", 8 * (25 + 8)},
      {"http://" + std::string(193, 'a'), 8 * (57 + 8)},
      {"http://" + std::string(194, 'a'), 0},
      {"https://192.168.1.20:8080", 0},
      {"HTTP://192.168.1.20", 0},
      {"http:/", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto a = t.app->call("GET", "/api/qr?text=" + c.text);
    if (c.width == 0) {
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.body, "{\"error\":\"Not an address\"}\n");
      continue;
    }
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.headers.get("Content-Type"), "image/png");
    EXPECT_EQ(a.headers.get("Cache-Control"), "no-cache");
    EXPECT_EQ(pngWidth(a.body), c.width);
  }
  // Without the parameter at all.
  EXPECT_EQ(t.app->call("GET", "/api/qr").status, 400);
}

}  // namespace
}  // namespace zlm::api
