#pragma once
// The HTTP listener: accepts connections and hands every request, as our own
// Request and ResponseWriter, to one handler. Each connection runs on a task
// of a pool that grows with the connections (open event streams hold theirs),
// so a new request is never starved.
#include <functional>
#include <memory>
#include <string>

#include "http/http.h"
#include "core/clock.h"

namespace zlm::http {

struct ListenerOptions {
  // The most connections served at once; more wait for a free task.
  int maxConnections = 2048;
  // How long a request's header may take to arrive.
  core::Duration readHeaderTimeout = std::chrono::seconds(10);
  // How long a kept-alive connection may stay idle between requests.
  core::Duration idleTimeout = std::chrono::seconds(60);
  // How long shutdown waits for requests in flight before it cuts them.
  core::Duration shutdownGrace = std::chrono::seconds(5);
  // Called once, on the serving thread, when serving ends for any reason
  // but shutdown() (the accept loop failed), with that reason. The program
  // treats it as fatal; without it such an end goes unnoticed.
  std::function<void(const std::string& reason)> onServeEnd;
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
  // Serves connections on a background thread.
  virtual void start() = 0;
  // Stops accepting, ends event streams and idle connections, lets requests
  // in flight finish for up to the grace time, then closes everything.
  virtual void shutdown() = 0;
};

}  // namespace zlm::http
