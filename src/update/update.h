#pragma once
// Updates: the place of the running program and its data, the update
// configuration, the update service with its request channel, and the steps
// start-up and shutdown take on the update road (finishing or undoing an
// update, switching to a new program file, going back to the earlier one).
//
// This build keeps no update record and never downloads a release: the
// service checks nothing, Startup never asks to go back and no earlier
// program file is kept.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace zlm::update {

// Where the running program and its data are.
struct Place {
  std::string Exe;                   // full path of the running program file
  std::string DataDir;               // the data folder
  std::vector<std::string> DBFiles;  // database files of one company, company database first
  // The other companies' database files, relative to DataDir, at the moment of asking.
  std::function<std::vector<std::string>()> MoreFiles;
  // The schema version of a closed company database file.
  std::function<int64_t(const std::string& path)> FileSchema;
  int Port = 0;                   // the port the process listens on
  std::vector<std::string> Args;  // the arguments after the program name, as received
};

struct Config {
  update::Place Place;
  std::string Product;     // built-in edition id; empty in a developer build
  std::string Version;
  int64_t Schema = 0;      // schema version of a company database
  std::string ManagerURL;  // the account server
  std::string PublicKey;   // 32-byte release key, or empty
};

// What the update endpoints ask of the main task.
struct Request {
  bool Rollback = false;  // go back instead of switching
  std::string File;       // the new program file
  std::string To;         // the target version
};

// The record of the last update.
struct Journal {
  std::string From;  // the version running before the update
  std::string To;    // the version the update went to
  std::string Phase;
};

// A channel of capacity one for update requests.
class Requests {
 public:
  // Puts r when the channel is empty; false when a request is already waiting.
  bool offer(Request r);
  // Takes the waiting request, if any.
  std::optional<Request> take();
  // Run (outside the lock) whenever a request is put.
  void onPut(std::function<void()> f);

 private:
  std::mutex mu_;
  std::optional<Request> r_;
  std::function<void()> onPut_;
};

// True for a version of three dot-separated numbers ("1.0.0").
bool versionParses(const std::string& v);

class Service {
 public:
  explicit Service(Config c) : c_(std::move(c)) {}
  // Returns at once unless the service has a product id, a version that
  // parses, an account-server address and a 32-byte key; otherwise runs
  // until done closes.
  void Run(const core::Signal& done);
  update::Requests& requests() { return req_; }
  const Config& config() const { return c_; }
  // Whether Run would check for updates.
  bool active() const;

 private:
  Config c_;
  update::Requests req_;
};

// The update record of the data folder, or none.
std::optional<Journal> LoadJournal(const std::string& dataDir);
// Whether this version was being started after an update and never reached
// its good state: the journal when start-up must go back, else none.
std::optional<Journal> Startup(const std::string& dataDir, const std::string& version);
// Marks an update to this version as complete.
void Started(const std::string& dataDir, const std::string& version);
// Puts the earlier program back and starts it. Throws on failure.
void Rollback(const Place& place, const Journal& j, bool force);
// Switches to a new program file and starts it. Throws on failure.
void Switch(const std::string& from, const std::string& file, const std::string& to, const Place& place);

}  // namespace zlm::update
