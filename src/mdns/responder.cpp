/*
 * Answers multicast DNS questions for one host name with the address of the card that shares a
 * network with the asker. refresh matches the open sockets to the current cards; each socket sits
 * in a Link with its own reader thread, which passes datagrams to handle. run is the timed loop
 * that repeats announcements and refreshes until done closes. The links, their networks, the
 * pending announcements and the recent questions are shared between these threads under mu_.
 * Sending and joining readers happen outside that lock, since a reader takes it in handle.
 */
#include "mdns/responder.h"

#include <algorithm>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/log.h"

namespace zlm::mdns {

namespace {

constexpr auto kRefreshEvery = std::chrono::seconds(20);
constexpr auto kAnnounceAgain = std::chrono::seconds(1);
constexpr auto kSameQuestion = std::chrono::milliseconds(500);
constexpr std::size_t kRecentMax = 256;
// Bounds the work on names whose pointers form a loop: nine are followed, and the tenth refuses
// the name.
constexpr int kMaxPointers = 10;
constexpr std::size_t kMaxName = 255;  // the longest name DNS allows, in its encoded form
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kReplyFlags = 0x8400;  // a response, authoritative
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kCacheFlush = 0x8000;  // in a record's class; the unicast-response bit in a question's
constexpr uint32_t kTTL = 120;
constexpr uint32_t kLegacyTTL = 10;

// The caller must make sure that both bytes exist. The casts to uint8_t keep bytes above 0x7F from
// being sign-extended into the result.
uint16_t u16(std::string_view m, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(m[at]) << 8 | static_cast<uint8_t>(m[at + 1]));
}

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
}

// Each length goes into a single byte whose top two bits must stay clear, or it would read as a
// pointer. The 63-character limit in NameLabels ensures that.
void putName(std::string& out, const std::vector<std::string>& labels) {
  for (const auto& l : labels) {
    out.push_back(static_cast<char>(l.size()));
    out += l;
  }
  out.push_back('\0');
}

// Counts the closing zero byte plus a length byte per label: billing.local takes 1 + 8 + 6 = 15.
std::size_t nameSize(const std::vector<std::string>& labels) {
  std::size_t n = 1;
  for (const auto& l : labels) n += 1 + l.size();
  return n;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

bool sameName(const std::vector<std::string>& asked, const std::vector<std::string>& ours) {
  if (asked.size() != ours.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (!EqualFold(asked[i], ours[i])) return false;
  return true;
}

// The first question of a datagram that asks for our name.
struct Asked {
  uint16_t id = 0;
  uint16_t type = 0;
  bool unicast = false;
};

// Ignores responses, so the responder does not react to its own announcements. A broken name or a
// cut-off question ends the search, because the start of the next question can't be known.
std::optional<Asked> firstOurs(std::string_view msg, const std::vector<std::string>& labels) {
  if (msg.size() < 12) return std::nullopt;
  if (u16(msg, 2) & kFlagResponse) return std::nullopt;
  uint16_t count = u16(msg, 4);
  std::size_t pos = 12;
  for (uint16_t i = 0; i < count; ++i) {
    auto name = ReadName(msg, pos);
    if (!name) return std::nullopt;
    pos = name->Next;
    if (pos + 4 > msg.size()) return std::nullopt;
    uint16_t type = u16(msg, pos), cls = u16(msg, pos + 2);
    pos += 4;
    bool wanted = type == kTypeA || type == kTypeAAAA || type == kTypeANY;
    // The top bit of the class is the asker's wish for a direct reply, so it is masked off before
    // the comparison and returned separately.
    if (wanted && (cls & ~kCacheFlush) == kClassIN && sameName(name->Labels, labels))
      return Asked{u16(msg, 0), type, (cls & kCacheFlush) != 0};
  }
  return std::nullopt;
}

}  // namespace

// Next is where the caller goes on reading, so it is fixed at the first pointer: a pointer at
// offset 20 gives 22, wherever the labels themselves lie.
std::optional<NameRead> ReadName(std::string_view msg, std::size_t pos) {
  NameRead out;
  std::size_t size = 1;
  int pointers = 0;
  bool jumped = false;
  for (;;) {
    if (pos >= msg.size()) return std::nullopt;
    uint8_t b = static_cast<uint8_t>(msg[pos]);
    if (b == 0) {
      if (!jumped) out.Next = pos + 1;
      return out;
    }
    if ((b & 0xC0) == 0xC0) {
      if (pos + 1 >= msg.size()) return std::nullopt;
      if (++pointers >= kMaxPointers) return std::nullopt;
      if (!jumped) out.Next = pos + 2;
      jumped = true;
      // The low 14 bits are an offset from the start of the message: C0 0C leads to 12. The bounds
      // check at the top of the loop covers the new position.
      pos = u16(msg, pos) & 0x3FFF;
      continue;
    }
    if (pos + 1 + b > msg.size()) return std::nullopt;
    // Counts labels reached through pointers too, so a short datagram can't unfold into a name
    // above the limit.
    size += 1 + b;
    if (size > kMaxName) return std::nullopt;
    out.Labels.emplace_back(msg.substr(pos + 1, b));
    pos += 1 + b;
  }
}

// One closing dot is dropped and letters become lower case: "Billing.local." gives "billing" and
// "local". An empty name or an empty label, as in "a..b", throws.
std::vector<std::string> NameLabels(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string label(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (label.empty() || label.size() > 63) throw core::Error(core::Format("%q is not a network name", name));
    std::transform(label.begin(), label.end(), label.begin(), lowerASCII);
    out.push_back(std::move(label));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (nameSize(out) > kMaxName) throw core::Error(core::Format("%q is not a network name", name));
  return out;
}

// A legacy asker is a plain DNS client, so it gets its own id and question back, a short lifetime
// and no cache-flush bit. An AAAA question is answered with an NSEC record saying that the name
// has only an A record; other types get the address.
std::string Reply(const std::vector<std::string>& labels, uint16_t qtype, uint32_t ip, bool legacy, uint16_t id) {
  std::string out;
  out.reserve(80);
  put16(out, legacy ? id : 0);
  put16(out, kReplyFlags);
  put16(out, legacy ? 1 : 0);
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  if (legacy) {
    putName(out, labels);
    put16(out, qtype);
    put16(out, kClassIN);
  }
  putName(out, labels);
  bool nsec = qtype == kTypeAAAA;
  put16(out, nsec ? kTypeNSEC : kTypeA);
  put16(out, legacy ? kClassIN : kClassIN | kCacheFlush);
  put32(out, legacy ? kLegacyTTL : kTTL);
  // The length covers the name plus three bytes, 15 + 3 = 18 for billing.local. In 0x40 the second
  // bit from the left is set, which stands for type 1, A.
  if (nsec) {
    // The next name is ours again; window 0 with one byte: only type A.
    put16(out, static_cast<uint16_t>(nameSize(labels) + 3));
    putName(out, labels);
    out.push_back('\0');
    out.push_back('\x01');
    out.push_back('\x40');
  } else {
    put16(out, 4);
    put32(out, ip);
  }
  return out;
}

// ---- the responder ----

Responder::Responder(std::string_view name, Options o)
    : labels_(NameLabels(name)), o_(std::move(o)), clock_(o_.clock ? *o_.clock : core::ProgramClock()) {
  // Empty hooks fall back to the system's cards and real group sockets, so neither is empty once
  // the constructor ends.
  if (!o_.cards) o_.cards = ListCards;
  if (!o_.open) o_.open = OpenGroupSocket;
}

Responder::~Responder() { closeAll(); }

// Closing comes first because it makes the blocked receive return false, which ends the reader's
// loop; joining before that would wait forever. mu_ must not be held here, as the reader may be
// waiting for it in handle.
void Responder::stop(const std::shared_ptr<Link>& link) {
  link->sock->close();
  if (link->reader.joinable()) link->reader.join();
}

void Responder::closeAll() {
  std::map<unsigned, std::shared_ptr<Link>> links;
  {
    std::lock_guard lk(mu_);
    // The links are moved out under the lock and stopped after it is released.
    links.swap(links_);
    pending_.clear();
  }
  for (auto& [index, link] : links) stop(link);
}

void Responder::startReader(const std::shared_ptr<Link>& link) {
  // The task holds the link by a plain pointer: the link outlives it, since
  // stop joins the task before the last owner lets the link go.
  Link* l = link.get();
  l->reader = std::thread([this, l] {
    std::string buf;
    Endpoint from;
    while (l->sock->receive(buf, from)) handle(buf, from);
  });
}

void Responder::addLinkForTest(unsigned index, std::unique_ptr<Socket> s, std::vector<Net> nets) {
  auto link = std::make_shared<Link>();
  link->sock = std::move(s);
  link->nets = std::move(nets);
  startReader(link);
  std::lock_guard lk(mu_);
  links_[index] = link;
}

// Sends an unasked reply at once and queues the same bytes for one second later, in case the first
// is lost. A link with several networks announces only the first one's address.
void Responder::announce(const std::shared_ptr<Link>& link) {
  std::string bytes;
  {
    std::lock_guard lk(mu_);
    if (link->nets.empty()) return;
    bytes = Reply(labels_, kTypeA, link->nets.front().IP, false, 0);
    pending_.push_back(Pending{clock_.now() + kAnnounceAgain, link, bytes});
  }
  link->sock->send(bytes, o_.group);
}

void Responder::sendDue() {
  std::vector<Pending> due;
  {
    std::lock_guard lk(mu_);
    core::Time now = clock_.now();
    // Entries still waiting move to the front and due ones to the back, both in their old order;
    // the back part is then taken out and sent without the lock.
    auto split = std::stable_partition(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.at > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
    pending_.erase(split, pending_.end());
  }
  for (const Pending& p : due) p.link->sock->send(p.bytes, o_.group);
}

// Opens sockets for new cards, announces changed networks and stops links whose card is gone or no
// longer fits. The result tells whether any link is left.
bool Responder::refresh() {
  std::vector<unsigned> seen;
  for (const Card& card : o_.cards()) {
    if (!card.Up || card.Loopback || !card.Multicast) continue;
    std::vector<Net> nets = PrivateNets(card);
    if (nets.empty()) continue;
    seen.push_back(card.Index);

    std::shared_ptr<Link> link;
    {
      std::lock_guard lk(mu_);
      if (auto it = links_.find(card.Index); it != links_.end()) link = it->second;
    }
    if (!link) {
      auto fresh = std::make_shared<Link>();
      try {
        fresh->sock = o_.open(card);
      } catch (const std::exception& e) {
        core::Logf("Network name: cannot listen on %s: %v", card.Name, e);
        // Without a link the card counts as new at the next refresh, so opening it is tried again.
        continue;
      }
      fresh->nets = std::move(nets);
      startReader(fresh);
      {
        std::lock_guard lk(mu_);
        links_[card.Index] = fresh;
      }
      announce(fresh);
      continue;
    }
    bool changed = false;
    {
      std::lock_guard lk(mu_);
      if (!SameNets(link->nets, nets)) {
        // The socket stays open, as it is bound to the card and not to an address; only the
        // networks used for answers change.
        link->nets = std::move(nets);
        changed = true;
      }
    }
    if (changed) announce(link);
  }

  std::vector<std::shared_ptr<Link>> gone;
  bool any = false;
  {
    std::lock_guard lk(mu_);
    for (auto it = links_.begin(); it != links_.end();) {
      if (std::find(seen.begin(), seen.end(), it->first) == seen.end()) {
        gone.push_back(it->second);
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
    // Announcements for links about to be stopped are dropped along with them, so none is sent
    // later on a closed socket.
    std::erase_if(pending_, [&](const Pending& p) { return std::find(gone.begin(), gone.end(), p.link) != gone.end(); });
    any = !links_.empty();
  }
  for (auto& link : gone) stop(link);
  return any;
}

void Responder::run(const core::Signal& done) {
  core::Time nextRefresh = clock_.now() + kRefreshEvery;
  for (;;) {
    // Sleeps until the earlier of the next refresh and the next queued announcement: a card found
    // at a refresh is announced again after 1 second, not after 20.
    core::Time wake = nextRefresh;
    {
      std::lock_guard lk(mu_);
      for (const Pending& p : pending_) wake = std::min(wake, p.at);
    }
    auto wait = std::chrono::duration_cast<core::Duration>(wake - clock_.now());
    if (wait.count() > 0 && !clock_.sleep(wait, done)) break;
    if (done.closed()) break;
    sendDue();
    if (clock_.now() >= nextRefresh) {
      refresh();
      nextRefresh = clock_.now() + kRefreshEvery;
    }
  }
  closeAll();
}

// Runs on the reader threads, possibly several at once, so everything it shares is read under mu_;
// the shared pointer keeps the link alive for sending afterwards.
void Responder::handle(std::string_view datagram, const Endpoint& from) {
  auto asked = firstOurs(datagram, labels_);
  if (!asked) return;

  std::shared_ptr<Link> link;
  uint32_t ip = 0;
  {
    std::lock_guard lk(mu_);
    for (const auto& [index, l] : links_) {
      for (const Net& n : l->nets)
        if (n.contains(from.IP)) {
          link = l;
          ip = n.IP;
          break;
        }
      if (link) break;
    }
    if (!link) return;

    // The same question heard on several sockets, or asked again at once,
    // is answered once.
    std::string key = core::Format("%s:%d|%d", IPText(from.IP), from.Port, asked->type);
    core::Time now = clock_.now();
    // A suppressed repeat does not renew the time: questions at 0, 400 and 600 ms are answered at
    // 0 and 600.
    if (auto it = recent_.find(key); it != recent_.end() && now - it->second < kSameQuestion) return;
    recent_[key] = now;
    // Forgetting everything keeps the map small; the cost is at most a repeated answer.
    if (recent_.size() > kRecentMax) recent_.clear();
  }

  bool multicastAsker = from.Port == o_.group.Port;
  std::string bytes = Reply(labels_, asked->type, ip, !multicastAsker, asked->id);
  // An asker on the multicast port that wants a direct reply gets one, and the group hears the
  // answer as well. An asker on another port gets only the direct reply.
  if (!multicastAsker || asked->unicast) link->sock->send(bytes, from);
  if (multicastAsker) link->sock->send(bytes, o_.group);
}

}  // namespace zlm::mdns
