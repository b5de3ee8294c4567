#include "core/utf8.h"
#include "users/users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "store/store.h"
#include "support/domain_calls.h"
#include "support/fake_time.h"
#include "support/new_company.h"

namespace zlm::users {
using core::InvalidError;
using core::NotFoundError;
using sqlite::Conn;
using store::Store;
using testing::readOn;
using testing::writeOn;
namespace {

namespace fs = std::filesystem;

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zlm-users-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    st = Store::Open(testing::CopyOfNewCompany((dir / "zelmora.db").string()), "");
  }
  void TearDown() override {
    // The store's maintenance task may sleep on a test's clock: it stops first.
    st->Close();
    st.reset();
    time.reset();
    fs::remove_all(dir);
  }
  UserInput input(const std::string& name, const std::string& pin, const Perms& p = Perms::defaultStaff()) {
    UserInput in;
    in.name = name;
    in.pin = pin;
    in.perms = p;
    return in;
  }
  // Signs in as the sign-in route does: the PIN checked on a reader, the
  // session opened in a write transaction.
  std::pair<std::string, User> login(const std::string& id, const std::string& pin, const std::string& device) {
    Verified v = readOn(*st, VerifyPIN, id, pin);
    SessionInput in;
    in.device = device;
    return {writeOn(*st, SignIn, v, in), v.user};
  }
  std::string openSession(const std::string& id, const std::string& device) {
    SessionInput in;
    in.device = device;
    return writeOn(*st, OpenSession, id, in);
  }
  // The user of a live session, or none.
  std::optional<User> sessionUser(const std::string& token) { return readOn(*st, FindSession, token).user; }

  fs::path dir;
  std::unique_ptr<Store> st;
  std::unique_ptr<testing::FakeTime> time;  // a test's clock, when it sets one
};

TEST(PermsNormalize, Rules) {
  Perms waiter;
  waiter.job = "waiter";
  waiter.vouchers = {"sale"};
  waiter.bills = true;
  waiter.remote = true;
  waiter.normalize();
  EXPECT_EQ(waiter.job, "waiter");
  EXPECT_TRUE(waiter.vouchers.empty());
  EXPECT_FALSE(waiter.bills);
  EXPECT_TRUE(waiter.remote);
  EXPECT_EQ(core::DumpJson(waiter.toJson()["vouchers"]), "[]");

  Perms p;
  p.vouchers = {"purchase", "sale", "purchase", "Sale", "bogus"};
  p.normalize();
  EXPECT_EQ(p.vouchers, (std::vector<std::string>{"sale"}));
  p.vouchers = {"purchase", "sale"};
  p.seeCost = true;
  p.normalize();
  EXPECT_EQ(p.vouchers, (std::vector<std::string>{"sale", "purchase"}));

  struct Case {
    bool discount;
    int64_t max, want;
  } cases[] = {{true, 150, 0}, {true, -5, 0}, {false, 20, 0}, {true, 20, 20}, {true, 100, 100}};
  for (auto c : cases) {
    Perms q;
    q.discount = c.discount;
    q.maxDiscount = c.max;
    q.normalize();
    EXPECT_EQ(q.maxDiscount, c.want) << c.max;
  }

  Perms acc;
  acc.accounts = true;
  acc.normalize();
  EXPECT_FALSE(acc.accounts);

  Perms other;
  other.job = "chef";
  other.normalize();
  EXPECT_EQ(other.job, "");
}

TEST(PinHash, FormatAndMatching) {
  std::string h = HashPIN("0420");
  ASSERT_EQ(h.size(), 97u);
  EXPECT_EQ(h[32], '$');
  EXPECT_TRUE(PinMatches(h, "0420"));
  EXPECT_FALSE(PinMatches(h, "0421"));
  EXPECT_FALSE(PinMatches("zz" + h.substr(2), "0420"));
  EXPECT_FALSE(PinMatches(h.substr(0, 32) + "$xyz", "0420"));
  EXPECT_FALSE(PinMatches(h.substr(0, 32), "0420"));
  EXPECT_FALSE(PinMatches(h.substr(0, 33), "0420"));
  // A stored key of another length is compared at that length.
  EXPECT_TRUE(PinMatches(h.substr(0, 33 + 32), "0420"));
  EXPECT_EQ(TokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UsersTest, SchemaUsersAndOwner) {
  auto all = readOn(*st, Users);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "admin");
  EXPECT_TRUE(all[0].Admin());
  EXPECT_EQ(core::DumpJson(all[0].perms.toJson()), core::DumpJson(Perms::all().toJson()));
  EXPECT_EQ(all[1].id, "staff");
  EXPECT_EQ(readOn(*st, Owner).id, "admin");
  EXPECT_THROW(readOn(*st, GetUser, "nobody"), NotFoundError);
  EXPECT_THROW(login("staff", "1234", "x"), WrongPINError);
}

TEST_F(UsersTest, NamesAreOneNameHoweverTheAccentIsTyped) {
  User a = writeOn(*st, CreateUser, input("Jos\u00E9", "1234"));
  try {
    writeOn(*st, CreateUser, input("Jose\u0301", "1234"));
    ADD_FAILURE() << "the same name typed another way was taken as new";
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "Jos\u00E9 is already there. Choose another name.");
  }
  // Stored in the composed form whichever way it came.
  User b = writeOn(*st, CreateUser, input("Rene\u0301", "1234"));
  EXPECT_EQ(b.name, "Ren\u00E9");
  EXPECT_NE(a.id, b.id);
}

TEST_F(UsersTest, CreateChecksInOrder) {
  struct Case {
    std::string name, pin, msg;
  } cases[] = {
      {"   ", "1234", "Type a name"},
      {std::string(41, 'a'), "1234", "The name is too long"},
      {"sTaFf", "1234", "sTaFf is already there. Choose another name."},
      {"Ra\u202Evi", "1234", core::kHiddenControlsMessage},
      {"Ra\x01vi", "1234", core::kHiddenControlsMessage},
      {"\u2067Ravi", "1234", core::kHiddenControlsMessage},
      {"Ravi", "12a4", "The PIN must be 4 digits"},
      {"Ravi", "123", "The PIN must be 4 digits"},
      {"Ravi", "12345", "The PIN must be 4 digits"},
      {"Ravi", "१२३४", "The PIN must be 4 digits"},
      {"Ravi", "", "Choose a 4-digit PIN"},
  };
  for (const auto& c : cases) {
    try {
      writeOn(*st, CreateUser, input(c.name, c.pin));
      ADD_FAILURE() << c.name;
    } catch (const InvalidError& e) {
      EXPECT_EQ(e.message(), c.msg);
    }
  }
  EXPECT_EQ(readOn(*st, Users).size(), 2u);
  User u = writeOn(*st, CreateUser, input("  Ravi   Kumar ", "0000"));
  EXPECT_EQ(u.name, "Ravi Kumar");
  EXPECT_EQ(u.role, "user");
  EXPECT_TRUE(u.hasPin);
  EXPECT_TRUE(u.active);
  EXPECT_EQ(u.id.size(), 32u);
  // Its own name in another case is fine.
  EXPECT_EQ(writeOn(*st, UpdateUser, u.id, input("RAVI KUMAR", "")).name, "RAVI KUMAR");
}

TEST_F(UsersTest, OwnerKeepsAllRightsAndCannotBeRemovedOrStopped) {
  UserInput in = input("Boss", "");
  in.perms = Perms();
  in.active = false;
  User o = writeOn(*st, UpdateUser, "admin", in);
  EXPECT_EQ(o.name, "Boss");
  EXPECT_TRUE(o.active);
  EXPECT_EQ(core::DumpJson(o.perms.toJson()), core::DumpJson(Perms::all().toJson()));
  EXPECT_EQ(st->reader().with([](Conn& c) { return c.oneText("SELECT perms FROM users WHERE id='admin'"); }), "");
  try {
    writeOn(*st, DeleteUser, "admin");
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "The owner cannot be removed");
  }
}

TEST_F(UsersTest, BrokenPermsReadAsDefaultStaff) {
  for (const char* text : {"{broken", R"({"bills":"yes"})", R"({"maxDiscount":18446744073709551615})"}) {
    st->writer().with([&](Conn& c) { c.exec("UPDATE users SET perms = ? WHERE id = 'staff'", text); });
    EXPECT_EQ(core::DumpJson(readOn(*st, GetUser, "staff").perms.toJson()),
              core::DumpJson(Perms::defaultStaff().toJson()))
        << text;
  }
}

// Every stored column of a user row reaches the answer, and the rights are
// tidied as they are read: written here with SQL, not through CreateUser.
TEST_F(UsersTest, UserRowsReadEveryColumn) {
  struct Case {
    std::string id, pin, perms;
    int active;
    std::string want;
  } cases[] = {
      {"staff", "ab$cd",
       R"({"vouchers":["receipt","purchase","sale"],"bills":true,"accounts":true,"discount":true,"maxDiscount":5})", 1,
       R"({"id":"staff","name":"Meena","role":"user","hasPin":true,"perms":{"vouchers":["sale","receipt"],)"
       R"("bills":true,"items":false,"parties":false,"accounts":false,"today":false,"backdate":false,)"
       R"("seeCost":false,"export":false,"discount":true,"maxDiscount":5,"editPrice":false,"editBills":false,)"
       R"("editItems":false,"newItems":false,"remote":false,"job":""},"active":true,)"
       R"("createdAt":"2026-01-02T03:04:05Z","lastLogin":"2026-02-03T04:05:06Z"})"},
      // Only 1 is active; no PIN; a waiter keeps nothing but the job.
      {"staff", "", R"({"job":"waiter","bills":true,"remote":true,"vouchers":["sale"]})", 2,
       R"({"id":"staff","name":"Meena","role":"user","hasPin":false,"perms":{"vouchers":[],)"
       R"("bills":false,"items":false,"parties":false,"accounts":false,"today":false,"backdate":false,)"
       R"("seeCost":false,"export":false,"discount":false,"maxDiscount":0,"editPrice":false,"editBills":false,)"
       R"("editItems":false,"newItems":false,"remote":true,"job":"waiter"},"active":false,)"
       R"("createdAt":"2026-01-02T03:04:05Z","lastLogin":"2026-02-03T04:05:06Z"})"},
      // The owner has every right whatever the row holds.
      {"admin", "x", "{broken", 1,
       R"({"id":"admin","name":"Meena","role":"admin","hasPin":true,"perms":{"vouchers":["sale","sale_order",)"
       R"("sale_challan","purchase","purchase_order","purchase_challan","sale_return","sale_challan_return",)"
       R"("purchase_return","purchase_challan_return","payment","receipt","contra","journal"],)"
       R"("bills":true,"items":true,"parties":true,"accounts":true,"today":true,"backdate":true,)"
       R"("seeCost":true,"export":true,"discount":true,"maxDiscount":0,"editPrice":true,"editBills":true,)"
       R"("editItems":true,"newItems":true,"remote":true,"job":""},"active":true,)"
       R"("createdAt":"2026-01-02T03:04:05Z","lastLogin":"2026-02-03T04:05:06Z"})"},
  };
  for (const auto& c : cases) {
    st->writer().with([&](Conn& q) {
      q.exec("UPDATE users SET name = 'Meena', pin = ?, perms = ?, active = ?, created_at = '2026-01-02T03:04:05Z', "
             "last_login = '2026-02-03T04:05:06Z' WHERE id = ?",
             c.pin, c.perms, c.active, c.id);
    });
    const std::string want = core::DumpJson(core::Json::parse(c.want));
    EXPECT_EQ(core::DumpJson(readOn(*st, GetUser, c.id).toJson()), want) << c.id << " " << c.perms;
    auto all = readOn(*st, Users);
    auto it = std::find_if(all.begin(), all.end(), [&](const User& u) { return u.id == c.id; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(core::DumpJson(it->toJson()), want);
    if (c.id == "admin") {
      EXPECT_EQ(core::DumpJson(readOn(*st, Owner).toJson()), want);
    }
    st->writer().with([&](Conn& q) { q.exec("UPDATE users SET name = ? WHERE id = ?", c.id + "-name", c.id); });
  }
}

TEST(PermsTests, RemoteAccess) {
  User owner;
  owner.role = "admin";
  User staff;
  staff.role = "user";
  EXPECT_TRUE(owner.MayUseRemote());
  EXPECT_FALSE(staff.MayUseRemote());
  staff.perms.remote = true;
  EXPECT_TRUE(staff.MayUseRemote());
}

TEST_F(UsersTest, VerifyPINOpensNoSession) {
  User u = writeOn(*st, CreateUser, input("Asha", "1111"));
  EXPECT_EQ(readOn(*st, VerifyPIN, u.id, "1111").user.id, u.id);
  EXPECT_THROW(readOn(*st, VerifyPIN, u.id, "1112"), WrongPINError);
  EXPECT_THROW(readOn(*st, VerifyPIN, "staff", "1111"), WrongPINError);
  EXPECT_THROW(readOn(*st, VerifyPIN, "nobody", "1111"), NotFoundError);
  EXPECT_EQ(st->reader().with([](Conn& c) { return c.oneInt("SELECT count(*) FROM sessions"); }), 0);
  EXPECT_EQ(readOn(*st, GetUser, u.id).lastLogin, "");
}

TEST_F(UsersTest, DeviceTextIsCutAt60BytesOnACharacterBoundary) {
  User u = writeOn(*st, CreateUser, input("Asha", "1111"));
  std::string devanagari;  // three bytes a letter
  for (int i = 0; i < 25; ++i) devanagari += "क";
  struct Case {
    std::string device, stored;
  } cases[] = {
      {std::string(70, 'x'), std::string(60, 'x')},
      {devanagari, devanagari.substr(0, 60)},
      {"x" + devanagari, "x" + devanagari.substr(0, 57)},
      {"Counter", "Counter"},
  };
  for (const auto& c : cases) {
    std::string token = openSession(u.id, c.device);
    auto stored = st->reader().with(
        [&](Conn& cn) { return cn.oneText("SELECT device FROM sessions WHERE token = ?", TokenHash(token)); });
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(UsersTest, AStoredEmptyLoginModeIsNotOff) {
  st->PutSetting("login_mode", "");
  EXPECT_EQ(readOn(*st, LoginMode), "");
}

TEST_F(UsersTest, LoginSessionsAndSignOutEverywhere) {
  User u = writeOn(*st, CreateUser, input("Asha", "1111"));
  EXPECT_THROW(login(u.id, "2222", "phone"), WrongPINError);
  EXPECT_THROW(login("missing", "1111", "phone"), NotFoundError);
  auto [token, who] = login(u.id, "1111", "phone");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(who.id, u.id);
  EXPECT_EQ(sessionUser(token)->id, u.id);
  EXPECT_FALSE(readOn(*st, GetUser, u.id).lastLogin.empty());
  // Only the hash is stored.
  EXPECT_EQ(st->reader().with([&](Conn& c) { return c.oneInt("SELECT count(*) FROM sessions WHERE token = ?", token); }),
            0);

  // Name and rights alone keep the session.
  UserInput rename = input("Asha K", "");
  EXPECT_EQ(writeOn(*st, UpdateUser, u.id, rename).name, "Asha K");
  EXPECT_EQ(sessionUser(token)->id, u.id);
  // A new PIN signs the user out everywhere.
  writeOn(*st, UpdateUser, u.id, input("Asha K", "3333"));
  EXPECT_FALSE(sessionUser(token));

  auto [t2, _] = login(u.id, "3333", "phone");
  UserInput stop = input("Asha K", "");
  stop.active = false;
  writeOn(*st, UpdateUser, u.id, stop);
  EXPECT_FALSE(sessionUser(t2));
  EXPECT_THROW(login(u.id, "3333", "phone"), WrongPINError);
  writeOn(*st, Logout, "not-a-token");
}

TEST_F(UsersTest, IdleSessionsEndAfterThirtyDays) {
  User u = writeOn(*st, CreateUser, input("Asha", "1111"));
  auto token = login(u.id, "1111", "phone").first;
  time = std::make_unique<testing::FakeTime>(core::ProgramClock().now());
  core::FakeClock& fc = time->clock;
  SessionCheck fresh = readOn(*st, FindSession, token);
  ASSERT_TRUE(fresh.user);
  EXPECT_FALSE(fresh.stale);
  fc.advance(std::chrono::hours(24 * 29));
  SessionCheck old = readOn(*st, FindSession, token);
  ASSERT_TRUE(old.user);
  EXPECT_TRUE(old.stale);
  EXPECT_FALSE(old.ended);
  writeOn(*st, TouchSession, token);
  EXPECT_FALSE(readOn(*st, FindSession, token).stale);
  // Counted from the last use.
  fc.advance(std::chrono::hours(24 * 29));
  EXPECT_TRUE(sessionUser(token));
  fc.advance(std::chrono::hours(24 * 31));
  SessionCheck over = readOn(*st, FindSession, token);
  EXPECT_FALSE(over.user);
  EXPECT_TRUE(over.ended);
  writeOn(*st, Logout, token);
  EXPECT_EQ(st->reader().with([](Conn& c) { return c.oneInt("SELECT count(*) FROM sessions"); }), 0);
  EXPECT_FALSE(readOn(*st, FindSession, token).ended);
}

TEST_F(UsersTest, SignInChecksAgainThatThePINStillHolds) {
  User u = writeOn(*st, CreateUser, input("Asha", "1111"));
  SessionInput phone;
  phone.device = "phone";
  // The PIN changed between the check and the sign-in.
  Verified v = readOn(*st, VerifyPIN, u.id, "1111");
  writeOn(*st, UpdateUser, u.id, input("Asha", "2222"));
  EXPECT_THROW(writeOn(*st, SignIn, v, phone), WrongPINError);
  // The user was stopped between the check and the sign-in.
  v = readOn(*st, VerifyPIN, u.id, "2222");
  UserInput stop = input("Asha", "");
  stop.active = false;
  writeOn(*st, UpdateUser, u.id, stop);
  EXPECT_THROW(writeOn(*st, SignIn, v, phone), WrongPINError);
  EXPECT_THROW(writeOn(*st, OpenSession, u.id, phone), NotFoundError);
  EXPECT_EQ(st->reader().with([](Conn& c) { return c.oneInt("SELECT count(*) FROM sessions"); }), 0);
}

TEST_F(UsersTest, LoginModeNeedsOwnerPIN) {
  EXPECT_EQ(readOn(*st, LoginMode), "off");
  try {
    writeOn(*st, SetLoginMode, "Off");
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "Unknown login choice");
  }
  try {
    writeOn(*st, SetLoginMode, "phones");
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "Set the owner's PIN first");
  }
  writeOn(*st, SetOwnerPIN, "9876");
  writeOn(*st, SetLoginMode, "all");
  EXPECT_EQ(readOn(*st, LoginMode), "all");
  EXPECT_EQ(login("admin", "9876", "Counter").second.id, "admin");
  EXPECT_THROW(writeOn(*st, SetOwnerPIN, "98"), InvalidError);
}

}  // namespace
}  // namespace zlm::users
