// Making a backup of the open company: a backup file that opens under the
// data key, named by kind and time, the newest kept, none replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include "backup/backup.h"
#include "sqlite/db.h"
#include "sqlite/dbfile.h"
#include "store/store.h"
#include "support/env.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace zlm::backup {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kKey(32, '\x5a');

struct Shop {
  testing::TempDir dir;
  std::shared_ptr<store::Store> st{store::Store::Open(dir / "zelmora.db", kKey)};
  core::Time now = core::Time{} + 480000h;  // a fixed local time, moved by the test
  std::shared_ptr<Service> svc;
  Shop() {
    Config c;
    c.DataDir = dir.path();
    c.DBPath = dir / "zelmora.db";
    c.Store = st;
    c.Key = kKey;
    c.Now = [this] { return now; };
    svc = Service::New(c);
    st->PutSetting("shop_name", "Asha Stores");
  }
  ~Shop() { st->Close(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "backups")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Make, WritesACheckedCopyUnderTheDataKeyNamedByKindAndTime) {
  Shop s;
  Entry e = s.svc->Make(core::Signal(), "safety");
  EXPECT_TRUE(std::regex_match(e.Name, std::regex(R"(safety-\d{8}-\d{6}\.zlmbak)"))) << e.Name;
  EXPECT_EQ(e.Kind, "safety");
  EXPECT_EQ(e.Created, core::Rfc3339Local(s.now));
  std::string path = s.dir / ("backups/" + e.Name);
  EXPECT_EQ(e.Size, static_cast<int64_t>(fs::file_size(path)));
  Header h = ReadHeader(path);
  EXPECT_EQ(h.Kind, "safety");
  EXPECT_EQ(h.Created, e.Created);
  const std::string body = s.dir / "body.db";
  const std::string dbKey = Extract(path, kKey, body);
  EXPECT_NE(dbKey, kKey);  // the data key itself never encrypts a backup
  EXPECT_FALSE(sqlite::IsPlain(body));
  EXPECT_ANY_THROW(sqlite::OpenFile(body, kKey, true)->with([](sqlite::Conn& c) { return c.oneText("SELECT value FROM settings"); }));
  auto copy = sqlite::OpenFile(body, dbKey, true);
  EXPECT_EQ(copy->with([](sqlite::Conn& c) { return c.oneText("SELECT value FROM settings WHERE key = 'shop_name'"); }),
            "Asha Stores");
  copy->close();
  fs::remove(body);
  EXPECT_EQ(s.names(), std::vector<std::string>{e.Name});  // no temporary file left
}

TEST(Make, KeepsTheNewestFiveSafetyCopiesAndNeverReplacesOne) {
  Shop s;
  std::vector<std::string> made;
  for (int i = 0; i < 7; ++i) {
    made.push_back(s.svc->Make(core::Signal(), "safety").Name);
    s.now += 1s;
  }
  // Another kind is not counted against them.
  std::string manual = s.svc->Make(core::Signal(), "manual").Name;
  std::vector<std::string> want(made.begin() + 2, made.end());
  want.push_back(manual);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(s.names(), want);

  // A copy of the same second takes the next number after the time, and the
  // first one stays whole. Copies of one second keep their order when the
  // oldest go: "-10" is newer than "-2", and both newer than the first.
  s.now -= 1s;
  const std::string last = made.back(), stem = last.substr(0, last.size() - 7);
  auto before = fs::file_size(s.dir / ("backups/" + last));
  std::vector<std::string> again;
  for (int i = 2; i <= 10; ++i) {
    std::string name = s.svc->Make(core::Signal(), "safety").Name;
    EXPECT_EQ(name, stem + "-" + std::to_string(i) + ".zlmbak");
    again.push_back(name);
    // Until it is the oldest of six and pruned.
    if (i == 2) {
      EXPECT_EQ(fs::file_size(s.dir / ("backups/" + last)), before);
    }
  }
  // The newest five are the last five of that second.
  want = {again.end() - 5, again.end()};
  want.push_back(manual);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(s.names(), want);
}

TEST(Make, CopiesAreReadableByTheirOwnerOnly) {
  Shop s;
  for (const char* kind : {"safety", "manual", "auto"}) {
    std::string name = s.svc->Make(core::Signal(), kind).Name;
    if (auto mode = testing::PermissionBits(s.dir / ("backups/" + name))) { EXPECT_EQ(*mode, 0600u) << name; }
  }
  if (auto mode = testing::PermissionBits(s.dir / "backups")) { EXPECT_EQ(*mode, 0700u); }
}

TEST(Make, AFailureLeavesNoFile) {
  Shop s;
  std::string name = s.svc->Make(core::Signal(), "safety").Name;
  fs::remove(s.dir / ("backups/" + name));
  // A copy that fails its check (a byte of it damaged on the disk after it
  // was written) makes no backup.
  struct Unhook {
    ~Unhook() { sqlite::AfterCopyForTest(nullptr); }
  } unhook;
  int64_t damagedAt = -1;
  sqlite::AfterCopyForTest([&](const std::string& path, int64_t base) {
    damagedAt = base + 3 * 4096 + 17;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(damagedAt);
    char c = 0;
    f.get(c);
    f.seekp(damagedAt);
    f.put(static_cast<char>(c ^ 0x40));
  });
  EXPECT_THROW(s.svc->Make(core::Signal(), "safety"), sqlite::NotDatabaseError);
  EXPECT_GT(damagedAt, 3 * 4096);
  EXPECT_TRUE(s.names().empty());
  sqlite::AfterCopyForTest(nullptr);
  // So does a folder where the file is written before it takes its name.
  fs::create_directories(s.dir / ("backups/" + name + ".part/x"));
  EXPECT_THROW(s.svc->Make(core::Signal(), "safety"), core::Error);
  EXPECT_EQ(s.names(), std::vector<std::string>{name + ".part"});
  EXPECT_THROW(s.svc->Make(core::Signal(), "../x"), core::Error);
}

// Every row of every table of a database (each b-tree's table, the shadow
// tables of full-text indexes included), as quoted text in a fixed order: two
// databases with the same answer hold the same company.
std::map<std::string, std::string> everyTable(sqlite::Conn& c) {
  std::vector<std::string> tables;
  {
    sqlite::Stmt st = c.query("SELECT name FROM sqlite_schema WHERE type = 'table' AND rootpage > 0 ORDER BY name");
    while (st.next()) tables.push_back(st.text(0));
  }
  std::map<std::string, std::string> out;
  for (const std::string& t : tables) {
    std::string row;
    {
      sqlite::Stmt cols = c.query("SELECT name FROM pragma_table_info(?)", t);
      while (cols.next()) row += (row.empty() ? "" : " || ',' || ") + ("quote(\"" + cols.text(0) + "\")");
    }
    // Names read from the schema itself, never from outside.
    out[t] = c.oneText("SELECT group_concat(r, char(10)) FROM (SELECT " + row + " AS r FROM \"" + t + "\" ORDER BY 1)")
                 .value_or("");
  }
  return out;
}

// A backup, made while the shop keeps committing or not, restores to the
// company as it stood at one commit, every table of it: the rows a commit
// adds come with its mark in the settings, and once the commits after it are
// taken away (in a transaction rolled back), the company and the restored
// copy hold the same rows. The copy is taken from the database file itself,
// in more pieces than are ever held in memory at once.
TEST(Make, ABackupRestoresToTheCompanyAsItStoodAtOneCommit) {
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "while a writer commits" : "at rest");
    Shop s;
    sqlite::InTx(s.st->writer(), [](sqlite::WriteTx& c) {
      c.exec("CREATE TABLE pad(n INTEGER PRIMARY KEY, v TEXT NOT NULL)");
      for (int n = 0; n < 12000; ++n)
        c.exec("INSERT INTO pad(n, v) VALUES(?, ?)", n, std::string(800, static_cast<char>('a' + n % 26)));
    });
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer;
    if (writing) {
      writer = std::thread([&] {
        for (int i = 1; !stop; ++i) {
          sqlite::InTx(s.st->writer(), [&](sqlite::WriteTx& c) {
            c.exec("INSERT INTO pad(n, v) VALUES(?, ?)", 100000 + i, "late " + std::to_string(i));
            c.exec(
                "INSERT INTO settings(key, value) VALUES('mark', ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                std::to_string(i));
          });
          ++commits;
          std::this_thread::sleep_for(15ms);  // room for the copy to find the file holding every commit
        }
      });
      while (commits < 3) std::this_thread::yield();
    }
    const int64_t pinned = sqlite::PinnedCopiesForTest();
    Entry e;
    try {
      e = s.svc->Make(core::Signal(), "manual");
    } catch (...) {
      stop = true;
      if (writer.joinable()) writer.join();
      throw;
    }
    stop = true;
    if (writer.joinable()) writer.join();
    // At rest the copy always pins the file; while commits keep coming it
    // may find no moment to, and then copies a snapshot of its own, which
    // must restore just as well.
    if (writing)
      EXPECT_LE(sqlite::PinnedCopiesForTest(), pinned + 1);
    else
      EXPECT_EQ(sqlite::PinnedCopiesForTest(), pinned + 1);

    s.svc->Stage(FromFile(e.Path), kKey);
    std::map<std::string, std::string> restored;
    int64_t mark = 0;
    {
      auto copy = sqlite::OpenFile(s.svc->staged(), kKey, true);
      copy->with([&](sqlite::Conn& c) {
        restored = everyTable(c);
        mark = std::stoll(c.oneText("SELECT value FROM settings WHERE key = 'mark'").value_or("0"));
        // Each commit whole: its row is there with its mark, none after it.
        EXPECT_EQ(c.oneInt("SELECT count(*) FROM pad WHERE n > 100000"), mark);
      });
      copy->close();
    }
    if (writing) {
      EXPECT_GE(mark, 3);
      EXPECT_LE(mark, commits.load());
    }
    std::map<std::string, std::string> company;
    try {
      sqlite::InTx(s.st->writer(), [&](sqlite::WriteTx& c) {
        c.exec("DELETE FROM pad WHERE n > ?", 100000 + mark);
        if (mark > 0) c.exec("UPDATE settings SET value = ? WHERE key = 'mark'", std::to_string(mark));
        company = everyTable(c);
        throw std::runtime_error("rolled back");
      });
    } catch (const std::runtime_error&) {
    }
    ASSERT_GE(company.size(), 10u);
    EXPECT_TRUE(company.contains("pad"));
    EXPECT_EQ(restored.size(), company.size());
    for (const auto& [table, rows] : company) EXPECT_TRUE(restored[table] == rows) << table;
  }
}

TEST(Service, RemovesCopiesCutOffHalfWayWhenItStarts) {
  Shop s;
  Entry kept = s.svc->Make(core::Signal(), "manual");
  // What a kill during a copy leaves, and a file that is none of ours to judge.
  for (const char* name : {"safety-20261214-093000.zlmbak.db-tmp", "auto-20261214-093000.zlmbak.part", "notes.txt"}) {
    std::ofstream(s.dir / ("backups/" + std::string(name))) << "half";
  }
  Config c;
  c.DataDir = s.dir.path();
  c.DBPath = s.dir / "zelmora.db";
  c.Store = s.st;
  c.Key = kKey;
  auto again = Service::New(c);
  EXPECT_EQ(s.names(), (std::vector<std::string>{kept.Name, "notes.txt"}));
  // A company without a backups folder yet starts as ever.
  testing::TempDir empty;
  c.DataDir = empty.path();
  EXPECT_NO_THROW(Service::New(c));
}

}  // namespace
}  // namespace zlm::backup

namespace zlm::backup {
namespace {


// After a move to a zone whose clock reads earlier, the new backup's time
// text sorts below the older ones; it must still count as the newest.
TEST(Make, KeepsTheNewestByTheInstantAcrossATimeZoneChange) {
  testing::ScopedZone zone("IST-5:30");
  Shop s;
  std::vector<std::string> made;
  for (int i = 0; i < 10; ++i) {
    made.push_back(s.svc->Make(core::Signal(), "auto").Name);
    s.now += std::chrono::minutes(10);
  }
  zone.set("EST5");
  Entry latest = s.svc->Make(core::Signal(), "auto");
  ASSERT_LT(latest.Created, s.svc->List().back().Created);  // the text alone would call it the oldest
  std::vector<Entry> kept = s.svc->List();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front().Name, latest.Name);
  // The oldest of the earlier ten went; the other nine stay, newest first.
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i].Name, made[10 - i]) << i;
  EXPECT_FALSE(fs::exists(s.dir / ("backups/" + made[0])));
}

TEST(Service, GetServesOnlyCompleteBackupsByTheirOwnName) {
  Shop s;
  Entry e = s.svc->Make(core::Signal(), "manual");
  EXPECT_EQ(s.svc->Get(e.Name).Path, s.dir / ("backups/" + e.Name));
  EXPECT_EQ(s.svc->Get(e.Name).Size, e.Size);
  fs::copy_file(s.dir / ("backups/" + e.Name), s.dir / "backups/Manual-20250301-140509.zlmbak");
  std::ofstream(s.dir / "backups/auto-20250301-140509.zlmbak") << "not one";
  for (const std::string name : {"../zelmora.db", "..\\shop.key", "Manual-20250301-140509.zlmbak",
                                 "auto-20250301-140509.zlmbak", "manual-20250301-1405.zlmbak", ""}) {
    EXPECT_THROW(s.svc->Get(name), core::NotFoundError) << name;
  }
  // The misnamed copy is still a backup and listed; the file that is none is not.
  std::vector<Entry> all = s.svc->List();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(s.svc->KeyID(), ReadHeader(e.Path).KeyID);
}

}  // namespace
}  // namespace zlm::backup

namespace zlm::backup {
namespace {

TEST(Service, NamesCopiesByTheShopAndTheTimeTheTextCarries) {
  Shop s;
  Entry e;
  e.Created = "2025-03-01T14:05:09+05:30";
  const std::string seventy(70, 'a');
  const struct {
    std::string shop, want;
  } cases[] = {
      {"Shree Stores", "Shree Stores backup 2025-03-01 1405.zlmbak"},
      {"A/B: Store...", "A B Store backup 2025-03-01 1405.zlmbak"},
      {" \t..Ram  | Lal?* \x01", "Ram Lal backup 2025-03-01 1405.zlmbak"},
      {"", "Zelmora backup 2025-03-01 1405.zlmbak"},
      {"<>:", "Zelmora backup 2025-03-01 1405.zlmbak"},
      {seventy, std::string(60, 'a') + " backup 2025-03-01 1405.zlmbak"},
      // Sixty letters, not sixty bytes.
      {std::string(30, 'a') + [] { std::string d; for (int i = 0; i < 40; ++i) d += "\xE0\xA4\x85"; return d; }(),
       std::string(30, 'a') + [] { std::string d; for (int i = 0; i < 30; ++i) d += "\xE0\xA4\x85"; return d; }() +
           " backup 2025-03-01 1405.zlmbak"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.svc->FileName(e, c.shop), c.want) << c.shop;
}

}  // namespace
}  // namespace zlm::backup
