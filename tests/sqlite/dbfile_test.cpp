#include "sqlite/dbfile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/random.h"
#include "schema/schema.h"
#include "store/store.h"
#include "support/store_files.h"

namespace zlm::sqlite {
using schema::kSchemaVersion;
using store::FileLogo;
using store::Inspect;
using store::ShopInfo;

using store::Store;
namespace {

using zlm::testing::TempDir;
namespace fs = std::filesystem;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A plain database with a table of its own, at the given schema number.
void makePlain(const std::string& path, int version, int rows = 20) {
  auto c = Conn::open(dsn(path, "", ""));
  c->execScript("CREATE TABLE t(v TEXT)");
  for (int i = 0; i < rows; ++i) c->exec("INSERT INTO t(v) VALUES(?)", "row " + std::to_string(i));
  c->execScript("PRAGMA user_version = " + std::to_string(version));
}

int64_t rowsOf(const std::string& path, std::string_view key) {
  auto db = openFile(path, key, "mode=ro");
  return db->with([](Conn& c) { return c.oneInt("SELECT COUNT(*) FROM t").value_or(-1); });
}

// A store database with a few rows, closed again.
void makeStore(const std::string& path, const std::string& key) {
  auto st = Store::Open(path, key);
  st->PutSetting("shop_name", "Ravi Stores");
  st->PutSetting("logo", "data:image/png;base64,AAAA");
  inTx(st->writer(), [](Conn& c) {
    testing::addSale(c, "s1", 1, "2026-02-01");
    testing::addSale(c, "s2", 2, "2026-02-11");
  });
  st->Close();
}

// Captures the log while it lives.
struct LogCapture {
  std::mutex mu;
  std::string text;
  LogCapture() {
    core::setLogSink([this](std::string_view line) {
      std::lock_guard lk(mu);
      text += line;
    });
  }
  ~LogCapture() { core::setLogSink(nullptr); }
};

// ---- connection strings ------------------------------------------------------

TEST(Dsn, EscapingAndParameters) {
  std::string key(32, '\0');
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(0xA0 + i);
  const std::string hex = core::hexEncode(key);
  struct Case {
    std::string path, key, extra, want;
  } cases[] = {
      {"/data/zelmora.db", "", "", "file:/data/zelmora.db?"},
      {"/data/zelmora.db", "", "mode=ro", "file:/data/zelmora.db?mode=ro"},
      {"C:\\Users\\Ravi\\zelmora.db", "", "", "file:C:/Users/Ravi/zelmora.db?"},
      {"/d/50%?#x.db", "", "", "file:/d/50%25%3f%23x.db?"},
      {"/d/%3f.db", "", "", "file:/d/%253f.db?"},
      {"/d/z.db", key, "", "file:/d/z.db?vfs=adiantum&hexkey=" + hex},
      {"/d/z.db", key, "_pragma=busy_timeout(10000)",
       "file:/d/z.db?vfs=adiantum&hexkey=" + hex + "&_pragma=busy_timeout(10000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(dsn(c.path, c.key, c.extra), c.want) << c.path;
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Dsn, OddCharactersOpenTheRightFile) {
  TempDir d;
  for (std::string name : {"a#b.db", "what?.db", "50%.db", "x%3f.db"}) {
    std::string path = d / name;
    auto st = Store::Open(path, "");
    st->PutSetting("name", name);
    st->Close();
    EXPECT_TRUE(fs::exists(path)) << name;
    EXPECT_EQ(FileSchema(path, ""), kSchemaVersion) << name;
  }
  // Only the four databases: nothing was made under a cut-short name.
  int dbs = 0;
  for (const auto& e : fs::directory_iterator(fs::path(d.path()))) dbs += e.path().extension() == ".db";
  EXPECT_EQ(dbs, 4);
  EXPECT_FALSE(fs::exists(d / "a"));
  EXPECT_FALSE(fs::exists(d / "what"));
}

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
  removeDB(p);
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "z.db"), 1);
  EXPECT_TRUE(fs::exists(d / "z.db-other"));
  EXPECT_NO_THROW(removeDB(p));  // nothing left: no error

  // A failure does not stop the other removals; failures are joined.
  for (const char* s : {"", "-shm"}) writeBytes(p + s, "x");
  fs::create_directories(p + "-wal/inside");
  fs::create_directories(p + "-journal/inside");
  try {
    removeDB(p);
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
  EXPECT_STREQ(ErrNotDatabase().what(), "not a database or wrong key");
  EXPECT_STREQ(ErrNewerVersion().what(), "made by a newer version");
  EXPECT_STREQ(ErrNotDatabase::with("Page 3 is never used").what(),
               "not a database or wrong key: Page 3 is never used");
  try {
    try {
      throw ErrNotDatabase();
    } catch (...) {
      core::rethrowWrapped("open backup: ");
    }
  } catch (const ErrNotDatabase& e) {
    EXPECT_STREQ(e.what(), "open backup: not a database or wrong key");
  }
  try {
    try {
      throw ErrNewerVersion();
    } catch (...) {
      core::rethrowWrapped("restore: ");
    }
  } catch (const ErrNotDatabase&) {
    FAIL() << "a newer version is not a foreign file";
  } catch (const ErrNewerVersion& e) {
    EXPECT_STREQ(e.what(), "restore: made by a newer version");
  }
}

TEST(DbFile, CheckAnswers) {
  TempDir d;
  makePlain(d / "good.db", kSchemaVersion);
  makePlain(d / "newer.db", kSchemaVersion + 1);
  writeBytes(d / "junk.db", core::randomBytes(8192));

  EXPECT_NO_THROW(check(*openFile(d / "good.db", "", ""), kSchemaVersion));
  EXPECT_THROW(check(*openFile(d / "newer.db", "", ""), kSchemaVersion), ErrNewerVersion);
  try {
    check(*openFile(d / "junk.db", "", ""), kSchemaVersion);
    FAIL() << "junk passed";
  } catch (const ErrNotDatabase& e) {
    EXPECT_STREQ(e.what(), "not a database or wrong key");
  }
  // A missing file under read-only: the database layer's own error.
  try {
    check(*openFile(d / "missing.db", "", "mode=ro"), kSchemaVersion);
    FAIL() << "missing file passed";
  } catch (const ErrNotDatabase&) {
    FAIL() << "a missing file is not a foreign one";
  } catch (const SqliteError&) {
  }
}

TEST(DbFile, CheckNamesTheFirstProblem) {
  TempDir d;
  std::string p = d / "broken.db";
  {
    auto c = Conn::open(dsn(p, "", ""));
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
    check(*openFile(p, "", ""), kSchemaVersion);
    FAIL() << "broken file passed";
  } catch (const ErrNotDatabase& e) {
    std::string msg = e.what();
    EXPECT_EQ(msg.rfind("not a database or wrong key: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("freelist"), std::string::npos) << msg;
  }
  EXPECT_THROW(Copy(p, "", (d / "copy.db"), "", kSchemaVersion), ErrNotDatabase);
}

TEST(DbFile, FileSchemaAndLogo) {
  TempDir d;
  std::string p = d / "zelmora.db";
  EXPECT_THROW(FileSchema(p, ""), ErrNotDatabase);  // missing
  EXPECT_FALSE(fs::exists(p));                     // and not created
  Store::Open(p, "")->Close();
  EXPECT_EQ(FileSchema(p, ""), kSchemaVersion);
  EXPECT_EQ(FileLogo(p, ""), "");
  makeStore(d / "logo.db", "");
  EXPECT_EQ(FileLogo(d / "logo.db", ""), "data:image/png;base64,AAAA");

  writeBytes(d / "junk.db", core::randomBytes(4096));
  try {
    FileSchema(d / "junk.db", "");
    FAIL() << "junk has a schema";
  } catch (const ErrNotDatabase& e) {
    EXPECT_EQ(std::string(e.what()).rfind("not a database or wrong key: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(FileLogo(d / "junk.db", ""), SqliteError);
}

TEST(DbFile, InspectSummarises) {
  TempDir d;
  std::string p = d / "zelmora.db";
  Store::Open(p, "")->Close();
  ShopInfo none = Inspect(p, "");
  EXPECT_EQ(none.Bills, 0);
  EXPECT_EQ(none.LastBill, "");
  EXPECT_EQ(none.Shop, "");

  makeStore(d / "shop.db", "");
  ShopInfo s = Inspect(d / "shop.db", "");
  EXPECT_EQ(s.Shop, "Ravi Stores");
  EXPECT_EQ(s.Bills, 2);
  EXPECT_EQ(s.LastBill, "2026-02-11");
  core::Json j = s;
  EXPECT_EQ(j.dump(), R"({"shop":"Ravi Stores","sector":"","bills":2,"lastBill":"2026-02-11","parties":)" +
                          std::to_string(s.Parties) + R"(,"items":)" + std::to_string(s.Items) + "}");

  makePlain(d / "newer.db", kSchemaVersion + 1);
  EXPECT_THROW(Inspect(d / "newer.db", ""), ErrNewerVersion);
}

// ---- copies -------------------------------------------------------------------------

TEST(DbFile, CopyPlainVerifiesAndRefusesNewer) {
  TempDir d;
  makePlain(d / "src.db", kSchemaVersion, 50);
  Copy(d / "src.db", "", (d / "dst.db"), "", kSchemaVersion);
  EXPECT_EQ(rowsOf(d / "dst.db", ""), 50);
  EXPECT_EQ(FileSchema(d / "dst.db", ""), kSchemaVersion);

  // The target must be new.
  EXPECT_THROW(Copy(d / "src.db", "", (d / "dst.db"), "", kSchemaVersion), SqliteError);

  makePlain(d / "newer.db", 38);
  EXPECT_THROW(Copy(d / "newer.db", "", (d / "never.db"), "", kSchemaVersion), ErrNewerVersion);
  EXPECT_FALSE(fs::exists(d / "never.db"));
}

// Backs the open store up while another task keeps committing bills; the
// copy passes its check under the target key and holds a snapshot.
void backupWhileWriting(const std::string& key, const std::string& target) {
  TempDir d;
  auto st = Store::Open(d / "zelmora.db", key);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      inTx(st->writer(), [&](Conn& c) { testing::addSale(c, "w" + std::to_string(i), i + 1, "2026-04-01"); });
      ++written;
    }
  });
  while (written < 20) std::this_thread::yield();
  st->BackupTo(d / "backup.db", target);
  stop = true;
  writer.join();
  EXPECT_NO_THROW(check(*openFile(d / "backup.db", target, ""), kSchemaVersion));
  if (target != key) {
    EXPECT_THROW(check(*openFile(d / "backup.db", key, ""), kSchemaVersion), ErrNotDatabase);
  }
  ShopInfo b = Inspect(d / "backup.db", target);
  EXPECT_GE(b.Bills, 20);
  EXPECT_LE(b.Bills, written.load());
  st->Close();
}

TEST(DbFile, BackupWhileWritingPlain) { backupWhileWriting("", ""); }

TEST(DbFile, KeyNeverInErrorTexts) {
  std::string key = testing::newKey();
  std::string hex = core::hexEncode(key);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(scrubKey("unable to open database: file:/x?vfs=adiantum&hexkey=" + hex, key),
            "unable to open database: file:/x?vfs=adiantum&hexkey=…");
  EXPECT_EQ(scrubKey("a " + upper + " b " + hex, key), "a … b …");
  EXPECT_EQ(scrubKey("no key here", ""), "no key here");

  // The error keeps its type.
  try {
    try {
      throw ErrNotDatabase::with("file:/x?hexkey=" + hex);
    } catch (...) {
      rethrowWithoutKeys("", key);
    }
  } catch (const ErrNotDatabase& e) {
    EXPECT_EQ(std::string(e.what()).find(hex), std::string::npos);
  }
}

// ---- encryption ----------------------------------------------------------------------

TEST(DbFileEncrypted, WrongKeyNewerAndCopyRefusals) {
  TempDir d;
  LogCapture log;
  std::string key = testing::newKey(), other = testing::newKey();
  std::string p = d / "zelmora.db";
  makeStore(p, key);
  EXPECT_FALSE(IsPlain(p));
  EXPECT_NO_THROW(check(*openFile(p, key, ""), kSchemaVersion));
  EXPECT_EQ(FileSchema(p, key), kSchemaVersion);
  EXPECT_EQ(FileLogo(p, key), "data:image/png;base64,AAAA");
  EXPECT_EQ(Inspect(p, key).Bills, 2);

  std::vector<std::string> texts;
  try {
    check(*openFile(p, other, ""), kSchemaVersion);
    FAIL() << "wrong key passed";
  } catch (const ErrNotDatabase& e) {
    texts.push_back(e.what());
  }
  try {
    FileSchema(p, other);
    FAIL() << "wrong key read";
  } catch (const ErrNotDatabase& e) {
    texts.push_back(e.what());
  }
  EXPECT_THROW(Inspect(p, other), ErrNotDatabase);
  EXPECT_THROW(FileLogo(p, other), core::Error);
  try {
    Copy(p, other, (d / "copy.db"), key, kSchemaVersion);
    FAIL() << "copied under a wrong key";
  } catch (const ErrNotDatabase& e) {
    texts.push_back(e.what());
  }
  try {
    Store::Open(p, other);
    FAIL() << "opened under a wrong key";
  } catch (const core::Error& e) {
    texts.push_back(e.what());
    EXPECT_EQ(std::string(e.what()).rfind("open database " + p + ": ", 0), 0u) << e.what();
  }
  // A copy that cannot be written (no such folder) under a key.
  try {
    Copy(p, key, (d / "no/such/folder/copy.db"), other, kSchemaVersion);
    FAIL() << "copied into nowhere";
  } catch (const core::Error& e) {
    texts.push_back(e.what());
  }

  // A newer file under its key: refused by the check and by Copy.
  {
    auto db = openFile(p, key, "");
    db->with([](Conn& c) { c.execScript("PRAGMA user_version = 38"); });
  }
  EXPECT_THROW(check(*openFile(p, key, ""), kSchemaVersion), ErrNewerVersion);
  EXPECT_THROW(Copy(p, key, (d / "copy2.db"), other, kSchemaVersion), ErrNewerVersion);
  EXPECT_EQ(FileSchema(p, key), 38);

  for (const std::string& k : {key, other}) {
    std::string hex = core::hexEncode(k);
    for (const auto& t : texts) EXPECT_EQ(t.find(hex), std::string::npos) << t;
    std::lock_guard lk(log.mu);
    EXPECT_EQ(log.text.find(hex), std::string::npos);
  }
}

TEST(DbFileEncrypted, CopyUnderAnotherKey) {
  TempDir d;
  std::string key = testing::newKey(), other = testing::newKey();
  makeStore(d / "a.db", key);
  Copy(d / "a.db", key, (d / "b.db"), other, kSchemaVersion);
  EXPECT_FALSE(IsPlain(d / "b.db"));
  EXPECT_EQ(Inspect(d / "b.db", other).Bills, 2);
  EXPECT_THROW(check(*openFile(d / "b.db", key, ""), kSchemaVersion), ErrNotDatabase);
  // And back to a plain file.
  Copy(d / "b.db", other, (d / "c.db"), "", kSchemaVersion);
  EXPECT_TRUE(IsPlain(d / "c.db"));
  EXPECT_EQ(Inspect(d / "c.db", "").LastBill, "2026-02-11");
}

TEST(DbFileEncrypted, OpeningAPlainDatabaseWithAKeyConvertsIt) {
  TempDir d;
  std::string key = testing::newKey();
  std::string p = d / "zelmora.db";
  makeStore(p, "");
  ASSERT_TRUE(IsPlain(p));
  auto st = Store::Open(p, key);
  EXPECT_EQ(st->Info().Bills, 2);
  EXPECT_EQ(st->Setting("shop_name"), "Ravi Stores");
  st->Close();
  EXPECT_FALSE(IsPlain(p));
  EXPECT_FALSE(fs::exists(p + ".plain-old"));
  EXPECT_FALSE(fs::exists(p + ".enc-tmp"));
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "zelmora.db."), 0);
  EXPECT_EQ(Inspect(p, key).Bills, 2);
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
      auto c = Conn::open(dsn(p, "", ""));
      c->execScript("PRAGMA page_size = " + std::to_string(pageSize) + "; CREATE TABLE t(v TEXT)");
      for (int i = 0; i < 300; ++i) c->exec("INSERT INTO t(v) VALUES(?)", "row " + std::to_string(i));
    }
    ASSERT_EQ(Conn::open(dsn(p, "", ""))->oneInt("PRAGMA page_size"), pageSize);
    Copy(p, "", d / "copy.db", key, kSchemaVersion);
    EXPECT_EQ(openFile(d / "copy.db", key, "")->with([](Conn& c) { return c.oneInt("PRAGMA page_size"); }), 4096);
    EXPECT_EQ(rowsOf(d / "copy.db", key), 300);
    auto st = Store::Open(p, key);
    EXPECT_EQ(st->reader().with([](Conn& c) { return c.oneInt("SELECT COUNT(*) FROM t"); }), 300);
    EXPECT_EQ(st->reader().with([](Conn& c) { return c.oneInt("PRAGMA page_size"); }), 4096);
    st->Close();
  }
}

TEST(DbFileEncrypted, OpeningFinishesAConversionThatStoppedHalfWay) {
  TempDir d;
  std::string key = testing::newKey();
  std::string p = d / "zelmora.db";
  makeStore(p, "");
  // Stopped after the plain file was set aside, with a partial copy.
  fs::rename(p, p + ".plain-old");
  writeBytes(p + ".enc-tmp", core::randomBytes(3000));
  auto st = Store::Open(p, key);
  EXPECT_EQ(st->Info().Bills, 2);
  EXPECT_EQ(st->Setting("shop_name"), "Ravi Stores");
  st->Close();
  EXPECT_FALSE(IsPlain(p));
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "zelmora.db."), 0);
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
      case Start::PlainAlone: makePlain(p, kSchemaVersion, 30); break;
      case Start::PlainAndPartialTmp:
        makePlain(p, kSchemaVersion, 30);
        writeBytes(tmp, core::randomBytes(1000));
        break;
      case Start::OldAndTmpNoFile:
        makePlain(old, kSchemaVersion, 30);
        writeBytes(tmp, core::randomBytes(5000));
        break;
      case Start::EncryptedAndOld:
        makePlain(old, kSchemaVersion, 30);
        Copy(old, "", p, key, kSchemaVersion);
        break;
      case Start::EncryptedAlone:
        makePlain(d / "seed.db", kSchemaVersion, 30);
        Copy(d / "seed.db", "", p, key, kSchemaVersion);
        removeDB(d / "seed.db");
        break;
      case Start::Nothing: break;
    }
    EXPECT_NO_THROW(encryptPlain(p, key, kSchemaVersion)) << c.name;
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
    EXPECT_NO_THROW(encryptPlain(p, key, kSchemaVersion)) << c.name;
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
  makePlain(p, kSchemaVersion, 10);
  {
    auto c = Conn::open(dsn(p, "", "_pragma=journal_mode(WAL)"));
    c->execScript("PRAGMA wal_autocheckpoint = 0");
    c->exec("INSERT INTO t(v) VALUES('in the log')");
    fs::copy_file(p, (d / "snap.db"));
    fs::copy_file(p + "-wal", (d / "snap.db-wal"));
  }
  removeDB(p);
  fs::rename(d / "snap.db", p);
  fs::rename(d / "snap.db-wal", p + "-wal");
  encryptPlain(p, key, kSchemaVersion);
  EXPECT_EQ(rowsOf(p, key), 11);
  EXPECT_EQ(testing::filesStartingWith(fs::path(d.path()), "zelmora.db."), 0);
}

TEST(DbFileEncrypted, BackupWhileAnotherConnectionWrites) {
  backupWhileWriting(testing::newKey(), testing::newKey());
}

}  // namespace
}  // namespace zlm::sqlite
