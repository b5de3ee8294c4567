#include "sqlite/dbfile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/crew.h"
#include "core/files.h"
#include "core/sys.h"
#include "core/fmt.h"

namespace zlm::sqlite {

namespace fs = std::filesystem;

namespace {

constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(core::PathOf(p), ec);
}

void renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(core::PathOf(from), core::PathOf(to), ec);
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

// The options of a connection over a file.
ConnOptions fileOptions(const std::string& path, KeyHandle key, bool readOnly,
                        std::chrono::milliseconds busyTimeout = {}, bool fillSharedCache = true, int64_t base = 0) {
  ConnOptions o;
  o.path = path;
  o.key = std::move(key);
  o.readOnly = readOnly;
  o.busyTimeout = busyTimeout;
  o.fillSharedCache = fillSharedCache;
  o.base = base;
  return o;
}

// A handle of one connection over a file.
std::shared_ptr<Db> openHandle(const std::string& path, KeyHandle key, bool readOnly) {
  return Db::open(fileOptions(path, std::move(key), readOnly), 1);
}

// A handle that reads a whole file once (a copy's source, the copy, its
// check): what it reads stays out of the shared page cache, which keeps the
// open company's pages.
std::shared_ptr<Db> bulkHandle(const std::string& path, KeyHandle key, std::chrono::milliseconds busyTimeout = {},
                               int64_t base = 0) {
  return Db::open(fileOptions(path, std::move(key), false, busyTimeout, false, base), 1);
}

// The same as one connection of its own, for work shared out among several.
std::unique_ptr<Conn> bulkConn(const std::string& path, KeyHandle key, std::chrono::milliseconds busyTimeout = {},
                               int64_t base = 0) {
  return Conn::open(fileOptions(path, std::move(key), false, busyTimeout, false, base));
}

// The page size of encrypted files, which a copy made page by page keeps.
constexpr int64_t kCopyPage = 4096;

// A source being copied waits for the writer elsewhere rather than fail.
constexpr std::chrono::seconds kCopyWait{10};

bool holds(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Runs body, answering a failure of the database layer that finds no
// database or a damaged one as NotDatabaseError (a NotDatabaseError of the
// body's own passes as it is, with its problem line).
template <class F>
decltype(auto) asDamaged(F&& body) {
  try {
    return body();
  } catch (const NotDatabaseError&) {
    throw;
  } catch (const core::Error& e) {
    if (holds(e.message(), "not a database") || holds(e.message(), "malformed")) throw NotDatabaseError();
    throw;
  }
}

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

// The first line of the quick check of one table with its indexes, in
// Check's errors.
std::string quickCheckOf(Conn& c, const std::string& table) {
  return asDamaged([&] {
    // The pragma's table-valued form: the name is bound, never spliced in.
    Stmt st = c.query("SELECT * FROM pragma_quick_check(?)", table);
    return st.next() ? st.text(0) : std::string();
  });
}

// How many connections check a snapshot's copy at once.
constexpr std::size_t kCheckers = 6;

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Which b-tree or list holds each page of a file, counted page by page:
// every page from 1 to the page count must be held exactly once. The quick
// check of one table sees only that table's pages, so this is what finds a
// page two tables share, a page nothing holds and a wrong list of free
// pages. Pages are marked from several threads at once.
class PageLedger {
 public:
  explicit PageLedger(int64_t pages) : pages_(pages), held_(static_cast<std::size_t>(pages) + 1) {}
  int64_t pages() const { return pages_; }
  // Marks page p held once more; a problem line when p is out of range or
  // held already.
  std::string mark(int64_t p) {
    if (p < 1 || p > pages_) return core::Format("invalid page number %d", p);
    if (held_[static_cast<std::size_t>(p)].fetch_add(1, std::memory_order_relaxed) != 0)
      return core::Format("2nd reference to page %d", p);
    return {};
  }
  // The first page nothing holds, as a problem line; empty when none.
  std::string firstUnused() const {
    for (int64_t p = 1; p <= pages_; ++p)
      if (held_[static_cast<std::size_t>(p)].load(std::memory_order_relaxed) == 0)
        return core::Format("Page %d: never used", p);
    return {};
  }

 private:
  int64_t pages_;
  std::vector<std::atomic<uint8_t>> held_;  // wraps only past 255 marks, long after the first problem
};

// Marks the pages of one b-tree (dbstat lists each page of it with its
// overflow pages), or throws the first problem.
void markTree(Conn& c, const std::string& name, PageLedger& ledger) {
  asDamaged([&] {
    Stmt st = c.query("SELECT pageno FROM dbstat WHERE name = ?", name);
    while (st.next()) {
      // The first problem ends the walk: a tree whose pages loop would
      // otherwise list them over and over.
      if (std::string problem = ledger.mark(st.int64(0)); !problem.empty())
        throw NotDatabaseError::with(core::Format("%s: %s", name, problem));
    }
  });
}

// While it lives, its connection holds a read transaction, so raw pages
// read from the file hold still; a damaged header fails the transaction's
// own first read. A connection already in one keeps it as it is.
class ReadingRaw {
 public:
  explicit ReadingRaw(Conn& c) : c_(c), own_(!c.inTransaction()) {
    if (!own_) return;
    c_.execScript("BEGIN");
    try {
      c_.oneInt("SELECT count(*) FROM sqlite_schema");
    } catch (...) {
      end();
      throw;
    }
  }
  ~ReadingRaw() {
    if (own_) end();
  }
  ReadingRaw(const ReadingRaw&) = delete;
  ReadingRaw& operator=(const ReadingRaw&) = delete;

 private:
  void end() {
    try {
      c_.execScript("ROLLBACK");
    } catch (const std::exception&) {  // a read transaction ends with its connection all the same
    }
  }
  Conn& c_;
  bool own_;
};

// About how many leaf pages the b-tree at root has, from its interior pages
// alone (a hundredth of its pages or less): what orders the checks, so it
// stays cheap and never fails; a damaged tree is found by the check itself.
int64_t leafEstimate(Conn& c, int64_t root, int64_t pageSize, int64_t pages) {
  std::vector<uint8_t> page(static_cast<std::size_t>(pageSize));
  std::vector<int64_t> level{root};
  int64_t read = 0;
  for (int depth = 0; depth < 20 && !level.empty(); ++depth) {
    std::vector<int64_t> below;
    for (int64_t p : level) {
      if (p < 1 || p > pages || ++read > pages) return static_cast<int64_t>(level.size());
      c.readFileBytes(page.data(), static_cast<int>(pageSize), (p - 1) * pageSize);
      const uint8_t* h = page.data() + (p == 1 ? 100 : 0);
      if (h[0] != 0x02 && h[0] != 0x05) return static_cast<int64_t>(level.size());  // leaves
      const int64_t cells = (int64_t{h[3]} << 8) | h[4];
      for (int64_t i = 0; i < cells && 12 + 2 * i + 1 < pageSize - (h - page.data()); ++i) {
        const int64_t at = (int64_t{h[12 + 2 * i]} << 8) | h[12 + 2 * i + 1];
        if (at + 4 <= pageSize) below.push_back(bigEndian32(&page[static_cast<std::size_t>(at)]));
      }
      below.push_back(bigEndian32(h + 8));
    }
    level = std::move(below);
  }
  return static_cast<int64_t>(level.size());
}

// Marks the pages that belong to no b-tree: the free pages, whose number must
// match the header's count, and the pointer-map pages of a file that vacuums
// itself. Throws the first problem.
void markOthers(Conn& c, PageLedger& ledger, int64_t pageSize) {
  const int64_t pages = ledger.pages();
  asDamaged([&] {
    ReadingRaw reading(c);
    std::vector<uint8_t> page(static_cast<std::size_t>(pageSize));
    c.readFileBytes(page.data(), 100, 0);
    const int64_t usable = pageSize - page[20];
    const int64_t firstTrunk = bigEndian32(&page[32]), counted = bigEndian32(&page[36]);
    const bool pointerMaps = bigEndian32(&page[52]) != 0;

    if (pointerMaps) {
      // Each pointer-map page maps the usable/5 pages after it, from page 2.
      const int64_t every = usable / 5 + 1;
      for (int64_t p = 2; p <= pages; p += every)
        if (std::string problem = ledger.mark(p); !problem.empty())
          throw NotDatabaseError::with("Pointer map: " + problem);
    }

    int64_t listed = 0;
    for (int64_t trunk = firstTrunk; trunk != 0;) {
      // Marking stops a list that loops: its second round is a 2nd reference.
      if (std::string problem = ledger.mark(trunk); !problem.empty())
        throw NotDatabaseError::with("Main freelist: " + problem);
      ++listed;
      c.readFileBytes(page.data(), static_cast<int>(pageSize), (trunk - 1) * pageSize);
      const int64_t leaves = bigEndian32(&page[4]);
      if (leaves > usable / 4 - 2)
        throw NotDatabaseError::with(core::Format("Main freelist: freelist leaf count too big on page %d", trunk));
      for (int64_t i = 0; i < leaves; ++i) {
        if (std::string problem = ledger.mark(bigEndian32(&page[static_cast<std::size_t>(8 + 4 * i)]));
            !problem.empty())
          throw NotDatabaseError::with("Main freelist: " + problem);
      }
      listed += leaves;
      trunk = bigEndian32(&page[0]);
    }
    if (listed != counted)
      throw NotDatabaseError::with(core::Format("Main freelist: size is %d but should be %d", listed, counted));
  });
}

// Lowers the calling thread's priority for good, so threads whose work is not
// on a copy's longest path yield to others: only for threads of its own.
void yieldThread() { core::LowerThreadPriority(); }

// The check of a database, as thorough as the quick check of the whole file
// and shared out among the connections given, each reading the same
// snapshot: that quick check walks one b-tree after another on one core,
// which takes longer than making a copy. Every page is accounted for (each
// b-tree's pages, the free pages against the header's count: every page held
// exactly once), and each table is quick-checked with its indexes, the
// schema table too. The jobs run largest first, so the longest does not
// start last.
void checkShared(const std::vector<Conn*>& conns, int64_t newest) {
  struct Tree {
    std::string name, table;
    int64_t root = 0, size = 0;
  };
  std::vector<Tree> trees{{"sqlite_schema", "sqlite_schema", 1}};
  int64_t pageCount = 0, pageSize = 0;
  asDamaged([&] {
    Conn& c = *conns[0];
    ReadingRaw reading(c);
    Stmt st = c.query("SELECT name, tbl_name, rootpage FROM sqlite_schema WHERE rootpage > 0 ORDER BY rowid");
    while (st.next()) trees.push_back({st.text(0), st.text(1), st.int64(2)});
    pageCount = c.oneInt("PRAGMA page_count").value_or(0);
    pageSize = c.oneInt("PRAGMA page_size").value_or(0);
    if (pageCount <= 0 || pageSize < 512) throw NotDatabaseError::with("the copy holds no pages");
    for (Tree& t : trees) t.size = leafEstimate(c, t.root, pageSize, pageCount);
  });

  // The jobs: each b-tree's pages accounted for, the pages outside them, and
  // each table's quick check, which reads its pages and its indexes' and
  // does much more with each than the accounting does.
  struct Job {
    int64_t cost;
    std::size_t tree;  // trees.size(): the pages outside the b-trees
    bool check;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    jobs.push_back({trees[i].size, i, false});
    if (trees[i].name != trees[i].table) continue;  // an index: checked with its table
    int64_t withIndexes = 0;
    for (const Tree& t : trees)
      if (t.table == trees[i].table) withIndexes += t.size;
    jobs.push_back({withIndexes * 5, i, true});
  }
  jobs.push_back({0, trees.size(), false});
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.cost > b.cost; });

  PageLedger ledger(pageCount);
  // The page of the lock byte holds nothing: marked before any tree, a
  // reference to it is a second one.
  if (const int64_t lockPage = 0x40000000 / pageSize + 1; lockPage <= pageCount) (void)ledger.mark(lockPage);
  auto run = [&](Conn& c, std::size_t i) {
    const Job& j = jobs[i];
    if (j.tree == trees.size()) return markOthers(c, ledger, pageSize);
    if (!j.check) return markTree(c, trees[j.tree].name, ledger);
    if (std::string first = quickCheckOf(c, trees[j.tree].table); first != "ok") throw NotDatabaseError::with(first);
  };
  // The largest job sets how long the check takes: it runs on this thread,
  // the others on threads that yield to it (and to the shop's own work). The
  // first failure stops the rest.
  std::mutex mu;
  std::exception_ptr failure;  // guarded by mu
  auto failed = [&](std::size_t except) {
    std::lock_guard lk(mu);
    if (failure) return;  // this one may be of the interruption
    failure = std::current_exception();
    for (std::size_t k = 0; k < conns.size(); ++k)
      if (k != except) conns[k]->interrupt();
  };
  std::thread rest;
  if (conns.size() > 1 && jobs.size() > 1)
    rest = std::thread([&] {
      yieldThread();
      try {
        // Started from this thread, the crew's helpers yield as it does.
        core::Crew(std::min(conns.size(), jobs.size()) - 2).Run(jobs.size() - 1, [&](std::size_t w, std::size_t i) {
          run(*conns[w + 1], i + 1);
        });
      } catch (...) {
        failed(0);
      }
    });
  try {
    if (rest.joinable()) {
      run(*conns[0], 0);
    } else {
      for (std::size_t i = 0; i < jobs.size(); ++i) run(*conns[0], i);
    }
  } catch (...) {
    failed(conns.size());
  }
  if (rest.joinable()) rest.join();
  if (failure) std::rethrow_exception(failure);
  if (std::string unused = ledger.firstUnused(); !unused.empty()) throw NotDatabaseError::with(unused);
  if (conns[0]->oneInt("PRAGMA user_version").value_or(0) > newest) throw core::NewerVersionError();
}

// The shared check of a finished copy, on connections of its own. They
// begin their reads together, and on Windows a read's lock is taken through
// a byte only one of them holds at a time: one that finds it held waits for
// it (kCopyWait) rather than fail as a locked database.
void checkCopyShared(const std::string& path, const KeyHandle& key, int64_t base, int64_t newest) {
  std::vector<std::unique_ptr<Conn>> opened;
  std::vector<Conn*> conns;
  for (std::size_t i = 0; i < kCheckers; ++i) {
    opened.push_back(bulkConn(path, key, kCopyWait, base));
    conns.push_back(opened.back().get());
  }
  checkShared(conns, newest);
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
  const auto size = fs::file_size(core::PathOf(dstPath), ec);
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

// ---- a copy of the database file itself ---------------------------------------
//
// A reader of a database in write-ahead-log mode holds one read slot of the
// log's index for its whole read transaction. It takes slot 0 only when the
// database file holds every committed page, and then reads the file alone;
// and a checkpoint must hold slot 0 alone before it writes any page into the
// file. So while connections hold slot 0 the file holds still, writers go on
// in the log, and the file's bytes are the snapshot every one of them reads:
// its pages can be copied by several threads at once beside the check of the
// same snapshot by several others, instead of one after the other through
// the engine's page-by-page copy.

// How many connections copy the pages of a pinned file beside the checkers.
constexpr std::size_t kCopiers = 3;
// How often the file is tried for before the copy goes through the engine
// instead (a writer or a long reader kept the log from the file each time).
constexpr int kPinTries = 5;
// What one copier reads and writes at once.
constexpr int64_t kCopyPiece = 1024 * 1024;

std::atomic<int64_t> pinnedCopies{0};

// Connections to one database file that, once taken, each hold a read
// transaction on read slot 0: the same snapshot, the file's own bytes.
class Pin {
 public:
  Pin(const std::string& path, const KeyHandle& key, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) conns_.push_back(bulkConn(path, key, kCopyWait));
    // Each reads the schema now, so taking them all later is quick: a
    // commit that falls in between makes the try fail.
    for (auto& c : conns_) (void)c->oneInt("SELECT count(*) FROM sqlite_schema");
  }
  ~Pin() { release(); }
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  // Copies what the log holds into the file, then begins a read transaction
  // on every connection; true when each of them took slot 0. Else none holds
  // a transaction, and after a few tries the answer is false.
  bool take() {
    for (int attempt = 0; attempt < kPinTries; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
      bool all = true;
      try {
        // A checkpoint that readers hold back leaves the log as it is: the
        // slot is then not to be had, and the next try sees.
        conns_[0]->execScript("PRAGMA wal_checkpoint(PASSIVE)");
        for (auto& c : conns_) {
          c->execScript("BEGIN");
          (void)c->oneInt("SELECT count(*) FROM sqlite_schema");
          if (c->readSlot() != 0) {
            all = false;
            break;
          }
        }
      } catch (...) {
        release();
        throw;
      }
      if (all) return true;
      release();
    }
    return false;
  }

  Conn& operator[](std::size_t i) const { return *conns_[i]; }
  std::vector<Conn*> range(std::size_t from, std::size_t to) const {
    std::vector<Conn*> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(conns_[i].get());
    return out;
  }
  void interrupt(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) conns_[i]->interrupt();
  }

 private:
  void release() noexcept {
    for (auto& c : conns_) {
      try {
        if (c->inTransaction()) c->execScript("ROLLBACK");
      } catch (const std::exception&) {  // a read transaction ends with its connection all the same
      }
    }
  }
  std::vector<std::unique_ptr<Conn>> conns_;
};

using core::Fd;

int openFile(const std::string& path, int flags) {
  int fd = core::OpenFd(path, flags, 0600);
  if (fd < 0) throw core::Error(core::SysErrorText("open", path, errno));
  return fd;
}

// A file that ends early is a copy that does not hold its pages.
void readAt(int fd, uint8_t* p, int64_t n, int64_t at, const std::string& path) {
  if (core::PreadAll(fd, p, static_cast<std::size_t>(n), at, path) != static_cast<std::size_t>(n))
    throw NotDatabaseError::with("the copy ends before its last page");
}

// The pieces of a copy on their way from the copiers, which make them in
// any order, to body, which takes them in order: piece i is made in slot
// i % slots, free again once piece i - slots was handed on. So body takes
// in the bytes as they were written, without reading the file again, in a
// few pieces of memory whatever the size of the copy.
class Handoff {
 public:
  Handoff(std::size_t pieces, std::size_t slots) : made_(pieces, false), slots_(slots) {}
  // Waits until the slot of piece i is free; false when the copy stopped.
  bool claim(std::size_t i) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return i < next_ + slots_ || stopped_; });
    return !stopped_;
  }
  void made(std::size_t i) {
    std::lock_guard lk(mu_);
    made_[i] = true;
    cv_.notify_all();
  }
  // Waits until piece i is made; false when the copy stopped first.
  bool await(std::size_t i) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return made_[i] || stopped_; });
    return made_[i];
  }
  // Piece i was handed on: its slot is free.
  void handed(std::size_t i) {
    std::lock_guard lk(mu_);
    next_ = i + 1;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> made_;  // guarded by mu_
  std::size_t slots_;
  std::size_t next_ = 0;  // the first piece not handed on; guarded by mu_
  bool stopped_ = false;  // guarded by mu_
};

// Hands the n bytes of a copy at base in its file to body, in order, read
// back in pieces.
void feedBack(const std::string& path, int64_t base, int64_t n, const Body& body) {
  Fd in(openFile(path, O_RDONLY));
  std::vector<uint8_t> piece(static_cast<std::size_t>(std::min(n, kCopyPiece)));
  for (int64_t at = 0; at < n;) {
    const int64_t len = std::min(n - at, kCopyPiece);
    readAt(in.fd, piece.data(), len, base + at, path);
    body(piece.data(), static_cast<std::size_t>(len));
    at += len;
  }
}

// A fingerprint of one page as written: what the copy's page, read back,
// must match. Four lanes of 64-bit words, each word folded in by the round
// of xxHash64 (a bijection of the lane for a given word, so a changed word
// always changes its lane): several times faster than a hash of one chain.
uint64_t fingerprint(const uint8_t* page) {
  constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full;
  uint64_t lane[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  for (std::size_t at = 0; at < static_cast<std::size_t>(kCopyPage); at += 32) {
    for (std::size_t k = 0; k < 4; ++k) {
      uint64_t w = 0;
      std::memcpy(&w, page + at + 8 * k, sizeof w);
      lane[k] = std::rotl(lane[k] + w * kP2, 31) * kP1;
    }
  }
  return std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) + std::rotl(lane[3], 18);
}

// Plain pages in memory for as long as one copier works on them; wiped when
// it is done.
class PlainPieces {
 public:
  explicit PlainPieces(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) pieces_.emplace_back(new uint8_t[kCopyPiece]);
  }
  ~PlainPieces() {
    for (auto& p : pieces_) OPENSSL_cleanse(p.get(), kCopyPiece);
  }
  uint8_t* operator[](std::size_t i) const { return pieces_[i].get(); }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> pieces_;
};

// What a copier met when the copy stopped for another's failure, which is
// the answer.
struct CopyStopped {};

// The copy of a pinned file: the connections after the first kCheckers
// copy the pages, decrypted and encrypted again under the target key, into
// the file at base, each piece handed to body in order once it is in the
// file. The copy is then read back, and each page must be the page that was
// written: a copy is only as good as its check, and what body was handed is
// then what the file holds.
void copyPages(const Pin& pin, const std::string& dstPath, const KeyHandle& dst, int64_t base, int64_t pages,
               const Body& body) {
  const int64_t bytes = pages * kCopyPage;
  const auto pieces = static_cast<std::size_t>((bytes + kCopyPiece - 1) / kCopyPiece);
  auto pieceOf = [&](std::size_t i) {
    const int64_t at = static_cast<int64_t>(i) * kCopyPiece;
    return std::pair{at, std::min(kCopyPiece, bytes - at)};
  };
  std::vector<std::unique_ptr<PageCipher>> ciphers;
  for (std::size_t w = 0; w < kCopiers; ++w) ciphers.push_back(std::make_unique<PageCipher>(dst));
  PlainPieces plain(kCopiers);
  // With body, a piece stays in its slot until body took it: twice the
  // copiers' slots, so a copier rarely waits for one.
  constexpr std::size_t kSlots = 2 * kCopiers;
  std::optional<PlainPieces> slots;
  if (body) slots.emplace(kSlots);
  core::Crew copiers(kCopiers - 1);
  std::vector<uint64_t> prints(static_cast<std::size_t>(pages));
  {
    Fd out(openFile(dstPath, O_WRONLY | O_CREAT));
    // body takes in the pieces in order on a thread of its own, right
    // behind the copiers.
    Handoff handoff(pieces, kSlots);
    std::exception_ptr feedFailed;
    std::thread feeder;
    if (body)
      feeder = std::thread([&] {
        try {
          for (std::size_t i = 0; i < pieces; ++i) {
            if (!handoff.await(i)) return;
            body((*slots)[i % kSlots], static_cast<std::size_t>(pieceOf(i).second));
            handoff.handed(i);
          }
        } catch (...) {
          feedFailed = std::current_exception();
          handoff.stop();
        }
      });
    // The first failure of a copier, whichever piece it was on: copiers
    // waiting for a slot then stop too.
    std::mutex failMu;
    std::exception_ptr copyFailed;  // guarded by failMu
    try {
      copiers.Run(pieces, [&](std::size_t w, std::size_t i) {
        if (body && !handoff.claim(i)) throw CopyStopped{};
        try {
          auto [at, len] = pieceOf(i);
          uint8_t* p = body ? (*slots)[i % kSlots] : plain[w];
          asDamaged([&] { pin[kCheckers + w].readFileBytes(p, static_cast<int>(len), at); });
          const auto first = static_cast<uint64_t>(at / kCopyPage);
          const auto count = static_cast<std::size_t>(len / kCopyPage);
          ciphers[w]->Encrypt(first, p, count);
          for (std::size_t k = 0; k < count; ++k) prints[first + k] = fingerprint(p + k * kCopyPage);
          core::PwriteAll(out.fd, p, static_cast<std::size_t>(len), base + at, dstPath);
          handoff.made(i);
        } catch (...) {
          {
            std::lock_guard lk(failMu);
            if (!copyFailed) copyFailed = std::current_exception();
          }
          handoff.stop();
          throw;
        }
      });
    } catch (...) {
      handoff.stop();
      if (feeder.joinable()) feeder.join();
      if (feedFailed) std::rethrow_exception(feedFailed);
      std::lock_guard lk(failMu);
      if (copyFailed) std::rethrow_exception(copyFailed);
      throw;
    }
    const int closeErr = out.close();
    if (feeder.joinable()) feeder.join();
    if (closeErr != 0) throw core::Error(core::SysErrorText("close", dstPath, closeErr));
    if (feedFailed) std::rethrow_exception(feedFailed);
  }
  std::error_code ec;
  const auto size = fs::file_size(core::PathOf(dstPath), ec);
  if (ec) throw core::Error(core::Format("stat %s: %s", dstPath, ec.message()));
  if (size != static_cast<std::uintmax_t>(base + bytes))
    throw NotDatabaseError::with(
        core::Format("the copy holds %d bytes for %d pages", static_cast<int64_t>(size) - base, pages));
  {
    std::lock_guard lk(afterCopyMu);
    if (afterCopy()) afterCopy()(dstPath, base);
  }
  Fd in(openFile(dstPath, O_RDONLY));
  copiers.Run(pieces, [&](std::size_t w, std::size_t i) {
    auto [at, len] = pieceOf(i);
    uint8_t* p = plain[w];
    readAt(in.fd, p, len, base + at, dstPath);
    const auto first = static_cast<uint64_t>(at / kCopyPage);
    for (int64_t k = 0; k < len / kCopyPage; ++k)
      if (fingerprint(p + k * kCopyPage) != prints[first + static_cast<uint64_t>(k)])
        throw NotDatabaseError::with(core::Format("page %d of the copy is not the page that was written",
                                                  static_cast<int64_t>(first) + k + 1));
  });
}

// The copy of a pinned file and the check of its snapshot at once: the first
// kCheckers connections check the snapshot on this thread and others while
// the rest copy its pages into the file after the caller's lead. The pages
// written are the pages checked: the copiers and the checkers read the same
// bytes of the same file, which holds still while they are pinned.
void copyPinned(const Pin& pin, const std::string& dstPath, const KeyHandle& dst, int64_t newest,
                const std::function<int64_t(int64_t)>& lead, const Body& body) {
  const int64_t pageSize = pin[0].oneInt("PRAGMA page_size").value_or(0);
  if (pageSize != kCopyPage)
    throw core::Error(core::Format("a database of %d-byte pages cannot be copied into another file", pageSize));
  const int64_t pages = pin[0].oneInt("PRAGMA page_count").value_or(0);
  if (pages <= 0) throw NotDatabaseError::with("the copy holds no pages");
  const int64_t base = lead(pages * kCopyPage);

  std::exception_ptr copyFailed;
  std::thread copying([&] {
    // The copy yields to the shop's own work and to the check beside it,
    // which takes longer.
    yieldThread();
    try {
      copyPages(pin, dstPath, dst, base, pages, body);
    } catch (...) {
      copyFailed = std::current_exception();
      pin.interrupt(0, kCheckers);  // the copy's failure is the answer
    }
  });
  std::exception_ptr checkFailed;
  try {
    checkShared(pin.range(0, kCheckers), newest);
  } catch (...) {
    checkFailed = std::current_exception();
  }
  copying.join();
  if (copyFailed) std::rethrow_exception(copyFailed);
  if (checkFailed) std::rethrow_exception(checkFailed);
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
    fs::remove(core::PathOf(p), ec);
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
  asDamaged([&] {
    db.with([&](Conn& c) {
      Stmt st = c.query("PRAGMA quick_check");
      if (st.next()) first = st.text(0);
    });
  });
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
                  const Body& body) {
  if (dstKey.empty()) throw core::Error("a database copied into another file must be encrypted");
  KeyHandle dst = registered(dstKey);
  if (!srcKey.empty()) {
    std::optional<Pin> pin;
    if (asDamaged([&] {
          pin.emplace(srcPath, srcKey, kCheckers + kCopiers);
          return pin->take();
        })) {
      copyPinned(*pin, dstPath, dst, newest, lead, body);
      pinnedCopies.fetch_add(1);
      return;
    }
  }
  Closing src{bulkHandle(srcPath, srcKey, kCopyWait)};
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
  std::function<void()> feed;
  if (body) feed = [&] { feedBack(dstPath, base, pages * kCopyPage, body); };
  checkSnapshotCopy(dstPath, dst, base, pages, kCopyPage, newest, feed);
}

int64_t PinnedCopiesForTest() { return pinnedCopies.load(); }

void AfterCopyForTest(std::function<void(const std::string& path, int64_t base)> hook) {
  std::lock_guard lk(afterCopyMu);
  afterCopy() = std::move(hook);
}

}  // namespace zlm::sqlite
