#include "sqlite/dbfile.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fmt.h"

namespace zlm::sqlite {

namespace fs = std::filesystem;

namespace {

constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw core::Error(core::Format("rename %s %s: %s", from, to, ec.message()));
}

// Closes a handle when the operation that opened it ends, however it ends.
// The close of a handle whose statements are all finished cannot fail in a
// way that changes the operation's answer.
struct Closing {
  std::shared_ptr<Db> db;
  ~Closing() {
    if (!db) return;
    try {
      db->close();
    } catch (const std::exception&) {
    }
  }
};

KeyHandle registered(std::string_view key) { return key.empty() ? KeyHandle() : RegisterKey(key); }

// A handle of one connection over a file.
std::shared_ptr<Db> openHandle(const std::string& path, KeyHandle key, bool readOnly,
                               std::chrono::milliseconds busyTimeout = {}, bool fillSharedCache = true,
                               int64_t base = 0) {
  ConnOptions o;
  o.path = path;
  o.key = std::move(key);
  o.readOnly = readOnly;
  o.busyTimeout = busyTimeout;
  o.fillSharedCache = fillSharedCache;
  o.base = base;
  return Db::open(std::move(o), 1);
}

// A handle that reads a whole file once (a copy's source, the copy, its
// check): what it reads stays out of the shared page cache, which keeps the
// open company's pages.
std::shared_ptr<Db> bulkHandle(const std::string& path, KeyHandle key, std::chrono::milliseconds busyTimeout = {},
                               int64_t base = 0) {
  return openHandle(path, std::move(key), false, busyTimeout, false, base);
}

// The page size of encrypted files, which a copy made page by page keeps.
constexpr int64_t kCopyPage = 4096;

// A source being copied waits for the writer elsewhere rather than fail.
constexpr std::chrono::seconds kCopyWait{10};

bool holds(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

void vacuumInto(Db& src, const std::string& dstPath, const KeyHandle& dstKey) {
  ConnOptions target;
  target.path = dstPath;
  target.key = dstKey;
  src.with([&](Conn& c) {
    // The encryption works on 4096-byte pages; a plain file made with another
    // page size gets them in its encrypted copy.
    if (!dstKey.empty()) c.execScript("PRAGMA page_size = 4096");
    c.exec("VACUUM INTO ?", Uri(target));
  });
}

// The first line of the quick check of one table with its indexes (of the
// schema table with the list of free pages), in Check's errors.
std::string quickCheckOf(Conn& c, const std::string& table) {
  try {
    // The pragma's table-valued form: the name is bound, never spliced in.
    Stmt st = c.query("SELECT * FROM pragma_quick_check(?)", table);
    return st.next() ? st.text(0) : std::string();
  } catch (const core::Error& e) {
    if (holds(e.message(), "not a database") || holds(e.message(), "malformed")) throw NotDatabaseError();
    throw;
  }
}

// How many connections check a snapshot's copy at once.
constexpr std::size_t kCheckers = 4;

// Check of a finished copy, its tables shared out among a few connections:
// the quick check of the whole file walks one b-tree after another on one
// core, which takes longer than making the copy. Every table is checked with
// its indexes and the schema table with the list of free pages, so every
// page that holds data is read and checked once, as by the whole-file check.
void checkCopyShared(const std::string& path, const KeyHandle& key, int64_t base, int64_t newest) {
  std::vector<std::shared_ptr<Db>> handles;
  struct CloseAll {
    std::vector<std::shared_ptr<Db>>& h;
    ~CloseAll() {
      for (auto& db : h) Closing closing{db};
    }
  } closeAll{handles};
  handles.push_back(bulkHandle(path, key, {}, base));
  // The schema table first: a copy whose schema does not read fails there.
  std::vector<std::string> tables{"sqlite_schema"};
  if (std::string first = handles[0]->with([&](Conn& c) { return quickCheckOf(c, tables[0]); }); first != "ok")
    throw NotDatabaseError::with(first);
  handles[0]->with([&](Conn& c) {
    Stmt st = c.query("SELECT name FROM sqlite_schema WHERE type = 'table' AND rootpage > 0 ORDER BY rowid");
    while (st.next()) tables.push_back(st.text(0));
  });
  const std::size_t workers = std::min(kCheckers, tables.size() - 1);
  for (std::size_t i = 1; i < workers; ++i) handles.push_back(bulkHandle(path, key, {}, base));

  std::atomic<std::size_t> next{1};
  std::mutex mu;
  std::size_t failedAt = tables.size();  // the first table in order that failed; guarded by mu
  std::exception_ptr failure;            // guarded by mu
  auto work = [&](Db& db) {
    for (std::size_t i; (i = next.fetch_add(1)) < tables.size();) {
      std::exception_ptr e;
      try {
        if (std::string first = db.with([&](Conn& c) { return quickCheckOf(c, tables[i]); }); first != "ok")
          throw NotDatabaseError::with(first);
      } catch (...) {
        e = std::current_exception();
      }
      if (!e) continue;
      std::lock_guard lk(mu);
      if (i < failedAt) failedAt = i, failure = e;
      next = tables.size();  // the others stop after the table they check
      return;
    }
  };
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work, std::ref(*handles[i]));
  } catch (...) {
    next = tables.size();
    for (auto& t : threads) t.join();
    throw;
  }
  work(*handles[0]);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  int64_t version = handles[0]->with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(0); });
  if (version > newest) throw core::NewerVersionError();
}

// Opens the finished copy under its key and checks it.
void checkCopy(const std::string& dstPath, const KeyHandle& dstKey, int64_t newest) {
  Closing dst{bulkHandle(dstPath, dstKey)};
  Check(*dst.db, newest);
}

void copyFrom(Db& src, const std::string& dstPath, std::string_view dstKey, int64_t newest) {
  KeyHandle dst = registered(dstKey);
  vacuumInto(src, dstPath, dst);
  checkCopy(dstPath, dst, newest);
}

std::mutex afterCopyMu;
std::function<void(const std::string&, int64_t)>& afterCopy() {
  static auto* hook = new std::function<void(const std::string&, int64_t)>();  // outlives every copy
  return *hook;
}

// The copy of a snapshot of pages pages, at base in its file, checked;
// whileChecking runs beside the check (see SnapshotTo).
void checkSnapshotCopy(const std::string& dstPath, const KeyHandle& dst, int64_t base, int64_t pages, int64_t pageSize,
                       int64_t newest, const std::function<void()>& whileChecking) {
  // A backup is only as good as its check: the copy must hold the snapshot's
  // pages whole and pass the same check as any file this program opens, so
  // a damaged source never passes for a good backup.
  std::error_code ec;
  const auto size = fs::file_size(dstPath, ec);
  if (ec) throw core::Error(core::Format("stat %s: %s", dstPath, ec.message()));
  if (pages <= 0 || size != static_cast<std::uintmax_t>(base + pages * pageSize))
    throw NotDatabaseError::with(
        core::Format("the copy holds %d bytes for %d pages", static_cast<int64_t>(size) - base, pages));
  {
    std::lock_guard lk(afterCopyMu);
    if (afterCopy()) afterCopy()(dstPath, base);
  }
  if (!whileChecking) {
    checkCopyShared(dstPath, dst, base, newest);
    return;
  }
  // The check reads the copy through SQLite while the caller reads it as a
  // file: two passes over the same bytes, one after the other no longer.
  std::exception_ptr checkFailed;
  std::thread checker([&] {
    try {
      checkCopyShared(dstPath, dst, base, newest);
    } catch (...) {
      checkFailed = std::current_exception();
    }
  });
  std::exception_ptr alongsideFailed;
  try {
    whileChecking();
  } catch (...) {
    alongsideFailed = std::current_exception();
  }
  checker.join();
  if (checkFailed) std::rethrow_exception(checkFailed);
  if (alongsideFailed) std::rethrow_exception(alongsideFailed);
}

}  // namespace

NotDatabaseError NotDatabaseError::with(std::string_view detail) {
  return NotDatabaseError(core::Format("%s: %s", kMessage, detail));
}

bool IsPlain(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  char head[16];
  if (!f.read(head, sizeof head)) return false;
  return std::equal(head, head + 16, kPlainHeader);
}

void RemoveDB(const std::string& path) {
  std::string errs;
  auto rm = [&](const std::string& p) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      errs = core::JoinErrors(errs, core::Format("remove %s: %s", p, ec.message()));
  };
  rm(path);
  for (const char* c : kCompanions) rm(path + c);
  if (!errs.empty()) throw core::Error(errs);
}

void EncryptPlain(const std::string& path, std::string_view key, int64_t newest) {
  const std::string old = path + ".plain-old";
  const std::string tmp = path + ".enc-tmp";
  auto ignoring = [](auto&& f) {
    try {
      f();
    } catch (const core::Error&) {
    }
  };

  // Stopped after the plain file was set aside: bring it back first.
  if (!exists(path) && exists(old)) {
    renameFile(old, path);
    for (const char* c : {"-wal", "-shm"})
      if (exists(old + c)) ignoring([&] { renameFile(old + c, path + c); });
  }
  ignoring([&] { RemoveDB(tmp); });

  if (!IsPlain(path)) {
    // Finished earlier without cleaning up.
    if (exists(old) && exists(path)) ignoring([&] { RemoveDB(old); });
    return;
  }

  try {
    Copy(path, "", tmp, key, newest);
  } catch (...) {
    ignoring([&] { RemoveDB(tmp); });
    throw;
  }
  renameFile(path, old);
  for (const char* c : {"-wal", "-shm"})
    if (exists(path + c)) ignoring([&] { renameFile(path + c, old + c); });
  renameFile(tmp, path);
  RemoveDB(old);
}

std::shared_ptr<Db> OpenFile(const std::string& path, std::string_view key, bool readOnly) {
  return openHandle(path, registered(key), readOnly);
}

void Check(Db& db, int64_t newest) {
  std::string first;
  try {
    db.with([&](Conn& c) {
      Stmt st = c.query("PRAGMA quick_check");
      if (st.next()) first = st.text(0);
    });
  } catch (const core::Error& e) {
    if (holds(e.message(), "not a database") || holds(e.message(), "malformed")) throw NotDatabaseError();
    throw;
  }
  if (first != "ok") throw NotDatabaseError::with(first);
  int64_t version = db.with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(0); });
  if (version > newest) throw core::NewerVersionError();
}

int64_t FileSchema(const std::string& path, std::string_view key) {
  Closing h{OpenFile(path, key, true)};
  try {
    return h.db->with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(0); });
  } catch (const core::Error& e) {
    throw NotDatabaseError::with(e.message());
  }
}

void Copy(const std::string& srcPath, std::string_view srcKey, const std::string& dstPath,
          std::string_view dstKey, int64_t newest) {
  Closing src{bulkHandle(srcPath, registered(srcKey), kCopyWait)};
  // A damaged, foreign or newer file is never copied.
  Check(*src.db, newest);
  copyFrom(*src.db, dstPath, dstKey, newest);
}

void SnapshotTo(const std::string& srcPath, const KeyHandle& srcKey, const std::string& dstPath,
                std::string_view dstKey, int64_t newest, const std::function<void()>& whileChecking) {
  // A handle of its own: the copy reads a snapshot and never waits for the
  // writer.
  Closing src{bulkHandle(srcPath, srcKey, kCopyWait)};
  const int64_t pageSize = src.db->with([](Conn& c) { return c.oneInt("PRAGMA page_size").value_or(0); });
  // Encrypted files hold pages of 4096 bytes only: a plain source of
  // another size is written anew.
  if (!dstKey.empty() && pageSize != 4096) {
    copyFrom(*src.db, dstPath, dstKey, newest);
    if (whileChecking) whileChecking();
    return;
  }
  KeyHandle dst = registered(dstKey);
  int64_t pages = 0;
  {
    Closing out{bulkHandle(dstPath, dst)};
    out.db->with([&](Conn& d) {
      // The target is new: there is nothing a journal could give back, and
      // whoever keeps the copy makes it durable once it has it whole.
      d.execScript("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
      pages = src.db->with([&](Conn& s) { return s.copyPagesTo(d); });
    });
  }
  checkSnapshotCopy(dstPath, dst, 0, pages, pageSize, newest, whileChecking);
}

void SnapshotInto(const std::string& srcPath, const KeyHandle& srcKey, const std::string& dstPath,
                  std::string_view dstKey, int64_t newest, const std::function<int64_t(int64_t)>& lead,
                  const std::function<void()>& whileChecking) {
  if (dstKey.empty()) throw core::Error("a database copied into another file must be encrypted");
  Closing src{bulkHandle(srcPath, srcKey, kCopyWait)};
  KeyHandle dst = registered(dstKey);
  int64_t base = 0, pages = 0;
  {
    // One read transaction: the length lead is told is the snapshot's that
    // is copied.
    Tx snapshot(*src.db);
    const int64_t pageSize = snapshot->oneInt("PRAGMA page_size").value_or(0);
    if (pageSize != kCopyPage)
      throw core::Error(core::Format("a database of %d-byte pages cannot be copied into another file", pageSize));
    const int64_t count = snapshot->oneInt("PRAGMA page_count").value_or(0);
    base = lead(count * pageSize);
    Closing out{bulkHandle(dstPath, dst, {}, base)};
    out.db->with([&](Conn& d) {
      d.execScript("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
      pages = snapshot->copyPagesTo(d);
    });
    if (pages != count)
      throw NotDatabaseError::with(core::Format("the copy holds %d pages of a snapshot of %d", pages, count));
  }
  checkSnapshotCopy(dstPath, dst, base, pages, kCopyPage, newest, whileChecking);
}

void AfterCopyForTest(std::function<void(const std::string& path, int64_t base)> hook) {
  std::lock_guard lk(afterCopyMu);
  afterCopy() = std::move(hook);
}

}  // namespace zlm::sqlite
