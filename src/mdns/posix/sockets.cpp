// Datagram sockets over POSIX: one socket plus an event descriptor that
// wakes its receiver when the socket is closed from another task.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/fmt.h"
#include "mdns/responder.h"

namespace zlm::mdns {

namespace {

sockaddr_in addrOf(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.IP);
  a.sin_port = htons(e.Port);
  return a;
}

[[noreturn]] void fail(const char* what, int err) {
  throw core::Error(core::Format("%s: %s", what, std::strerror(err)));
}

class UDPSocket : public Socket {
 public:
  UDPSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket", errno);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      int err = errno;
      ::close(fd_);
      fail("eventfd", err);
    }
  }
  ~UDPSocket() override {
    ::close(fd_);
    ::close(wake_);
  }

  int fd() const { return fd_; }

  void option(int level, int name, const void* value, socklen_t len, const char* what) {
    if (::setsockopt(fd_, level, name, value, len) != 0) fail(what, errno);
  }
  void bindTo(const Endpoint& at) {
    sockaddr_in a = addrOf(at);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind", errno);
  }

  bool receive(std::string& buf, Endpoint& from) override {
    buf.resize(1500);
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      if (!(fds[0].revents & POLLIN)) continue;
      sockaddr_in a{};
      socklen_t alen = sizeof a;
      ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &alen);
      // Any receive error but a closed socket is passed over.
      if (n < 0) continue;
      buf.resize(static_cast<std::size_t>(n));
      from = Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
      return true;
    }
  }

  bool send(std::string_view bytes, const Endpoint& to) override {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    sockaddr_in a = addrOf(to);
    return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
  }

  void close() override {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    uint64_t one = 1;
    // A full counter already wakes the receiver.
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  int fd_ = -1;
  int wake_ = -1;
  std::mutex mu_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Socket> OpenGroupSocket(const Card& card) {
  auto s = std::make_unique<UDPSocket>();
  int on = 1;
  s->option(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, "SO_REUSEADDR");
  // Shares the port with a system responder of the same user where the
  // system offers it; SO_REUSEADDR alone shares it with any other.
  (void)::setsockopt(s->fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  s->bindTo(Endpoint{INADDR_ANY, kPort});

  ip_mreqn group{};
  group.imr_multiaddr.s_addr = htonl(kGroupIP);
  group.imr_ifindex = static_cast<int>(card.Index);
  s->option(IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group, "IP_ADD_MEMBERSHIP");
  ip_mreqn out{};
  out.imr_ifindex = static_cast<int>(card.Index);
  s->option(IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out, "IP_MULTICAST_IF");
  int ttl = 255;  // what multicast DNS asks of every packet
  s->option(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl, "IP_MULTICAST_TTL");
  // Only the group joined on this card, not every group of the computer.
  int off = 0;
  (void)::setsockopt(s->fd(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  // Questions from programs on this computer reach the responder too.
  (void)::setsockopt(s->fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on);
  return s;
}

std::unique_ptr<Socket> OpenUDP(const Endpoint& at) {
  auto s = std::make_unique<UDPSocket>();
  s->bindTo(at);
  return s;
}

Endpoint LocalEndpoint(const Socket& s) {
  const auto* u = dynamic_cast<const UDPSocket*>(&s);
  if (!u) return {};
  sockaddr_in a{};
  socklen_t alen = sizeof a;
  if (::getsockname(u->fd(), reinterpret_cast<sockaddr*>(&a), &alen) != 0) return {};
  return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

}  // namespace zlm::mdns
