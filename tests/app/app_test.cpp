#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "http/listener.h"
#include "app/context.h"
#include "app/flags.h"
#include "app/process.h"
#include "app/swap.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "core/files.h"
#include "keys/keys.h"
#include "backup/backup.h"
#include "platform/protect.h"
#include "support/fake_computer.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "vault/vault.h"
#include "whatsapp/whatsapp.h"

namespace zlm::app {
namespace {

using zlm::testing::TempDir;

TEST(PortOf, Table) {
  struct Case {
    std::string addr;
    int port;
  } cases[] = {
      {":8080", 8080}, {"127.0.0.1:0", 0},  {"localhost", 8080}, {"[::1]:9000", 9000}, {"::1", 8080},
      {":80x", 80},    {":x80", 0},         {"[::1]", 8080},     {"a:b:c", 8080},      {"", 8080},
  };
  for (const auto& c : cases) EXPECT_EQ(PortOf(c.addr), c.port) << c.addr;
}

TEST(DefaultDataDir, NextToTheProgramUnlessInTemp) {
  EXPECT_EQ(DefaultDataDirFor(std::string("/opt/shop/zelmora"), "/tmp"), "/opt/shop/data");
  EXPECT_EQ(DefaultDataDirFor(std::string("/TMP/x/zelmora"), "/tmp"), "data");
  EXPECT_EQ(DefaultDataDirFor(std::nullopt, "/tmp"), "data");
  // A folder whose name merely begins like the temporary folder is not in it.
  EXPECT_EQ(DefaultDataDirFor(std::string("/tmpshop/zelmora"), "/tmp"), "/tmpshop/data");
  EXPECT_EQ(DefaultDataDirFor(std::string("/tmp/zelmora"), "/tmp/"), "data");
}

TEST(InsideFolder, WholeComponents) {
  struct Case {
    std::string path, folder;
    bool in;
  } cases[] = {
      {"/tmp", "/tmp", true},          {"/tmp/a/b", "/tmp", true},      {"/tmp/a", "/tmp/", true},
      {"/tmpx/a", "/tmp", false},      {"/var/tmp/a", "/tmp", false},   {"/TMP/a", "/tmp", true},
      {"/tmp/../etc", "/tmp", false},  {"/home/u", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InsideFolder(c.path, c.folder), c.in) << c.path << " in " << c.folder;
}

TEST(OurProduct, OnlyOurNamesCount) {
  EXPECT_TRUE(IsOurProduct("Zelmora"));
  EXPECT_TRUE(IsOurProduct("Zelmora Optical"));
  EXPECT_FALSE(IsOurProduct(""));
  EXPECT_FALSE(IsOurProduct("Other Shop"));
  EXPECT_FALSE(IsOurProduct("zelmora"));
}

TEST(Flags, GoConventions) {
  std::string addr, name;
  bool open = false;
  FlagSet fs("zelmora");
  fs.text("addr", &addr, ":8080", "a");
  fs.text("name", &name, "billing.local", "n");
  fs.boolean("open", &open, true, "o");
  std::string err;
  ASSERT_EQ(fs.parse({"--addr=:1", "-name", "", "-open=false", "rest", "-x"}, err), FlagSet::Result::Ok) << err;
  EXPECT_EQ(addr, ":1");
  EXPECT_EQ(name, "");
  EXPECT_FALSE(open);
  EXPECT_EQ(fs.rest(), (std::vector<std::string>{"rest", "-x"}));

  FlagSet fs2("zelmora");
  fs2.boolean("open", &open, true, "o");
  // A boolean takes no separate value: "false" ends the flags.
  ASSERT_EQ(fs2.parse({"-open", "false"}, err), FlagSet::Result::Ok);
  EXPECT_TRUE(open);
  EXPECT_EQ(fs2.rest(), (std::vector<std::string>{"false"}));
  ASSERT_EQ(fs2.parse({"--", "-open=false"}, err), FlagSet::Result::Ok);
  EXPECT_TRUE(open);
}

std::string logPath(const TempDir& t) { return t / "app.log"; }

TEST(OpenLog, KeepsOneOlderGenerationAboveFiveMiB) {
  for (std::size_t size : {std::size_t{5242880}, std::size_t{5242881}}) {
    TempDir t;
    core::WriteFileAtomic(logPath(t), std::string(size, 'x'), 0644);
    auto f = OpenLog(t.path());
    ASSERT_TRUE(f);
    f->write("line\n");
    bool rotated = size > 5242880;
    EXPECT_EQ(std::filesystem::exists(logPath(t) + ".1"), rotated) << size;
    EXPECT_EQ(std::filesystem::file_size(logPath(t)), rotated ? 5u : size + 5) << size;
  }
}

TEST(CompanyFiles, EveryCompanyButMain) {
  TempDir t;
  auto book = companies::Book::Open(t.path());
  auto c = book->Add(core::ProgramClock().now());
  EXPECT_EQ(CompanyFiles(*book, t.path()),
            (std::vector<std::string>{"companies/" + c.ID + "/zelmora.db", "companies/" + c.ID + "/whatsapp.db"}));
}

// Going back after a half-done update closes the listener before serving, so
// that the earlier program can take the port.
TEST(Listener, ClosedBeforeServingGivesThePortBack) {
  api::Handler none = [](api::Request&, api::ResponseWriter&) {};
  auto ln = http::Listener::listen("127.0.0.1:0", none);
  const std::string addr = "127.0.0.1:" + std::to_string(ln->port());
  ln.reset();
  EXPECT_NO_THROW(http::Listener::listen(addr, none));
}

TEST(Context, ChildrenEndWithTheirParent) {
  auto p = Context::make();
  auto a = p->child();
  auto b = a->child();
  a->cancel();
  EXPECT_TRUE(b->done().closed());
  EXPECT_FALSE(p->done().closed());
  auto c = p->child();
  p->cancel();
  EXPECT_TRUE(c->done().closed());
  EXPECT_TRUE(p->child()->done().closed());
}

class Machine : public ::testing::Test {
 protected:
  zlm::testing::FakeComputer computer_{"this-machine"};
};

TEST_F(Machine, DataOfAnotherComputerIsSetAside) {
  TempDir t;
  std::string db = t / "zelmora.db";
  computer_.become("another-machine");
  auto old = vault::LoadOrCreate(t.path()).key;
  store::Store::Open(db, old.bytes())->Close();
  computer_.become("this-machine");

  auto key = ShopKey(t.path(), db);
  EXPECT_FALSE(key == old);
  std::vector<std::string> locked;
  for (auto& e : std::filesystem::directory_iterator(t.path()))
    if (e.path().filename().string().starts_with("locked-")) locked.push_back(e.path().string());
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(std::filesystem::path(locked[0]).filename().string().size(), 7u + 15u);
  EXPECT_TRUE(std::filesystem::exists(locked[0] + "/zelmora.db"));
  EXPECT_TRUE(std::filesystem::exists(locked[0] + "/shop.key"));
  EXPECT_FALSE(std::filesystem::exists(db));
}

// The shop moves to a new computer: its data is set aside on the first
// opening there and comes back whole with the Recovery Key the owner kept.
TEST_F(Machine, DataOfAnotherComputerComesBackWithItsRecoveryKey) {
  TempDir t;
  const std::string db = t / "zelmora.db";
  computer_.become("old-shop-pc");
  const vault::Key old = vault::LoadOrCreate(t.path()).key;
  {
    std::unique_ptr<store::Store> st = store::Store::Open(db, old.bytes());
    st->PutSetting("shop_name", "Shree Stores");
    st->Close();
  }
  std::string typed = keys::RecoveryCode(old.bytes());
  for (char& ch : typed) ch = ch == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

  computer_.become("new-shop-pc");
  const vault::Key fresh = ShopKey(t.path(), db);
  EXPECT_FALSE(fresh == old);
  std::shared_ptr<store::Store> st(store::Store::Open(db, fresh.bytes()));
  backup::Config c;
  c.DataDir = t.path();
  c.DBPath = db;
  c.Store = st;
  c.Key = fresh.bytes();
  auto svc = backup::Service::New(c);
  std::vector<backup::Source> found = svc->Locked();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Header.KeyID, old.ID());

  const std::string back = keys::ParseRecovery(typed);
  ASSERT_EQ(back, old.bytes());
  EXPECT_EQ(svc->Stage(found[0], back).Shop, "Shree Stores");
  st->Close();
  svc->Commit(found[0], back, 0);

  // The key is now sealed on this computer and opens the restored data.
  EXPECT_EQ(vault::Load(t.path()).key, old);
  EXPECT_EQ(store::Inspect(db, old.bytes()).Shop, "Shree Stores");
  EXPECT_TRUE(svc->Locked().empty());
}

TEST_F(Machine, ADamagedKeyStopsTheOpeningAndMovesNothing) {
  TempDir t;
  std::string db = t / "zelmora.db";
  auto k = vault::LoadOrCreate(t.path()).key;
  store::Store::Open(db, k.bytes())->Close();
  core::WriteFileAtomic(t / "shop.key", "not a key file", 0600);
  EXPECT_THROW(ShopKey(t.path(), db), core::Error);
  EXPECT_TRUE(std::filesystem::exists(db));
  for (auto& e : std::filesystem::directory_iterator(t.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("locked-"));
}

TEST_F(Machine, ABrokenWhatsAppLinkIsMadeAgain) {
  TempDir t;
  auto k = vault::LoadOrCreate(t.path()).key;
  core::WriteFileAtomic(t / "whatsapp.db", std::string(4096, 'z'), 0644);
  auto wa = OpenWhatsApp(t.path(), k, "Zelmora");
  ASSERT_TRUE(wa);
  EXPECT_EQ(wa->State(), "off");
  wa->Close();
  wa->Close();
}

TEST_F(Machine, LogoCacheReadsClosedFilesOnceUntilTheyChange) {
  TempDir t;
  auto book = std::shared_ptr<companies::Book>(companies::Book::Open(t.path()));
  auto c = book->Add(core::ProgramClock().now());
  std::string dir = book->Dir(c.ID);
  LogoCache cache(book);
  EXPECT_EQ(cache.get(c.ID), "");  // no database yet
  auto k = vault::LoadOrCreate(dir).key;
  {
    auto st = store::Store::Open(dir + "/zelmora.db", k.bytes());
    st->PutSetting("logo", "data:image/png;base64,AAAA");
    st->Close();
  }
  EXPECT_EQ(cache.get(c.ID), "data:image/png;base64,AAAA");
}

}  // namespace
}  // namespace zlm::app
