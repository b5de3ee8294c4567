// Pen drives: the drive list from the environment, copies onto a drive with
// the drive folder kept to its newest backups, recognising a drive's backup
// path, and the schedule's rounds with their 20-hour rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "backup/backup.h"
#include "core/sys.h"
#include "store/store.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace zlm::backup {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kDriveKey(32, '\x5a');

class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(known + "/Zelmora Backup");
    fs::create_directories(plain);
    const std::string sep(1, core::kPathListSeparator);
    env.set("ZLM_REMOVABLE_DRIVES", known + sep + plain + sep + (tmp / "unplugged") + sep + "relative");
    st.reset(store::Store::Open(tmp / "zelmora.db", kDriveKey).release());
    st->PutSetting("shop_name", "Asha Stores");
    Config c;
    c.DataDir = tmp.path();
    c.DBPath = tmp / "zelmora.db";
    c.Store = st;
    c.Key = kDriveKey;
    c.Now = [this] { return now; };
    svc = Service::New(c);
  }
  void TearDown() override {
    env.restore();
    st->Close();
  }
  std::vector<std::string> onDrive(const std::string& root) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root + "/Zelmora Backup")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir tmp;
  std::string known = tmp / "KINGSTON", plain = tmp / "SANDISK";
  testing::ScopedEnv env;
  core::Time now = core::Time{} + 480000h;
  std::shared_ptr<store::Store> st;
  std::shared_ptr<Service> svc;
};

TEST_F(Drives, ListedFoldersThatExistAreDrivesKnownByTheirBackupFolder) {
  std::vector<Drive> d = svc->Drives();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].Path, known + "/");
  EXPECT_EQ(d[0].Label, "KINGSTON");
  EXPECT_TRUE(d[0].Known);
  EXPECT_GT(d[0].Size, 0);
  EXPECT_EQ(d[1].Path, plain + "/");
  EXPECT_FALSE(d[1].Known);
}

TEST_F(Drives, ACopyGoesToTheDriveFolderWhichKeepsItsNewestTen) {
  std::vector<std::string> made;
  for (int i = 0; i < 12; ++i) {
    Entry e = svc->Make(core::Signal(), "manual");
    made.push_back(svc->SaveTo(e, plain, "Asha Stores"));
    now += 1h;
  }
  EXPECT_EQ(fs::path(made[0]).parent_path(), fs::path(plain + "/Zelmora Backup"));
  EXPECT_EQ(onDrive(plain).size(), 10u);  // no ".part" left, the two oldest pruned
  EXPECT_FALSE(fs::exists(made[0]));
  EXPECT_FALSE(fs::exists(made[1]));
  EXPECT_TRUE(fs::exists(made[11]));
  std::vector<Found> found = svc->OnDrives();
  ASSERT_EQ(found.size(), 10u);
  EXPECT_EQ(found[0].Path, made[11]);
  EXPECT_EQ(found[0].Drive, plain + "/");

  Entry e = svc->Make(core::Signal(), "manual");
  try {
    svc->SaveTo(e, tmp / "unplugged", "Asha Stores");
    FAIL() << "saved to a drive that is not there";
  } catch (const core::Error& err) {
    EXPECT_STREQ(err.what(), "that pen drive is no longer plugged in");
  }
}

TEST_F(Drives, OnlyABackupFileInTheFolderOfAPluggedDriveIsOnADrive) {
  struct Case {
    std::string path;
    bool on;
  } cases[] = {
      {known + "/Zelmora Backup/a.zlmbak", true},
      {known + "/x/../Zelmora Backup//a.zlmbak", true},
      {known + "/Zelmora Backup/../a.zlmbak", false},
      {known + "/a.zlmbak", false},
      {known + "/Zelmora Backup/a.txt", false},
      {known + "/Zelmora Backup/sub/a.zlmbak", false},
      {tmp / "unplugged/Zelmora Backup/a.zlmbak", false},
      {tmp / "Zelmora Backup/a.zlmbak", false},
      {"Zelmora Backup/a.zlmbak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(svc->IsOnDrive(c.path), c.on) << c.path;
}

TEST_F(Drives, TheScheduleMakesADailyBackupAndCopiesItOnceToKnownDrives) {
  int copied = 0;
  bool ready = false;
  auto round = [&] { svc->runRound([&] { return ready; }, [&] { ++copied; }, [] { return "Asha Stores"; }); };
  round();  // not set up: nothing at all
  EXPECT_TRUE(svc->List().empty());

  ready = true;
  round();
  ASSERT_EQ(svc->List().size(), 1u);
  EXPECT_EQ(svc->List()[0].Kind, "auto");
  EXPECT_EQ(onDrive(known).size(), 1u);
  EXPECT_FALSE(fs::exists(plain + "/Zelmora Backup"));  // never chosen, never copied to
  EXPECT_EQ(copied, 1);

  // Within 20 hours nothing new is made and the drive already has it.
  now += 20h;
  round();
  EXPECT_EQ(svc->List().size(), 1u);
  EXPECT_EQ(copied, 1);

  // One second more and it is a day's backup again.
  now += 1s;
  round();
  EXPECT_EQ(svc->List().size(), 2u);
  EXPECT_EQ(onDrive(known).size(), 2u);
  EXPECT_EQ(copied, 2);
}

}  // namespace
}  // namespace zlm::backup
