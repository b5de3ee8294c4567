#include "users/checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"

namespace zlm::users {
namespace {

std::string code(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::DeniedError& e) {
    return e.code();
  }
  return "";
}

TEST(CheckEntry, KindDateAndName) {
  User owner;
  owner.name = "Owner";
  owner.role = "admin";
  User staff;
  staff.name = "Asha";
  staff.role = "user";
  staff.perms.vouchers = {"receipt"};
  StoredEntry stored{"payment", "2026-03-01", "Ravi"};
  struct Case {
    const char* what;
    const User* u;
    std::string kind, date;
    const StoredEntry* stored;
    std::string want, name;
  } cases[] = {
      {"no user", nullptr, "receipt", "", nullptr, "not_allowed", ""},
      {"owner, any kind and date", &owner, "journal", "2020-01-01", nullptr, "", "Owner"},
      {"owner's edit keeps the maker", &owner, "journal", "", &stored, "", "Ravi"},
      {"kind held", &staff, "receipt", "2026-03-10", nullptr, "", "Asha"},
      {"kind not held", &staff, "payment", "2026-03-10", nullptr, "not_allowed", "Asha"},
      {"edit: the stored kind counts", &staff, "receipt", "2026-03-01", &stored, "not_allowed", "Ravi"},
      {"past date", &staff, "receipt", "2026-03-09", nullptr, "no_backdate", "Asha"},
  };
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(code([&] { CheckEntry(c.u, name, c.kind, c.date, c.stored, "2026-03-10"); }), c.want) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
  }
  staff.perms.vouchers = {"payment"};
  std::string name;
  EXPECT_EQ(code([&] { CheckEntry(&staff, name, "receipt", "2026-03-01", &stored, "2026-03-10"); }), "");
  EXPECT_EQ(code([&] { CheckEntry(&staff, name, "receipt", "2026-03-02", &stored, "2026-03-10"); }), "no_backdate");
}

}  // namespace
}  // namespace zlm::users
