// Pen drives through Windows' drive queries, on a folder that Wine shows as a
// removable drive (tests/win/mapped_drive.sh maps it as R: labelled
// "ZLM PEN" and names its root in ZLM_TEST_REMOVABLE): a backup copied onto
// it, found there, and restored from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "backup/backup.h"
#include "core/files.h"
#include "store/store.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "vault/vault.h"

namespace zlm::backup {
namespace {

namespace fs = std::filesystem;

class MappedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* r = std::getenv("ZLM_TEST_REMOVABLE");
    ASSERT_TRUE(r && *r) << "run through tests/win/mapped_drive.sh, which maps the drive";
    root = r;
    fs::create_directories(dir);
    key = vault::LoadOrCreate(dir).key.bytes();
    st.reset(store::Store::Open(db, key).release());
    st->PutSetting("shop_name", "Before");
    Config c;
    c.DataDir = dir;
    c.DBPath = db;
    c.Store = st;
    c.Key = key;
    svc = Service::New(c);
  }
  void TearDown() override {
    if (st) st->Close();
  }
  std::optional<Drive> ours() const {
    for (const Drive& d : svc->Drives())
      if (d.Path == root) return d;
    return std::nullopt;
  }

  testing::ScopedEnv env{"ZLM_REMOVABLE_DRIVES", std::nullopt};  // the system's list
  testing::TempDir tmp;
  std::string dir = tmp / "shop", db = dir + "/zelmora.db";
  std::string root, key;
  std::shared_ptr<store::Store> st;
  std::shared_ptr<Service> svc;
};

TEST_F(MappedDrive, ABackupGoesOntoTheDriveAndComesBack) {
  std::optional<Drive> d = ours();
  ASSERT_TRUE(d) << "no removable drive " << root;
  EXPECT_EQ(d->Label, "ZLM PEN");
  EXPECT_GT(d->Size, 0);
  EXPECT_FALSE(d->Known);
  for (const Drive& other : svc->Drives()) EXPECT_NE(other.Path, "C:\\") << "a fixed disk is no pen drive";

  // The root as a person might write it: letter case does not matter.
  Entry e = svc->Make(core::Signal(), "manual");
  std::string lower = root;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  const std::string copy = svc->SaveTo(e, lower, "Shree Stores");
  EXPECT_EQ(fs::path(copy).parent_path(), fs::path(root + "Zelmora Backup"));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(ours()->Known);
  EXPECT_THROW(svc->SaveTo(e, "Q:\\", "Shree Stores"), core::Error);

  std::vector<Found> found = svc->OnDrives();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Drive, root);
  EXPECT_EQ(found[0].Created, e.Created);
  EXPECT_TRUE(svc->IsOnDrive(found[0].Path));
  std::string slashes = found[0].Path;
  for (char& c : slashes) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(svc->IsOnDrive(slashes)) << slashes;
  EXPECT_FALSE(svc->IsOnDrive(root + "loose.zlmbak"));
  EXPECT_FALSE(svc->IsOnDrive(e.Path)) << "the backups folder is on a fixed disk";

  // Restored from the drive.
  st->PutSetting("shop_name", "After");
  Source src = FromFile(found[0].Path);
  EXPECT_EQ(svc->Stage(src, key).Shop, "Before");
  st->Close();
  st.reset();
  svc->Commit(src, key, 0);
  EXPECT_EQ(store::Inspect(db, key).Shop, "Before");
}

}  // namespace
}  // namespace zlm::backup
