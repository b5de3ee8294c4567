#include "sqlite/vfs.h"

#include "sqlite/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/random.h"
#include "sqlite/vfs_fixture.h"
#include "support/temp_dir.h"

namespace zlm::sqlite {
namespace {

namespace fs = std::filesystem;
using namespace vfs_fixture;

// ---- the file layer, driven directly --------------------------------------------

// The names SQLite gives the VFS for a database and its -wal and -journal,
// taken from a connection that holds the database open under a key: the
// -wal and -journal find their key through that connection's main file.
class Names {
 public:
  explicit Names(const fs::path& db, const KeyHandle& key = kKey) : conn_(encUri(db, key)) {
    EXPECT_TRUE(conn_.ok()) << conn_.openError();
    main = sqlite3_db_filename(conn_.raw(), "main");
    wal = sqlite3_filename_wal(main);
    journal = sqlite3_filename_journal(main);
  }
  sqlite3_filename main, wal, journal;

 private:
  Sql conn_;
};

// An open file of the VFS, opened as SQLite would.
class VfsFile {
 public:
  VfsFile(sqlite3_filename name, int flags) {
    vfs_ = sqlite3_vfs_find("adiantum");
    mem_.resize(std::size_t(vfs_->szOsFile) + 16);
    f_ = reinterpret_cast<sqlite3_file*>(mem_.data());
    int out = 0;
    rc_ = vfs_->xOpen(vfs_, name, f_, flags, &out);
  }
  ~VfsFile() {
    if (f_->pMethods) f_->pMethods->xClose(f_);
  }
  int openRc() const { return rc_; }
  sqlite3_file* f() { return f_; }
  int64_t size() {
    sqlite3_int64 s = -1;
    EXPECT_EQ(f_->pMethods->xFileSize(f_, &s), SQLITE_OK);
    return s;
  }

 private:
  sqlite3_vfs* vfs_;
  std::vector<char> mem_;
  sqlite3_file* f_;
  int rc_;
};

struct FileKind {
  const char* name;
  int flags;
};

// Random writes, reads and truncations at unaligned places, checked against
// the same operations on a plain copy kept in memory; then the file is read
// back whole through a new handle.
TEST_F(AdiantumVfs, UnalignedReadsAndWritesMatchAPlainReference) {
  const FileKind kinds[] = {
      {"main", SQLITE_OPEN_MAIN_DB},
      {"wal", SQLITE_OPEN_WAL},
      {"journal", SQLITE_OPEN_MAIN_JOURNAL},
      {"temp", SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_DELETEONCLOSE},
  };
  std::string db = (dir / "f.db").string(), journal = db + "-journal", wal = db + "-wal";
  Names names(db);
  sqlite3_filename name = names.main, walName = names.wal, journalName = names.journal;

  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    sqlite3_filename n = kind.flags & SQLITE_OPEN_WAL             ? walName
                         : kind.flags & SQLITE_OPEN_MAIN_JOURNAL ? journalName
                         : kind.flags & SQLITE_OPEN_TEMP_JOURNAL ? nullptr
                                                                 : name;
    std::string path = kind.flags & SQLITE_OPEN_WAL ? wal : kind.flags & SQLITE_OPEN_MAIN_JOURNAL ? journal : db;
    std::string model;
    std::mt19937_64 rng(42);
    {
      VfsFile vf(n, kind.flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_EQ(vf.openRc(), SQLITE_OK);
      sqlite3_file* f = vf.f();
      for (int step = 0; step < 1500; step++) {
        int op = int(rng() % 10);
        int64_t off = int64_t(rng() % 40000);
        int len = op < 2 ? 1 + int(rng() % 20) : 1 + int(rng() % 9000);
        if (op < 6 && step % 3 == 0 && !model.empty()) {
          // A frame as SQLite appends or rewrites one in the WAL: header, then page.
          off = 32 + 4120 * int64_t(rng() % (model.size() / 4120 + 2));
          std::string head(24, char(step)), page(4096, char(step + 1));
          ASSERT_EQ(f->pMethods->xWrite(f, head.data(), 24, off), SQLITE_OK);
          ASSERT_EQ(f->pMethods->xWrite(f, page.data(), 4096, off + 24), SQLITE_OK);
          if (model.size() < std::size_t(off + 4120)) model.resize(std::size_t(off + 4120), '\0');
          model.replace(std::size_t(off), 24, head);
          model.replace(std::size_t(off + 24), 4096, page);
          continue;
        }
        if (op < 6) {
          std::string data(std::size_t(len), '\0');
          for (auto& ch : data) ch = char(rng());
          ASSERT_EQ(f->pMethods->xWrite(f, data.data(), len, off), SQLITE_OK);
          if (model.size() < std::size_t(off + len)) model.resize(std::size_t(off + len), '\0');
          model.replace(std::size_t(off), std::size_t(len), data);
        } else if (op < 9) {
          std::string got(std::size_t(len), 'x');
          int rc = f->pMethods->xRead(f, got.data(), len, off);
          std::string want(std::size_t(len), '\0');
          if (std::size_t(off) < model.size())
            want.replace(0, std::min<std::size_t>(std::size_t(len), model.size() - std::size_t(off)),
                         model.substr(std::size_t(off), std::size_t(len)));
          EXPECT_EQ(rc, std::size_t(off + len) <= model.size() ? SQLITE_OK : SQLITE_IOERR_SHORT_READ) << step;
          ASSERT_EQ(got, want) << "step " << step << " off " << off << " len " << len;
        } else {
          int64_t to = int64_t(rng() % (model.size() + 5000));
          ASSERT_EQ(f->pMethods->xTruncate(f, to), SQLITE_OK);
          model.resize(std::size_t(to), '\0');
        }
        // Not after every step: runs of writes must also meet each other.
        if (step % 5 == 0) {
          ASSERT_EQ(vf.size(), int64_t(model.size())) << step;
        }
      }
      if (n) {
        // Length-preserving, and nothing of the plain bytes shows on disk.
        std::string disk = ReadFile(path);
        ASSERT_EQ(disk.size(), model.size());
        std::size_t same = 0;
        for (std::size_t i = 0; i < disk.size(); i++) same += disk[i] == model[i];
        EXPECT_LT(same, disk.size() / 100);
      }
    }
    if (!n) continue;  // a temporary file dies with its handle
    VfsFile again(n, kind.flags | SQLITE_OPEN_READWRITE);
    ASSERT_EQ(again.openRc(), SQLITE_OK);
    std::string all(model.size(), 'x');
    ASSERT_EQ(again.f()->pMethods->xRead(again.f(), all.data(), int(all.size()), 0), SQLITE_OK);
    EXPECT_TRUE(all == model);
  }
}

TEST_F(AdiantumVfs, SameBytesGiveDifferentCiphertextPerBlockAndKind) {
  std::string db = (dir / "g.db").string(), journal = db + "-journal";
  Names names(db);
  sqlite3_filename name = names.main;
  std::string page(4096, 'A');
  page[16] = 0x10, page[17] = 0x00;  // a database header names its 4096-byte pages
  for (auto [n, flags, path] : {std::tuple{name, SQLITE_OPEN_MAIN_DB, db},
                                std::tuple{sqlite3_filename_journal(name), SQLITE_OPEN_MAIN_JOURNAL, journal}}) {
    VfsFile vf(n, flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_EQ(vf.openRc(), SQLITE_OK);
    for (int i = 0; i < 2; i++)
      ASSERT_EQ(vf.f()->pMethods->xWrite(vf.f(), page.data(), 4096, 4096 * i), SQLITE_OK);
  }
  std::string a = ReadFile(db), b = ReadFile(journal);
  ASSERT_EQ(a.size(), 8192u);
  ASSERT_EQ(b.size(), 8192u);
  EXPECT_NE(a.substr(0, 4096), a.substr(4096));  // block index in the tweak
  EXPECT_NE(a.substr(0, 4096), b.substr(0, 4096));  // file kind in the tweak
}

// A handle that wrote a file's end remembers it; when another handle cuts the
// file shorter, a whole page written past the new end must still fill the gap
// with pages that read as zeros, for the main file and the WAL alike.
TEST_F(AdiantumVfs, WholePagesPastAnEndCutByAnotherHandleLeaveNoHole) {
  std::string db = (dir / "h.db").string();
  Names names(db);
  struct Case {
    const char* name;
    sqlite3_filename file;
    int flags;
    int64_t head, unit;  // where units start: head, then one every unit bytes
  };
  const Case cases[] = {{"main", names.main, SQLITE_OPEN_MAIN_DB, 0, 4096},
                        {"wal", names.wal, SQLITE_OPEN_WAL, 32, 4120}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto at = [&](int i) { return k.head + k.unit * i; };
    std::string unit(std::size_t(k.unit), 'P');
    unit[16] = 0x10, unit[17] = 0x00;  // a database header names its 4096-byte pages
    VfsFile a(k.file, k.flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    VfsFile b(k.file, k.flags | SQLITE_OPEN_READWRITE);
    ASSERT_EQ(a.openRc(), SQLITE_OK);
    ASSERT_EQ(b.openRc(), SQLITE_OK);
    if (k.head > 0) {
      ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), unit.data(), int(k.head), 0), SQLITE_OK);
    }
    for (int i = 0; i < 4; i++) ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), unit.data(), int(k.unit), at(i)), SQLITE_OK);
    ASSERT_EQ(b.f()->pMethods->xTruncate(b.f(), at(1)), SQLITE_OK);
    ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), unit.data(), int(k.unit), at(3)), SQLITE_OK);
    ASSERT_EQ(b.size(), at(4));
    std::string got(std::size_t(at(4)), 'x');
    ASSERT_EQ(b.f()->pMethods->xRead(b.f(), got.data(), int(got.size()), 0), SQLITE_OK);
    EXPECT_EQ(got.substr(std::size_t(at(0)), std::size_t(k.unit)), unit);
    EXPECT_EQ(got.substr(std::size_t(at(1)), std::size_t(2 * k.unit)), std::string(std::size_t(2 * k.unit), '\0'));
    EXPECT_EQ(got.substr(std::size_t(at(3))), unit);
  }
}

// ---- databases --------------------------------------------------------------------

TEST_F(AdiantumVfs, DatabaseIsEncryptedOnDiskAndReadsBackUnderItsKey) {
  fs::path db = dir / "shop.db";
  const std::string marker = "PLAINTEXT-ROW-VALUE-7731";
  {
    Sql c(encUri(db, kKey));
    ASSERT_TRUE(c.ok()) << c.openError();
    c.run("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    c.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    c.run("BEGIN");
    for (int i = 0; i < 500; i++) c.run("INSERT INTO t(v) VALUES('" + marker + "-" + std::to_string(i) + "')");
    c.run("COMMIT");
    // The rows now live in the WAL only: it must not show them.
    std::string walBytes = ReadFile(db.string() + "-wal");
    ASSERT_GT(walBytes.size(), 4096u);
    EXPECT_EQ(walBytes.find(marker), std::string::npos);
    EXPECT_EQ(walBytes.find("CREATE TABLE"), std::string::npos);
    c.run("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::string bytes = ReadFile(db);
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_NE(bytes.compare(0, 16, std::string(kHeader, 16)), 0);
  EXPECT_EQ(bytes.find(marker), std::string::npos);
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

  // The sqlite3 tool cannot read it.
  fs::path copy = dir / "copy.db";
  fs::copy_file(db, copy);
  std::string cmd = "/usr/bin/sqlite3 '" + copy.string() + "' 'SELECT count(*) FROM t' >/dev/null 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);

  Sql c(encUri(db, kKey));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.one("PRAGMA quick_check"), "ok");
  EXPECT_EQ(c.one("SELECT count(*) FROM t"), "500");
  EXPECT_EQ(c.one("SELECT v FROM t WHERE id = 500"), marker + "-499");
}

TEST_F(AdiantumVfs, WrongKeyFailsWithNotADatabase) {
  fs::path db = dir / "k.db";
  {
    Sql c(encUri(db, kKey));
    c.run("CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  }
  Sql c(encUri(db, kOtherKey));
  ASSERT_TRUE(c.ok()) << c.openError();
  std::string err = c.exec("SELECT count(*) FROM t");
  EXPECT_NE(err.find("not a database"), std::string::npos) << err;
}

// A connection with the wrong key must not touch a WAL left by a crash: the
// transactions in it are only readable under the right key.
TEST_F(AdiantumVfs, WrongKeyLeavesAnUncheckpointedWalAlone) {
  fs::path db = dir / "w.db", snap = dir / "snap.db";
  {
    Sql c(encUri(db, kKey));
    c.run("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x)");
    c.run("PRAGMA wal_checkpoint(TRUNCATE)");
    c.run("INSERT INTO t VALUES('in the wal only')");
    // The state a crash leaves: database and WAL, no clean close.
    fs::copy_file(db, snap);
    fs::copy_file(db.string() + "-wal", snap.string() + "-wal");
  }
  std::string wal = ReadFile(snap.string() + "-wal");
  ASSERT_GT(wal.size(), 0u);
  {
    Sql wrong(encUri(snap, kOtherKey));
    std::string err = wrong.exec("SELECT count(*) FROM t");
    EXPECT_NE(err.find("not a database"), std::string::npos) << err;
  }
  EXPECT_EQ(ReadFile(snap.string() + "-wal"), wal);
  Sql right(encUri(snap, kKey));
  EXPECT_EQ(right.one("SELECT x FROM t"), "in the wal only");
}

TEST_F(AdiantumVfs, DamagedFileReportsMalformed) {
  fs::path db = dir / "d.db";
  {
    Sql c(encUri(db, kKey));
    c.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    c.run("BEGIN");
    for (int i = 0; i < 2000; i++) c.run("INSERT INTO t(v) VALUES(printf('row %d', " + std::to_string(i) + "))");
    c.run("COMMIT");
  }
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 5 + 100);
    f.write("garbage!", 8);
  }
  Sql c(encUri(db, kKey));
  std::string err = c.exec("SELECT sum(length(v)) FROM t");
  EXPECT_NE(err.find("malformed"), std::string::npos) << err;
  std::string check;
  err = c.exec("PRAGMA quick_check", &check);
  EXPECT_TRUE(err.find("malformed") != std::string::npos || (!check.empty() && check != "ok")) << err << check;
}

// Only a registered key opens a file; nothing falls back to a plain file.
TEST_F(AdiantumVfs, MissingUnknownOrReleasedKeyRefusesToOpen) {
  fs::path db = dir / "m.db";
  KeyHandle released = RegisterKey(kKeyBytes);
  const std::string releasedID = released.id();
  released.Release();
  EXPECT_TRUE(released.empty());
  const std::string cases[] = {
      "file:" + db.string() + "?vfs=adiantum",
      "file:" + db.string() + "?vfs=adiantum&key=",
      "file:" + db.string() + "?vfs=adiantum&key=" + core::RandomHex(16),
      "file:" + db.string() + "?vfs=adiantum&key=" + releasedID,
      // The key itself in place of a handle.
      "file:" + db.string() + "?vfs=adiantum&key=" + core::HexEncode(kKeyBytes),
      "file:" + db.string() + "?vfs=adiantum&hexkey=" + core::HexEncode(kKeyBytes),
  };
  for (const auto& uri : cases) {
    Sql c(uri);
    std::string err = c.ok() ? c.exec("CREATE TABLE t(x)") : c.openError();
    EXPECT_FALSE(err.empty()) << uri;
  }
  EXPECT_FALSE(fs::exists(db));
}

// A -wal or -journal opens only beside a main database of this VFS, whose
// key it takes; the name of a plain database's -wal does not open.
TEST_F(AdiantumVfs, WalAndJournalOpenOnlyBesideAnEncryptedMainFile) {
  Sql plain("file:" + (dir / "plain.db").string());
  ASSERT_TRUE(plain.ok());
  sqlite3_filename main = sqlite3_db_filename(plain.raw(), "main");
  for (auto [name, flags] : {std::pair{sqlite3_filename_wal(main), SQLITE_OPEN_WAL},
                             std::pair{sqlite3_filename_journal(main), SQLITE_OPEN_MAIN_JOURNAL}}) {
    VfsFile f(name, flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_EQ(f.openRc(), SQLITE_CANTOPEN);
  }
  EXPECT_FALSE(fs::exists(dir / "plain.db-wal"));
}

// A released key stops new opens, but a connection already open goes on,
// and its log opened later takes the key from its main file.
TEST_F(AdiantumVfs, ReleasingAKeyLeavesOpenConnectionsWorking) {
  fs::path db = dir / "r.db";
  KeyHandle key = RegisterKey(kKeyBytes);
  KeyHandle copy = key;
  EXPECT_EQ(copy.id(), key.id());
  EXPECT_EQ(copy.id().size(), 32u);
  EXPECT_NE(RegisterKey(kKeyBytes).id(), key.id());  // one id per registration
  Sql c(encUri(db, key));
  ASSERT_TRUE(c.ok());
  copy.Release();  // ends the registration for every copy
  EXPECT_FALSE(Sql(encUri(db, key)).ok());
  c.run("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES('after release')");
  EXPECT_TRUE(fs::exists(db.string() + "-wal"));
  EXPECT_EQ(c.one("SELECT x FROM t"), "after release");
  // The last copy going ends a registration too.
  std::string id;
  {
    KeyHandle scoped = RegisterKey(kKeyBytes);
    id = scoped.id();
    EXPECT_TRUE(Sql("file:" + db.string() + "?vfs=adiantum&key=" + id).ok());
  }
  EXPECT_FALSE(Sql("file:" + db.string() + "?vfs=adiantum&key=" + id).ok());
  EXPECT_THROW(RegisterKey(kKeyBytes.substr(1)), core::Error);
}

TEST_F(AdiantumVfs, VacuumIntoAnEncryptedTargetAndFromAPlainDatabase) {
  fs::path plain = dir / "plain.db", enc = dir / "enc.db", enc2 = dir / "enc2.db";
  {
    Sql c("file:" + plain.string());
    c.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    c.run("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 3000) "
          "INSERT INTO t(v) SELECT 'value ' || n FROM s");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c.raw(), "VACUUM INTO ?", -1, &st, nullptr), SQLITE_OK);
    std::string target = encUri(enc, kKey);
    sqlite3_bind_text(st, 1, target.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(c.raw());
    sqlite3_finalize(st);
  }
  ASSERT_TRUE(fs::exists(enc));
  EXPECT_NE(ReadFile(enc).compare(0, 16, std::string(kHeader, 16)), 0);
  std::string count;
  {
    Sql c(encUri(enc, kKey));
    EXPECT_EQ(c.one("PRAGMA quick_check"), "ok");
    count = c.one("SELECT count(*) FROM t");
    EXPECT_NE(count, "0");
    // And on, from an encrypted source to a target under another key.
    c.run("VACUUM INTO '" + encUri(enc2, kOtherKey) + "'");
  }
  Sql c2(encUri(enc2, kOtherKey));
  EXPECT_EQ(c2.one("SELECT count(*) FROM t"), count);
  Sql wrong(encUri(enc2, kKey));
  EXPECT_NE(wrong.exec("SELECT count(*) FROM t").find("not a database"), std::string::npos);
}

// Rollback journals, temporary files (a sort that spills) and VACUUM.
TEST_F(AdiantumVfs, JournalTemporaryFilesAndVacuumWork) {
  fs::path db = dir / "j.db";
  Sql c(encUri(db, kKey));
  c.run("PRAGMA journal_mode=DELETE; PRAGMA cache_size=20; PRAGMA temp_store=FILE");
  c.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  c.run("BEGIN");
  for (int i = 0; i < 3000; i++) c.run("INSERT INTO t(v) VALUES(hex(randomblob(40)))");
  c.run("COMMIT");
  c.run("BEGIN; UPDATE t SET v = 'changed'; DELETE FROM t WHERE id > 1000; ROLLBACK");
  EXPECT_EQ(c.one("SELECT count(*) FROM t WHERE v = 'changed'"), "0");
  EXPECT_EQ(c.one("SELECT count(*) FROM t"), "3000");
  auto sorted = c.col("SELECT v FROM t ORDER BY v");
  ASSERT_EQ(sorted.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  c.run("DELETE FROM t WHERE id % 2 = 0; VACUUM");
  EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(c.one("SELECT count(*) FROM t"), "1500");
}

// A statement inside a longer transaction whose undo record outgrows memory
// (an import's bulk insert or update): its journal goes to a temporary file,
// the statement succeeds, and one that fails half way is undone alone.
TEST_F(AdiantumVfs, StatementUndoLargerThanMemoryWorksInsideATransaction) {
  for (bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    fs::path db = dir / (encrypted ? "s-enc.db" : "s-plain.db");
    Sql c(encrypted ? encUri(db, kKey) : "file:" + db.string());
    c.run("PRAGMA journal_mode=WAL; PRAGMA cache_size=-65536");
    c.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT UNIQUE, n INTEGER CHECK (n < 100000))");
    c.run(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 20000) "
        "INSERT INTO t(v, n) SELECT hex(randomblob(60)), i FROM k");
    c.run("BEGIN");
    c.run("INSERT INTO t(v, n) VALUES('first', 0)");
    c.run("UPDATE t SET v = v || 'x', n = n + 1");  // some 3 MB of pages to undo
    // Fails on its last row: everything it changed is undone, the rest stays.
    EXPECT_NE(c.exec("UPDATE t SET n = n + 79999"), "");
    c.run("COMMIT");
    EXPECT_EQ(c.one("SELECT count(*) FROM t WHERE v LIKE '%x' AND n > 0"), "20001");
    EXPECT_EQ(c.one("SELECT max(n) FROM t"), "20001");
    EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
  }
}

// A writer and readers on their own connections at once, in WAL mode: the
// readers always see whole, consistent databases.
TEST_F(AdiantumVfs, ConcurrentWriterAndReaders) {
  fs::path db = dir / "c.db";
  {
    Sql c(encUri(db, kKey));
    c.run("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, pad BLOB)");
  }
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; r++) {
    readers.emplace_back([&] {
      Sql c(encUri(db, kKey));
      c.run("PRAGMA busy_timeout=5000; PRAGMA cache_size=10");
      int64_t last = 0;
      while (!done) {
        std::string n, err = c.exec("SELECT count(*) FROM t WHERE v = 'row ' || id", &n);
        if (!err.empty() || std::stoll(n.empty() ? "0" : n) < last) failures++;
        if (!n.empty()) last = std::stoll(n);
      }
    });
  }
  {
    Sql w(encUri(db, kKey));
    w.run("PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=20");
    for (int i = 1; i <= 600; i++)
      w.run("INSERT INTO t(id, v, pad) VALUES(" + std::to_string(i) + ", 'row " + std::to_string(i) +
            "', randomblob(" + std::to_string(100 + i * 37 % 3000) + "))");
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  Sql c(encUri(db, kKey));
  EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(c.one("SELECT count(*) FROM t"), "600");
}

// The units follow 4096-byte pages: a database with pages of another size
// would have other connections read units that a commit is rewriting.
TEST_F(AdiantumVfs, PageSizesOtherThan4096AreRefused) {
  for (int pageSize : {1024, 2048, 8192, 65536}) {
    SCOPED_TRACE(pageSize);
    Sql c(encUri(dir / ("p" + std::to_string(pageSize) + ".db"), kKey));
    ASSERT_TRUE(c.ok()) << c.openError();
    c.run("PRAGMA page_size=" + std::to_string(pageSize));
    EXPECT_NE(c.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x)"), "");
    EXPECT_NE(c.exec("CREATE TABLE t(x)"), "");
  }
  Sql c(encUri(dir / "p4096.db", kKey));
  c.run("PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  EXPECT_EQ(c.one("SELECT count(*) FROM t"), "1");
}

// What a handle writes is in the file when the write returns, so that other
// connections can read it; only a WAL frame header waits for its page.
TEST_F(AdiantumVfs, WritesReachTheFileBeforeTheCallReturns) {
  std::string db = (dir / "v.db").string();
  Names names(db);
  sqlite3_filename walName = names.wal;
  VfsFile a(walName, SQLITE_OPEN_WAL | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  VfsFile b(walName, SQLITE_OPEN_WAL | SQLITE_OPEN_READWRITE);
  ASSERT_EQ(a.openRc(), SQLITE_OK);
  ASSERT_EQ(b.openRc(), SQLITE_OK);
  std::string head(32, 'h'), frameHead(24, 'f'), page(4096, 'p'), piece(100, 'q');
  auto readB = [&](int64_t off, std::size_t n) {
    std::string got(n, 'x');
    EXPECT_EQ(b.f()->pMethods->xRead(b.f(), got.data(), int(n), off), SQLITE_OK);
    return got;
  };
  ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), head.data(), 32, 0), SQLITE_OK);
  // A frame: header, then page.
  ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), frameHead.data(), 24, 32), SQLITE_OK);
  ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), page.data(), 4096, 56), SQLITE_OK);
  EXPECT_EQ(readB(32, 24), frameHead);
  EXPECT_EQ(readB(56, 4096), page);
  // Writes that start a unit and end inside it, which are not frame headers.
  ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), page.data(), 4096, 32 + 4120), SQLITE_OK);
  EXPECT_EQ(readB(32 + 4120, 4096), page);
  ASSERT_EQ(a.f()->pMethods->xWrite(a.f(), piece.data(), 100, 32 + 2 * 4120), SQLITE_OK);
  EXPECT_EQ(readB(32 + 2 * 4120, 100), piece);
}

// The connection layer opens encrypted databases from typed options, and
// neither its connection strings nor its errors show the key.
TEST_F(AdiantumVfs, ConnectionLayerOpensEncryptedDatabases) {
  fs::path db = dir / "conn.db";
  ConnOptions o{.path = db.string(),
                .key = kKey,
                .busyTimeout = std::chrono::seconds(10),
                .journalMode = JournalMode::kWal,
                .synchronous = Synchronous::kNormal,
                .immediate = true};
  for (const auto& uri : {Uri(o), Uri(ConnOptions{.path = db.string(), .key = kKey, .readOnly = true})}) {
    EXPECT_EQ(uri.find(core::HexEncode(kKeyBytes)), std::string::npos) << uri;
    EXPECT_EQ(uri.find(kKeyBytes), std::string::npos) << uri;
    EXPECT_NE(uri.find("vfs=adiantum&key=" + kKey.id()), std::string::npos) << uri;
  }
  {
    auto h = Db::open(o);
    InTx(*h, [](sqlite::WriteTx& c) {
      c.execScript("CREATE TABLE t(x TEXT)");
      c.exec("INSERT INTO t VALUES(?)", "through the pool");
    });
    EXPECT_EQ(h->with([](Conn& c) { return c.oneText("PRAGMA journal_mode"); }), "wal");
    h->close();
  }
  EXPECT_NE(ReadFile(db).compare(0, 16, std::string(kHeader, 16)), 0);
  auto h = Db::open({.path = db.string(), .key = kKey, .readOnly = true});
  EXPECT_EQ(h->with([](Conn& c) { return c.oneText("SELECT x FROM t"); }), "through the pool");
  auto wrong = Db::open({.path = db.string(), .key = kOtherKey, .readOnly = true});
  try {
    wrong->with([](Conn& c) { return c.oneText("SELECT x FROM t"); });
    ADD_FAILURE() << "read under the wrong key";
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
}

// ---- the shared page cache ----------------------------------------------------------

// Sets the shared cache's size for one test and puts the default back after.
struct CacheSize {
  explicit CacheSize(std::size_t bytes) { SetSharedPageCacheBytes(bytes); }
  ~CacheSize() { SetSharedPageCacheBytes(64u << 20); }
};

// Many connections on one encrypted database and the same number on a plain
// one take the same random steps: snapshots held open across other
// connections' commits, commits and rollbacks of random changes (rows that
// grow past a page, shrink and go), checkpoints of every kind, connections
// closed and opened again. Every read on the encrypted side must answer what
// the same read on the plain side answers. SQLite's own cache is kept tiny so
// that nearly every page comes through the VFS; the shared cache is small
// enough in one round to evict all the time and large in the other.
TEST_F(AdiantumVfs, SharedCacheNeverServesAStalePage) {
  for (std::size_t cacheBytes : {std::size_t(96) << 10, std::size_t(64) << 20}) {
    SCOPED_TRACE(cacheBytes);
    CacheSize size(cacheBytes);
    const fs::path enc = dir / ("enc" + std::to_string(cacheBytes) + ".db");
    const fs::path plain = dir / ("plain" + std::to_string(cacheBytes) + ".db");
    constexpr int kConns = 6;
    std::vector<std::unique_ptr<Sql>> e(kConns), p(kConns);
    auto open = [&](int k) {
      e[k] = std::make_unique<Sql>(encUri(enc, kKey));
      p[k] = std::make_unique<Sql>("file:" + plain.string());
      for (Sql* c : {e[k].get(), p[k].get()}) c->run("PRAGMA cache_size=2; PRAGMA wal_autocheckpoint=0");
    };
    for (int k = 0; k < kConns; k++) open(k);
    for (Sql* c : {e[0].get(), p[0].get()})
      c->run(
          "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad BLOB);"
          "CREATE INDEX t_v ON t(v)");
    const SharedPageCacheStats before = SharedPageCacheNow();
    std::mt19937_64 rnd(20261215 + cacheBytes);
    auto pick = [&](int n) { return int(rnd() % uint64_t(n)); };
    std::vector<bool> inRead(kConns, false);
    // Both sides run the same text; the answers must match.
    auto both = [&](int k, const std::string& sql) {
      std::string a = e[k]->exec(sql), b = p[k]->exec(sql);
      EXPECT_EQ(a, b) << sql;
    };
    auto compare = [&](int k, const std::string& sql) {
      EXPECT_EQ(e[k]->col(sql), p[k]->col(sql)) << "connection " << k << ": " << sql;
    };
    const std::vector<std::string> reads = {
        "SELECT count(*) || ':' || total(v) || ':' || total(length(pad)) FROM t",
        "SELECT id || '=' || v || '/' || hex(substr(pad, 1, 8)) || hex(substr(pad, -8)) FROM t ORDER BY id",
        "SELECT id FROM t WHERE v BETWEEN 300 AND 600 ORDER BY v, id",
        "PRAGMA quick_check",
    };
    for (int step = 0; step < 1500; step++) {
      int k = pick(kConns);
      switch (pick(10)) {
        case 0:
        case 1: {  // a write transaction, kept or undone
          if (inRead[k]) break;
          both(k, "BEGIN IMMEDIATE");
          for (int n = 1 + pick(12); n > 0; n--) {
            int id = 1 + pick(400);
            std::string v = std::to_string(pick(1000)),
                        len = std::to_string(pick(4) == 0 ? 3000 + pick(9000) : pick(600));
            std::string seed = std::to_string(rnd() % 1000000);
            // The same bytes on both sides: a pad made from a seed, not random.
            std::string pad = "CAST(substr(replace(hex(zeroblob(" + len + ")), '00', printf('%06d', " + seed +
                              ")), 1, " + len + ") AS BLOB)";
            switch (pick(3)) {
              case 0:
                both(k, "INSERT OR REPLACE INTO t VALUES(" + std::to_string(id) + ", " + v + ", " + pad + ")");
                break;
              case 1:
                both(k, "UPDATE t SET v = " + v + ", pad = " + pad + " WHERE id = " + std::to_string(id));
                break;
              default:
                both(k, "DELETE FROM t WHERE id >= " + std::to_string(id) + " AND id < " + std::to_string(id + 5));
            }
          }
          both(k, pick(4) == 0 ? "ROLLBACK" : "COMMIT");
          break;
        }
        case 2:  // a snapshot held open while others commit
          if (!inRead[k]) {
            both(k, "BEGIN");
            compare(k, reads[0]);
            inRead[k] = true;
          } else {
            both(k, "COMMIT");
            inRead[k] = false;
          }
          break;
        case 3: {  // a checkpoint (it may stop short where a snapshot needs the log; both sides alike)
          static const char* kinds[] = {"PASSIVE", "FULL", "RESTART", "TRUNCATE"};
          if (inRead[k]) break;
          std::string sql = std::string("PRAGMA wal_checkpoint(") + kinds[pick(4)] + ")";
          e[k]->exec(sql);
          p[k]->exec(sql);
          break;
        }
        case 4:  // closed and opened again
          if (inRead[k]) break;
          open(k);
          break;
        default:
          compare(k, reads[size_t(pick(int(reads.size())))]);
      }
      if (::testing::Test::HasFailure()) break;
    }
    for (int k = 0; k < kConns; k++) {
      if (inRead[k]) both(k, "COMMIT");
      for (const auto& r : reads) compare(k, r);
    }
    const SharedPageCacheStats after = SharedPageCacheNow();
    EXPECT_GT(after.Hits, before.Hits) << "the shared cache was never used";
    EXPECT_LE(after.Bytes, cacheBytes);
  }
}

// Readers on other threads while a writer commits and checkpoints: each
// commit moves an amount between two of a fixed set of rows, so any page read
// stale beside fresh ones shows as a wrong total or a broken row.
TEST_F(AdiantumVfs, SharedCacheHoldsUnderConcurrentCommits) {
  CacheSize size(1 << 20);
  fs::path db = dir / "m.db";
  constexpr int kRows = 300;
  {
    Sql c(encUri(db, kKey));
    c.run("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad BLOB)");
    c.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
          ") INSERT INTO t SELECT i, 1000, zeroblob(700) FROM n");
  }
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&] {
      Sql c(encUri(db, kKey));
      c.run("PRAGMA busy_timeout=5000; PRAGMA cache_size=2");
      while (!done) {
        std::string total, err = c.exec("SELECT sum(v) || ':' || count(*) || ':' || sum(length(pad)) FROM t", &total);
        if (!err.empty() ||
            total != std::to_string(1000 * kRows) + ":" + std::to_string(kRows) + ":" + std::to_string(700 * kRows))
          failures++;
        reads++;
      }
    });
  }
  {
    Sql w(encUri(db, kKey));
    w.run("PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
    std::mt19937 rnd(7);
    for (int i = 1; i <= 400; i++) {
      int a = 1 + int(rnd() % kRows), b = 1 + int(rnd() % kRows), amt = int(rnd() % 50);
      w.run("BEGIN IMMEDIATE; UPDATE t SET v = v - " + std::to_string(amt) + " WHERE id = " + std::to_string(a) +
            "; UPDATE t SET v = v + " + std::to_string(amt) + " WHERE id = " + std::to_string(b) + "; " +
            (i % 7 == 0 ? "ROLLBACK" : "COMMIT"));
      if (i % 50 == 0) w.exec(i % 100 == 0 ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(PASSIVE)");
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads.load(), 0);
  Sql c(encUri(db, kKey));
  EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
}

// A connection under another key shares nothing with the right one: it
// still fails as not a database after the right key has filled the cache.
TEST_F(AdiantumVfs, SharedCacheKeepsAWrongKeyOut) {
  fs::path db = dir / "k.db";
  Sql right(encUri(db, kKey));
  right.run("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES('secret')");
  right.run("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(right.one("SELECT x FROM t"), "secret");
  Sql wrong(encUri(db, kOtherKey));
  EXPECT_NE(wrong.exec("SELECT x FROM t").find("not a database"), std::string::npos);
  EXPECT_EQ(right.one("SELECT x FROM t"), "secret");
}

// A connection opened with fill=0 reads what is in the shared cache but puts
// nothing there, and its -wal follows its main file; any other connection
// fills the cache as before.
TEST_F(AdiantumVfs, AConnectionThatDoesNotFillTheSharedCacheLeavesItAsItIs) {
  fs::path db = dir / "fill.db";
  {
    Sql w(encUri(db, kKey));
    w.run(
        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE t(id INTEGER PRIMARY KEY, pad BLOB)");
    w.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
        "INSERT INTO t SELECT i, zeroblob(3000) FROM n");
    w.run("PRAGMA wal_checkpoint(TRUNCATE)");
    // The last rows stay in the WAL, so the reads below cover both files.
    w.run("INSERT INTO t SELECT id + 100, pad FROM t WHERE id <= 20");
  }
  SetSharedPageCacheBytes(0);  // empties it
  CacheSize size(64u << 20);
  const std::string sum = "SELECT count(*) || ':' || total(length(pad)) FROM t";
  const std::string want = "120:360000.0";
  Sql bulk(encUri(db, kKey) + "&fill=0");
  bulk.run("PRAGMA cache_size=2");
  EXPECT_EQ(bulk.one(sum), want);
  EXPECT_EQ(SharedPageCacheNow().Bytes, 0u);

  Sql shop(encUri(db, kKey));
  shop.run("PRAGMA cache_size=2");
  EXPECT_EQ(shop.one(sum), want);
  const SharedPageCacheStats filled = SharedPageCacheNow();
  EXPECT_GT(filled.Bytes, std::size_t(100 * 4096));
  EXPECT_EQ(bulk.one(sum), want);
  const SharedPageCacheStats after = SharedPageCacheNow();
  EXPECT_EQ(after.Bytes, filled.Bytes);
  EXPECT_GT(after.Hits, filled.Hits + 100);  // served from what the other connection left
}

// A full cache gives way to a long scan with the pages that nobody read
// again: a small table read between every stretch of the scan stays cached
// the whole time, although the scan reads many times the cache's size.
TEST_F(AdiantumVfs, SharedCacheKeepsPagesReadAgainWhileAScanPassesThrough) {
  fs::path db = dir / "hot.db";
  {
    Sql w(encUri(db, kKey));
    w.run("CREATE TABLE hot(id INTEGER PRIMARY KEY, pad BLOB); CREATE TABLE big(id INTEGER PRIMARY KEY, pad BLOB)");
    w.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6) "
        "INSERT INTO hot SELECT i, zeroblob(3000) FROM n");
    w.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO big SELECT i, zeroblob(3000) FROM n");
  }
  SetSharedPageCacheBytes(0);
  CacheSize size(1 << 20);  // 256 pages: the scan below reads 2,000 of them
  Sql c(encUri(db, kKey));
  c.run("PRAGMA cache_size=2");
  const std::string hot = "SELECT count(*) || ':' || total(length(pad)) FROM hot";
  uint64_t hotMisses = 0;
  for (int from = 1; from <= 2000; from += 40) {
    EXPECT_EQ(c.one("SELECT count(*) FROM big WHERE id >= " + std::to_string(from) + " AND id < " +
                    std::to_string(from + 40) + " AND length(pad) = 3000"),
              "40");
    const SharedPageCacheStats before = SharedPageCacheNow();
    EXPECT_EQ(c.one(hot), "6:18000.0");
    if (from > 1) hotMisses += SharedPageCacheNow().Misses - before.Misses;
  }
  EXPECT_EQ(hotMisses, 0u);
  EXPECT_LE(SharedPageCacheNow().Bytes, std::size_t(1) << 20);
}

// A pooled connection turns the filling off for one bulk read and on again
// after it; on a plain file the same calls change nothing and fail nothing.
TEST_F(AdiantumVfs, BulkReadingKeepsItsReadsOutOfTheSharedCacheForItsScope) {
  fs::path db = dir / "bulk.db";
  {
    Sql w(encUri(db, kKey));
    w.run("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, pad BLOB)");
    w.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
        "INSERT INTO t SELECT i, zeroblob(3000) FROM n");
    w.run("INSERT INTO t SELECT id + 100, pad FROM t WHERE id <= 20");  // these stay in the WAL
  }
  SetSharedPageCacheBytes(0);
  CacheSize size(64u << 20);
  const std::string sum = "SELECT count(*) || ':' || total(length(pad)) FROM t";
  auto enc = Db::open({.path = db.string(), .key = kKey, .cacheSizeKiB = 8}, 1);
  enc->with([&](Conn& c) {
    {
      BulkReading bulk(c);
      const std::size_t before = SharedPageCacheNow().Bytes;  // the schema's page, read on opening
      EXPECT_LE(before, std::size_t(4096));
      EXPECT_EQ(c.oneText(sum), "120:360000.0");
      EXPECT_EQ(SharedPageCacheNow().Bytes, before);
    }
    EXPECT_EQ(c.oneText(sum), "120:360000.0");
    EXPECT_GT(SharedPageCacheNow().Bytes, std::size_t(100 * 4096));
  });
  auto plain = Db::open({.path = (dir / "plain.db").string()}, 1);
  plain->with([&](Conn& c) {
    c.execScript("CREATE TABLE t(x); INSERT INTO t VALUES(1)");
    BulkReading bulk(c);
    EXPECT_EQ(c.oneInt("SELECT x FROM t"), 1);
  });
}

// A reader that reads ahead sees every row as a reader without it does,
// also from the WAL; and what it read ahead never outlives its read
// transaction: after another connection rewrote the file, it reads the new
// bytes and not those it had read before.
TEST_F(AdiantumVfs, ReadAheadAnswersAsReadingPageByPageAndNeverServesOldBytes) {
  fs::path db = dir / "ahead.db";
  Sql w(encUri(db, kKey));
  w.run(
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
      "CREATE TABLE t(id INTEGER PRIMARY KEY, pad BLOB)");
  w.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO t SELECT i, randomblob(1000 + i * 7) FROM n");
  w.run("PRAGMA wal_checkpoint(TRUNCATE)");
  w.run("UPDATE t SET pad = randomblob(500) WHERE id % 7 = 0");  // these stay in the WAL
  SetSharedPageCacheBytes(0);                                    // every read goes to the file
  CacheSize size(64u << 20);
  const std::string sum =
      "SELECT count(*) || ':' || total(length(pad)) || ':' || "
      "group_concat(hex(substr(pad, 1 + id % 97, 6)) || hex(substr(pad, -6)), '') FROM t";
  Sql plainReader(encUri(db, kKey) + "&fill=0");
  Sql ahead(encUri(db, kKey) + "&fill=0");
  for (Sql* s : {&plainReader, &ahead}) s->run("PRAGMA cache_size=2");
  int on = 1;
  ASSERT_EQ(sqlite3_file_control(ahead.raw(), "main", kReadAheadControl, &on), SQLITE_OK);
  const std::string want = plainReader.one(sum);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(ahead.one(sum), want);

  // The first pages are read ahead (after a change elsewhere, the reader
  // starts again from the first page); then the rows on them change in the
  // file itself (the WAL is copied back and emptied).
  w.run("UPDATE t SET pad = zeroblob(10) WHERE id = 300");
  w.run("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::string row = "SELECT length(pad) FROM t WHERE id = 3";
  EXPECT_EQ(ahead.one(row), "1021");
  w.run("UPDATE t SET pad = zeroblob(40) WHERE id <= 10");
  w.run("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(ahead.one(row), "40");
  EXPECT_EQ(ahead.one(sum), plainReader.one(sum));

  // Turned off, it reads page by page again; a plain file knows no such control.
  int off = 0;
  ASSERT_EQ(sqlite3_file_control(ahead.raw(), "main", kReadAheadControl, &off), SQLITE_OK);
  EXPECT_EQ(ahead.one(sum), plainReader.one(sum));
  Sql plain("file:" + (dir / "plain.db").string());
  plain.run("CREATE TABLE t(x)");
  EXPECT_EQ(sqlite3_file_control(plain.raw(), "main", kReadAheadControl, &on), SQLITE_NOTFOUND);
}

}  // namespace
}  // namespace zlm::sqlite
