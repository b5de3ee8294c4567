#pragma once
// The services of other subsystems that the API server holds for the open
// company. Each is declared only as far as the server itself calls it; the
// handlers of each family use the full types of their own packages.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/http_names.h"
#include "core/clock.h"
#include "core/json.h"

namespace zlm::companies {
class Book;
}
namespace zlm::backup {
class Service;
struct Source;
}  // namespace zlm::backup
namespace zlm::account {
class Service;
}
namespace zlm::whatsapp {
class Service;
}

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

// The restore conversation of one API server, in memory only: empty without
// a source, chosen with a source alone, staged with its key and summary too.
// Read and written only under mu, never held across a staging or a restore.
struct RestoreState {
  std::mutex mu;
  std::shared_ptr<const backup::Source> src;
  std::string key;  // the 32-byte data key that opened the staged copy
  int64_t escrow = 0;
  std::shared_ptr<const core::Json> info;  // the staged copy's summary; none until staged
};

// What the relay client reports.
struct RemoteStatus {
  bool On = false;      // "on": it tries to keep, or keeps, a relay session
  bool Online = false;  // "online": phones can reach the shop now
  std::string URL;      // "url": the shop's public address on the relay (left out when empty)
  std::string Error;    // "error": why the shop is not online, "offline" or "server" (left out when empty)
};

// The context key under which a relayed request carries the phone's IP
// address as the relay saw it (text).
inline constexpr const char* kRelayIPKey = "zlm.remote.ip";

// The relay client, as the remote-access handlers use it.
class RemoteLink {
 public:
  virtual ~RemoteLink() = default;
  virtual RemoteStatus Status() = 0;
  // Makes the client look at whether remote access is on, without waiting.
  virtual void Kick() = 0;
};

// The open company's background work that the switcher starts, each as a
// task of its own that runs until the company closes: the backup schedule
// and the WhatsApp send worker; running() tells how many run.
class BackgroundWork {
 public:
  void runBackup(const core::Signal& done) { runUntil(done); }
  // Runs f (the WhatsApp send worker), counted among the running tasks.
  template <class F>
  void runCounted(F&& f) {
    ++running_;
    struct Down {
      std::atomic<int>& n;
      ~Down() { --n; }
    } down{running_};
    f();
  }
  int running() const { return running_.load(); }

 private:
  void runUntil(const core::Signal& done) {
    ++running_;
    done.wait();
    --running_;
  }
  std::atomic<int> running_{0};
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
