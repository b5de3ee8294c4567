#pragma once
// The services of other subsystems that the API server holds for the open
// company. Each is declared only as far as the server itself calls it; the
// handlers of each family use the full types of their own packages.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/http_names.h"
#include "core/clock.h"

namespace zlm::companies {
class Book;
}
namespace zlm::backup {
class Service;
struct Source;
}  // namespace zlm::backup

namespace zlm::api {

// What the company switcher hands the server when there is a company book.
struct CompaniesConfig {
  std::shared_ptr<companies::Book> Book;
  // Switches the open company to id; throws when the switch failed.
  std::function<void(const std::string& id)> Open;
  // The logo of a company that is not open (may be absent).
  std::function<std::string(const std::string& id)> Logo;
};

// The open company's backup service and what restoring needs.
struct BackupConfig {
  std::shared_ptr<backup::Service> Service;
  std::string DataDir;
  std::string Key;  // the open company's 32-byte data key
  std::string Product;
  // Restores a backup source with its data key and escrow account number;
  // throws on failure.
  std::function<void(const backup::Source& src, const std::string& key, int64_t account)> Restore;
};

// The relay status: URL is the shop's public address on the relay.
struct RemoteStatus {
  std::string URL;
};

// The relay client, as the remote-access handlers use it.
class RemoteLink {
 public:
  virtual ~RemoteLink() = default;
  virtual RemoteStatus Status() = 0;
};

// A wake-up with room for one: wake never waits, and a pending wake-up is kept.
class Kick {
 public:
  void wake();
  // Waits up to d on the program's clock; true when woken (the wake-up is used up).
  bool wait(core::Duration d);

 private:
  std::mutex mu_;
  core::Signal sig_;
};

}  // namespace zlm::api
