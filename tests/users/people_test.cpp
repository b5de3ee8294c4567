#include "users/people.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/store.h"

namespace zlm::users {
using core::InvalidError;
using core::NotFoundError;

using store::Store;
namespace {

namespace fs = std::filesystem;

class PeopleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zlm-people-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    st = Store::Open((dir / "zelmora.db").string(), "");
  }
  void TearDown() override {
    st->Close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<Store> st;
};

TEST_F(PeopleTest, KindsOutsideTheListAreNotFound) {
  EXPECT_THROW(People(*st, "salesmen"), NotFoundError);
  EXPECT_THROW(AddPerson(*st, "doctors", "X"), NotFoundError);
  EXPECT_TRUE(People(*st, "tailor").empty());
}

TEST_F(PeopleTest, AddTidiesAndNeverDuplicates) {
  Person a = AddPerson(*st, "salesman", "  Raju   Bhai ");
  EXPECT_EQ(a.name, "Raju Bhai");
  Person again = AddPerson(*st, "salesman", "RAJU BHAI");
  EXPECT_EQ(again.id, a.id);
  EXPECT_EQ(again.name, "Raju Bhai");
  UpdatePerson(*st, "salesman", a.id, "Raju Bhai", false);
  Person back = AddPerson(*st, "salesman", "raju bhai");
  EXPECT_EQ(back.id, a.id);
  EXPECT_TRUE(back.active);
  // Another kind may hold the same name.
  EXPECT_NE(AddPerson(*st, "tailor", "Raju Bhai").id, a.id);
}

TEST_F(PeopleTest, NameLimitsInLetters) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "क";
  EXPECT_NO_THROW(AddPerson(*st, "doctor", sixty));
  try {
    AddPerson(*st, "doctor", sixty + "क");
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "The name is too long (60 letters at most).");
  }
  try {
    AddPerson(*st, "doctor", "   ");
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "Please type a name.");
  }
}

TEST_F(PeopleTest, UpdateRulesAndOrder) {
  Person a = AddPerson(*st, "source", "Zomato");
  Person b = AddPerson(*st, "source", "Swiggy");
  try {
    UpdatePerson(*st, "source", a.id, "swiggy", std::nullopt);
    FAIL();
  } catch (const InvalidError& e) {
    EXPECT_EQ(e.message(), "swiggy is already in the list.");
  }
  EXPECT_THROW(UpdatePerson(*st, "doctor", a.id, "Zomato", std::nullopt), NotFoundError);
  Person off = UpdatePerson(*st, "source", b.id, "Swiggy", false);
  EXPECT_FALSE(off.active);
  Person kept = UpdatePerson(*st, "source", b.id, "Swiggy Now", std::nullopt);
  EXPECT_FALSE(kept.active);
  auto list = People(*st, "source");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a.id);  // switched-on names first
  EXPECT_EQ(list[1].name, "Swiggy Now");
}

}  // namespace
}  // namespace zlm::users
