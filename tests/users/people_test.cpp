#include "core/utf8.h"
#include "users/people.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "store/store.h"
#include "support/domain_calls.h"
#include "support/new_company.h"

namespace zlm::users {
using core::InvalidError;
using core::NotFoundError;

using store::Store;
using testing::readOn;
using testing::writeOn;
namespace {

namespace fs = std::filesystem;

class PeopleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zlm-people-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    st = Store::Open(testing::CopyOfNewCompany((dir / "zelmora.db").string()), "");
  }
  void TearDown() override {
    st->Close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<Store> st;
};

TEST_F(PeopleTest, KindsOutsideTheListAreNotFound) {
  EXPECT_THROW(readOn(*st, People, "salesmen"), NotFoundError);
  EXPECT_THROW(writeOn(*st, AddPerson, "doctors", "X"), NotFoundError);
  EXPECT_TRUE(readOn(*st, People, "tailor").empty());
}

TEST_F(PeopleTest, AddTidiesAndNeverDuplicates) {
  Person a = writeOn(*st, AddPerson, "salesman", "  Raju   Bhai ");
  EXPECT_EQ(a.name, "Raju Bhai");
  Person again = writeOn(*st, AddPerson, "salesman", "RAJU BHAI");
  EXPECT_EQ(again.id, a.id);
  EXPECT_EQ(again.name, "Raju Bhai");
  writeOn(*st, UpdatePerson, "salesman", a.id, "Raju Bhai", false);
  Person back = writeOn(*st, AddPerson, "salesman", "raju bhai");
  EXPECT_EQ(back.id, a.id);
  EXPECT_TRUE(back.active);
  // The same name with its accent typed apart is the same person.
  Person e = writeOn(*st, AddPerson, "salesman", "Jos\u00E9");
  EXPECT_EQ(writeOn(*st, AddPerson, "salesman", "Jose\u0301").id, e.id);
  try {
    writeOn(*st, AddPerson, "salesman", "Raju\u202E Bhai");
    ADD_FAILURE() << "a direction override was taken";
  } catch (const InvalidError& err) {
    EXPECT_EQ(err.message(), core::kHiddenControlsMessage);
  }
  // Another kind may hold the same name.
  EXPECT_NE(writeOn(*st, AddPerson, "tailor", "Raju Bhai").id, a.id);
}

TEST_F(PeopleTest, NameLimitsInLetters) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "क";
  EXPECT_NO_THROW(writeOn(*st, AddPerson, "doctor", sixty));
  try {
    writeOn(*st, AddPerson, "doctor", sixty + "क");
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "The name is too long (60 letters at most).");
  }
  try {
    writeOn(*st, AddPerson, "doctor", "   ");
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "Please type a name.");
  }
}

TEST_F(PeopleTest, UpdateRulesAndOrder) {
  Person a = writeOn(*st, AddPerson, "source", "Zomato");
  Person b = writeOn(*st, AddPerson, "source", "Swiggy");
  try {
    writeOn(*st, UpdatePerson, "source", a.id, "swiggy", std::nullopt);
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "swiggy is already in the list.");
  }
  EXPECT_THROW(writeOn(*st, UpdatePerson, "doctor", a.id, "Zomato", std::nullopt), NotFoundError);
  Person off = writeOn(*st, UpdatePerson, "source", b.id, "Swiggy", false);
  EXPECT_FALSE(off.active);
  Person kept = writeOn(*st, UpdatePerson, "source", b.id, "Swiggy Now", std::nullopt);
  EXPECT_FALSE(kept.active);
  auto list = readOn(*st, People, "source");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a.id);  // switched-on names first
  EXPECT_EQ(list[1].name, "Swiggy Now");
}

// The answer of a person, member for member, as read back from the store.
TEST_F(PeopleTest, APersonIsAnsweredWithEveryMember) {
  Person a = writeOn(*st, AddPerson, "doctor", "Dr Rao");
  writeOn(*st, UpdatePerson, "doctor", a.id, "Dr Rao", false);
  const std::vector<Person> all = readOn(*st, People, "doctor");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].toJson().dump(), R"({"id":")" + a.id + R"(","kind":"doctor","name":"Dr Rao","active":false})");
  EXPECT_EQ(writeOn(*st, AddPerson, "doctor", "dr rao").toJson().dump(),
            R"({"id":")" + a.id + R"(","kind":"doctor","name":"Dr Rao","active":true})");
}

}  // namespace
}  // namespace zlm::users
