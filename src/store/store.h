#pragma once
// Store: the open company. One database with a single writer connection
// through which every write passes as an immediate transaction, a pool of
// query-only readers for everything else, the maintenance task that keeps its
// log short, and the settings table.
//
// Thread safety: every method may be called from any thread. Ownership: the
// store holds its data key's registration until it is destroyed. Errors:
// the database layer's errors, wrapped with what was being done.
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/errors.h"
#include "sqlite/db.h"
#include "sqlite/dbfile.h"
#include "store/files.h"

namespace zlm::store {

using sqlite::Db;

// The user-facing validation error of the whole system (400).
using InvalidError = core::InvalidError;
// A record that does not exist (404 {"error":"Not found"}).
using NotFoundError = core::NotFoundError;

class Store {
 public:
  // Opens (or creates) the company database at path under key (32 bytes;
  // empty for a plain file): converts a plain file, checks write-ahead
  // logging, migrates the schema and starts the maintenance task.
  static std::unique_ptr<Store> Open(const std::string& path, std::string_view key);
  ~Store();
  Store(const Store&) = delete;

  // Stops maintenance and closes both pools; later calls answer at once.
  void Close();
  // The reader pool answers (health probe).
  void Ping();

  std::map<std::string, std::string> Settings();
  // Empty text when the key has no row.
  std::string Setting(std::string_view key);
  void PutSetting(std::string_view key, std::string_view value);

  // The summary of the open database (reader pool).
  ShopInfo Info();
  // A checked copy of the open database under targetKey, read as a snapshot
  // through a connection of its own while the store keeps working
  // (sqlite::SnapshotTo).
  void BackupTo(const std::string& target, std::string_view targetKey);
  // The same copy written into the file target after what lead writes first,
  // told the copy's length, each byte of it handed to body in order
  // (sqlite::SnapshotInto).
  void BackupInto(const std::string& target, std::string_view targetKey, const std::function<int64_t(int64_t)>& lead,
                  const sqlite::Body& body = {});

  // The single writer (every write: Tx tx(st.writer()) ... tx.commit()).
  Db& writer() { return *w_; }
  // The query-only reader pool.
  Db& reader() { return *r_; }

 private:
  Store() = default;
  void maintain();
  // One tick of maintenance: checkpoint the log (and optimize on every
  // 60th), giving up when the writer is not free within 5 seconds.
  void checkpoint(int64_t tick);

  std::shared_ptr<Db> r_;
  std::shared_ptr<Db> w_;
  core::Signal stop_;
  core::Signal done_;
  std::once_flag once_;
  std::string path_;
  sqlite::KeyHandle key_;
  std::thread task_;
};

// The reader pool's size for a number of logical processors: twice that,
// at least 4.
int ReaderPoolSize(unsigned processors);
// The logical processors counted when the process started.
unsigned ProcessorsAtStart();

}  // namespace zlm::store
