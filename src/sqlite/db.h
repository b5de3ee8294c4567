#pragma once
// The connection layer every database of the system goes through: one SQLite
// connection (Conn), prepared statements (Stmt), a handle that hands out a
// bounded number of connections (Db) and write transactions (Tx). How a
// connection is opened and set up is said by ConnOptions, never by a
// connection string built by hand.
//
// Thread safety: a Conn (and its statements) is used by one task at a time; a
// Db may be shared by any number of threads. Ownership: a Db keeps its
// options, and so its key's registration, for its life. Errors: SqliteError
// with SQLite's code and message; no message here holds a key.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/column_row.h"
#include "core/errors.h"
#include "sqlite/vfs.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zlm::sqlite {

// An error of the database layer, with SQLite's (extended) result code.
class SqliteError : public core::ErrorKind<SqliteError> {
 public:
  SqliteError(int code, std::string msg) : ErrorKind(std::move(msg)), code_(code) {}
  int code() const { return code_; }
  // The primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
  int primary() const { return code_ & 0xff; }

 private:
  int code_;
};

// A value bound to a statement parameter.
struct Null {};
struct Blob {
  std::string_view bytes;
};

enum class JournalMode { kDefault, kWal };
enum class Synchronous { kDefault, kNormal };

// How every connection of a handle is opened and set up.
struct ConnOptions {
  std::string path{};     // the database file; ":memory:" for one in memory
  KeyHandle key{};        // the file's data key; none: a plain file
  bool readOnly = false;  // the file must exist and is never written
  // Run on each new connection, in this order.
  std::chrono::milliseconds busyTimeout{0};  // how long a statement waits for a lock
  JournalMode journalMode = JournalMode::kDefault;
  Synchronous synchronous = Synchronous::kDefault;
  bool foreignKeys = false;
  std::optional<int64_t> journalSizeLimit{};  // bytes of log kept after a checkpoint
  std::optional<int64_t> cacheSizeKiB{};      // the page cache of each connection
  bool queryOnly = false;                     // every write refused
  // Temporary tables and indexes and the statement journals stay in memory.
  // A statement journal on disk is a temporary file of its own under an
  // encrypted connection: every partial page written to it is encrypted, and
  // read back and decrypted, for each statement that fires triggers.
  bool tempInMemory = false;
  // What the connection reads goes into the process's shared page cache of
  // encrypted files; off for a connection that reads a whole file once.
  bool fillSharedCache = true;
  // Where an encrypted database begins in its file: other bytes may come
  // first (a backup file's head).
  int64_t base = 0;
  // Every transaction of the handle begins with BEGIN IMMEDIATE.
  bool immediate = false;
};

// The SQLite URI of the file the options name: "file:" + path (backslashes as
// slashes; %, ? and # escaped) + "?vfs=adiantum&key=<handle id>" for a key
// (else the default VFS by name, so that a file attached to an encrypted
// connection stays plain) + "&mode=ro" when read-only + "&fill=0" when it
// leaves the shared page cache as it is + "&base=<bytes>" for a database
// further into its file. Throws core::Error for a base without a key.
std::string Uri(const ConnOptions& o);

// Adds text to out as one string of a full-text index query: in double
// quotes, each double quote in it doubled, so that no text can read as the
// query's own syntax.
void AppendFtsString(std::string& out, std::string_view text);

class Conn;

// A statement a connection keeps for reuse, and whether a Stmt is using it.
struct CachedStmt {
  sqlite3_stmt* st = nullptr;
  bool busy = false;
};
// The kept statements by their text; looked up by a view of the text, so
// finding one copies nothing, and an entry stays in place while it is used.
struct StmtTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using StmtCache = std::unordered_map<std::string, CachedStmt, StmtTextHash, std::equal_to<>>;

// A prepared statement with its parameters bound. Step through rows with
// next(); read columns by index. Not copyable; movable.
class Stmt {
 public:
  // cached is the connection's entry for st, marked busy while this lives;
  // null for a statement of its own, finalized at the end.
  Stmt(Conn* conn, sqlite3_stmt* st, CachedStmt* cached);
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int idx, int64_t v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
  Stmt& bind(int idx, unsigned v) { return bind(idx, static_cast<int64_t>(v)); }
  // Every other integer type: long long where int64_t is long (Linux), long
  // where it is long long (Windows).
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, int> &&
             !std::is_same_v<I, unsigned> && !std::is_same_v<I, int64_t>)
  Stmt& bind(int idx, I v) {
    return bind(idx, static_cast<int64_t>(v));
  }
  Stmt& bind(int idx, bool v) { return bind(idx, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& bind(int idx, double v);
  Stmt& bind(int idx, std::string_view v);
  Stmt& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, Null);
  Stmt& bind(int idx, Blob v);
  template <class T>
  Stmt& bind(int idx, const std::optional<T>& v) {
    return v ? bind(idx, *v) : bind(idx, Null{});
  }
  template <class... A>
  Stmt& bindAll(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Steps to the next row; false when there are no more. Throws SqliteError.
  bool next();
  // Runs the statement to its end, discarding rows.
  void run();

  int columns() const;
  bool isNull(int col) const;
  bool isReal(int col) const;  // the value is stored as a real number
  int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // NULL reads as ""
  std::optional<std::string> optText(int col) const;
  std::string_view view(int col) const;  // valid until the next step

 private:
  Conn* conn_;
  sqlite3_stmt* st_;
  CachedStmt* cached_;
  bool done_ = false;
};

// A statement's current row as a field table reads it
// (core::FieldTable::ReadColumns).
class StmtRow final : public core::ColumnRow {
 public:
  explicit StmtRow(const Stmt& st) : st_(st) {}
  std::string text(int col) const override { return st_.text(col); }
  int64_t int64(int col) const override { return st_.int64(col); }
  double real(int col) const override { return st_.real(col); }
  bool isNull(int col) const override { return st_.isNull(col); }

 private:
  const Stmt& st_;
};

// One SQLite connection. Used by one task at a time.
class Conn {
 public:
  // Opens a connection as the options say. Throws SqliteError.
  static std::unique_ptr<Conn> open(const ConnOptions& o);
  ~Conn();
  Conn(const Conn&) = delete;

  // Runs SQL text that may hold several statements, without parameters.
  void execScript(std::string_view sql);
  // Prepares sql (reusing a cached statement) and binds args in order.
  template <class... A>
  Stmt query(std::string_view sql, const A&... args) {
    Stmt st = prepare(sql);
    st.bindAll(args...);
    return st;
  }
  // Runs one statement with args to its end; answers the number of rows changed.
  template <class... A>
  int64_t exec(std::string_view sql, const A&... args) {
    Stmt st = query(sql, args...);
    st.run();
    return changes();
  }
  // The first column of the first row as text, or nothing when there is no row.
  template <class... A>
  std::optional<std::string> oneText(std::string_view sql, const A&... args) {
    Stmt st = query(sql, args...);
    if (!st.next()) return std::nullopt;
    return st.text(0);
  }
  template <class... A>
  std::optional<int64_t> oneInt(std::string_view sql, const A&... args) {
    Stmt st = query(sql, args...);
    if (!st.next()) return std::nullopt;
    return st.int64(0);
  }

  Stmt prepare(std::string_view sql);
  int64_t changes() const;
  bool inTransaction() const;
  // Whether transactions of this connection begin with BEGIN IMMEDIATE.
  bool immediate() const { return immediate_; }
  // Stops a running statement from another task (it fails with "interrupted").
  void interrupt();
  // Copies every page of this connection's database, as one snapshot, over
  // dst's database (of the same page size), each page decrypted under this
  // connection's key and written under dst's. Answers the number of pages.
  int64_t copyPagesTo(Conn& dst);
  // Reads n bytes at off of the main database file as its file system hands
  // them to SQLite (decrypted), without the page cache; pages still in a
  // write-ahead log are not seen. Only inside a read transaction, so the
  // file holds still.
  void readFileBytes(void* out, int n, int64_t off);
  // Whether what this connection reads from an encrypted file goes into the
  // process's shared page cache (ConnOptions::fillSharedCache); BulkReading
  // turns it off for a while.
  void fillSharedCache(bool on);
  // The read slot of the write-ahead log's index this connection holds now
  // (kReadSlotControl): 0 while its read transaction reads the database
  // file alone; -1 for none, or for a file that does not say.
  int readSlot();
  // Another connection to this connection's database file, under its key,
  // that refuses writes and leaves the shared page cache as it is: for one
  // task reading parts of a large table over several connections at once.
  // None for a database held in memory or in a temporary file, which no
  // other connection can see.
  std::unique_ptr<Conn> openReader() const;

  [[noreturn]] void fail(int rc) const;

  // From now on, seen is called with the text of every statement prepared on
  // this connection (null stops it), so a test can list what a call runs.
  void WatchForTest(std::function<void(std::string_view sql)> seen) { watch_ = std::move(seen); }
  // How many times SQLite prepared again, after a bind, the statements now
  // cached on this connection, so a test can see that a call stays prepared.
  int64_t RepreparesForTest() const;

 private:
  friend class Stmt;
  friend class Db;
  friend class BulkReading;
  Conn() = default;
  // Closes the connection now; answers SQLite's message when that failed.
  std::string closeNow();

  sqlite3* db_ = nullptr;
  bool immediate_ = false;
  KeyHandle key_;  // registered while the connection lives
  ConnOptions options_;  // as it was opened
  StmtCache cache_;
  std::function<void(std::string_view)> watch_;
};

// While it lives, what its connection reads stays out of the shared page
// cache: a list read whole once (a workbook of every bill) would push out the
// pages the shop keeps using, and hold the cache's memory while it runs.
class BulkReading {
 public:
  explicit BulkReading(Conn& c) : c_(c) { c_.fillSharedCache(false); }
  ~BulkReading();
  BulkReading(const BulkReading&) = delete;
  BulkReading& operator=(const BulkReading&) = delete;

 private:
  Conn& c_;
};

// A database handle: hands out at most maxOpen connections made with one set
// of options, keeps idle ones for reuse, and makes them lazily (no file
// is touched before the first use). Taking and handing back an idle
// connection takes no lock, and each thread is offered the connection it used
// last, so readers on many cores neither queue on the handle nor trade each
// other's warm connections.
class Db : public std::enable_shared_from_this<Db> {
 public:
  // The most connections one handle can hold.
  static constexpr int kMaxSlots = 256;

  static std::shared_ptr<Db> open(ConnOptions o, int maxOpen = 1);
  ~Db();

  // A connection on loan; it returns to the handle when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : db_(std::move(o.db_)), slot_(o.slot_) { o.slot_ = -1; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Conn& operator*() const;
    Conn* operator->() const { return &**this; }
    explicit operator bool() const { return slot_ >= 0; }
    // Closes the connection instead of handing it back (after a failure
    // that may have left it in a bad state).
    void discard();

   private:
    friend class Db;
    Lease(std::shared_ptr<Db> db, int slot) : db_(std::move(db)), slot_(slot) {}
    std::shared_ptr<Db> db_;
    int slot_ = -1;
  };

  // Waits for a free connection. Throws when the handle is closed.
  Lease acquire();
  // Waits at most d; an empty lease when none came free in time.
  Lease tryAcquire(std::chrono::milliseconds d);

  void setMaxOpen(int n);
  int maxOpen() const;
  // Whether connections of this handle may write (neither read-only nor query-only).
  bool writable() const { return !options_.readOnly && !options_.queryOnly; }
  // Closes every idle connection and refuses new leases ("sql: database is
  // closed"); connections on loan are closed when they come back. Throws the
  // first close error.
  void close();

  // Runs f with a leased connection.
  template <class F>
  auto with(F&& f) {
    Lease l = acquire();
    return f(*l);
  }

  // How many commits this handle's connections have made (write
  // transactions and lone writing statements alike), each counted once it
  // is in the WAL and visible to readers; outside WAL mode it stays 0. A
  // reader that takes the count before it reads knows its rows are still
  // current for as long as the count has not moved. Writing connections run
  // SQLite's automatic checkpoint themselves (every kAutoCheckpoint pages,
  // as SQLite would): setting PRAGMA wal_autocheckpoint on them would stop
  // the count.
  uint64_t commits() const { return commits_.load(std::memory_order_acquire); }
  static constexpr int kAutoCheckpoint = 1000;

 private:
  enum SlotState : int { kEmpty = 0, kIdle = 1, kBusy = 2 };
  struct Slot {
    std::atomic<int> state{kEmpty};
    std::unique_ptr<Conn> conn;
  };

  explicit Db(ConnOptions o, int maxOpen);
  // Takes an idle connection without waiting; -1 when none is idle.
  int takeIdle();
  // Makes a new connection when the limit allows; -1 when it does not.
  int makeNew();
  Lease waitFor(std::optional<std::chrono::milliseconds> limit);
  void giveBack(int slot, bool discard);
  // Closes idle connections while more are open than the limit allows.
  void closeIdleExcess();
  void emptySlot(int slot);
  static int countCommit(void* db, sqlite3* conn, const char* name, int pages) noexcept;

  const ConnOptions options_;
  Slot slots_[kMaxSlots];
  std::atomic<int> open_{0};
  std::atomic<int> maxOpen_;
  std::atomic<int> waiters_{0};
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> commits_{0};
  mutable std::mutex mu_;  // guards making connections and waiting
  std::condition_variable cv_;
};

// A read transaction of its own when the caller holds none, so that every
// read of one piece of work sees one state of the database.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Conn& q) : q_(q), open_(!q.inTransaction()) {
    if (open_) q_.execScript("BEGIN");
  }
  // Ends the transaction it began, if any.
  void end() {
    if (!open_) return;
    open_ = false;
    q_.execScript("COMMIT");
  }
  ~ReadSnapshot() {
    if (!open_ || !q_.inTransaction()) return;
    try {
      q_.execScript("ROLLBACK");
    } catch (const std::exception&) {
      // Only on the way out of the error the caller is told of; a read
      // transaction has nothing to undo.
    }
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Conn& q_;
  bool open_;
};

// A transaction on a leased connection: BEGIN IMMEDIATE when the handle's
// options ask for it, else BEGIN. Rolled back when it ends
// without commit().
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  Tx(const Tx&) = delete;
  Conn& conn() { return *lease_; }
  Conn* operator->() { return &*lease_; }
  void commit();

 private:
  Db::Lease lease_;
  bool done_ = false;
};

template <class F>
auto InTx(Db& db, F&& f);

// An open write transaction: only InTx makes one, on a handle that may write,
// so a function that writes takes a WriteTx& and cannot be handed a read
// snapshot (that does not compile). It runs statements on the transaction's
// connection, and gives that connection to readers (a WriteTx converts to
// Conn&). Lives only as long as the call of InTx that made it.
class WriteTx {
 public:
  WriteTx(const WriteTx&) = delete;
  WriteTx& operator=(const WriteTx&) = delete;

  // The transaction's connection, for reads.
  Conn& conn() const { return conn_; }
  operator Conn&() const { return conn_; }  // NOLINT(google-explicit-constructor): readers take a Conn&

  template <class... A>
  Stmt query(std::string_view sql, const A&... args) {
    return conn_.query(sql, args...);
  }
  template <class... A>
  int64_t exec(std::string_view sql, const A&... args) {
    return conn_.exec(sql, args...);
  }
  template <class... A>
  std::optional<std::string> oneText(std::string_view sql, const A&... args) {
    return conn_.oneText(sql, args...);
  }
  template <class... A>
  std::optional<int64_t> oneInt(std::string_view sql, const A&... args) {
    return conn_.oneInt(sql, args...);
  }
  void execScript(std::string_view sql) { conn_.execScript(sql); }
  Stmt prepare(std::string_view sql) { return conn_.prepare(sql); }
  int64_t changes() const { return conn_.changes(); }

 private:
  template <class F>
  friend auto InTx(Db& db, F&& f);
  explicit WriteTx(Conn& c) : conn_(c) {}
  Conn& conn_;
};

// Runs f(WriteTx&) inside one write transaction and commits when f returns;
// any error rolls everything back and passes on. Throws core::InternalError
// for a handle that may not write.
template <class F>
auto InTx(Db& db, F&& f) {
  if (!db.writable()) throw core::InternalError("sql: a write transaction on a read-only handle");
  Tx tx(db);
  WriteTx w(tx.conn());
  if constexpr (std::is_void_v<decltype(f(w))>) {
    f(w);
    tx.commit();
  } else {
    auto r = f(w);
    tx.commit();
    return r;
  }
}

}  // namespace zlm::sqlite
