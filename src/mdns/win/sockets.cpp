// The responder's UDP sockets on Windows: Winsock, with an event that the
// receive waits on beside the socket's own so close() can wake it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/win/text.h"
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
  throw core::Error(core::win::ErrorText(what, "", static_cast<unsigned long>(err)));
}

// Winsock is started once for the process, before the first socket.
void startWinsock() {
  static const int started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d);
  }();
  if (started != 0) fail("WSAStartup", started);
}

class UDPSocket : public Socket {
 public:
  UDPSocket() {
    startWinsock();
    s_ = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s_ == INVALID_SOCKET) fail("socket", WSAGetLastError());
    readable_ = WSACreateEvent();
    wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (readable_ == WSA_INVALID_EVENT || !wake_ || WSAEventSelect(s_, readable_, FD_READ) != 0) {
      const int err = WSAGetLastError();
      release();
      fail("WSAEventSelect", err);
    }
  }
  ~UDPSocket() override { release(); }

  SOCKET sock() const { return s_; }

  void option(int level, int name, const void* value, int len, const char* what) {
    if (::setsockopt(s_, level, name, static_cast<const char*>(value), len) != 0) fail(what, WSAGetLastError());
  }
  void bindTo(const Endpoint& at) {
    sockaddr_in a = addrOf(at);
    if (::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind", WSAGetLastError());
  }

  bool receive(std::string& buf, Endpoint& from) override {
    buf.resize(1500);
    for (;;) {
      sockaddr_in a{};
      int alen = sizeof a;
      const int n = ::recvfrom(s_, buf.data(), static_cast<int>(buf.size()), 0, reinterpret_cast<sockaddr*>(&a), &alen);
      if (n >= 0) {
        buf.resize(static_cast<std::size_t>(n));
        from = Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
        return true;
      }
      // Any receive error but a closed socket is passed over (Windows
      // reports an unreachable port of an earlier send here too).
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        if (closed()) return false;
        continue;
      }
      HANDLE both[2] = {wake_, readable_};
      const DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) return false;
      WSAResetEvent(readable_);
    }
  }

  bool send(std::string_view bytes, const Endpoint& to) override {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    sockaddr_in a = addrOf(to);
    return ::sendto(s_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&a),
                    sizeof a) == static_cast<int>(bytes.size());
  }

  void close() override {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    SetEvent(wake_);
  }

 private:
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  void release() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    if (readable_ != WSA_INVALID_EVENT) WSACloseEvent(readable_);
    if (wake_) CloseHandle(wake_);
    s_ = INVALID_SOCKET;
    readable_ = WSA_INVALID_EVENT;
    wake_ = nullptr;
  }

  SOCKET s_ = INVALID_SOCKET;
  WSAEVENT readable_ = WSA_INVALID_EVENT;
  HANDLE wake_ = nullptr;
  std::mutex mu_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Socket> OpenGroupSocket(const Card& card) {
  auto s = std::make_unique<UDPSocket>();
  // Shares the port with the system's own responder.
  BOOL on = TRUE;
  s->option(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, "SO_REUSEADDR");
  s->bindTo(Endpoint{INADDR_ANY, kPort});
  // Windows takes the card by its index written as the address 0.0.0.index.
  ip_mreq group{};
  group.imr_multiaddr.s_addr = htonl(kGroupIP);
  group.imr_interface.s_addr = htonl(card.Index);
  s->option(IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group, "IP_ADD_MEMBERSHIP");
  DWORD out = htonl(card.Index);
  s->option(IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out, "IP_MULTICAST_IF");
  DWORD ttl = 255;  // what multicast DNS asks of every packet
  s->option(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl, "IP_MULTICAST_TTL");
  // Questions from programs on this computer reach the responder too: on
  // Windows the option belongs to the receiving socket.
  DWORD loop = 1;
  (void)::setsockopt(s->sock(), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop), sizeof loop);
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
  int alen = sizeof a;
  if (::getsockname(u->sock(), reinterpret_cast<sockaddr*>(&a), &alen) != 0) return {};
  return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

}  // namespace zlm::mdns
