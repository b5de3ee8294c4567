#include "sqlite/db.h"
#include "sqlite/exact_sum.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/fmt.h"
#include "core/stock_worth.h"

namespace zlm::sqlite {

// ---- options ---------------------------------------------------------------

void AppendFtsString(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

std::string Uri(const ConnOptions& o) {
  RegisterAdiantumVfs();  // SQLite set up before its first use
  std::string out = "file:";
  for (char c : o.path) {
    switch (c) {
      case '\\':
        out += '/';
        break;
      case '%':
        out += "%25";
        break;
      case '?':
        out += "%3f";
        break;
      case '#':
        out += "%23";
        break;
      default:
        out += c;
    }
  }
  if (!o.key.empty()) {
    out += "?vfs=adiantum&key=" + o.key.id();
  } else {
    sqlite3_vfs* plain = sqlite3_vfs_find(nullptr);
    out += std::string("?vfs=") + (plain ? plain->zName : "unix");
  }
  if (o.readOnly) out += "&mode=ro";
  if (!o.fillSharedCache) out += "&fill=0";
  if (o.base != 0) {
    // Only the encrypting file system knows where a database begins.
    if (o.key.empty() || o.base < 0) throw core::Error("a database further into its file must be encrypted");
    out += "&base=" + std::to_string(o.base);
  }
  return out;
}

namespace {

// The statements that set a new connection up, in order.
std::string setupScript(const ConnOptions& o) {
  std::string s;
  auto pragma = [&](const char* name, const std::string& value) { s += core::Format("PRAGMA %s = %s;", name, value); };
  if (o.busyTimeout.count() > 0) pragma("busy_timeout", std::to_string(o.busyTimeout.count()));
  if (o.journalMode == JournalMode::kWal) pragma("journal_mode", "WAL");
  if (o.synchronous == Synchronous::kNormal) pragma("synchronous", "NORMAL");
  if (o.foreignKeys) pragma("foreign_keys", "1");
  if (o.journalSizeLimit) pragma("journal_size_limit", std::to_string(*o.journalSizeLimit));
  if (o.cacheSizeKiB) pragma("cache_size", std::to_string(-*o.cacheSizeKiB));
  if (o.queryOnly) pragma("query_only", "1");
  if (o.tempInMemory) pragma("temp_store", "MEMORY");
  return s;
}

}  // namespace

// ---- Stmt ------------------------------------------------------------------

Stmt::Stmt(Conn* conn, sqlite3_stmt* st, CachedStmt* cached) : conn_(conn), st_(st), cached_(cached) {}

Stmt::Stmt(Stmt&& o) noexcept : conn_(o.conn_), st_(o.st_), cached_(o.cached_), done_(o.done_) { o.st_ = nullptr; }

Stmt::~Stmt() {
  if (!st_) return;
  if (cached_) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    cached_->busy = false;
  } else {
    sqlite3_finalize(st_);
  }
}

Stmt& Stmt::bind(int idx, int64_t v) {
  int rc = sqlite3_bind_int64(st_, idx, v);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind(int idx, double v) {
  int rc = sqlite3_bind_double(st_, idx, v);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind(int idx, std::string_view v) {
  // An empty view may have no data at all; SQLite would bind that as NULL,
  // and a test such as id <> ? would then match no row.
  int rc = sqlite3_bind_text64(st_, idx, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind(int idx, Null) {
  int rc = sqlite3_bind_null(st_, idx);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind(int idx, Blob v) {
  int rc = sqlite3_bind_blob64(st_, idx, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

bool Stmt::next() {
  if (done_) return false;
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error code; reset so the statement can be reused.
  sqlite3_reset(st_);
  conn_->fail(rc);
}

void Stmt::run() {
  while (next()) {
  }
}

int Stmt::columns() const { return sqlite3_column_count(st_); }
bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
bool Stmt::isReal(int col) const { return sqlite3_column_type(st_, col) == SQLITE_FLOAT; }
int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::text(int col) const { return std::string(view(col)); }
std::optional<std::string> Stmt::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}
std::string_view Stmt::view(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

// ---- Conn ------------------------------------------------------------------

namespace {

// stock_qty(net, open_qty): an item's stock in thousandths from its lines'
// net (thousandths) and its opening rows' quantity, as the stock reports
// round it.
void stockQtyFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const double qty = core::StockQty(sqlite3_value_int64(argv[0]), sqlite3_value_double(argv[1]));
  sqlite3_result_int64(ctx, std::llround(qty * 1000));
}

// stock_worth(cost, net, bought_qty, bought_value, open_qty, open_value): the
// value of that stock at the weighted average, as the stock reports give it.
void stockWorthFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const double qty = core::StockQty(sqlite3_value_int64(argv[1]), sqlite3_value_double(argv[4]));
  sqlite3_result_int64(ctx, core::AverageWorth(sqlite3_value_int64(argv[0]), qty, sqlite3_value_double(argv[4]),
                                               sqlite3_value_double(argv[5]),
                                               static_cast<double>(sqlite3_value_int64(argv[2])) / 1000,
                                               static_cast<double>(sqlite3_value_int64(argv[3]))));
}

// exact_sum(x): see sqlite/exact_sum.h. The running sum lives in SQLite's
// aggregate context, zeroed by SQLite on the first step; it is copied in and
// out because SQLite aligns that memory to 8 bytes, not 16.
void exactSumStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  void* p = sqlite3_aggregate_context(ctx, sizeof(__int128));
  if (!p) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  __int128 sum;
  std::memcpy(&sum, p, sizeof sum);
  sum += sqlite3_value_int64(argv[0]);
  std::memcpy(p, &sum, sizeof sum);
}

void exactSumFinal(sqlite3_context* ctx) {
  __int128 sum = 0;
  if (void* p = sqlite3_aggregate_context(ctx, 0)) std::memcpy(&sum, p, sizeof sum);
  sqlite3_result_int64(ctx, Saturated(sum));
}

}  // namespace


std::unique_ptr<Conn> Conn::open(const ConnOptions& o) {
  std::unique_ptr<Conn> c(new Conn());
  c->immediate_ = o.immediate;
  c->key_ = o.key;
  c->options_ = o;
  int flags = (o.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_URI |
              SQLITE_OPEN_NOMUTEX;
  RegisterAdiantumVfs();  // and SQLite set up before its first use
  int rc = sqlite3_open_v2(Uri(o).c_str(), &c->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
    int code = c->db_ ? sqlite3_extended_errcode(c->db_) : rc;
    throw SqliteError(code, msg);
  }
  sqlite3_extended_result_codes(c->db_, 1);
  rc = sqlite3_create_function_v2(c->db_, "exact_sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                  nullptr, nullptr, exactSumStep, exactSumFinal, nullptr);
  if (rc != SQLITE_OK) c->fail(rc);
  rc = sqlite3_create_function_v2(c->db_, "stock_qty", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                  nullptr, stockQtyFunc, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) c->fail(rc);
  rc = sqlite3_create_function_v2(c->db_, "stock_worth", 6, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                  nullptr, stockWorthFunc, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) c->fail(rc);
  if (std::string setup = setupScript(o); !setup.empty()) c->execScript(setup);
  return c;
}

Conn::~Conn() {
  for (auto& [_, kept] : cache_)
    if (!kept.busy) sqlite3_finalize(kept.st);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

void Conn::fail(int rc) const {
  int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
  throw SqliteError(code ? code : rc, msg);
}

void Conn::execScript(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqliteError(sqlite3_extended_errcode(db_), msg);
  }
}

Stmt Conn::prepare(std::string_view sql) {
  if (watch_) watch_(sql);
  auto found = cache_.find(sql);
  if (found != cache_.end() && !found->second.busy) {
    found->second.busy = true;
    return Stmt(this, found->second.st, &found->second);
  }
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) fail(rc);
  if (!st) throw SqliteError(SQLITE_MISUSE, "empty statement");
  // One statement a call: a second one would silently never run.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      sqlite3_finalize(st);
      throw SqliteError(SQLITE_MISUSE, "more than one statement in one call");
    }
  }
  // Keep at most one copy of each statement (a nested use of a statement in
  // use gets one of its own); a bounded cache.
  if (found != cache_.end() || cache_.size() >= 128) return Stmt(this, st, nullptr);
  CachedStmt& kept = cache_.emplace(std::string(sql), CachedStmt{st, true}).first->second;
  return Stmt(this, st, &kept);
}

int64_t Conn::RepreparesForTest() const {
  int64_t n = 0;
  for (const auto& [_, kept] : cache_) n += sqlite3_stmt_status(kept.st, SQLITE_STMTSTATUS_REPREPARE, 0);
  return n;
}

std::string Conn::closeNow() {
  // A statement still in use keeps its entry until it ends.
  std::erase_if(cache_, [](const auto& entry) {
    if (entry.second.busy) return false;
    sqlite3_finalize(entry.second.st);
    return true;
  });
  std::string err;
  if (db_ && sqlite3_close(db_) != SQLITE_OK) {
    err = sqlite3_errmsg(db_);
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  return err;
}

int64_t Conn::changes() const { return sqlite3_changes64(db_); }
bool Conn::inTransaction() const { return !sqlite3_get_autocommit(db_); }
void Conn::interrupt() { sqlite3_interrupt(db_); }

int64_t Conn::copyPagesTo(Conn& dst) {
  sqlite3_backup* b = sqlite3_backup_init(dst.db_, "main", db_, "main");
  if (!b) dst.fail(sqlite3_errcode(dst.db_));
  // The pages are read in order: in large pieces rather than one a call. A
  // plain file has no such control and reads as it always does.
  int on = 1;
  if (int rc = sqlite3_file_control(db_, "main", kReadAheadControl, &on); rc != SQLITE_OK && rc != SQLITE_NOTFOUND) {
    sqlite3_backup_finish(b);
    fail(rc);
  }
  // One step: the source stays read-locked on one snapshot throughout.
  int rc = sqlite3_backup_step(b, -1);
  const int64_t pages = sqlite3_backup_pagecount(b);
  int done = sqlite3_backup_finish(b);  // sets dst's error when the copy failed
  int off = 0;
  sqlite3_file_control(db_, "main", kReadAheadControl, &off);  // only frees the piece read ahead
  if (rc != SQLITE_DONE) dst.fail(done != SQLITE_OK ? done : rc);
  if (done != SQLITE_OK) dst.fail(done);
  // Writes the target's file system may still hold back, and any of them
  // that failed where SQLite does not look.
  if (int w = sqlite3_file_control(dst.db_, "main", kFlushWritesControl, nullptr);
      w != SQLITE_OK && w != SQLITE_NOTFOUND)
    dst.fail(w);
  return pages;
}

void Conn::readFileBytes(void* out, int n, int64_t off) {
  // The file's own codes, not the connection's last error.
  auto failWith = [](int rc) { throw SqliteError(rc, sqlite3_errstr(rc)); };
  sqlite3_file* f = nullptr;
  if (int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &f); rc != SQLITE_OK) failWith(rc);
  if (!f || !f->pMethods) failWith(SQLITE_MISUSE);
  // A short read is a file shorter than its header says: damaged.
  if (int rc = f->pMethods->xRead(f, out, n, off); rc != SQLITE_OK)
    failWith(rc == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : rc);
}

int Conn::readSlot() {
  int slot = -1;
  return sqlite3_file_control(db_, "main", kReadSlotControl, &slot) == SQLITE_OK ? slot : -1;
}

void Conn::fillSharedCache(bool on) {
  int v = on ? 1 : 0;
  // A plain file has no shared cache: its file system knows no such control.
  if (int rc = sqlite3_file_control(db_, "main", kFillSharedCacheControl, &v); rc != SQLITE_OK && rc != SQLITE_NOTFOUND)
    fail(rc);
}

std::unique_ptr<Conn> Conn::openReader() const {
  const std::string& path = options_.path;
  if (path.empty() || path == ":memory:") return nullptr;
  ConnOptions o;
  o.path = path;
  o.key = options_.key;
  o.readOnly = options_.readOnly;
  o.busyTimeout = options_.busyTimeout;
  o.queryOnly = true;
  o.fillSharedCache = false;
  return open(o);
}

BulkReading::~BulkReading() {
  // Setting the flag back cannot fail where setting it off did not; the
  // connection goes back to its pool filling the cache again.
  int v = 1;
  sqlite3_file_control(c_.db_, "main", kFillSharedCacheControl, &v);
}

// ---- Db --------------------------------------------------------------------

namespace {
// The slot each thread last used, per handle: offered to it first next time.
thread_local const void* lastDb = nullptr;
thread_local int lastSlot = -1;
}  // namespace

Db::Db(ConnOptions o, int maxOpen) : options_(std::move(o)), maxOpen_(std::clamp(maxOpen, 1, kMaxSlots)) {}

std::shared_ptr<Db> Db::open(ConnOptions o, int maxOpen) { return std::shared_ptr<Db>(new Db(std::move(o), maxOpen)); }

Db::~Db() {
  for (auto& s : slots_) s.conn.reset();
}

Db::Lease& Db::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (slot_ >= 0 && db_) db_->giveBack(slot_, false);
    db_ = std::move(o.db_);
    slot_ = o.slot_;
    o.slot_ = -1;
  }
  return *this;
}

Db::Lease::~Lease() {
  if (slot_ >= 0 && db_) db_->giveBack(slot_, false);
}

Conn& Db::Lease::operator*() const { return *db_->slots_[slot_].conn; }

void Db::Lease::discard() {
  if (slot_ < 0) return;
  db_->giveBack(slot_, true);
  slot_ = -1;
}

int Db::takeIdle() {
  int expected = kIdle;
  if (lastDb == this && lastSlot >= 0 &&
      slots_[lastSlot].state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire))
    return lastSlot;
  for (int i = 0; i < kMaxSlots; ++i) {
    expected = kIdle;
    if (slots_[i].state.load(std::memory_order_relaxed) == kIdle &&
        slots_[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
      lastDb = this;
      lastSlot = i;
      return i;
    }
  }
  return -1;
}

int Db::countCommit(void* db, sqlite3* conn, const char* name, int pages) noexcept {
  static_cast<Db*>(db)->commits_.fetch_add(1, std::memory_order_release);
  // A checkpoint that cannot run now (readers, busy) is simply tried again
  // after a later commit, as with SQLite's own hook.
  if (pages >= kAutoCheckpoint) sqlite3_wal_checkpoint(conn, name);
  return SQLITE_OK;
}

int Db::makeNew() {
  int slot = -1;
  {
    std::lock_guard lk(mu_);
    // Looked at under the lock that close() also takes: no connection is
    // made once close() has begun.
    if (closed_.load()) throw SqliteError(SQLITE_MISUSE, "sql: database is closed");
    if (open_.load() >= maxOpen_.load()) return -1;
    for (int i = 0; i < kMaxSlots && slot < 0; ++i) {
      int expected = kEmpty;
      if (slots_[i].state.compare_exchange_strong(expected, kBusy)) slot = i;
    }
    if (slot < 0) return -1;
    open_.fetch_add(1);
  }
  try {
    slots_[slot].conn = Conn::open(options_);
  } catch (...) {
    emptySlot(slot);
    throw;
  }
  // Replaces SQLite's own hook, whose automatic checkpoint countCommit keeps.
  if (writable()) sqlite3_wal_hook(slots_[slot].conn->db_, countCommit, this);
  lastDb = this;
  lastSlot = slot;
  return slot;
}

Db::Lease Db::waitFor(std::optional<std::chrono::milliseconds> limit) {
  auto closedError = [] { return SqliteError(SQLITE_MISUSE, "sql: database is closed"); };
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  for (;;) {
    if (closed_.load()) throw closedError();
    if (int s = takeIdle(); s >= 0) return Lease(shared_from_this(), s);
    if (int s = makeNew(); s >= 0) return Lease(shared_from_this(), s);
    std::unique_lock lk(mu_);
    waiters_.fetch_add(1);
    // Looked at again under the lock: a connection handed back after the
    // scan above wakes this wait, since the giver sees the waiter.
    auto ready = [&] {
      return closed_.load() || open_.load() < maxOpen_.load() || [&] {
        for (auto& s : slots_)
          if (s.state.load() == kIdle) return true;
        return false;
      }();
    };
    bool ok = true;
    if (limit) ok = cv_.wait_until(lk, deadline, ready);
    else cv_.wait(lk, ready);
    waiters_.fetch_sub(1);
    if (!ok) return Lease();
  }
}

Db::Lease Db::acquire() { return waitFor(std::nullopt); }

Db::Lease Db::tryAcquire(std::chrono::milliseconds d) { return waitFor(d); }

void Db::emptySlot(int slot) {
  {
    std::lock_guard lk(mu_);
    slots_[slot].state.store(kEmpty);
    open_.fetch_sub(1);
  }
  cv_.notify_all();
}

void Db::giveBack(int slot, bool discard) {
  Slot& s = slots_[slot];
  // A connection left inside a transaction is not fit for the next user.
  if (discard || closed_.load() || s.conn->inTransaction() || open_.load() > maxOpen_.load()) {
    s.conn.reset();
    emptySlot(slot);
    return;
  }
  s.state.store(kIdle);
  if (waiters_.load() > 0) {
    std::lock_guard lk(mu_);
    cv_.notify_one();
  }
  // close() or a lower limit may have come between the check above and the
  // store, after their own sweep of the idle slots: sweep this one now.
  int expected = kIdle;
  if ((closed_.load() || open_.load() > maxOpen_.load()) && s.state.compare_exchange_strong(expected, kBusy)) {
    s.conn.reset();
    emptySlot(slot);
  }
}

void Db::closeIdleExcess() {
  for (int i = 0; i < kMaxSlots && open_.load() > maxOpen_.load(); ++i) {
    int expected = kIdle;
    if (slots_[i].state.compare_exchange_strong(expected, kBusy)) {
      slots_[i].conn.reset();
      emptySlot(i);
    }
  }
}

void Db::setMaxOpen(int n) {
  {
    std::lock_guard lk(mu_);
    maxOpen_.store(std::clamp(n, 1, kMaxSlots));
  }
  cv_.notify_all();
  // Idle connections above a lower limit would still be handed out: more
  // connections at work than allowed. Those on loan close when they return.
  closeIdleExcess();
}

int Db::maxOpen() const { return maxOpen_.load(); }

void Db::close() {
  {
    std::lock_guard lk(mu_);
    closed_.store(true);
  }
  std::string errs;
  for (int i = 0; i < kMaxSlots; ++i) {
    int expected = kIdle;
    if (slots_[i].state.compare_exchange_strong(expected, kBusy)) {
      errs = core::JoinErrors(errs, slots_[i].conn->closeNow());
      slots_[i].conn.reset();
      emptySlot(i);
    }
  }
  cv_.notify_all();
  if (!errs.empty()) throw SqliteError(SQLITE_BUSY, errs);
}

// ---- Tx --------------------------------------------------------------------

Tx::Tx(Db& db) : lease_(db.acquire()) {
  lease_->execScript(lease_->immediate() ? "BEGIN IMMEDIATE" : "BEGIN");
}

Tx::~Tx() {
  if (done_) return;
  try {
    if (lease_->inTransaction()) lease_->execScript("ROLLBACK");
  } catch (...) {
    // The connection is in an unknown state: do not hand it on.
    lease_.discard();
  }
}

void Tx::commit() {
  lease_->execScript("COMMIT");
  done_ = true;
}

}  // namespace zlm::sqlite
