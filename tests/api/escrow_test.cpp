// The key the account server keeps: a backup whose key is not on this
// computer is opened with the escrowed key (at once for this shop's own
// customer number, after an e-mailed code for another), and the escrow loop
// hands the shop's key over once.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/account.h"
#include "api/backup/handlers_backup.h"
#include "app_fixture.h"
#include "backup/backup.h"
#include "core/base64.h"
#include "core/files.h"
#include "keys/keys.h"
#include "platform/machine_seal.h"
#include "platform/protect.h"
#include "support/fakes/account_api.h"
#include "vault/vault.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;
using testapp::kHere;
using testing::FakeAccountAPI;
using Reply = FakeAccountAPI::Reply;

// It differs from the key this shop's backup service is given below, so an uploaded file cannot be
// opened with the local key and the kept one has to be asked for.
const std::string kFarKey(32, '\x4d');

// Two installations in one fixture: a far shop that only makes the backup file, and the app under
// test that restores it. The account server is a fake, and the restore itself is a stub that notes
// what it was handed.
struct EscrowShop {
  FakeAccountAPI srv;
  testing::TempDir other;
  App app;
  std::shared_ptr<account::Service> acct;
  std::shared_ptr<backup::Service> bk;
  std::string file;  // a backup of another company, made under customer
  int restores = 0;
  // Starts at -1 so that a restore that never ran can be told from one that was given customer
  // number 0.
  int64_t restoredEscrow = -1;
  std::string restoredKey;

  // customer: the number in the backup's header; mine: this shop's.
  EscrowShop(int64_t customer, int64_t mine, const std::string& base = "") {
    // Set before any store or key is opened. The setting lives outside this object, so the
    // destructor has to set it again, or it would go on naming a folder that is deleted with the
    // fixture.
    platform::SetMachineSecretDir(other / "machine");
    {
      std::shared_ptr<store::Store> o(store::Store::Open(other / "zelmora.db", kFarKey));
      o->PutSetting("shop_name", "Far Stores");
      backup::Config c;
      c.DataDir = other.path();
      c.DBPath = other / "zelmora.db";
      c.Store = o;
      c.Key = kFarKey;
      c.Customer = [customer] { return customer; };
      file = backup::Service::New(c)->Make(core::Signal(), "manual").Path;
      o->Close();
    }
    // This installation's record, as the account client keeps it.
    if (mine > 0)
      core::WriteFileAtomic(app.db.dir / "account.json",
                            R"({"install":"0123456789abcdef0123456789abcdef","customer":)" + std::to_string(mine) + "}",
                            0600);
    acct = std::make_shared<account::Service>("", base.empty() ? srv.url() : base, app.db.dir.path(), "1.0.0");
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
    // Runs on confirm, not on upload. It keeps the key that opened the backup and the customer
    // number passed along with it, which the tests compare afterwards.
    abc.Restore = [this](const backup::Source&, const std::string& k, int64_t escrow) {
      ++restores;
      restoredKey = k;
      restoredEscrow = escrow;
    };
    app.srv->UseBackup(abc);
    app.srv->UseAccount(acct);
    app.mode("off");
    app.ready();
  }
  ~EscrowShop() { platform::SetMachineSecretDir(""); }
  http::Answer post(const std::string& path, const std::string& body = "") {
    return app.call("POST", path, body, kHere);
  }
  std::string upload() {
    std::string bytes;
    EXPECT_TRUE(core::ReadFile(file, bytes));
    return bytes;
  }
  static Reply keyReply() { return Reply{200, core::Json{{"key", core::Base64Encode(kFarKey)}}.dump()}; }
};

// The number in the backup's header equals this shop's own, 4711, so the upload alone fetches the
// key and answers "ready", with no code in between. The key is asked for by its id, and the
// restore gets both the key and the number.
TEST(Escrow, ABackupOfThisShopsCustomerNumberOpensWithTheKeptKey) {
  EscrowShop t(4711, 4711);
  t.srv.on("/api/v1/keys/fetch", EscrowShop::keyReply());
  auto up = t.post("/api/backup/restore/upload", t.upload());
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(json(up)["state"], "ready");
  EXPECT_EQ(json(up)["info"]["shop"], "Far Stores");
  auto fetched = t.srv.seen("/api/v1/keys/fetch");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].body["keyId"], keys::KeyID(kFarKey));
  ASSERT_EQ(t.post("/api/backup/restore/confirm").status, 200);
  EXPECT_EQ(t.restoredKey, kFarKey);
  EXPECT_EQ(t.restoredEscrow, 4711);
}

// Most failures still answer 200 with state "key" and a reason, so the user can go on with another
// key. The 429 is different: it is passed on as an error with the server's own code.
TEST(Escrow, WhyAKeptKeyCouldNotBeFetched) {
  struct Case {
    Reply reply;
    int status;
    const char* reason;  // "" = answered as an error
    const char* code;
  } cases[] = {
      {Reply{404, R"({"error":"No key is kept under this id.","code":"no_key"})"}, 200, "no_key", ""},
      {Reply{403, R"({"error":"Not yours."})"}, 200, "server", ""},
      {Reply{503, "<html/>"}, 200, "server", ""},
      {Reply{429, R"({"error":"Too many tries.","code":"slow"})"}, 429, "", "slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // A new shop for each case, so no reply or half-done restore is carried over from the one
    // before.
    EscrowShop t(4711, 4711);
    t.srv.on("/api/v1/keys/fetch", c.reply);
    auto up = t.post("/api/backup/restore/upload", t.upload());
    EXPECT_EQ(up.status, c.status) << up.body;
    if (*c.reason) {
      EXPECT_EQ(json(up)["state"], "key");
      EXPECT_EQ(json(up)["reason"], c.reason);
    } else {
      EXPECT_EQ(json(up)["code"], c.code);
    }
  }
  // The server cannot be reached: "offline".
  std::string gone;
  {
    FakeAccountAPI closed;
    // The address is taken while the fake runs and used after it is gone, so the request goes to a
    // place where nothing answers.
    gone = closed.url();
  }
  EscrowShop t(4711, 4711, gone);
  auto up = t.post("/api/backup/restore/upload", t.upload());
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(json(up)["state"], "key");
  EXPECT_EQ(json(up)["reason"], "offline");
}

TEST(Escrow, ABackupOfAnotherCustomerNeedsTheEmailedCode) {
  EscrowShop t(555, 4711);
  // Asking for a code before a backup was uploaded is refused, as there is no customer number or
  // key id to ask with yet.
  EXPECT_EQ(json(t.post("/api/backup/restore/code")), core::Json::parse(R"({"error":"Please choose the backup again.","code":"no_restore"})"));
  t.srv.on("/api/v1/keys/code", Reply{200, R"({"email":"o***@example.com"})"});
  auto up = t.post("/api/backup/restore/upload", t.upload());
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(json(up)["state"], "code");
  EXPECT_EQ(json(up)["email"], "o***@example.com");
  auto asked = t.srv.seen("/api/v1/keys/code");
  ASSERT_EQ(asked.size(), 1u);
  // The code is asked for the customer in the backup's header, 555, not for this shop's 4711. The
  // upload triggers it by itself, and no key is fetched until the code has been verified.
  EXPECT_EQ(asked[0].body["customer"], 555);
  EXPECT_EQ(asked[0].body["keyId"], keys::KeyID(kFarKey));
  EXPECT_TRUE(t.srv.seen("/api/v1/keys/fetch").empty());

  // Asked again: the same answer.
  EXPECT_EQ(json(t.post("/api/backup/restore/code"))["state"], "code");
  // A wrong code is refused with the server's words; nothing is fetched.
  t.srv.on("/api/v1/keys/verify", Reply{400, R"({"error":"That code is not right.","code":"bad_code"})"});
  auto wrong = t.post("/api/backup/restore/verify", R"({"code":"000000"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(json(wrong), core::Json::parse(R"({"error":"That code is not right.","code":"bad_code"})"));
  EXPECT_TRUE(t.srv.seen("/api/v1/keys/fetch").empty());
  // The right code: the key is fetched and the backup staged.
  t.srv.on("/api/v1/keys/verify", Reply{200, "{}"});
  t.srv.on("/api/v1/keys/fetch", EscrowShop::keyReply());
  auto ok = t.post("/api/backup/restore/verify", R"({"code":"123456"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(json(ok)["state"], "ready");
  EXPECT_EQ(t.srv.seen("/api/v1/keys/verify").back().body["code"], "123456");
  ASSERT_EQ(t.post("/api/backup/restore/confirm").status, 200);
  // The restore is given the backup's customer number, although this shop has its own.
  EXPECT_EQ(t.restoredEscrow, 555);
}

TEST(Escrow, NoCustomerNumberMeansTheRecoveryKey) {
  // The header holds 0 here while the shop itself has a number. The shop's number is not used in
  // its place, so neither a fetch nor a code is asked for.
  EscrowShop t(0, 4711);
  auto up = t.post("/api/backup/restore/upload", t.upload());
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(json(up)["reason"], "no_key");
  EXPECT_TRUE(t.srv.seen("/api/v1/keys/fetch").empty());
  EXPECT_TRUE(t.srv.seen("/api/v1/keys/code").empty());
}

TEST(Escrow, TheLoopHandsTheKeyOverOnceTheShopHasACustomerNumber) {
  using namespace std::chrono_literals;
  EscrowShop t(0, 0);
  const std::string dir = t.app.db.dir.path();
  // The key file starts with escrow number 0, which means not handed over yet. A successful round
  // replaces it with the customer number.
  vault::Save(dir, vault::Key(std::string(32, '\x01')), 0);
  // No customer number yet: nothing is sent.
  EXPECT_EQ(escrowRound(*t.app.srv), core::Duration(60s));
  EXPECT_TRUE(t.srv.seen("/api/v1/keys/deposit").empty());
  t.srv.on("/api/v1/support/list", Reply{200, R"({"customer":4711})"});
  // The account service learns the customer number from this answer, and the next round can then
  // send the key.
  t.acct->Support(core::Signal(), "list", {});
  // A refusal: tried again in a minute, the key file unmarked.
  t.srv.on("/api/v1/keys/deposit", Reply{500, R"({"error":"Try later."})"});
  EXPECT_EQ(escrowRound(*t.app.srv), core::Duration(60s));
  EXPECT_EQ(vault::ReadInfo(dir).Escrow, 0);
  t.srv.on("/api/v1/keys/deposit", Reply{200, ""});
  EXPECT_EQ(escrowRound(*t.app.srv), core::Duration(1h));
  EXPECT_EQ(vault::ReadInfo(dir).Escrow, 4711);
  auto dep = t.srv.seen("/api/v1/keys/deposit");
  // One refused and one accepted deposit; the second is the one looked at.
  ASSERT_EQ(dep.size(), 2u);
  EXPECT_EQ(dep[1].body["key"], core::Base64Encode(std::string(32, '\x01')));
  EXPECT_EQ(dep[1].body["keyId"], keys::KeyID(std::string(32, '\x01')));
  // Later rounds only read the key file.
  EXPECT_EQ(escrowRound(*t.app.srv), core::Duration(1h));
  // The file already names 4711, so the third round sends nothing and the count stays at two.
  EXPECT_EQ(t.srv.seen("/api/v1/keys/deposit").size(), 2u);
  // The status screen calls the key protected.
  EXPECT_EQ(json(t.app.call("GET", "/api/backup", "", kHere))["protected"], true);
}

}  // namespace
}  // namespace zlm::api
