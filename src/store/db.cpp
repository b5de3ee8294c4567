/*
 * Opens SQLite connections from a connection string, reuses their compiled statements and lends
 * the connections out through a bounded pool. A caller acquires a Lease, or a Tx that holds one,
 * prepares a Stmt on its Conn, binds values and steps it with next or run. Destructors carry
 * things back: a Stmt goes to its Conn's cache, a Lease's connection to the Db's idle list, and an
 * uncommitted Tx rolls back first. A Stmt must therefore be gone before its Conn. The Db's mutex
 * guards the pool's state; a Conn has no lock, so one thread at a time may use it.
 */
#include "store/db.h"

#include <sqlite3.h>

#include <cstring>

#include "core/fmt.h"
#include "store/adiantum_vfs.h"

namespace zlm::store {

// ---- connection-string options -------------------------------------------

namespace {

// A % without two hex digits after it is kept as it stands, and + is not turned into a space. For
// %28, hex gives 2 and 8, and 2 << 4 | 8 is 40, an opening bracket.
std::string percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) << 4 | hex(s[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// A pragma parameter is "name(value)": the name letters and underscores, the
// value without quotes or semicolons, so nothing but the pragma itself runs.
bool safePragma(std::string_view p) {
  // The npos test comes first, so back() is not reached on an empty string. An empty value passes,
  // as in name().
  auto open = p.find('(');
  if (open == std::string_view::npos || open == 0 || p.back() != ')') return false;
  for (std::size_t i = 0; i < open; ++i) {
    char c = p[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  for (std::size_t i = open + 1; i + 1 < p.size(); ++i) {
    char c = p[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

DsnOptions parseDsnOptions(std::string_view dsn) {
  DsnOptions o;
  auto q = dsn.find('?');
  if (q == std::string_view::npos) return o;
  std::string_view rest = dsn.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = part.substr(0, eq);
    std::string value = percentDecode(part.substr(eq + 1));
    if (name == "_pragma") {
      o.pragmas.push_back(value);
    } else if (name == "_txlock") {
      o.immediate = value == "immediate";
    }
  }
  return o;
}

// ---- Stmt ------------------------------------------------------------------

Stmt::Stmt(Conn* conn, sqlite3_stmt* st, std::string sql, bool cached)
    : conn_(conn), st_(st), sql_(std::move(sql)), cached_(cached) {}

Stmt::Stmt(Stmt&& o) noexcept
    : conn_(o.conn_), st_(o.st_), sql_(std::move(o.sql_)), cached_(o.cached_), done_(o.done_) {
  // Leaves one owner of the statement; otherwise both destructors would hand it back.
  o.st_ = nullptr;
}

Stmt::~Stmt() {
  if (!st_) return;
  if (cached_) {
    // The reset ends a read stopped half way, which would keep its lock. It does not clear
    // bindings, so they are cleared separately, or the next user would inherit them.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    conn_->giveBack(std::move(sql_), st_);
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
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be gone before the statement is
  // stepped.
  int rc = sqlite3_bind_text64(st_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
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
  // Without this, another step after the end would make SQLite run the statement again from the
  // start.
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
std::string Stmt::columnName(int col) const {
  const char* n = sqlite3_column_name(st_, col);
  return n ? n : "";
}
bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::text(int col) const { return std::string(view(col)); }
std::optional<std::string> Stmt::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}
std::string_view Stmt::view(int col) const {
  // Asking for the text before the byte count makes the count that of the UTF-8 form. The view
  // holds only until the next step or reset; NULL gives an empty view, which optText tells apart.
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

// ---- Conn ------------------------------------------------------------------

std::unique_ptr<Conn> Conn::open(const std::string& dsn) {
  DsnOptions opts = parseDsnOptions(dsn);
  for (const auto& p : opts.pragmas)
    if (!safePragma(p)) throw SqliteError(SQLITE_MISUSE, core::format("bad connection parameter _pragma=%s", p));
  std::unique_ptr<Conn> c(new Conn());
  c->immediate_ = opts.immediate;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  registerAdiantumVfs();
  // SQLite usually sets db_ even when opening fails, so the message is read from it and c's
  // destructor closes it.
  int rc = sqlite3_open_v2(dsn.c_str(), &c->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message comes from SQLite and never holds the connection string.
    std::string msg = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
    int code = c->db_ ? sqlite3_extended_errcode(c->db_) : rc;
    throw SqliteError(code, msg);
  }
  sqlite3_extended_result_codes(c->db_, 1);
  for (const auto& p : opts.pragmas) c->execScript("PRAGMA " + p);
  return c;
}

Conn::~Conn() {
  for (auto& [_, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

void Conn::fail(int rc) const {
  int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  // SQLite may have recorded no error on the connection, as with some misuse; the text then comes
  // from rc.
  if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
  throw SqliteError(code ? code : rc, msg);
}

void Conn::execScript(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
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
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    sqlite3_stmt* st = it->second;
    // A statement in use is out of the cache, so preparing the same SQL meanwhile compiles a
    // second one instead of disturbing the first.
    cache_.erase(it);
    return Stmt(this, st, std::move(key), true);
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                              &st, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  if (!st) throw SqliteError(SQLITE_MISUSE, "empty statement");
  return Stmt(this, st, std::move(key), true);
}

// When two copies of one SQL text were in use, the first returned is cached and the second
// finalized. A full cache evicts nothing: the newcomer is dropped.
void Conn::giveBack(std::string sql, sqlite3_stmt* st) {
  // Keep at most one copy of each statement; a bounded cache.
  if (cache_.size() >= 128 || cache_.count(sql)) {
    sqlite3_finalize(st);
    return;
  }
  cache_.emplace(std::move(sql), st);
}

std::string Conn::closeNow() {
  for (auto& [_, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  std::string err;
  // sqlite3_close refuses while statements are still open, which gives an error to report;
  // sqlite3_close_v2 then defers the closing until they are finalized.
  if (db_ && sqlite3_close(db_) != SQLITE_OK) {
    err = sqlite3_errmsg(db_);
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  return err;
}

int64_t Conn::changes() const { return sqlite3_changes64(db_); }
int64_t Conn::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
bool Conn::inTransaction() const { return !sqlite3_get_autocommit(db_); }
void Conn::interrupt() { sqlite3_interrupt(db_); }

// ---- Db --------------------------------------------------------------------

std::shared_ptr<Db> Db::open(std::string dsn, int maxOpen) {
  return std::shared_ptr<Db>(new Db(std::move(dsn), maxOpen < 1 ? 1 : maxOpen));
}

Db::~Db() {
  std::lock_guard lk(mu_);
  idle_.clear();
}

Db::Lease& Db::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    // The connection already held goes back first, or its place in the pool would never be freed.
    if (c_ && db_) db_->giveBack(std::move(c_));
    db_ = std::move(o.db_);
    c_ = std::move(o.c_);
  }
  return *this;
}

Db::Lease::~Lease() {
  if (c_ && db_) db_->giveBack(std::move(c_));
}

void Db::Lease::discard() {
  if (!c_) return;
  c_.reset();
  if (db_) {
    std::lock_guard lk(db_->mu_);
    --db_->open_;
    db_->cv_.notify_one();
  }
}

Db::Lease Db::take(std::unique_lock<std::mutex>& lk) {
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return Lease(shared_from_this(), std::move(c));
  }
  // The place is counted before unlocking, so other threads cannot pass maxOpen_ during the slow
  // open. With a limit of 2 and one open, a second caller makes it 2 and a third waits. A failed
  // open gives the place back.
  ++open_;
  lk.unlock();
  try {
    auto c = Conn::open(dsn_);
    return Lease(shared_from_this(), std::move(c));
  } catch (...) {
    lk.lock();
    --open_;
    cv_.notify_one();
    throw;
  }
}

Db::Lease Db::acquire() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || !idle_.empty() || open_ < maxOpen_; });
  if (closed_) throw SqliteError(SQLITE_MISUSE, "sql: database is closed");
  return take(lk);
}

Db::Lease Db::tryAcquire(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  // On timeout the Lease is empty, so callers must check it. The limit covers the wait for a
  // place, not the opening of a new connection.
  if (!cv_.wait_for(lk, d, [&] { return closed_ || !idle_.empty() || open_ < maxOpen_; })) return Lease();
  if (closed_) throw SqliteError(SQLITE_MISUSE, "sql: database is closed");
  return take(lk);
}

void Db::giveBack(std::unique_ptr<Conn> c) {
  std::lock_guard lk(mu_);
  // A connection left inside a transaction is not fit for the next user.
  if (closed_ || c->inTransaction() || static_cast<int>(idle_.size()) >= maxOpen_) {
    // open_ counts idle connections as well as lent ones, so it falls only when one is closed.
    --open_;
    c.reset();
  } else {
    idle_.push_back(std::move(c));
  }
  cv_.notify_one();
}

void Db::setMaxOpen(int n) {
  std::lock_guard lk(mu_);
  // Lowering the limit closes nothing here. Going from 4 to 2 with three idle, one is taken and,
  // on return, finds two idle and is closed.
  maxOpen_ = n < 1 ? 1 : n;
  cv_.notify_all();
}

int Db::maxOpen() const {
  std::lock_guard lk(mu_);
  return maxOpen_;
}

void Db::close() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // Idle connections are taken out under the lock but closed outside it. Lent ones stay usable
    // and are closed by giveBack, which sees closed_.
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
    cv_.notify_all();
  }
  std::string errs;
  for (auto& c : idle) errs = core::joinErrors(errs, c->closeNow());
  if (!errs.empty()) throw SqliteError(SQLITE_BUSY, errs);
}

bool Db::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

// ---- Tx --------------------------------------------------------------------

Tx::Tx(Db& db) : lease_(db.acquire()) {
  // BEGIN IMMEDIATE takes the write lock at once, so a busy database shows here and not at the
  // first write.
  lease_->execScript(lease_->immediate() ? "BEGIN IMMEDIATE" : "BEGIN");
}

Tx::~Tx() {
  if (done_) return;
  try {
    // SQLite rolls back by itself after some errors, and a second ROLLBACK would then fail.
    if (lease_->inTransaction()) lease_->execScript("ROLLBACK");
  } catch (...) {
    // The connection is in an unknown state: do not hand it on.
    lease_.discard();
  }
}

void Tx::commit() {
  lease_->execScript("COMMIT");
  // Set only after COMMIT succeeds, so a failed one still leads the destructor to roll back.
  done_ = true;
}

}  // namespace zlm::store
