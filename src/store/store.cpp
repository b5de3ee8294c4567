#include "store/store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "core/fields.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/utf8.h"
#include "schema/schema.h"
#include "sqlite/dbfile.h"

namespace zlm::store {

using sqlite::Conn;
using sqlite::SqliteError;
using sqlite::Stmt;

namespace {

// What the writer and the readers share: a 10-second wait for locks, foreign
// keys enforced, a 16 MiB page cache each.
sqlite::ConnOptions companyOptions(const std::string& path, const sqlite::KeyHandle& key) {
  return {
      .path = path, .key = key, .busyTimeout = std::chrono::seconds(10), .foreignKeys = true, .cacheSizeKiB = 16384};
}

// Every write of the company goes through this one connection: write-ahead
// logging, immediate transactions, a 64 MiB limit on the log left after a
// checkpoint, and statement journals in memory (a bill's inserts fire
// triggers, each statement with a journal of its own; written to encrypted
// temporary files they cost more than the bill's rows).
sqlite::ConnOptions writerOptions(const std::string& path, const sqlite::KeyHandle& key) {
  sqlite::ConnOptions o = companyOptions(path, key);
  o.journalMode = sqlite::JournalMode::kWal;
  o.synchronous = sqlite::Synchronous::kNormal;
  o.journalSizeLimit = 64 << 20;
  o.immediate = true;
  o.tempInMemory = true;
  return o;
}

// Readers refuse any write.
sqlite::ConnOptions readerOptions(const std::string& path, const sqlite::KeyHandle& key) {
  sqlite::ConnOptions o = companyOptions(path, key);
  o.queryOnly = true;
  return o;
}

constexpr std::chrono::seconds kTick{60};
constexpr std::chrono::seconds kCheckpointLimit{5};
constexpr int kOptimizeEvery = 60;  // ticks: once an hour
// The item search index gains a segment at every write and merges them
// only a few at a time, so an index written by many small transactions is
// read from many segments, each looked up for every word of a search. The
// maintenance merges them into one, a bounded step (about 500 pages, a
// fraction of a second on 100,000 items) at a time.
constexpr const char* kMergeSearchIndex = "INSERT INTO item_words(item_words, rank) VALUES('merge', -500)";

// Counted once, when the process starts.
const unsigned kProcessors = std::thread::hardware_concurrency();

void closeQuietly(Db& db) {
  try {
    db.close();
  } catch (const std::exception&) {
    // The open already failed; that failure is the one to report.
  }
}

// Runs a maintenance statement whose result does not matter: a failure is
// tried again on the next tick.
void tryExec(Conn& c, const char* sql) {
  try {
    c.execScript(sql);
  } catch (const core::Error&) {
  }
}

// Interrupts the connection's running statement once the time is up, so a
// checkpoint never holds the writer past its limit.
class Watchdog {
 public:
  Watchdog(Conn& c, std::chrono::steady_clock::time_point until)
      : t_([this, &c, until] {
          std::unique_lock lk(mu_);
          if (!cv_.wait_until(lk, until, [this] { return done_; })) c.interrupt();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    t_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};

}  // namespace

// ---- shared routines ----------------------------------------------------------

int ReaderPoolSize(unsigned processors) { return static_cast<int>(std::max(4u, 2 * processors)); }

unsigned ProcessorsAtStart() { return kProcessors; }

// ---- opening and closing ------------------------------------------------------

std::unique_ptr<Store> Store::Open(const std::string& path, std::string_view key) {
  sqlite::KeyHandle handle = key.empty() ? sqlite::KeyHandle() : sqlite::RegisterKey(key);
  if (!key.empty()) {
    try {
      sqlite::EncryptPlain(path, key, schema::kSchemaVersion);
    } catch (...) {
      core::rethrowWrapped(core::Format("encrypt database %s: ", path));
    }
  }

  auto w = Db::open(writerOptions(path, handle), 1);
  std::string mode;
  try {
    // The first statement opens the file: a wrong key or a damaged file
    // fails here, a new path becomes an empty database.
    mode = w->with([](Conn& c) { return c.oneText("PRAGMA journal_mode").value_or(""); });
  } catch (...) {
    closeQuietly(*w);
    core::rethrowWrapped(core::Format("open database %s: ", path));
  }
  if (mode != "wal") {
    closeQuietly(*w);
    throw core::Error(core::Format("database %s refused WAL mode (got %q)", path, mode));
  }

  try {
    schema::Migrate(*w);
  } catch (...) {
    closeQuietly(*w);
    core::rethrowWrapped("upgrade database: ");
  }

  std::unique_ptr<Store> st(new Store());
  st->r_ = Db::open(readerOptions(path, handle), ReaderPoolSize(kProcessors));
  st->w_ = std::move(w);
  st->path_ = path;
  st->key_ = std::move(handle);
  st->task_ = std::thread([s = st.get()] { s->maintain(); });
  return st;
}

void Store::maintain() {
  try {
    w_->with([](Conn& c) {
      tryExec(c, "PRAGMA analysis_limit = 400");
      tryExec(c, "PRAGMA optimize=0x10002");
      tryExec(c, kMergeSearchIndex);
    });
  } catch (const core::Error&) {
    // The writer could not be had (closed); the ticks try again.
  }
  core::Clock& clk = core::ProgramClock();
  for (int64_t k = 1; clk.sleep(kTick, stop_); ++k) {
    try {
      checkpoint(k);
    } catch (const core::Error&) {
      // Tried again on the next tick.
    }
  }
  done_.close();
}

void Store::checkpoint(int64_t tick) {
  auto until = std::chrono::steady_clock::now() + kCheckpointLimit;
  Db::Lease c = w_->tryAcquire(kCheckpointLimit);
  if (!c) return;  // a long write holds the writer: skip this tick
  {
    Watchdog dog(*c, until);
    tryExec(*c, "PRAGMA busy_timeout = 300");
    tryExec(*c, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (tick % kOptimizeEvery == 0) {
      tryExec(*c, kMergeSearchIndex);
      tryExec(*c, "PRAGMA optimize");
    }
  }
  // Set back outside the time limit: a writer left with a 300 ms lock wait
  // would fail writes that ought to wait.
  try {
    c->execScript("PRAGMA busy_timeout = 10000");
  } catch (const core::Error&) {
    c.discard();
  }
}

void Store::Close() {
  std::string errs;
  std::optional<SqliteError> only;
  std::call_once(once_, [&] {
    stop_.close();
    // The task closes done as it ends; a store whose opening failed never
    // started one.
    if (task_.joinable()) {
      done_.wait();
      task_.join();
    }
    try {
      w_->with([](Conn& c) { c.execScript("PRAGMA optimize"); });
    } catch (const core::Error&) {
      // Only a hint for the query planner.
    }
    int failed = 0;
    for (Db* db : {r_.get(), w_.get()}) {
      try {
        db->close();
      } catch (const SqliteError& e) {
        ++failed;
        errs = core::JoinErrors(errs, e.message());
        only = e;
      }
    }
    if (failed != 1) only.reset();
  });
  if (only) throw *only;
  if (!errs.empty()) throw core::Error(errs);
}

Store::~Store() {
  try {
    Close();
  } catch (const std::exception& e) {
    core::Logf("close database %s: %v", path_, e);
  }
}

void Store::Ping() {
  r_->with([](Conn& c) { c.oneInt("SELECT 1"); });
}

// ---- settings -------------------------------------------------------------------

std::map<std::string, std::string> Store::Settings() {
  return r_->with([](Conn& c) {
    // A row of the settings table: a key and its text.
    struct Setting {
      std::string Key, Value;
    };
    static const core::FieldTable<Setting> fields{
        core::Field("key", &Setting::Key).column("key"),
        core::Field("value", &Setting::Value).column("value"),
    };
    static const std::string sql = "SELECT " + fields.Columns() + " FROM settings";
    std::map<std::string, std::string> out;
    Stmt st = c.query(sql);
    Setting row;
    while (st.next()) {
      fields.ReadColumns(sqlite::StmtRow(st), row);
      out[std::move(row.Key)] = std::move(row.Value);
    }
    return out;
  });
}

std::string Store::Setting(std::string_view key) {
  return r_->with([&](Conn& c) {
    return c.oneText("SELECT value FROM settings WHERE key = ?", key).value_or("");
  });
}

void Store::PutSetting(std::string_view key, std::string_view value) {
  w_->with([&](Conn& c) {
    c.exec("INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           key, value);
  });
}

ShopInfo Store::Info() {
  return r_->with([](Conn& c) { return ReadShopInfo(c); });
}

void Store::BackupTo(const std::string& target, std::string_view targetKey) {
  sqlite::SnapshotTo(path_, key_, target, targetKey, schema::kSchemaVersion);
}

void Store::BackupInto(const std::string& target, std::string_view targetKey,
                       const std::function<int64_t(int64_t)>& lead, const sqlite::Body& body) {
  sqlite::SnapshotInto(path_, key_, target, targetKey, schema::kSchemaVersion, lead, body);
}

}  // namespace zlm::store
