// The LAN name responder, driven without a real network: sockets of the
// test's own that record what is sent, and real UDP sockets on loopback with
// the group moved to a loopback port.
#include "mdns/responder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <random>

#include "core/errors.h"
#include "core/log.h"
#include "support/raw_socket.h"

namespace zlm::mdns {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t ip4(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

const Endpoint kGroup{kGroupIP, kPort};

// ---- bytes written by hand, as the message format lays them out ----

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

std::string name(std::initializer_list<std::string_view> labels) {
  std::string s;
  for (auto l : labels) {
    s.push_back(static_cast<char>(l.size()));
    s += l;
  }
  s.push_back('\0');
  return s;
}

const std::string kOurs = name({"billing", "local"});

// A query of one question: id, flags, counts, the name bytes, type, class.
std::string query(uint16_t id, const std::string& qname, uint16_t type, uint16_t cls, uint16_t count = 1) {
  return bytes({id >> 8, id & 0xFF, 0, 0, count >> 8, count & 0xFF, 0, 0, 0, 0, 0, 0}) + qname +
         bytes({type >> 8, type & 0xFF, cls >> 8, cls & 0xFF});
}

std::string multicastA(uint32_t ip) {
  return bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0}) + kOurs +
         bytes({0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, int(ip >> 24), int(ip >> 16 & 0xFF), int(ip >> 8 & 0xFF),
                int(ip & 0xFF)});
}

// ---- sockets that record ----

struct Sent {
  unsigned card;
  std::string bytes;
  Endpoint to;
};

// What every fake socket of a test sent, and which were closed.
struct Wire {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Sent> sent;
  std::vector<unsigned> closed;

  // Waits until at least n datagrams went out (a hung responder fails the
  // test instead of stopping it).
  std::vector<Sent> await(std::size_t n) {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 10s, [&] { return sent.size() >= n; })) << "only " << sent.size() << " sent";
    return sent;
  }
  void awaitClosed(unsigned card) {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 10s, [&] { return std::count(closed.begin(), closed.end(), card) > 0; }));
  }
  std::vector<Sent> take() {
    std::lock_guard lk(mu);
    return std::exchange(sent, {});
  }
};

// The one datagram sent since the last look (an empty one when the count is wrong).
Sent onlySent(Wire& w) {
  auto sent = w.take();
  EXPECT_EQ(sent.size(), 1u);
  return sent.size() == 1 ? sent[0] : Sent{};
}

class FakeSocket : public Socket {
 public:
  FakeSocket(Wire& w, unsigned card) : w_(w), card_(card) {}
  bool receive(std::string&, Endpoint&) override {
    gone_.wait();
    return false;
  }
  bool send(std::string_view b, const Endpoint& to) override {
    if (gone_.closed()) return false;
    std::lock_guard lk(w_.mu);
    w_.sent.push_back({card_, std::string(b), to});
    w_.cv.notify_all();
    return true;
  }
  void close() override {
    gone_.close();
    std::lock_guard lk(w_.mu);
    w_.closed.push_back(card_);
    w_.cv.notify_all();
  }

 private:
  Wire& w_;
  unsigned card_;
  core::Signal gone_;
};

Card card(std::string n, unsigned index, std::vector<Net> v4) {
  Card c;
  c.Name = std::move(n);
  c.Index = index;
  c.Up = c.Multicast = true;
  c.V4 = std::move(v4);
  return c;
}

// A responder for "billing.local" on the cards of the test.
struct Fixture {
  core::FakeClock clock{core::Time{} + 1000h};
  Wire wire;
  std::mutex cardsMu;
  std::vector<Card> cards;
  std::vector<std::string> refuse;  // card names whose socket does not open
  std::unique_ptr<Responder> r;

  explicit Fixture(std::string_view host = "billing.local") {
    Responder::Options o;
    o.clock = &clock;
    o.cards = [this] {
      std::lock_guard lk(cardsMu);
      return cards;
    };
    o.open = [this](const Card& c) -> std::unique_ptr<Socket> {
      std::lock_guard lk(cardsMu);
      if (std::find(refuse.begin(), refuse.end(), c.Name) != refuse.end())
        throw core::Error("bind: address already in use");
      return std::make_unique<FakeSocket>(wire, c.Index);
    };
    r = std::make_unique<Responder>(host, o);
  }
  void setCards(std::vector<Card> c) {
    std::lock_guard lk(cardsMu);
    cards = std::move(c);
  }
  // One card, Wi-Fi at 192.168.1.20/24, with its announcement taken away.
  Fixture& onWiFi() {
    setCards({card("wlan0", 2, {{ip4(192, 168, 1, 20), 24}})});
    EXPECT_TRUE(r->refresh());
    wire.take();
    return *this;
  }
};

// ---- names ----

TEST(ReadName, FollowsLabelsAndPointersAndRefusesWhatDoesNotFit) {
  // At 12: billing.local; at 27: a pointer to 12; at 29: "www" then a pointer.
  std::string head(12, '\0');
  std::string msg = head + kOurs + bytes({0xC0, 12}) + bytes({3, 'w', 'w', 'w', 0xC0, 12});
  // A chain of pointers ending in billing.local: each points to the one before.
  auto chain = [&](int pointers) {
    std::string m = head + kOurs;
    std::size_t prev = 12;
    for (int i = 0; i < pointers; ++i) {
      std::size_t at = m.size();
      m += bytes({0xC0 | int(prev >> 8), int(prev & 0xFF)});
      prev = at;
    }
    return std::pair{m, prev};
  };
  auto [nine, nineAt] = chain(9);
  auto [ten, tenAt] = chain(10);
  std::string longName = head;
  for (int i = 0; i < 5; ++i) longName += bytes({63}) + std::string(63, 'a');
  longName += bytes({0});

  using Labels = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string msg;
    std::size_t pos;
    std::optional<Labels> labels;
    std::size_t next;
  } cases[] = {
      {"plain", msg, 12, Labels{"billing", "local"}, 27},
      {"one pointer", msg, 27, Labels{"billing", "local"}, 29},
      {"label then pointer", msg, 29, Labels{"www", "billing", "local"}, 35},
      {"nine pointers", nine, nineAt, Labels{"billing", "local"}, nineAt + 2},
      {"ten pointers", ten, tenAt, std::nullopt, 0},
      {"pointer to itself", head + bytes({0xC0, 12}), 12, std::nullopt, 0},
      {"two pointers to each other", head + bytes({0xC0, 14, 0xC0, 12}), 12, std::nullopt, 0},
      {"label past the end", head + bytes({7, 'b', 'i', 'l'}), 12, std::nullopt, 0},
      {"no end", head + bytes({3, 'a', 'b', 'c'}), 12, std::nullopt, 0},
      {"half a pointer", head + bytes({0xC0}), 12, std::nullopt, 0},
      {"pointer past the end", head + bytes({0xC1, 0xFF}), 12, std::nullopt, 0},
      {"start past the end", head, 12, std::nullopt, 0},
      {"longer than 255 bytes", longName, 12, std::nullopt, 0},
      {"empty name", head + bytes({0}), 12, Labels{}, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ReadName(c.msg, c.pos);
    ASSERT_EQ(got.has_value(), c.labels.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Labels, *c.labels);
    EXPECT_EQ(got->Next, c.next);
  }
}

TEST(NameLabels, TakesOneTrailingDotAndLowerCaseAndRefusesEmptyOrLongLabels) {
  EXPECT_EQ(NameLabels("billing.local."), (std::vector<std::string>{"billing", "local"}));
  EXPECT_EQ(NameLabels("Shop-2.LOCAL"), (std::vector<std::string>{"shop-2", "local"}));
  for (const std::string& bad : std::vector<std::string>{"", ".", "a..local", ".local", "billing.local..", std::string(64, 'a') + ".local"})
    EXPECT_THROW(NameLabels(bad), core::Error) << bad;
  EXPECT_NO_THROW(NameLabels(std::string(63, 'a') + ".local"));
}

// ---- answers ----

TEST(Responder, AnswersEachKindOfQuestionAsMulticastDNSLaysItOut) {
  const Endpoint asker{ip4(192, 168, 1, 30), kPort};
  const Endpoint resolver{ip4(192, 168, 1, 30), 49152};
  const std::string shouting = name({"BILLING", "LOCAL"});
  const std::string nsec = bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0}) + kOurs +
                           bytes({0, 47, 0x80, 1, 0, 0, 0, 120, 0, 18}) + kOurs + bytes({0, 1, 0x40});
  const std::string legacyA = bytes({0x12, 0x34, 0x84, 0, 0, 1, 0, 1, 0, 0, 0, 0}) + kOurs + bytes({0, 1, 0, 1}) +
                              kOurs + bytes({0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 192, 168, 1, 20});
  struct Case {
    const char* what;
    std::string datagram;
    Endpoint from;
    std::vector<std::pair<Endpoint, std::string>> sends;
  } cases[] = {
      {"A from a multicast asker goes to the group only", query(7, shouting, 1, 1), asker,
       {{kGroup, multicastA(ip4(192, 168, 1, 20))}}},
      {"the unicast-response bit adds the asker", query(7, kOurs, 1, 0x8001), asker,
       {{asker, multicastA(ip4(192, 168, 1, 20))}, {kGroup, multicastA(ip4(192, 168, 1, 20))}}},
      {"a plain resolver gets the legacy reply only", query(0x1234, shouting, 1, 1), resolver, {{resolver, legacyA}}},
      {"AAAA: an NSEC saying only A exists", query(7, kOurs, 28, 1), asker, {{kGroup, nsec}}},
      {"ANY: the A record", query(7, kOurs, 255, 1), asker, {{kGroup, multicastA(ip4(192, 168, 1, 20))}}},
      {"PTR: nothing", query(7, kOurs, 12, 1), asker, {}},
      {"TXT: nothing", query(7, kOurs, 16, 1), asker, {}},
      {"SRV: nothing", query(7, kOurs, 33, 1), asker, {}},
      {"another class: nothing", query(7, kOurs, 1, 3), asker, {}},
      {"another name: nothing", query(7, name({"billing", "lan"}), 1, 1), asker, {}},
      {"a longer name: nothing", query(7, name({"x", "billing", "local"}), 1, 1), asker, {}},
      {"an asker outside our networks: nothing", query(7, kOurs, 1, 1), {ip4(10, 1, 1, 9), kPort}, {}},
      {"the second question when the first is not ours",
       query(7, name({"other", "local"}), 1, 1, 2).substr(0, 12) + name({"other", "local"}) + bytes({0, 1, 0, 1}) +
           kOurs + bytes({0, 1, 0, 1}),
       asker,
       {{kGroup, multicastA(ip4(192, 168, 1, 20))}}},
      {"a response: nothing", bytes({0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + kOurs + bytes({0, 1, 0, 1}), asker, {}},
      {"shorter than a header: nothing", bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}), asker, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.onWiFi();
    f.r->handle(c.datagram, c.from);
    auto sent = f.wire.take();
    ASSERT_EQ(sent.size(), c.sends.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].to, c.sends[i].first);
      EXPECT_EQ(sent[i].bytes, c.sends[i].second);
      EXPECT_EQ(sent[i].card, 2u);
    }
  }
}

TEST(Responder, AnswersWithTheAddressAndCardOfTheAskersNetwork) {
  Fixture f;
  f.setCards({card("wlan0", 2, {{ip4(192, 168, 1, 20), 24}}),
              card("eth0", 3, {{ip4(8, 8, 4, 4), 24}, {ip4(10, 0, 0, 5), 8}})});
  ASSERT_TRUE(f.r->refresh());
  f.wire.take();
  f.r->handle(query(1, kOurs, 1, 1), {ip4(10, 200, 3, 4), kPort});
  Sent sent = onlySent(f.wire);
  EXPECT_EQ(sent.card, 3u);
  EXPECT_EQ(sent.bytes, multicastA(ip4(10, 0, 0, 5)));
}

TEST(Responder, AnswersTheSameQuestionOnceIn500Milliseconds) {
  Fixture f;
  f.onWiFi();
  const Endpoint asker{ip4(192, 168, 1, 30), kPort};
  struct Step {
    core::Duration after;
    Endpoint from;
    uint16_t type;
    bool answered;
  } steps[] = {
      {0ms, asker, 1, true},
      {100ms, asker, 1, false},                       // the same asker, the same type
      {0ms, asker, 28, true},                         // another type
      {0ms, {asker.IP, 5000}, 1, true},               // another port
      {399ms, asker, 1, false},                       // 499 ms after its answer
      {1ms, asker, 1, true},                          // 500 ms after
      {0ms, {ip4(192, 168, 1, 31), kPort}, 1, true},  // another asker
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(i++);
    f.clock.advance(s.after);
    f.r->handle(query(1, kOurs, s.type, 1), s.from);
    EXPECT_EQ(!f.wire.take().empty(), s.answered);
  }
}

TEST(Responder, DropsHostileDatagramsWithoutAnAnswer) {
  Fixture f;
  f.onWiFi();
  const Endpoint asker{ip4(192, 168, 1, 30), kPort};
  std::string q = query(1, kOurs, 1, 1);
  std::vector<std::string> hostile = {
      "",
      q.substr(0, 12),                                             // a question count with no question
      q.substr(0, q.size() - 1),                                   // the class cut short
      q.substr(0, 12 + kOurs.size()),                              // type and class missing
      query(1, bytes({0xC0, 12}), 1, 1),                           // the name points at itself
      query(1, bytes({0xC0, 14, 0xC0, 12}), 1, 1),                 // two pointers in a ring
      query(1, bytes({63}) + std::string(300, 'a'), 1, 1),         // labels running past the name's limit
      query(1, kOurs, 1, 1, 0),                                    // a count of none before our question
      bytes({0, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}) + bytes({0xC0, 0xFF}),  // a lying count, a wild pointer
  };
  std::string oversized = q.substr(0, 12);
  for (int i = 0; i < 40; ++i) oversized += bytes({63}) + std::string(63, 'b');
  hostile.push_back(oversized + bytes({0, 0, 1, 0, 1}));
  // Random bytes after a header that asks one question.
  std::mt19937 rng(17);
  for (int i = 0; i < 2000; ++i) {
    std::string d = q.substr(0, 12);
    int n = static_cast<int>(rng() % 120);
    for (int k = 0; k < n; ++k) d.push_back(static_cast<char>(rng()));
    hostile.push_back(d);
  }
  for (const auto& d : hostile) f.r->handle(d, asker);
  EXPECT_TRUE(f.wire.take().empty());
  // And it still answers.
  f.r->handle(q, asker);
  EXPECT_EQ(f.wire.take().size(), 1u);
}

// ---- following the cards ----

TEST(Responder, OpensOnlyCardsThatAreUpMulticastAndPrivate) {
  Fixture f;
  Card down = card("eth1", 4, {{ip4(192, 168, 2, 1), 24}});
  down.Up = false;
  Card loop = card("lo", 1, {{ip4(127, 0, 0, 1), 8}});
  loop.Loopback = true;
  Card noMulticast = card("ppp0", 5, {{ip4(10, 9, 9, 9), 8}});
  noMulticast.Multicast = false;
  f.setCards({down, loop, noMulticast, card("eth2", 6, {{ip4(169, 254, 3, 3), 16}, {ip4(100, 64, 0, 1), 10}})});
  EXPECT_FALSE(f.r->refresh());
  EXPECT_TRUE(f.wire.take().empty());

  // 172.16.0.0/12 ends at 172.31.255.255.
  f.setCards({card("eth3", 7, {{ip4(172, 32, 0, 1), 16}}), card("eth4", 8, {{ip4(172, 31, 0, 1), 16}})});
  EXPECT_TRUE(f.r->refresh());
  Sent sent = onlySent(f.wire);
  EXPECT_EQ(sent.card, 8u);
  EXPECT_EQ(sent.bytes, multicastA(ip4(172, 31, 0, 1)));
}

TEST(Responder, FollowsCardsThatComeChangeAndGoAndAnnouncesTwiceASecondApart) {
  Fixture f;
  f.setCards({card("wlan0", 2, {{ip4(192, 168, 1, 20), 24}})});
  ASSERT_TRUE(f.r->refresh());
  core::Signal done;
  std::thread task([&] { f.r->run(done); });

  auto sent = f.wire.await(1);
  EXPECT_EQ(sent[0].to, kGroup);
  EXPECT_EQ(sent[0].bytes, multicastA(ip4(192, 168, 1, 20)));
  f.clock.awaitSleepers(1);
  f.clock.advance(1s);
  sent = f.wire.await(2);
  EXPECT_EQ(sent[1].to, kGroup);
  EXPECT_EQ(sent[1].bytes, sent[0].bytes);

  // A card plugged in answers at the next refresh, 20 s after the last.
  f.setCards({card("wlan0", 2, {{ip4(192, 168, 1, 20), 24}}), card("eth0", 3, {{ip4(10, 0, 0, 5), 8}})});
  f.clock.awaitSleepers(1);
  f.clock.advance(19s);
  sent = f.wire.await(3);
  EXPECT_EQ(sent[2].card, 3u);
  EXPECT_EQ(sent[2].bytes, multicastA(ip4(10, 0, 0, 5)));
  f.clock.awaitSleepers(1);
  f.clock.advance(1s);
  sent = f.wire.await(4);
  EXPECT_EQ(sent[3].card, 3u);
  EXPECT_EQ(sent[3].bytes, sent[2].bytes);

  // A new address is announced; a card gone is closed and answers no more.
  f.setCards({card("wlan0", 2, {{ip4(192, 168, 1, 77), 24}})});
  f.clock.awaitSleepers(1);
  f.clock.advance(19s);
  sent = f.wire.await(5);
  EXPECT_EQ(sent[4].card, 2u);
  EXPECT_EQ(sent[4].bytes, multicastA(ip4(192, 168, 1, 77)));
  f.wire.awaitClosed(3);
  f.wire.take();
  f.r->handle(query(1, kOurs, 1, 1), {ip4(10, 0, 0, 9), kPort});
  EXPECT_TRUE(f.wire.take().empty());

  done.close();
  task.join();
  f.wire.awaitClosed(2);
}

TEST(Responder, ACardThatCannotListenIsLoggedAndTriedAgain) {
  std::vector<std::string> lines;
  std::mutex linesMu;
  auto old = core::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(linesMu);
    lines.emplace_back(l);
  });
  core::SetLogConsole(false);
  Fixture f;
  f.setCards({card("wlan0", 2, {{ip4(192, 168, 1, 20), 24}})});
  f.refuse = {"wlan0"};
  EXPECT_FALSE(f.r->refresh());
  f.refuse.clear();
  EXPECT_TRUE(f.r->refresh());
  core::SetLogSink(old);
  core::SetLogConsole(true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Network name: cannot listen on wlan0: bind: address already in use"), std::string::npos)
      << lines[0];
  EXPECT_EQ(onlySent(f.wire).bytes, multicastA(ip4(192, 168, 1, 20)));  // announced once open
}

// ---- real sockets on loopback ----

// A UDP socket of the test on 127.0.0.1 that gives up waiting after 5 s.
struct Peer {
  testing::RawUdp socket;
  uint16_t port = socket.port();
  void send(const std::string& b, uint16_t to) { ASSERT_EQ(socket.sendTo(b, to), b.size()); }
  std::string receive() { return socket.receive(); }
};

TEST(Responder, AnswersOverRealSocketsOnLoopback) {
  Peer group;  // stands for the multicast group, and asks as a multicast asker from its port
  Peer resolver;
  Responder::Options o;
  o.cards = [] { return std::vector<Card>{}; };
  o.group = {ip4(127, 0, 0, 1), group.port};
  Responder r("billing.local", o);
  auto sock = OpenUDP({ip4(127, 0, 0, 1), 0});
  uint16_t at = LocalEndpoint(*sock).Port;
  ASSERT_NE(at, 0);
  r.addLinkForTest(1, std::move(sock), {{ip4(127, 0, 0, 1), 8}});

  resolver.send(query(0x1234, kOurs, 1, 1), at);
  const std::string legacyA = bytes({0x12, 0x34, 0x84, 0, 0, 1, 0, 1, 0, 0, 0, 0}) + kOurs + bytes({0, 1, 0, 1}) +
                              kOurs + bytes({0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 127, 0, 0, 1});
  EXPECT_EQ(resolver.receive(), legacyA);

  // Asked from the group's port with the unicast bit: once to the asker, once
  // to the group, both the same socket here.
  group.send(query(9, kOurs, 28, 0x8001), at);
  const std::string nsec = bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0}) + kOurs +
                           bytes({0, 47, 0x80, 1, 0, 0, 0, 120, 0, 18}) + kOurs + bytes({0, 1, 0x40});
  EXPECT_EQ(group.receive(), nsec);
  EXPECT_EQ(group.receive(), nsec);
  r.closeAll();
}

}  // namespace
}  // namespace zlm::mdns
