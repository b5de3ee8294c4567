// The restore conversation through the routes: a backup of another company
// is uploaded, opened with its Recovery Key only, staged, and handed to the
// restore function on confirmation; refusals answer their codes and change
// nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.h"
#include "backup/backup.h"
#include "core/files.h"
#include "keys/keys.h"
#include "platform/machine_seal.h"
#include "platform/protect.h"
#include "store/store.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;
using testapp::kHere;
using testapp::kPhone;
namespace fs = std::filesystem;

const std::string kOtherKey(32, '\x3c');

std::string slurp(const std::string& path) {
  std::string out;
  EXPECT_TRUE(core::ReadFile(path, out)) << path;
  return out;
}

struct RestoreApp {
  App app;
  std::shared_ptr<backup::Service> bk;
  testing::TempDir other;
  std::string file;  // the other company's backup
  int restores = 0;
  backup::Source restoredSrc;
  std::string restoredKey;
  int64_t restoredEscrow = -1;

  explicit RestoreApp(const std::string& product = "") {
    platform::SetMachineSecretDir(other / "machine");
    {
      std::shared_ptr<store::Store> o(store::Store::Open(other / "zelmora.db", kOtherKey));
      o->PutSetting("shop_name", "Other Stores");
      backup::Config c;
      c.DataDir = other.path();
      c.DBPath = other / "zelmora.db";
      c.Store = o;
      c.Key = kOtherKey;
      c.Product = product;
      c.ProductName = product.empty() ? "" : "Other Software";
      file = backup::Service::New(c)->Make(core::Signal(), "manual").Path;
      o->Close();
    }
    backup::Config c;
    c.DataDir = app.db.dir.path();
    c.DBPath = app.db.dir / "zelmora.db";
    c.Store = app.db.st;
    c.Key = std::string(32, '\x01');
    bk = backup::Service::New(c);
    BackupConfig abc;
    abc.Service = bk;
    abc.DataDir = c.DataDir;
    abc.Key = c.Key;
    abc.Restore = [this](const backup::Source& s, const std::string& k, int64_t escrow) {
      ++restores;
      restoredSrc = s;
      restoredKey = k;
      restoredEscrow = escrow;
    };
    app.srv->UseBackup(abc);
    app.mode("off");
    app.ready();
  }
  ~RestoreApp() { platform::SetMachineSecretDir(""); }
  http::Answer post(const std::string& path, const std::string& body, const char* from = kHere) {
    return app.call("POST", path, body, from);
  }
};

const core::Json kNoRestore = core::Json::parse(R"({"error":"Please choose the backup again.","code":"no_restore"})");

TEST(RestoreRoutes, ABackupOfAnotherCompanyOpensWithItsRecoveryKeyAndIsRestoredOnConfirmation) {
  RestoreApp t;
  // Nothing chosen yet: the key and the confirmation have nothing to act on.
  EXPECT_EQ(json(t.post("/api/backup/restore/key", "not even read")), kNoRestore);
  EXPECT_EQ(json(t.post("/api/backup/restore/confirm", "")), kNoRestore);

  auto up = t.post("/api/backup/restore/upload", slurp(t.file));
  ASSERT_EQ(up.status, 200) << up.body;
  const backup::Header h = backup::ReadHeader(t.file);
  EXPECT_EQ(json(up), (core::Json{{"state", "key"}, {"created", h.Created}, {"reason", "dev_build"}}));
  // Chosen but not staged: still nothing to confirm.
  EXPECT_EQ(json(t.post("/api/backup/restore/confirm", "")), kNoRestore);

  struct Case {
    std::string text;
    int status;
    std::string code;
  } refused[] = {
      {"no key here", 400, "bad_key"},
      {keys::RecoveryCode(std::string(32, '\x01')), 400, "wrong_key"},
  };
  for (const auto& c : refused) {
    auto a = t.post("/api/backup/restore/key", core::Json{{"text", c.text}}.dump());
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(json(a)["code"], c.code) << a.body;
  }
  EXPECT_FALSE(fs::exists(t.bk->staged()));

  auto k = t.post("/api/backup/restore/key", core::Json{{"text", "Key: " + keys::RecoveryCode(kOtherKey)}}.dump());
  ASSERT_EQ(k.status, 200) << k.body;
  EXPECT_EQ(json(k)["state"], "ready");
  EXPECT_EQ(json(k)["info"]["shop"], "Other Stores");
  EXPECT_TRUE(fs::exists(t.bk->staged()));

  auto c = t.post("/api/backup/restore/confirm", "");
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(json(c)["ok"], true);
  EXPECT_EQ(json(c)["info"]["shop"], "Other Stores");
  EXPECT_EQ(t.restores, 1);
  EXPECT_EQ(t.restoredSrc.File, t.bk->UploadPath());
  EXPECT_EQ(t.restoredKey, kOtherKey);
  EXPECT_EQ(t.restoredEscrow, 0);

  // Cancelling empties the conversation and the restore folder.
  EXPECT_EQ(json(t.post("/api/backup/restore/cancel", "")), core::Json::parse(R"({"ok":true})"));
  EXPECT_EQ(json(t.post("/api/backup/restore/confirm", "")), kNoRestore);
  EXPECT_FALSE(fs::exists(t.bk->staged()));
}

TEST(RestoreRoutes, TheConversationReadsBackAsItStandsSoAReloadedScreenGoesOn) {
  RestoreApp t;
  auto now = [&] { return json(t.app.call("GET", "/api/backup/restore", "", kHere)); };
  EXPECT_EQ(now(), core::Json::parse(R"({"state":"none"})"));
  const backup::Header h = backup::ReadHeader(t.file);
  ASSERT_EQ(t.post("/api/backup/restore/upload", slurp(t.file)).status, 200);
  // Chosen without its key: the reason of the first answer is not kept.
  EXPECT_EQ(now(), (core::Json{{"state", "key"}, {"created", h.Created}}));
  // A wrong key changes nothing.
  t.post("/api/backup/restore/key", core::Json{{"text", keys::RecoveryCode(std::string(32, '\x01'))}}.dump());
  EXPECT_EQ(now()["state"], "key");
  auto k = t.post("/api/backup/restore/key", core::Json{{"text", keys::RecoveryCode(kOtherKey)}}.dump());
  ASSERT_EQ(k.status, 200) << k.body;
  EXPECT_EQ(now(), json(k));
  EXPECT_EQ(now()["info"]["shop"], "Other Stores");
  t.post("/api/backup/restore/cancel", "");
  EXPECT_EQ(now(), core::Json::parse(R"({"state":"none"})"));
  EXPECT_EQ(t.app.call("GET", "/api/backup/restore", "", kPhone).status, 403);
}

TEST(RestoreRoutes, TheRecoveryKeyFileOpensThisCompanysBackupsAndItsDownloadIsNoted) {
  RestoreApp t;
  t.app.db.st->PutSetting("shop_name", "Shree Stores");
  EXPECT_EQ(t.app.db.st->Setting("recovery_saved"), "");
  auto a = t.app.call("GET", "/api/backup/recovery", "", kHere);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.get("Content-Disposition"), "attachment; filename=\"Shree Stores Recovery Key.txt\"");
  EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
  ASSERT_GE(a.body.size(), 3u);
  EXPECT_EQ(a.body.substr(0, 3), "\xEF\xBB\xBF");
  // The key the file carries is the company's own, whole.
  EXPECT_EQ(keys::ParseRecovery(a.body), std::string(32, '\x01'));
  EXPECT_NE(a.body.find("Shree Stores"), std::string::npos);
  EXPECT_NE(t.app.db.st->Setting("recovery_saved"), "");
  EXPECT_EQ(t.app.call("GET", "/api/backup/recovery", "", kPhone).status, 403);
}

TEST(RestoreRoutes, SourcesThatCannotBeRestoredAnswerTheirCodes) {
  {
    RestoreApp t("other-edition");
    auto a = t.post("/api/backup/restore/upload", slurp(t.file));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(json(a), core::Json::parse(R"({"error":"This backup is from Other Software. Open it in that software.",)"
                                         R"("code":"wrong_product","product":"Other Software"})"));
  }
  RestoreApp t;
  struct Case {
    std::string what, path, body;
    int status;
    std::string code;
  } cases[] = {
      {"not a backup", "/api/backup/restore/upload", "just some text that is not a backup", 400, "not_backup"},
      {"a cut backup", "/api/backup/restore/upload", slurp(t.file).substr(0, slurp(t.file).size() - 10), 400, "damaged"},
      {"no such folder", "/api/backup/restore/pick", R"({"folder":"locked-20250101-000000"})", 404, "gone"},
      {"a file off the drives", "/api/backup/restore/pick", core::Json{{"path", t.file}}.dump(), 404, "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = t.post(c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(json(a)["code"], c.code) << a.body;
  }
  auto phone = t.post("/api/backup/restore/upload", slurp(t.file), kPhone);
  EXPECT_EQ(phone.status, 403);
  EXPECT_EQ(t.restores, 0);
}

}  // namespace
}  // namespace zlm::api
