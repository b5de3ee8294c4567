#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/files.h"
#include "core/json.h"
#include "core/random.h"
#include "core/sys.h"
#include "keys/keys.h"
#include "platform/protect.h"
#include "support/fake_computer.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "vault/vault.h"

namespace zlm::vault {
namespace {

namespace fs = std::filesystem;
using core::OtherComputerError;

class Vault : public ::testing::Test {
 protected:
  void SetUp() override { dir = tmp / "shop"; }
  std::string keyPath() const { return dir + "/shop.key"; }
  std::string read(const std::string& path) const {
    std::string s;
    EXPECT_TRUE(core::ReadFile(path, s)) << path;
    return s;
  }
  void write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
  }
  // Rewrites the key file through a change of its JSON.
  template <class F>
  void edit(F f) const {
    auto j = nlohmann::ordered_json::parse(read(keyPath()));
    f(j);
    write(keyPath(), j.dump(2));
  }

  zlm::testing::FakeComputer computer{"this-computer"};
  zlm::testing::TempDir tmp;
  std::string dir;
};

// Expects a plain error with the given message: in particular not
// OtherComputerError, which would make the switcher set the data aside.
template <class F>
void expectPlainError(F f, const std::string& want = "") {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const OtherComputerError&) {
    ADD_FAILURE() << "answered other computer";
  } catch (const NoKeyError&) {
    ADD_FAILURE() << "answered no key";
  } catch (const core::Error& e) {
    if (!want.empty()) {
      EXPECT_EQ(e.message(), want);
    }
  }
}

TEST_F(Vault, LoadOrCreateMakesOneKeyAndKeepsIt) {
  EXPECT_THROW(Load(dir), NoKeyError);
  Loaded first = LoadOrCreate(dir);
  EXPECT_TRUE(first.key.valid());
  EXPECT_EQ(first.info.ID, first.key.ID());
  EXPECT_EQ(first.info.Escrow, 0);
  EXPECT_FALSE(first.info.Created.empty());

  Loaded again = LoadOrCreate(dir);
  EXPECT_EQ(again.key, first.key);
  EXPECT_EQ(again.info.Created, first.info.Created);

  if (auto mode = zlm::testing::PermissionBits(keyPath())) { EXPECT_EQ(*mode, 0600u); }
  EXPECT_FALSE(fs::exists(keyPath() + ".tmp"));

  // The file: fixed keys in order, two-space indent, no final line break,
  // escrow left out while 0, the key itself nowhere in clear.
  std::string text = read(keyPath());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"v\": 1,\n  \"id\": \"" + first.info.ID + "\",\n  \"created\": ", 0), 0u)
      << text;
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> order;
  for (auto& [k, v] : j.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"v", "id", "created", "protect", "data"}));
  EXPECT_EQ(j["protect"], "dpapi");
  EXPECT_EQ(text.find(first.key.Hex()), std::string::npos);
  std::string sealed;
  ASSERT_TRUE(core::Base64Decode(j["data"].get<std::string>(), sealed));
  EXPECT_EQ(sealed.find(first.key.bytes()), std::string::npos);
}

TEST_F(Vault, KeyCopiedToAnotherComputerAnswersOtherComputer) {
  struct Case {
    const char* name;
    std::function<void()> move;  // takes the folder's key file to another computer
  };
  const Case cases[] = {
      {"opened on another computer", [&] { computer.become("other-computer"); }},
      // A folder copied from a Linux computer: the stand-in's seal.
      {"sealed on a Linux computer",
       [&] {
         edit([](auto& j) {
           j["data"] = core::Base64Encode(std::string(1, '\x01') + core::RandomBytes(8 + 12 + 32 + 16));
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    computer.become("this-computer");
    fs::remove_all(dir);
    Loaded made = LoadOrCreate(dir);
    c.move();
    const std::string before = read(keyPath());
    try {
      Load(dir);
      ADD_FAILURE() << "opened";
    } catch (const OtherComputerError& e) {
      EXPECT_STREQ(e.what(), "the data key belongs to another computer");
      EXPECT_EQ(ReadInfo(dir).ID, made.info.ID);
      EXPECT_EQ(ReadInfo(dir).Created, made.info.Created);
    }
    // Never replaced by a new key.
    EXPECT_THROW(LoadOrCreate(dir), OtherComputerError);
    EXPECT_EQ(read(keyPath()), before);
  }
}

TEST_F(Vault, KeyFileOfAnotherProtectionAnswersOtherComputer) {
  Loaded made = LoadOrCreate(dir);
  edit([](auto& j) { j["protect"] = "tpm"; });
  const std::string before = read(keyPath());
  try {
    Load(dir);
    ADD_FAILURE() << "opened";
  } catch (const OtherComputerError& e) {
    EXPECT_EQ(ReadInfo(dir).ID, made.info.ID);
  }
  EXPECT_THROW(LoadOrCreate(dir), OtherComputerError);
  EXPECT_EQ(read(keyPath()), before);
}

TEST_F(Vault, DamagedKeyFilesArePlainErrorsAndNeverReplaced) {
  Loaded made = LoadOrCreate(dir);
  const std::string original = read(keyPath());
  const std::string damaged = core::PathText(fs::absolute(core::PathOf(keyPath())).lexically_normal()) + " is damaged";
  std::string otherSealed = core::Base64Encode(platform::ProtectData(std::string(16, 'k'),
                                                                 kProtectEntropy));
  std::string sealedOfOther =
      core::Base64Encode(platform::ProtectData(core::RandomBytes(32), kProtectEntropy));
  std::string tampered;
  {
    auto j = nlohmann::ordered_json::parse(original);
    std::string s;
    ASSERT_TRUE(core::Base64Decode(j["data"].get<std::string>(), s));
    s[s.size() - 20] ^= 1;  // inside the sealed bytes
    tampered = core::Base64Encode(s);
  }
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> change;
    std::string raw;  // replaces the file when not empty
    std::string want;
  };
  const Case cases[] = {
      {"not JSON", nullptr, "{not json", damaged},
      {"no id", [](auto& j) { j.erase("id"); }, "", damaged},
      {"data not base64", [](auto& j) { j["data"] = "@@@"; }, "", damaged},
      {"id of the wrong type", [](auto& j) { j["id"] = 5; }, "", damaged},
      {"unlocks into 16 bytes", [&](auto& j) { j["data"] = otherSealed; }, "", damaged},
      {"unlocks into another key", [&](auto& j) { j["data"] = sealedOfOther; }, "", damaged},
      {"sealed data tampered with", [&](auto& j) { j["data"] = tampered; }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(keyPath(), original);
    if (c.change) edit(c.change);
    else write(keyPath(), c.raw);
    const std::string bad = read(keyPath());
    expectPlainError([&] { Load(dir); }, c.want);
    expectPlainError([&] { LoadOrCreate(dir); }, c.want);
    EXPECT_EQ(read(keyPath()), bad) << "a damaged key file is never replaced";
  }
}

TEST_F(Vault, SaveEscrowAndFailedWrites) {
  Key key(core::RandomBytes(32));
  try {
    Save(dir, Key(core::RandomBytes(16)), 0);
    ADD_FAILURE();
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "not a data key");
  }
  Save(dir, key, 42);
  Loaded got = Load(dir);
  EXPECT_EQ(got.key, key);
  EXPECT_EQ(got.info.Escrow, 42);
  auto j = nlohmann::ordered_json::parse(read(keyPath()));
  EXPECT_EQ(std::next(j.begin(), 2).key(), "escrow");
  EXPECT_EQ(core::DumpJson(ToJson(got.info)),
            "{\"id\":\"" + key.ID() + "\",\"escrow\":42,\"created\":\"" + got.info.Created + "\"}");
  EXPECT_EQ(core::DumpJson(ToJson(Info{"x", 0, "t"})), "{\"id\":\"x\",\"created\":\"t\"}");

  // MarkEscrowed keeps id and creation time, and refuses another key.
  MarkEscrowed(dir, key, 77);
  Info info = ReadInfo(dir);
  EXPECT_EQ(info.Escrow, 77);
  EXPECT_EQ(info.Created, got.info.Created);
  const std::string before = read(keyPath());
  try {
    MarkEscrowed(dir, Key(core::RandomBytes(32)), 99);
    ADD_FAILURE();
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "the key file changed");
  }
  EXPECT_EQ(read(keyPath()), before);

  // A write that fails leaves the earlier key file in place.
  fs::create_directory(keyPath() + ".tmp");
  EXPECT_THROW(Save(dir, Key(core::RandomBytes(32)), 0), core::Error);
  EXPECT_EQ(read(keyPath()), before);
  EXPECT_EQ(Load(dir).key, key);
  fs::remove(keyPath() + ".tmp");

  EXPECT_THROW(MarkEscrowed(tmp / "empty", key, 1), NoKeyError);
}

TEST_F(Vault, RetireAndFind) {
  EXPECT_NO_THROW(Retire(dir));  // nothing to retire
  Loaded old = LoadOrCreate(dir);
  Retire(dir);
  EXPECT_FALSE(fs::exists(keyPath()));
  EXPECT_TRUE(fs::exists(dir + "/old-keys/" + old.info.ID + ".key"));

  Loaded now = LoadOrCreate(dir);
  EXPECT_NE(now.key, old.key);
  EXPECT_EQ(Find(dir, now.info.ID).key, now.key);
  Loaded found = Find(dir, old.info.ID);
  EXPECT_EQ(found.key, old.key);
  EXPECT_EQ(found.info.ID, old.info.ID);
  EXPECT_THROW(Find(dir, keys::KeyID(core::RandomBytes(32))), NoKeyError);

  // A retired key of another computer is answered as such.
  computer.become("computer-2");
  EXPECT_THROW(Find(dir, old.info.ID), OtherComputerError);
  computer.become("this-computer");

  // Retiring a second time replaces nothing but moves the current key.
  Retire(dir);
  EXPECT_EQ(Find(dir, now.info.ID).key, now.key);
  EXPECT_EQ(Find(dir, old.info.ID).key, old.key);
}

TEST_F(Vault, FindBuildsFileNamesOnlyFromKeyIds) {
  // A retired key in a neighbouring folder, reachable by a crafted id.
  const std::string other = tmp / "other";
  Loaded k = LoadOrCreate(other);
  Retire(other);
  LoadOrCreate(dir);
  std::string upper = k.info.ID;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string ids[] = {"../../other/old-keys/" + k.info.ID, upper, "", k.info.ID + "/x"};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_THROW(Find(dir, id), NoKeyError);
  }
  EXPECT_EQ(Find(other, k.info.ID).key, k.key);
}

TEST_F(Vault, RetireRefusesAnIdThatIsNoKeyId) {
  LoadOrCreate(dir);
  edit([](auto& j) { j["id"] = "../../escape"; });
  EXPECT_THROW(Retire(dir), core::Error);
  EXPECT_TRUE(fs::exists(keyPath()));
  EXPECT_FALSE(fs::exists(tmp / "escape.key"));

  write(keyPath(), "garbage");
  EXPECT_THROW(Retire(dir), core::Error);
  EXPECT_TRUE(fs::exists(keyPath()));
}

TEST(Key, HexAndDerive) {
  std::string bytes;
  for (int i = 0; i < 32; i++) bytes.push_back(static_cast<char>(i));
  Key key(bytes);
  EXPECT_EQ(key.Hex(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(key.ID(), keys::KeyID(bytes));
  // Known answer: pins the derivation prefix, which backups depend on.
  EXPECT_EQ(key.Derive("backup-db", "salt").Hex(),
            "fd3f17243ec32ca1890f62842d4aec140b4a280fc5fe14abaee0900f8095be18");
  EXPECT_NE(key.Derive("backup-db", "salt"), key.Derive("backup-mac", "salt"));
  EXPECT_NE(key.Derive("backup-db", "salt"), key.Derive("backup-db", "salt2"));
  // The zero byte keeps purpose and salt apart.
  EXPECT_NE(key.Derive("ab", "c"), key.Derive("a", "bc"));
  EXPECT_TRUE(key.Derive("x", "").valid());
}

}  // namespace
}  // namespace zlm::vault
