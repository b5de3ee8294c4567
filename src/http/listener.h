#pragma once
// The HTTP listener: accepts connections and hands every request, as our own
// Request and ResponseWriter, to one handler. A few I/O threads serve every
// connection without blocking; handlers (which wait on the database) run on a
// bounded pool of workers, so an idle, slow or streaming connection holds no
// thread. Requests the options call quick run where they were read.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/http.h"
#include "core/clock.h"

namespace zlm::http {

struct ListenerOptions {
  // The most connections open at once; 0 takes what the open-file limit
  // allows. More are closed as they come.
  int maxConnections = 0;
  // The most connections from one client address, so that one device cannot
  // crowd out the others; more are answered 429.
  int maxPerAddress = 256;
  // Threads that run handlers at once; more requests wait for one.
  int workers = 64;
  // Threads that do the sockets' work.
  int ioThreads = 4;
  // Requests known to be short (no body to read, a small answer, nothing
  // long to wait for): those it answers true for run on the I/O thread that
  // read them, without the hand-off to a worker and back, as long as another
  // I/O thread stays free; the rest, and these too when only one I/O thread
  // is free, run on the workers. Empty: every request goes to a worker.
  std::function<bool(const Request&)> quick;
  // How long a request's head may take, counted from its first byte.
  core::Duration readHeaderTimeout = std::chrono::seconds(10);
  // A request body, read ahead or streamed, must keep up an average of at
  // least leastBodyRate bytes a second once its first bodyGrace is over, so
  // a client that sends a byte now and then is cut (408) like a slow head.
  core::Duration bodyGrace = std::chrono::seconds(30);
  std::size_t leastBodyRate = 4 << 10;
  // How long a kept-alive connection may stay idle between requests.
  core::Duration idleTimeout = std::chrono::seconds(60);
  // How long shutdown waits for requests in flight before it cuts them.
  core::Duration shutdownGrace = std::chrono::seconds(5);
  // Called once, on a serving thread, when serving ends for any reason but
  // shutdown() (the listening socket failed), with that reason. The program
  // treats it as fatal; without it such an end goes unnoticed.
  std::function<void(const std::string& reason)> onServeEnd;
};

// The limits of a request head: more bytes or fields is 431, a longer
// request line 414. Legitimate heads (browsers, cookies) stay well below.
inline constexpr std::size_t kHeadBytes = 32 << 10;
inline constexpr std::size_t kHeadFields = 100;
inline constexpr std::size_t kRequestLineBytes = 8 << 10;

// The context key under which a request whose body is past the transport's
// cap (1 GiB) carries true: it reaches the handler without its body, which
// answers the refusal (413) in its own words; the connection then ends.
inline constexpr const char* kBodyTooLargeKey = "zlm.http.bodyTooLarge";

// What a listener is doing right now.
struct ListenerLoad {
  std::size_t connections = 0;
  std::size_t workers = 0;
};

class Listener {
 public:
  // Claims addr (":8080", "127.0.0.1:0", "[::1]:8080"; an empty host means
  // every IPv4 address). Throws core::Error with the system's reason
  // ("listen tcp :8080: bind: Address already in use") when it cannot.
  static std::unique_ptr<Listener> listen(const std::string& addr, Handler handler, ListenerOptions opt = {});
  virtual ~Listener() = default;

  // The port actually listened on.
  virtual int port() const = 0;
  // Serves connections on background threads.
  virtual void start() = 0;
  // Stops accepting, ends event streams and idle connections, lets requests
  // in flight finish for up to the grace time, then closes everything.
  virtual void shutdown() = 0;
  virtual ListenerLoad load() const = 0;
};

// Raises this process's open-file limit as far as the system allows (every
// connection is a file); answers the limit now in force.
std::size_t RaiseOpenFileLimit();

}  // namespace zlm::http
