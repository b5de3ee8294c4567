#include "sqlite/dbfile.h"

#include <gtest/gtest.h>


#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/random.h"
#include "sqlite/shop_db.h"
#include "support/store_files.h"

namespace zlm::sqlite {
namespace {

using core::NewerVersionError;
using shop_db::makeShop;
using zlm::testing::TempDir;
namespace fs = std::filesystem;

// The newest schema number these tests pretend to know.
constexpr int64_t kNewest = 37;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::unique_ptr<Conn> plainConn(const std::string& path) { return Conn::open({.path = path}); }

// A plain database with a table of its own, at the given schema number.
void makePlain(const std::string& path, int64_t version, int rows = 20) {
  auto c = plainConn(path);
  c->execScript("CREATE TABLE t(v TEXT)");
  for (int i = 0; i < rows; ++i) c->exec("INSERT INTO t(v) VALUES(?)", "row " + std::to_string(i));
  c->execScript("PRAGMA user_version = " + std::to_string(version));
}

// The same, encrypted under key.
void makeEncrypted(const std::string& path, const std::string& key, int rows = 20) {
  makePlain(path + ".seed", kNewest, rows);
  Copy(path + ".seed", "", path, key, kNewest);
  RemoveDB(path + ".seed");
}

int64_t rowsOf(const std::string& path, std::string_view key) {
  auto db = OpenFile(path, key, true);
  return db->with([](Conn& c) { return c.oneInt("SELECT COUNT(*) FROM t").value_or(-1); });
}

// Captures the log while it lives.
struct LogCapture {
  std::mutex mu;
  std::string text;
  LogCapture() {
    core::SetLogSink([this](std::string_view line) {
      std::lock_guard lk(mu);
      text += line;
    });
  }
  ~LogCapture() { core::SetLogSink(nullptr); }
};

// ---- plain files and removal -----------------------------------------------------

TEST(DbFile, IsPlain) {
  TempDir d;
  EXPECT_FALSE(IsPlain(d / "missing.db"));
  writeBytes(d / "empty.db", "");
  EXPECT_FALSE(IsPlain(d / "empty.db"));
  writeBytes(d / "short.db", std::string("SQLite format 3", 15));
  EXPECT_FALSE(IsPlain(d / "short.db"));
  writeBytes(d / "header.db", std::string("SQLite format 3\0", 16));
  EXPECT_TRUE(IsPlain(d / "header.db"));
  writeBytes(d / "other.db", std::string("SQLite format 4\0 and more", 25));
  EXPECT_FALSE(IsPlain(d / "other.db"));
  makePlain(d / "real.db", 1);
  EXPECT_TRUE(IsPlain(d / "real.db"));
  EXPECT_FALSE(IsPlain(fs::path(d.path()).string()));
}

TEST(DbFile, RemoveDBTakesCompanions) {
  TempDir d;
  std::string p = d / "z.db";
  for (const char* s : {"", "-wal", "-shm", "-journal"}) writeBytes(p + s, "x");
  writeBytes(d / "z.db-other", "keep");
  RemoveDB(p);
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "z.db"), 1);
  EXPECT_TRUE(fs::exists(d / "z.db-other"));
  EXPECT_NO_THROW(RemoveDB(p));  // nothing left: no error

  // A failure does not stop the other removals; failures are joined.
  for (const char* s : {"", "-shm"}) writeBytes(p + s, "x");
  fs::create_directories(p + "-wal/inside");
  fs::create_directories(p + "-journal/inside");
  try {
    RemoveDB(p);
    FAIL() << "removed a full folder";
  } catch (const core::Error& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find("remove " + p + "-wal: "), std::string::npos) << msg;
    EXPECT_NE(msg.find("\nremove " + p + "-journal: "), std::string::npos) << msg;
  }
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(fs::exists(p + "-shm"));
}

// ---- checks ---------------------------------------------------------------------

TEST(DbFile, ErrorsKeepTheirTypeWhenWrapped) {
  EXPECT_STREQ(NotDatabaseError().what(), "not a database or wrong key");
  EXPECT_STREQ(NewerVersionError().what(), "made by a newer version");
  EXPECT_STREQ(NotDatabaseError::with("Page 3 is never used").what(),
               "not a database or wrong key: Page 3 is never used");
  try {
    try {
      throw NotDatabaseError();
    } catch (...) {
      core::rethrowWrapped("open backup: ");
    }
  } catch (const NotDatabaseError& e) {
    EXPECT_STREQ(e.what(), "open backup: not a database or wrong key");
  }
  try {
    try {
      throw NewerVersionError();
    } catch (...) {
      core::rethrowWrapped("restore: ");
    }
  } catch (const NotDatabaseError&) {
    FAIL() << "a newer version is not a foreign file";
  } catch (const NewerVersionError& e) {
    EXPECT_STREQ(e.what(), "restore: made by a newer version");
  }
}

TEST(DbFile, CheckAnswers) {
  TempDir d;
  makePlain(d / "good.db", kNewest);
  makePlain(d / "newer.db", kNewest + 1);
  writeBytes(d / "junk.db", core::RandomBytes(8192));

  EXPECT_NO_THROW(Check(*OpenFile(d / "good.db", ""), kNewest));
  EXPECT_THROW(Check(*OpenFile(d / "newer.db", ""), kNewest), NewerVersionError);
  try {
    Check(*OpenFile(d / "junk.db", ""), kNewest);
    FAIL() << "junk passed";
  } catch (const NotDatabaseError& e) {
    EXPECT_STREQ(e.what(), "not a database or wrong key");
  }
  // A missing file under read-only: the database layer's own error.
  try {
    Check(*OpenFile(d / "missing.db", "", true), kNewest);
    FAIL() << "missing file passed";
  } catch (const NotDatabaseError&) {
    FAIL() << "a missing file is not a foreign one";
  } catch (const SqliteError&) {
  }
}

TEST(DbFile, CheckNamesTheFirstProblem) {
  TempDir d;
  std::string p = d / "broken.db";
  {
    auto c = plainConn(p);
    c->execScript("CREATE TABLE t(v TEXT)");
    for (int i = 0; i < 100; ++i) c->exec("INSERT INTO t(v) VALUES(?)", std::string(300, 'x'));
    c->execScript("DELETE FROM t WHERE rowid > 20");
  }
  // Claim more free pages than the file has: the structure check catches it.
  std::string bytes;
  {
    std::ifstream f(p, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  bytes[36] = 0;
  bytes[37] = 0;
  bytes[38] = 0;
  bytes[39] = 99;
  writeBytes(p, bytes);
  try {
    Check(*OpenFile(p, ""), kNewest);
    FAIL() << "broken file passed";
  } catch (const NotDatabaseError& e) {
    std::string msg = e.what();
    EXPECT_EQ(msg.rfind("not a database or wrong key: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("freelist"), std::string::npos) << msg;
  }
  EXPECT_THROW(Copy(p, "", (d / "copy.db"), "", kNewest), NotDatabaseError);
}

TEST(DbFile, FileSchema) {
  TempDir d;
  std::string p = d / "zelmora.db";
  EXPECT_THROW(FileSchema(p, ""), NotDatabaseError);  // missing
  EXPECT_FALSE(fs::exists(p));                     // and not created
  makePlain(p, 12);
  EXPECT_EQ(FileSchema(p, ""), 12);

  writeBytes(d / "junk.db", core::RandomBytes(4096));
  try {
    FileSchema(d / "junk.db", "");
    FAIL() << "junk has a schema";
  } catch (const NotDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("not a database or wrong key: ", 0), 0u) << e.what();
  }
}

// ---- copies -------------------------------------------------------------------------

TEST(DbFile, CopyPlainVerifiesAndRefusesNewer) {
  TempDir d;
  makePlain(d / "src.db", kNewest, 50);
  Copy(d / "src.db", "", (d / "dst.db"), "", kNewest);
  EXPECT_EQ(rowsOf(d / "dst.db", ""), 50);
  EXPECT_EQ(FileSchema(d / "dst.db", ""), kNewest);

  // The target must be new.
  EXPECT_THROW(Copy(d / "src.db", "", (d / "dst.db"), "", kNewest), SqliteError);

  makePlain(d / "newer.db", kNewest + 1);
  EXPECT_THROW(Copy(d / "newer.db", "", (d / "never.db"), "", kNewest), NewerVersionError);
  EXPECT_FALSE(fs::exists(d / "never.db"));
}

// A snapshot of a database that a writer elsewhere keeps changing: the copy
// holds a whole state under the target key, never one half written.
// The one writer of a database in write-ahead-log mode, as the store has it.
std::shared_ptr<Db> walWriter(const std::string& path, const KeyHandle& key) {
  return Db::open({.path = path,
                   .key = key,
                   .busyTimeout = std::chrono::seconds(10),
                   .journalMode = JournalMode::kWal,
                   .immediate = true},
                  1);
}

TEST(DbFile, SnapshotWhileAnotherConnectionWrites) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TempDir d;
    std::string key = encrypted ? testing::newKey() : "", target = encrypted ? testing::newKey() : "";
    KeyHandle handle = key.empty() ? KeyHandle() : RegisterKey(key);
    std::string p = d / "src.db";
    auto w = walWriter(p, handle);
    w->with([](Conn& c) { c.execScript("CREATE TABLE t(v TEXT); CREATE TABLE u(v TEXT)"); });
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
      for (int i = 0; !stop; ++i) {
        // Each transaction adds a row to both tables: a snapshot has as many in each.
        InTx(*w, [&](sqlite::WriteTx& c) {
          c.exec("INSERT INTO t(v) VALUES(?)", std::to_string(i));
          c.exec("INSERT INTO u(v) VALUES(?)", std::to_string(i));
        });
        ++written;
      }
    });
    while (written < 20) std::this_thread::yield();
    SnapshotTo(p, handle, d / "copy.db", target, kNewest);
    stop = true;
    writer.join();
    w->close();
    auto copy = OpenFile(d / "copy.db", target, true);
    auto n = copy->with([](Conn& c) { return c.oneInt("SELECT count(*) FROM t"); });
    EXPECT_GE(n, 20);
    EXPECT_LE(n, written.load());
    EXPECT_EQ(copy->with([](Conn& c) { return c.oneInt("SELECT count(*) FROM u"); }), n);
    if (encrypted) {
      EXPECT_FALSE(IsPlain(d / "copy.db"));
      EXPECT_THROW(Check(*OpenFile(d / "copy.db", key), kNewest), NotDatabaseError);
    }
  }
}

// ---- encryption ----------------------------------------------------------------------

// Whether text holds the key in any form: raw, or hexadecimal in either case.
bool holdsKey(const std::string& text, const std::string& key) {
  std::string lower = core::HexEncode(key), upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text.find(key) != std::string::npos || text.find(lower) != std::string::npos ||
         text.find(upper) != std::string::npos;
}

TEST(DbFileEncrypted, WrongKeyAndNewerRefusals) {
  TempDir d;
  std::string key = testing::newKey(), other = testing::newKey();
  std::string p = d / "zelmora.db";
  makeEncrypted(p, key);
  EXPECT_FALSE(IsPlain(p));
  EXPECT_NO_THROW(Check(*OpenFile(p, key), kNewest));
  EXPECT_EQ(FileSchema(p, key), kNewest);
  EXPECT_EQ(rowsOf(p, key), 20);

  EXPECT_THROW(Check(*OpenFile(p, other), kNewest), NotDatabaseError);
  EXPECT_THROW(FileSchema(p, other), NotDatabaseError);
  EXPECT_THROW(Copy(p, other, (d / "copy.db"), key, kNewest), NotDatabaseError);
  EXPECT_FALSE(fs::exists(d / "copy.db"));
  // A plain reader of an encrypted file fails the same way.
  EXPECT_THROW(Check(*OpenFile(p, ""), kNewest), NotDatabaseError);

  // A newer file under its key: refused by the check and by Copy.
  OpenFile(p, key)->with([](Conn& c) { c.execScript("PRAGMA user_version = " + std::to_string(kNewest + 1)); });
  EXPECT_THROW(Check(*OpenFile(p, key), kNewest), NewerVersionError);
  EXPECT_THROW(Copy(p, key, (d / "copy2.db"), other, kNewest), NewerVersionError);
  EXPECT_EQ(FileSchema(p, key), kNewest + 1);
}

// The key exists as text nowhere outside the VFS: not in a connection string,
// not in an error text (wrong key, a copy into a folder that is not there,
// refused copies), not in the log.
TEST(DbFileEncrypted, KeyNeverInConnectionStringsOrErrorTexts) {
  TempDir d;
  LogCapture log;
  std::string key = testing::newKey(), other = testing::newKey();
  std::string p = d / "zelmora.db";
  makeEncrypted(p, key);

  std::vector<std::string> texts;
  auto failure = [&](const char* what, auto&& f) {
    try {
      f();
      ADD_FAILURE() << what << " passed";
    } catch (const std::exception& e) {
      texts.push_back(e.what());
    }
  };
  failure("wrong key", [&] { OpenFile(p, other)->with([](Conn& c) { c.oneInt("SELECT count(*) FROM t"); }); });
  failure("check, wrong key", [&] { Check(*OpenFile(p, other), kNewest); });
  failure("schema, wrong key", [&] { FileSchema(p, other); });
  failure("copy, wrong key", [&] { Copy(p, other, d / "a.db", key, kNewest); });
  failure("copy to nowhere", [&] { Copy(p, key, d / "no/such/folder/copy.db", other, kNewest); });
  failure("snapshot to nowhere", [&] { SnapshotTo(p, RegisterKey(key), d / "no/such/copy.db", other, kNewest); });
  failure("copy onto a file", [&] { Copy(p, key, p, other, kNewest); });
  failure("vacuum into nowhere", [&] {
    ConnOptions target{.path = d / "no/such/folder/v.db", .key = RegisterKey(other)};
    OpenFile(p, key)->with([&](Conn& c) { c.exec("VACUUM INTO ?", Uri(target)); });
  });
  // No refused copy left a file behind or touched the source.
  EXPECT_FALSE(fs::exists(d / "a.db"));
  EXPECT_EQ(rowsOf(p, key), 20);
  ASSERT_EQ(texts.size(), 8u);
  // One message names the target it could not open, with the handle only.
  EXPECT_NE(texts[4].find("unable to open"), std::string::npos) << texts[4];

  for (const auto& o : {ConnOptions{.path = p, .key = RegisterKey(key)},
                        ConnOptions{.path = p, .key = RegisterKey(other), .readOnly = true}})
    texts.push_back(Uri(o));
  for (const std::string& k : {key, other}) {
    for (const auto& t : texts) EXPECT_FALSE(holdsKey(t, k)) << t;
    std::lock_guard lk(log.mu);
    EXPECT_FALSE(holdsKey(log.text, k));
  }
}

TEST(DbFileEncrypted, CopyUnderAnotherKeyAndBackToPlain) {
  TempDir d;
  std::string key = testing::newKey(), other = testing::newKey();
  makeEncrypted(d / "a.db", key, 30);
  Copy(d / "a.db", key, (d / "b.db"), other, kNewest);
  EXPECT_FALSE(IsPlain(d / "b.db"));
  EXPECT_EQ(rowsOf(d / "b.db", other), 30);
  EXPECT_THROW(Check(*OpenFile(d / "b.db", key), kNewest), NotDatabaseError);
  Copy(d / "b.db", other, (d / "c.db"), "", kNewest);
  EXPECT_TRUE(IsPlain(d / "c.db"));
  EXPECT_EQ(rowsOf(d / "c.db", ""), 30);
}

// An older plain file may have pages of another size; its encrypted copy
// gets the 4096-byte pages the encryption works on, with every row.
TEST(DbFileEncrypted, ConversionOfOtherPageSizesGivesStandardPages) {
  for (int pageSize : {1024, 8192}) {
    SCOPED_TRACE(pageSize);
    TempDir d;
    std::string key = testing::newKey();
    std::string p = d / "zelmora.db";
    {
      auto c = plainConn(p);
      c->execScript("PRAGMA page_size = " + std::to_string(pageSize) + "; CREATE TABLE t(v TEXT)");
      for (int i = 0; i < 300; ++i) c->exec("INSERT INTO t(v) VALUES(?)", "row " + std::to_string(i));
    }
    ASSERT_EQ(plainConn(p)->oneInt("PRAGMA page_size"), pageSize);
    EncryptPlain(p, key, kNewest);
    EXPECT_FALSE(IsPlain(p));
    EXPECT_EQ(OpenFile(p, key)->with([](Conn& c) { return c.oneInt("PRAGMA page_size"); }), 4096);
    EXPECT_EQ(rowsOf(p, key), 300);
  }
}

// A snapshot keeps every row under the target key whatever the source's
// page size (encrypted copies get pages of 4096 bytes), and refuses a source
// of a newer schema, leaving the copy for its caller to remove.
TEST(DbFileEncrypted, SnapshotOfEveryPageSize) {
  for (int pageSize : {1024, 4096, 8192})
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::to_string(pageSize) + (encrypted ? " encrypted" : " plain"));
      TempDir d;
      std::string p = d / "src.db", target = encrypted ? testing::newKey() : "";
      {
        auto c = plainConn(p);
        c->execScript("PRAGMA page_size = " + std::to_string(pageSize) +
                      "; PRAGMA journal_mode = WAL; CREATE TABLE t(v TEXT); BEGIN");
        for (int i = 0; i < 500; ++i) c->exec("INSERT INTO t(v) VALUES(?)", "row " + std::to_string(i));
        c->execScript("COMMIT");
      }
      // What runs beside the check finds the copy whole.
      std::string seen;
      SnapshotTo(p, KeyHandle(), d / "copy.db", target, kNewest, [&] {
        std::ifstream in(d / "copy.db", std::ios::binary);
        seen.assign(std::istreambuf_iterator<char>(in), {});
      });
      EXPECT_EQ(seen.size(), fs::file_size(d / "copy.db"));
      EXPECT_GE(seen.size(), 500u * 8);
      EXPECT_EQ(rowsOf(d / "copy.db", target), 500);
      EXPECT_EQ(OpenFile(d / "copy.db", target)->with([](Conn& c) { return c.oneInt("PRAGMA page_size"); }),
                encrypted ? 4096 : pageSize);
      EXPECT_NO_THROW(Check(*OpenFile(d / "copy.db", target), kNewest));

      // A failure beside a good check is the answer; a failed check wins over it.
      EXPECT_THROW(SnapshotTo(p, KeyHandle(), d / "again.db", target, kNewest,
                              [] { throw std::runtime_error("the backup's disk is full"); }),
                   std::runtime_error);
      plainConn(p)->execScript("PRAGMA user_version = " + std::to_string(kNewest + 1));
      EXPECT_THROW(SnapshotTo(p, KeyHandle(), d / "newer.db", target, kNewest), NewerVersionError);
      EXPECT_THROW(SnapshotTo(p, KeyHandle(), d / "newer2.db", target, kNewest,
                              [] { throw std::runtime_error("the backup's disk is full"); }),
                   NewerVersionError);
    }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The copy goes into the file after the caller's own bytes, which stay as
// they were; lead is told the length of the snapshot that is copied, even
// while another connection keeps writing; the copy is the database file a
// copy of its own would be, under the target key, and opens in place too.
TEST(DbFileEncrypted, SnapshotIntoAFileAfterBytesOfItsOwn) {
  TempDir d;
  const std::string key = testing::newKey(), target = testing::newKey();
  const std::string p = d / "src.db", file = d / "backup.part";
  makeShop(p, key, 300);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    auto w = Conn::open({.path = p, .key = RegisterKey(key), .busyTimeout = std::chrono::milliseconds(10000)});
    while (!stop) {
      w->exec("INSERT INTO bills(party, total) VALUES('late', 1)");
      ++written;
    }
  });
  while (written < 20) std::this_thread::yield();
  // An odd length: the copy's units do not fall on the file's own 4096-byte boundaries.
  const std::string head(37, 'H');
  int64_t told = -1;
  std::string seen;
  SnapshotInto(
      p, RegisterKey(key), file, target, kNewest,
      [&](int64_t size) {
        told = size;
        writeBytes(file, head);
        return static_cast<int64_t>(head.size());
      },
      [&](const uint8_t* b, std::size_t n) { seen.append(reinterpret_cast<const char*>(b), n); });
  stop = true;
  writer.join();
  ASSERT_GT(told, 0);
  EXPECT_EQ(told % 4096, 0);
  EXPECT_EQ(fs::file_size(file), head.size() + static_cast<std::size_t>(told));
  // What the copy handed on is what the file holds after the head, in order.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(told));
  EXPECT_TRUE(readAll(file) == head + seen);

  writeBytes(d / "body.db", seen);
  EXPECT_EQ(rowsOf(d / "body.db", target), 300);
  EXPECT_NO_THROW(Check(*OpenFile(d / "body.db", target), kNewest));
  EXPECT_THROW(Check(*OpenFile(d / "body.db", key), kNewest), NotDatabaseError);
  const int64_t bills = OpenFile(d / "body.db", target, true)->with([](Conn& c) {
    return c.oneInt("SELECT count(*) FROM bills").value_or(-1);
  });
  EXPECT_GE(bills, 300 + 20);
  EXPECT_LE(bills, 300 + written.load());

  ConnOptions inPlace{
      .path = file, .key = RegisterKey(target), .readOnly = true, .base = static_cast<int64_t>(head.size())};
  auto c = Conn::open(inPlace);
  EXPECT_EQ(c->oneInt("SELECT count(*) FROM bills"), bills);
  EXPECT_EQ(c->oneInt("PRAGMA page_count"), told / 4096);
  c.reset();
  EXPECT_EQ(readAll(file).substr(0, head.size()), head);  // still the caller's

  // Only the encrypting file system knows a base: a plain one is refused.
  EXPECT_THROW(Uri({.path = file, .base = 37}), core::Error);
  EXPECT_THROW(SnapshotInto(p, RegisterKey(key), d / "plain.part", "", kNewest, [](int64_t) { return int64_t{0}; }),
               core::Error);
}

// A copy with a damaged byte is refused by its check, whatever page the byte
// is in: every page of a database without free pages belongs to a table or
// an index, and each of them is checked, though tables are checked apart.
TEST(DbFileEncrypted, ACopyWithADamagedByteIsRefused) {
  TempDir d;
  const std::string key = testing::newKey(), target = testing::newKey();
  const std::string p = d / "src.db";
  makeShop(p, key, 400);
  const int64_t pages = OpenFile(p, key)->with([](Conn& c) { return c.oneInt("PRAGMA page_count").value_or(0); });
  ASSERT_GE(pages, 20);
  struct Unhook {
    ~Unhook() { AfterCopyForTest(nullptr); }
  } unhook;
  auto copy = [&](bool into, const std::string& out) {
    if (into) {
      SnapshotInto(p, RegisterKey(key), out, target, kNewest, [&](int64_t) {
        writeBytes(out, "head");
        return int64_t{4};
      });
    } else {
      SnapshotTo(p, RegisterKey(key), out, target, kNewest);
    }
  };
  int n = 0;
  for (bool into : {false, true}) {
    AfterCopyForTest(nullptr);
    // Into a file, the copy is taken from the database file itself.
    const int64_t pinned = PinnedCopiesForTest();
    EXPECT_NO_THROW(copy(into, d / ("whole-" + std::to_string(into))));
    EXPECT_EQ(PinnedCopiesForTest(), pinned + (into ? 1 : 0));
    for (int64_t page = 0; page < pages; ++page) {
      SCOPED_TRACE((into ? "into a file, page " : "a file of its own, page ") + std::to_string(page + 1));
      // A byte anywhere in the page: the cipher turns the whole page to noise.
      const int64_t at = page * 4096 + (page * 997) % 4096;
      AfterCopyForTest([&](const std::string& path, int64_t base) { testing::flipBits(path, base + at, 0x01); });
      EXPECT_THROW(copy(into, d / ("copy-" + std::to_string(n++))), NotDatabaseError);
    }
  }
}

// A plain database (rollback journal, 4096-byte pages) of two tables of the
// same shape, each over many pages with an index, and a table dropped
// after, so the file has free pages: a trunk and its leaves.
void makeTwoTables(const std::string& path) {
  auto c = plainConn(path);
  c->execScript(
      "PRAGMA page_size = 4096; CREATE TABLE a(x TEXT NOT NULL); CREATE INDEX a_x ON a(x);"
      "CREATE TABLE b(x TEXT NOT NULL); CREATE TABLE gone(x TEXT); BEGIN");
  for (int i = 0; i < 300; ++i) {
    const std::string v = std::to_string(i) + std::string(200, 'v');
    c->exec("INSERT INTO a(x) VALUES(?)", v);
    c->exec("INSERT INTO b(x) VALUES(?)", v);
    c->exec("INSERT INTO gone(x) VALUES(?)", v);
  }
  c->execScript("COMMIT; DROP TABLE gone");
  ASSERT_GT(c->oneInt("PRAGMA freelist_count").value_or(0), 3);
}

// Overwrites 4 bytes of the file at off with v, big-endian.
void putBigEndian32(const std::string& path, int64_t off, uint32_t v) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(off);
  for (int s = 24; s >= 0; s -= 8) f.put(static_cast<char>((v >> s) & 0xff));
}

uint32_t getBigEndian32(const std::string& path, int64_t off) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(off);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(f.get());
  return v;
}

// A copy's check is shared out among connections a table at a time, yet it
// finds what only the whole file shows: a page two tables claim, a page
// nothing holds, a list of free pages that does not match the header. Each
// damage is made in a source that the whole-file quick check refuses, most
// of them such that the quick check of every table by itself passes; its
// copies are refused too, plain, encrypted, and written into a file after
// bytes of its own.
TEST(DbFileEncrypted, ACopyWhosePagesDoNotAddUpIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
    const char* says;    // in the refusal
    bool perTableBlind;  // the schema table's own check does look at the list of free pages
  };
  auto editSchema = [](const std::string& path, const std::string& sql) {
    auto c = plainConn(path);
    c->execScript("PRAGMA writable_schema = ON; " + sql + "; PRAGMA writable_schema = OFF");
  };
  const std::vector<Case> cases = {
      {"a page claimed by two tables",
       [&](const std::string& p) {
         editSchema(p,
                    "UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = 'a') "
                    "WHERE name = 'b'");
       },
       "2nd reference to page", true},
      {"pages nothing holds",
       [&](const std::string& p) { editSchema(p, "DELETE FROM sqlite_schema WHERE name = 'b'"); }, "never used", true},
      {"a free page too many in the header",
       [](const std::string& p) { putBigEndian32(p, 36, getBigEndian32(p, 36) + 1); }, "Main freelist", false},
      {"a free page too few in the header",
       [](const std::string& p) { putBigEndian32(p, 36, getBigEndian32(p, 36) - 1); }, "Main freelist", false},
      {"no list of free pages", [](const std::string& p) { putBigEndian32(p, 32, 0); }, "Main freelist", false},
      {"a free page that a table holds too",
       [](const std::string& p) {
         // The trunk's first leaf becomes the root page of table a.
         const uint32_t trunk = getBigEndian32(p, 32);
         auto c = plainConn(p);
         const int64_t root = c->oneInt("SELECT rootpage FROM sqlite_schema WHERE name = 'a'").value_or(0);
         c.reset();
         ASSERT_GT(getBigEndian32(p, (int64_t{trunk} - 1) * 4096 + 4), 0u);
         putBigEndian32(p, (int64_t{trunk} - 1) * 4096 + 8, static_cast<uint32_t>(root));
       },
       "2nd reference to page", true},
  };
  const std::string target = testing::newKey();
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir d;
    const std::string p = d / "src.db";
    makeTwoTables(p);
    tc.damage(p);
    {
      // The damage is real, and where so marked no check of one table sees it.
      auto c = plainConn(p);
      EXPECT_NE(c->oneText("PRAGMA quick_check"), "ok");
      Stmt tables = c->query("SELECT name FROM sqlite_schema WHERE type = 'table'");
      std::vector<std::string> names{"sqlite_schema"};
      while (tables.next()) names.push_back(tables.text(0));
      for (const std::string& t : names) {
        if (tc.perTableBlind) {
          EXPECT_EQ(c->oneText("SELECT * FROM pragma_quick_check(?)", t), "ok") << t;
        }
      }
    }
    auto refused = [&](const std::function<void()>& copy) {
      try {
        copy();
        ADD_FAILURE() << "the copy passed its check";
      } catch (const NotDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(tc.says), std::string::npos) << e.what();
      }
    };
    refused([&] { SnapshotTo(p, KeyHandle(), d / "plain-copy.db", "", kNewest); });
    refused([&] { SnapshotTo(p, KeyHandle(), d / "encrypted-copy.db", target, kNewest); });
    const std::string file = d / ("into-" + std::to_string(n++));
    refused([&] {
      SnapshotInto(p, KeyHandle(), file, target, kNewest, [&](int64_t) {
        writeBytes(file, "head");
        return int64_t{4};
      });
    });
  }
  // The same source undamaged copies and passes.
  TempDir d;
  makeTwoTables(d / "good.db");
  EXPECT_NO_THROW(SnapshotTo(d / "good.db", KeyHandle(), d / "copy.db", target, kNewest));
  EXPECT_NO_THROW(SnapshotTo(d / "good.db", KeyHandle(), d / "plain.db", "", kNewest));
}

// An encrypted database in write-ahead-log mode, at rest: a table with an
// index whose longest keys spill into overflow pages, a table whose rows
// spill, and, when withFree, a table dropped after, so the file has free
// pages. Its copies are taken from the database file itself.
void makeSpilling(const std::string& path, const std::string& key, bool withFree) {
  auto c = Conn::open({.path = path, .key = RegisterKey(key), .journalMode = JournalMode::kWal});
  c->execScript(
      "CREATE TABLE a(x TEXT NOT NULL); CREATE INDEX a_x ON a(x); CREATE TABLE b(v TEXT NOT NULL);"
      "CREATE TABLE gone(x TEXT); BEGIN");
  for (int i = 0; i < 120; ++i) {
    c->exec("INSERT INTO a(x) VALUES(?)", std::to_string(i) + std::string(i % 10 == 0 ? 9000 : 300, 'a'));
    c->exec("INSERT INTO b(v) VALUES(?)", std::to_string(i) + std::string(i % 3 == 0 ? 6000 : 700, 'b'));
    if (withFree) c->exec("INSERT INTO gone(x) VALUES(?)", std::string(500, 'g'));
  }
  c->execScript("COMMIT; DROP TABLE gone; PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_EQ(c->oneInt("PRAGMA freelist_count").value_or(0) > 3, withFree);
}

// A copy taken from the database file itself accounts for every page from
// what its copiers read (child pages, overflow chains of tables and
// indexes, free pages): a sound file passes, one whose pages do not add up
// is refused though the check of each table by itself passes, and so is one
// with a damaged byte in any page the file uses.
TEST(DbFileEncrypted, ACopyFromTheFileItselfAccountsForEveryPage) {
  const std::string key = testing::newKey(), target = testing::newKey();
  auto into = [&](const std::string& src, const std::string& file) {
    SnapshotInto(src, RegisterKey(key), file, target, kNewest, [&](int64_t) {
      writeBytes(file, "head");
      return int64_t{4};
    });
  };
  auto schemaEdit = [&](const std::string& path, const std::string& sql) {
    OpenFile(path, key)->with(
        [&](Conn& c) { c.execScript("PRAGMA writable_schema = ON; " + sql + "; PRAGMA writable_schema = OFF"); });
  };
  const struct {
    const char* name;
    std::string sql;
    const char* says;
  } cases[] = {
      {"sound", "", ""},
      {"a page claimed by two tables",
       "UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = 'a') WHERE name = 'b'",
       "2nd reference to page"},
      {"pages nothing holds", "DELETE FROM sqlite_schema WHERE name = 'b'", "never used"},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir d;
    const std::string p = d / "src.db";
    makeSpilling(p, key, true);
    if (!tc.sql.empty()) schemaEdit(p, tc.sql);
    const int64_t pinned = PinnedCopiesForTest();
    const std::string file = d / ("into-" + std::to_string(n++));
    if (!*tc.says) {
      EXPECT_NO_THROW(into(p, file));
      EXPECT_EQ(PinnedCopiesForTest(), pinned + 1);
      continue;
    }
    OpenFile(p, key)->with([&](Conn& c) {
      for (const char* t : {"a", "sqlite_schema"}) EXPECT_EQ(c.oneText("SELECT * FROM pragma_quick_check(?)", t), "ok");
    });
    try {
      into(p, file);
      ADD_FAILURE() << "the copy passed its check";
    } catch (const NotDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(tc.says), std::string::npos) << e.what();
    }
  }

  // A byte of the file damaged in any page: the cipher turns the page to
  // noise, whatever kind of page it is.
  TempDir d;
  const std::string p = d / "src.db";
  makeSpilling(p, key, false);
  const auto pages = static_cast<int64_t>(fs::file_size(p) / 4096);
  ASSERT_GT(pages, 100);
  for (int64_t page = 0; page < pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    const int64_t at = page * 4096 + (page * 1733) % 4096;
    testing::flipBits(p, at, 0x08);
    EXPECT_THROW(into(p, d / ("copy-" + std::to_string(page))), NotDatabaseError);
    testing::flipBits(p, at, 0x08);
  }
  const int64_t pinned = PinnedCopiesForTest();
  EXPECT_NO_THROW(into(p, d / "whole"));
  EXPECT_EQ(PinnedCopiesForTest(), pinned + 1);
}

// The rows of table t in order, joined: what a copy must hold the same.
std::string rowsText(const std::string& path, const std::string& key, const ConnOptions& at = {}) {
  ConnOptions o = at;
  if (o.path.empty()) o.path = path;
  o.key = RegisterKey(key);
  o.readOnly = true;
  auto c = Conn::open(o);
  std::string all;
  Stmt st = c->query("SELECT v FROM t ORDER BY rowid");
  while (st.next()) all += st.text(0) + "\n";
  return all;
}

// A copy many times larger than what is read ahead or written at once (and
// not a whole number of those) holds every row of its source: the pages
// decrypted and encrypted by several threads together land under their own
// page numbers, in a file of its own and after bytes of the caller's.
TEST(DbFileEncrypted, ALargeCopyHoldsEveryRow) {
  TempDir d;
  const std::string key = testing::newKey(), target = testing::newKey();
  const std::string p = d / "src.db";
  {
    auto c = Conn::open({.path = p, .key = RegisterKey(key), .journalMode = JournalMode::kWal});
    c->execScript("CREATE TABLE t(v TEXT NOT NULL); BEGIN");
    for (int i = 0; i < 9000; ++i)  // about 9 MB: rows of differing text over some 2,300 pages
      c->exec("INSERT INTO t(v) VALUES(?)",
              std::to_string(i * 7919 % 10007) + std::string(900 + i % 300, 'a' + i % 26));
    c->execScript("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_GT(c->oneInt("PRAGMA page_count").value_or(0), 2200);
  }
  const std::string want = rowsText(p, key);
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 9000);

  SnapshotTo(p, RegisterKey(key), d / "copy.db", target, kNewest);
  EXPECT_EQ(rowsText(d / "copy.db", target), want);

  const std::string file = d / "backup.part";
  SnapshotInto(p, RegisterKey(key), file, target, kNewest, [&](int64_t) {
    writeBytes(file, "head of 17 bytes!");
    return int64_t{17};
  });
  EXPECT_EQ(rowsText(file, target, {.path = file, .base = 17}), want);
  EXPECT_EQ(readAll(file).substr(0, 17), "head of 17 bytes!");
}

// Copies the database at p into file after a head of 4 bytes, checks that
// body was handed what the file holds after the head, and answers whether
// the copy was taken from the database file itself.
bool copyWithHead(const std::string& p, const KeyHandle& key, const std::string& file, const std::string& target) {
  const int64_t before = PinnedCopiesForTest();
  std::string handed;
  SnapshotInto(
      p, key, file, target, kNewest,
      [&](int64_t) {
        writeBytes(file, "head");
        return int64_t{4};
      },
      [&](const uint8_t* b, std::size_t n) { handed.append(reinterpret_cast<const char*>(b), n); });
  EXPECT_TRUE("head" + handed == readAll(file));
  return PinnedCopiesForTest() == before + 1;
}

// The pages of a backup are copied from the database file itself by several
// threads at once, while writers go on in the log and checkpoint after each
// commit: the copy is one snapshot (as many rows in each table, each
// transaction whole), it passes the check, and while it is made no
// checkpoint writes the file.
TEST(DbFileEncrypted, ACopyFromTheFileItselfIsOneSnapshotWhileWritersGoOn) {
  TempDir d;
  const std::string key = testing::newKey(), target = testing::newKey();
  const std::string p = d / "src.db";
  KeyHandle handle = RegisterKey(key);
  auto w = walWriter(p, handle);
  w->with([](Conn& c) {
    c.execScript("CREATE TABLE t(v TEXT NOT NULL); CREATE TABLE u(v TEXT NOT NULL); CREATE INDEX u_v ON u(v); BEGIN");
    for (int i = 0; i < 3000; ++i) {  // some 1,500 pages, many pieces of a copy
      c.exec("INSERT INTO t(v) VALUES(?)", std::to_string(i) + std::string(600, 't'));
      c.exec("INSERT INTO u(v) VALUES(?)", std::to_string(i) + std::string(600, 'u'));
    }
    c.execScript("COMMIT");
  });
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Each transaction rewrites rows of both tables across the file and
      // adds one to each: a snapshot has as many in each, every text whole.
      InTx(*w, [&](sqlite::WriteTx& c) {
        const std::string v = std::to_string(i);
        c.exec("UPDATE t SET v = ? || substr(v, instr(v, ' ')) WHERE rowid % 97 = ?", v + " ", i % 97);
        c.exec("UPDATE u SET v = ? || substr(v, instr(v, ' ')) WHERE rowid % 97 = ?", v + " ", i % 97);
        c.exec("INSERT INTO t(v) VALUES(?)", v + " new");
        c.exec("INSERT INTO u(v) VALUES(?)", v + " new");
      });
      w->with([](Conn& c) { c.execScript("PRAGMA wal_checkpoint(PASSIVE)"); });
      ++written;
      // Room between commits for the copy to find the file holding them all.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  while (written < 3) std::this_thread::yield();

  struct Unhook {
    ~Unhook() { AfterCopyForTest(nullptr); }
  } unhook;
  int64_t log = -1, checkpointed = -1;
  AfterCopyForTest([&](const std::string&, int64_t) {
    // A commit while the copy holds the file: its checkpoint copies nothing in.
    auto c = Conn::open({.path = p, .key = handle, .busyTimeout = std::chrono::seconds(10)});
    c->exec("INSERT INTO t(v) VALUES('during')");
    c->exec("INSERT INTO u(v) VALUES('during')");
    Stmt st = c->query("PRAGMA wal_checkpoint(PASSIVE)");
    ASSERT_TRUE(st.next());
    log = st.int64(1);
    checkpointed = st.int64(2);
  });
  const std::string file = d / "backup.part";
  const bool pinned = copyWithHead(p, handle, file, target);
  AfterCopyForTest(nullptr);
  stop = true;
  writer.join();
  w->close();
  EXPECT_TRUE(pinned);
  EXPECT_GT(log, 0);
  EXPECT_LT(checkpointed, log);

  writeBytes(d / "body.db", readAll(file).substr(4));
  auto copy = OpenFile(d / "body.db", target, true);
  EXPECT_NO_THROW(Check(*copy, kNewest));
  copy->with([&](Conn& c) {
    const int64_t n = c.oneInt("SELECT count(*) FROM t").value_or(-1);
    EXPECT_GE(n, 3000 + 3);
    EXPECT_LE(n, 3000 + written.load());
    EXPECT_EQ(c.oneInt("SELECT count(*) FROM u"), n);
    EXPECT_EQ(c.oneInt("SELECT count(*) FROM t WHERE v = 'during'"), 0);
    // Both tables were changed by the same transactions: their first words agree row for row.
    EXPECT_EQ(c.oneInt("SELECT count(*) FROM t JOIN u ON u.rowid = t.rowid WHERE substr(t.v, 1, instr(t.v, ' ')) IS NOT "
                       "substr(u.v, 1, instr(u.v, ' '))"),
              0);
  });
}

// While a reader holds an older snapshot, the file does not hold every
// committed page: the copy is made through the engine instead, and holds
// the newest commit.
TEST(DbFileEncrypted, ACopyWhileTheLogCannotBeCopiedInGoesThroughTheEngine) {
  TempDir d;
  const std::string key = testing::newKey(), target = testing::newKey();
  const std::string p = d / "src.db";
  makeShop(p, key, 200);
  KeyHandle handle = RegisterKey(key);
  auto reader = Conn::open({.path = p, .key = handle});
  reader->execScript("BEGIN");
  ASSERT_EQ(reader->oneInt("SELECT count(*) FROM bills"), 200);
  Conn::open({.path = p, .key = handle})->exec("INSERT INTO bills(party, total) VALUES('late', 1)");

  const std::string file = d / "backup.part";
  EXPECT_FALSE(copyWithHead(p, handle, file, target));
  reader->execScript("ROLLBACK");
  auto c = Conn::open({.path = file, .key = RegisterKey(target), .readOnly = true, .base = 4});
  EXPECT_EQ(c->oneInt("SELECT count(*) FROM bills"), 201);
  EXPECT_EQ(c->oneText("PRAGMA quick_check"), "ok");
}

TEST(DbFileEncrypted, ConversionResumesFromEveryState) {
  const std::string key = testing::newKey();
  enum class Start { PlainAlone, PlainAndPartialTmp, OldAndTmpNoFile, EncryptedAndOld, EncryptedAlone, Nothing };
  struct Case {
    const char* name;
    Start start;
  } cases[] = {
      {"plain file alone", Start::PlainAlone},
      {"plain file and a partial tmp", Start::PlainAndPartialTmp},
      {"no file, old and tmp", Start::OldAndTmpNoFile},
      {"encrypted file and old", Start::EncryptedAndOld},
      {"encrypted file alone", Start::EncryptedAlone},
      {"nothing at the path", Start::Nothing},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string p = d / "zelmora.db";
    const std::string old = p + ".plain-old", tmp = p + ".enc-tmp";
    bool hasData = c.start != Start::Nothing;
    switch (c.start) {
      case Start::PlainAlone:
        makePlain(p, kNewest, 30);
        break;
      case Start::PlainAndPartialTmp:
        makePlain(p, kNewest, 30);
        writeBytes(tmp, core::RandomBytes(1000));
        break;
      case Start::OldAndTmpNoFile:
        makePlain(old, kNewest, 30);
        writeBytes(tmp, core::RandomBytes(5000));
        break;
      case Start::EncryptedAndOld:
        makePlain(old, kNewest, 30);
        Copy(old, "", p, key, kNewest);
        break;
      case Start::EncryptedAlone:
        makePlain(d / "seed.db", kNewest, 30);
        Copy(d / "seed.db", "", p, key, kNewest);
        RemoveDB(d / "seed.db");
        break;
      case Start::Nothing: break;
    }
    EXPECT_NO_THROW(EncryptPlain(p, key, kNewest)) << c.name;
    EXPECT_FALSE(fs::exists(old)) << c.name;
    EXPECT_FALSE(fs::exists(tmp)) << c.name;
    EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "zelmora.db."), 0) << c.name;
    if (hasData) {
      EXPECT_FALSE(IsPlain(p)) << c.name;
      EXPECT_EQ(rowsOf(p, key), 30) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(p)) << c.name;
    }
    // Running it again changes nothing.
    EXPECT_NO_THROW(EncryptPlain(p, key, kNewest)) << c.name;
    if (hasData) {
      EXPECT_EQ(rowsOf(p, key), 30) << c.name;
    }
  }
}

TEST(DbFileEncrypted, PlainWalIsCarriedIntoTheConversion) {
  TempDir d;
  std::string key = testing::newKey();
  std::string p = d / "zelmora.db";
  // A plain database that stopped with committed rows still in its log.
  makePlain(p, kNewest, 10);
  {
    auto c = Conn::open({.path = p, .journalMode = JournalMode::kWal});
    c->execScript("PRAGMA wal_autocheckpoint = 0");
    c->exec("INSERT INTO t(v) VALUES('in the log')");
    fs::copy_file(p, (d / "snap.db"));
    fs::copy_file(p + "-wal", (d / "snap.db-wal"));
  }
  RemoveDB(p);
  fs::rename(d / "snap.db", p);
  fs::rename(d / "snap.db-wal", p + "-wal");
  EncryptPlain(p, key, kNewest);
  EXPECT_EQ(rowsOf(p, key), 11);
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "zelmora.db."), 0);
}

}  // namespace
}  // namespace zlm::sqlite
