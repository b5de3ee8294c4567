#pragma once
// Updates: the place of the running program and its data, the update
// configuration, the update service with its request channel, and the steps
// start-up and shutdown take on the update road (finishing or undoing an
// update, switching to a new program file, going back to the earlier one).
//
// The service asks the account server for a signed offer, verifies its
// release token, streams the program file through its size and SHA-256
// checks, asks the downloaded program which product and version it is, and
// keeps it as the ready file. A file that fails any check is never run
// beyond that probe, and the probe only runs a file whose bytes the maker
// signed.
//
// Thread safety: a Service may be used from any thread; one mutex guards its
// state and is never held across network, disk or process work.
// Ownership: the Service owns its configuration and its request channel.
// Errors thrown: core::ConflictError for the five fixed refusals, core::Error
// for the rest.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "keys/release.h"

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
  std::string Product;  // built-in edition id; empty in a developer build
  std::string Version;
  int64_t Schema = 0;      // schema version of a company database
  std::string ManagerURL;  // the account server
  std::string PublicKey;   // 32-byte release key, or empty
  // Every "now" and wait of the service; the program's clock when null.
  const core::Clock* Clock = nullptr;
};

// What the update endpoints ask of the main task.
struct Request {
  bool Rollback = false;  // go back instead of switching
  std::string File;       // the new program file
  std::string To;         // the target version
};

// The record of the last update ("update.json" in the data folder).
struct Journal {
  std::string From;    // "from"
  std::string To;      // "to"
  int64_t Schema = 0;  // "schema"
  std::string At;      // "at"
  std::string Phase;   // "phase"
  bool Seen = false;   // "seen"
};

// The picture the update API shows.
struct Status {
  bool Enabled = false;
  std::string Version;
  std::string Latest;
  std::string State;
  int64_t Done = 0;
  int64_t Size = 0;
  std::string Error;
  std::string Checked;
  bool Skipped = false;
  std::string Previous;
  bool LosesWork = false;
  std::string Notice;
  std::string NoticeVersion;
};
// The JSON of a Status (keys omitted when empty, "state" always present).
std::string StatusJson(const Status& s);

// The five fixed refusals, as ConflictErrors with these codes.
inline constexpr const char* kNotReady = "the new version is not downloaded yet";
inline constexpr const char* kNoRollback = "there is no earlier version to go back to";
inline constexpr const char* kWrongProduct = "this program is for another business type";
inline constexpr const char* kNotNewer = "this program is not newer than the one running";
inline constexpr const char* kBusy = "an update is already under way";
// The code of a hand-over whose file is not a signed release (403).
inline constexpr const char* kNotSigned = "not_signed";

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

// What a program file says of itself when run with "-version".
struct ProbeAnswer {
  std::string Product;
  std::string Version;
};
// Runs the program file with "-version" (30 s at most) and reads its JSON
// answer. Throws core::Error.
ProbeAnswer Probe(const std::string& path);

// The account server address from a setting: scheme://host[:port][/path]
// with trailing "/" removed; https, or http to a loopback host only.
// Nothing for any other text.
std::optional<std::string> AccountURL(const std::string& text);

class Service {
 public:
  explicit Service(Config c) : c_(std::move(c)) {}
  // Ends a running transfer and waits for the checks CheckSoon started.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // The check loop: the first check 2 min after start, then 6 h after the
  // end of each. Returns at once unless enabled; otherwise runs until done
  // closes.
  void Run(const core::Signal& done);
  // One check on the caller's thread.
  void Check();
  // Starts a check on a thread of its own without waiting.
  void CheckSoon();
  update::Requests& requests() { return req_; }
  const Config& config() const { return c_; }
  // Whether Run would check for updates.
  bool active() const { return Enabled(); }
  bool Enabled() const;
  Status status() const;
  // Marks the journal's notice as seen.
  void Seen();
  // User actions turned into a request; throw the fixed refusals.
  void Apply();
  void Rollback();
  // The hand-over of a newer program file by another copy: the file must
  // match a release token signed by the release key before it is run at all.
  void Local(const std::string& path, const std::string& token);

 private:
  bool canUpdate() const;
  const core::Clock& clock() const { return c_.Clock ? *c_.Clock : core::ProgramClock(); }
  // The verified release on offer and its download address, or none.
  std::optional<std::pair<keys::Release, std::string>> fetch();
  // Empty on success, else the error code; the message goes to err.
  std::string download(const std::string& url, const std::string& path, const keys::Release& r, std::string& err);
  void cleanup(const std::string& keep);
  void applyLocked();

  Config c_;
  update::Requests req_;
  // Closed when the service goes away: transfers stop at their next chunk.
  core::Signal closing_;
  std::mutex soonMu_;
  std::vector<std::thread> soon_;
  mutable std::mutex mu_;
  bool busy_ = false;
  std::string state_;
  std::string latest_;
  std::string ready_;
  int64_t done_ = 0;
  int64_t size_ = 0;
  std::string errCode_;
  std::optional<core::Time> checked_;
};

// The update record of the data folder, or none.
std::optional<Journal> LoadJournal(const std::string& dataDir);
// Start-up's reading of the journal: when this version is the journal's
// "to" and was started once before without ever serving, the journal is
// marked "goingback" and the answer asks for a forced rollback.
struct StartupAnswer {
  std::optional<Journal> J;
  bool GoBack = false;
};
StartupAnswer Startup(const std::string& dataDir, const std::string& version);
// Marks an update to this version as complete once it serves.
void Started(const std::string& dataDir, const std::string& version);
// Puts the earlier program back and starts it, taking the data back when
// forced or when the schema changed since the update. Throws on failure.
void Rollback(const Place& place, const Journal& j, bool force, const core::Clock& clock = core::ProgramClock());
// Copies the data aside, writes the journal, swaps the program files and
// starts the new program; when it does not answer its health check with
// version `to` within 3 min, stops it and puts the old program and the old
// data back. Throws on failure.
void Switch(const std::string& from, const std::string& file, const std::string& to, const Place& place,
            const core::Clock& clock = core::ProgramClock());


}  // namespace zlm::update
