#pragma once
// Sockets of the test's own on loopback, the same on Linux and Windows
// (through Boost.Asio): a TCP connection that sends raw bytes and reads
// what comes back, a UDP socket, and a free port. A wait for the peer gives
// up after five seconds, so a fault shows as a failure, not a hang.
#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zlm::testing {

namespace raw_socket_detail {

// Runs one read started on io until it ends or the wait passes (then the
// read is cancelled and run to its end); answers the bytes read, 0 at the
// end of the stream, on an error or after the wait.
template <class Socket, class Start>
std::size_t ReadOnce(boost::asio::io_context& io, Socket& socket, Start start, std::chrono::milliseconds wait) {
  std::size_t n = 0;
  bool done = false;
  start([&](const boost::system::error_code& ec, std::size_t k) {
    done = true;
    n = ec ? 0 : k;
  });
  io.restart();
  io.run_for(wait);
  if (!done) {
    boost::system::error_code ec;
    socket.cancel(ec);
    io.restart();
    io.run();
    return 0;
  }
  return n;
}

}  // namespace raw_socket_detail

// A TCP connection to 127.0.0.1:port, made from the loopback address from.
class RawTcp {
 public:
  explicit RawTcp(int port, const char* from = "127.0.0.1") : socket_(io_) {
    namespace ip = boost::asio::ip;
    boost::system::error_code ec;
    socket_.open(ip::tcp::v4(), ec);
    if (!ec) socket_.bind({ip::make_address(from), 0}, ec);
    if (!ec) socket_.connect({ip::address_v4::loopback(), static_cast<uint16_t>(port)}, ec);
    ok_ = !ec;
  }
  bool ok() const { return ok_; }

  // Sends every byte; false once the peer has closed or reset.
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Everything the peer sends until it closes (or five seconds of silence).
  std::string readToEnd() {
    std::string got;
    char buf[4096];
    for (;;) {
      const std::size_t n = raw_socket_detail::ReadOnce(
          io_, socket_, [&](auto handler) { socket_.async_read_some(boost::asio::buffer(buf), handler); },
          std::chrono::seconds(5));
      if (n == 0) break;
      got.append(buf, n);
    }
    close();
    return got;
  }

  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
    io_.restart();
    io_.poll();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool ok_ = false;
};

// A UDP socket on 127.0.0.1 at a free port.
class RawUdp {
 public:
  RawUdp() : socket_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {}
  uint16_t port() const { return socket_.local_endpoint().port(); }
  // Answers how many bytes went.
  std::size_t sendTo(std::string_view bytes, uint16_t port) {
    return socket_.send_to(boost::asio::buffer(bytes.data(), bytes.size()),
                           {boost::asio::ip::address_v4::loopback(), port});
  }
  // One datagram; "" after five seconds without one.
  std::string receive() {
    char buf[1500];
    const std::size_t n = raw_socket_detail::ReadOnce(
        io_, socket_, [&](auto handler) { socket_.async_receive(boost::asio::buffer(buf), handler); },
        std::chrono::seconds(5));
    return std::string(buf, n);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

}  // namespace zlm::testing
