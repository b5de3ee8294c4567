#pragma once
// The client of the maker's account server: key escrow, relay sessions and
// support tickets. Made at start-up exactly when the program runs as an
// edition.
#include <cstdint>
#include <string>

#include "core/clock.h"

namespace zlm::account {

struct Status {
  int64_t Customer = 0;  // the install's customer number at the account server; 0 when none
};

// What the relay needs to serve this shop for a while.
struct RelaySession {
  std::string URL;    // the shop's public address on the relay
  std::string Token;  // the relay's credential for this session
};

class Service {
 public:
  // edition: the edition id; server: the account server's address (a build
  // setting); dataDir: where the install keeps its record of the server.
  Service(std::string edition, std::string server, std::string dataDir, std::string version);
  Status status() const;
  // Asks the account server for a relay session. Throws when it cannot.
  RelaySession RelayHello(const core::Signal& done);

  const std::string& server() const { return server_; }

 private:
  std::string edition_;
  std::string server_;
  std::string dataDir_;
  std::string version_;
};

}  // namespace zlm::account
