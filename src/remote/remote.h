#pragma once
// The relay client: keeps a session with the maker's relay while remote
// access is on, and serves the requests phones send from outside through the
// same handler as local ones.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "account/account.h"
#include "http/http.h"
#include "api/services.h"
#include "core/clock.h"

namespace zlm::remote {

struct Config {
  // Gets a relay session; throws when it cannot.
  std::function<account::RelaySession(const core::Signal& done)> Hello;
  // Serves the forwarded requests.
  api::Handler Handler;
  // Whether remote access is on.
  std::function<bool()> Enabled;
};

class Client : public api::RemoteLink {
 public:
  static std::shared_ptr<Client> New(Config c);
  explicit Client(Config c) : c_(std::move(c)) {}

  // Keeps the relay connection until done closes: while Enabled answers false
  // it waits 60 seconds or until kicked; otherwise it gets a session with
  // Hello, waiting 5 seconds, doubling up to 2 minutes, after each failure.
  void Run(const core::Signal& done);
  // Wakes Run to look at Enabled again.
  void kick() { kick_.wake(); }
  api::RemoteStatus Status() override;

 private:
  Config c_;
  api::Kick kick_;
  std::mutex mu_;
  api::RemoteStatus status_;
};

// True when the request was forwarded by the relay client.
bool From(const api::Request& r);

}  // namespace zlm::remote
