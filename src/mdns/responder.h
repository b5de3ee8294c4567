#pragma once
// The parts of the LAN name responder, for this library and its tests: the
// message reading and reply building of multicast DNS (one host name, IPv4
// only), the datagram sockets, and the Responder that keeps one socket per
// network card.
//
// Thread safety: Responder may be used from any thread; its mutex guards the
// links and the recent answers and is never held while sending or sleeping.
// Ownership: a Responder owns its links, their sockets and receive tasks;
// closeAll (or the destructor) ends and joins them.
// Errors thrown: opening a socket throws core::Error; a datagram never throws.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "mdns/cards.h"

namespace zlm::mdns {

inline constexpr uint32_t kGroupIP = 0xE00000FB;  // 224.0.0.251
inline constexpr uint16_t kPort = 5353;

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAAAA = 28;
inline constexpr uint16_t kTypeNSEC = 47;
inline constexpr uint16_t kTypeANY = 255;

// An IPv4 address (host byte order) and a port.
struct Endpoint {
  uint32_t IP = 0;
  uint16_t Port = 0;
  bool operator==(const Endpoint&) const = default;
};

// One datagram socket.
class Socket {
 public:
  virtual ~Socket() = default;
  // Waits for the next datagram into buf; false once the socket is closed.
  virtual bool receive(std::string& buf, Endpoint& from) = 0;
  // Sends one datagram; failures are the caller's to ignore (false).
  virtual bool send(std::string_view bytes, const Endpoint& to) = 0;
  // Ends receive, in this or any other thread; later sends do nothing.
  virtual void close() = 0;
};

// A socket on port 5353, shared with any other responder of the computer,
// listening for the group on card (by its index): multicast replies leave
// through that card, and the computer's own questions are heard.
std::unique_ptr<Socket> OpenGroupSocket(const Card& card);
// A plain UDP socket bound to at (port 0: any free port); local() gives it.
std::unique_ptr<Socket> OpenUDP(const Endpoint& at);
// The address a socket of OpenUDP is bound to.
Endpoint LocalEndpoint(const Socket& s);

// ---- messages ----

// A name read from a message: its labels and the position after it.
struct NameRead {
  std::vector<std::string> Labels;
  std::size_t Next = 0;
};
// Reads the name at pos: labels, compression pointers (at most nine are
// followed), all inside msg and at most 255 bytes long; none otherwise.
std::optional<NameRead> ReadName(std::string_view msg, std::size_t pos);

// The labels of a host name: one trailing "." dropped, lower case. Throws
// core::Error when a label is empty or longer than 63 bytes.
std::vector<std::string> NameLabels(std::string_view name);

// One reply. A legacy reply (to a plain resolver) echoes the question's id
// and the question; a multicast one has neither. A question of type AAAA is
// answered with an NSEC record saying only an A record exists; A and ANY
// with the A record of ip.
std::string Reply(const std::vector<std::string>& labels, uint16_t qtype, uint32_t ip, bool legacy, uint16_t id);

// ---- the responder ----

class Responder {
 public:
  struct Options {
    // The cards to answer on; the system's when unset.
    std::function<std::vector<Card>()> cards;
    // Opens the socket of a card; OpenGroupSocket when unset.
    std::function<std::unique_ptr<Socket>(const Card&)> open;
    // Where multicast replies and announcements go; its port is the one a
    // multicast asker uses.
    Endpoint group{kGroupIP, kPort};
    // The clock of the refresh, the announcements and the duplicate check.
    core::Clock* clock = nullptr;
  };

  // name: the host name ("billing.local"); throws when it is not one.
  Responder(std::string_view name, Options o);
  ~Responder();
  Responder(const Responder&) = delete;

  // Follows the cards: opens and announces new ones, announces changed
  // networks, closes cards gone. True when any link is open.
  bool refresh();
  // Answers one datagram from an asker.
  void handle(std::string_view datagram, const Endpoint& from);
  // Refreshes every 20 seconds and sends due announcements until done
  // closes; then closes every link.
  void run(const core::Signal& done);
  // Closes every link and waits for its receive task.
  void closeAll();

  // A link over a socket of the test's own, with its networks.
  void addLinkForTest(unsigned index, std::unique_ptr<Socket> s, std::vector<Net> nets);

 private:
  struct Link {
    std::unique_ptr<Socket> sock;
    std::vector<Net> nets;
    std::thread reader;
  };
  // The second sending of an announcement.
  struct Pending {
    core::Time at;
    std::shared_ptr<Link> link;
    std::string bytes;
  };

  void startReader(const std::shared_ptr<Link>& link);
  void announce(const std::shared_ptr<Link>& link);
  void sendDue();
  static void stop(const std::shared_ptr<Link>& link);

  std::vector<std::string> labels_;
  Options o_;
  core::Clock& clock_;
  std::mutex mu_;
  std::map<unsigned, std::shared_ptr<Link>> links_;
  std::map<std::string, core::Time> recent_;
  std::vector<Pending> pending_;
};

}  // namespace zlm::mdns
