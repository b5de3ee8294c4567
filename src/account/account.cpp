#include "account/account.h"

#include "core/errors.h"

namespace zlm::account {

Service::Service(std::string edition, std::string server, std::string dataDir, std::string version)
    : edition_(std::move(edition)), server_(std::move(server)), dataDir_(std::move(dataDir)),
      version_(std::move(version)) {}

Status Service::status() const {
  // No customer number is kept until the install registers with the server.
  return Status{};
}

RelaySession Service::RelayHello(const core::Signal&) {
  if (server_.empty()) throw core::Error("no account server is set for this build");
  throw core::Error("the account server cannot be reached by this build");
}

}  // namespace zlm::account
