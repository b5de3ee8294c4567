/*
 * Checks which API calls a staff member may make, asking the rule table directly, without a shop
 * or HTTP. A rule is found by its route pattern, and the decision then weighs the person's rights
 * against the request: its path, its export format and its id. The same pattern can therefore be
 * allowed for one request and refused for the next. Rights are plain flags, a job and a list of
 * voucher types, and the last test passes them through normalize() before asking.
 */
#include "api/perms.h"

#include <gtest/gtest.h>

#include "users/users.h"

namespace zlm::api {
namespace {

using users::Perms;

// Starts from default rights and switches on what the caller names. It does not call normalize(),
// so the rules see the flags just as they were set.
Perms staff(std::function<void(Perms&)> set) {
  Perms p;
  set(p);
  return p;
}

// The count is fixed here on purpose: adding or removing a rule has to change this number too.
TEST(RuleTable, HoldsEveryRuleOnce) {
  EXPECT_EQ(ruleCount(), 134u);
  EXPECT_NE(findRule("/api/"), nullptr);
  // Managing users and the sign-in mode have no rule, and a pattern without one is refused to
  // staff, as the last row of the decisions shows.
  EXPECT_EQ(findRule("GET /api/users"), nullptr);
  EXPECT_EQ(findRule("PUT /api/auth/mode"), nullptr);
  EXPECT_EQ(findRule("GET /api/sales/123"), nullptr);  // patterns, never paths
}

// Many rows come in pairs that differ in one thing. Stock with items alone is allowed on screen
// but refused as xlsx until exportData is added.
TEST(RuleTable, Decisions) {
  Perms none;
  Perms items = staff([](Perms& p) { p.items = true; });
  Perms itemsExport = staff([](Perms& p) { p.items = p.exportData = true; });
  Perms accounts = staff([](Perms& p) { p.accounts = true; });
  Perms accountsExport = staff([](Perms& p) { p.accounts = p.exportData = true; });
  Perms parties = staff([](Perms& p) { p.parties = true; });
  Perms partiesExport = staff([](Perms& p) { p.parties = p.exportData = true; });
  Perms exportOnly = staff([](Perms& p) { p.exportData = true; });
  Perms waiter = staff([](Perms& p) { p.job = "waiter"; });
  Perms kitchen = staff([](Perms& p) { p.job = "kitchen"; });
  Perms today = staff([](Perms& p) { p.today = true; });
  Perms todayBills = staff([](Perms& p) { p.today = p.bills = true; });
  Perms editItems = staff([](Perms& p) { p.editItems = true; });
  Perms itemsCost = staff([](Perms& p) { p.items = p.seeCost = true; });

  // The request holds path, format and id in that order. A ledger id starting with "p:" goes with
  // the parties right, other ledgers with accounts. The perms member is a reference, so the rights
  // named above must outlive the table.
  struct Case {
    const char* pattern;
    const Perms& perms;
    RuleRequest req;
    bool want;
  } cases[] = {
      {"GET /api/reports/stock", items, {"/api/reports/stock", "", ""}, true},
      {"GET /api/reports/stock", items, {"/api/reports/stock", "xlsx", ""}, false},
      {"GET /api/reports/stock", itemsExport, {"/api/reports/stock", "xlsx", ""}, true},
      {"GET /api/reports/gstr1", accounts, {"/api/reports/gstr1", "portal", ""}, false},
      {"GET /api/reports/gstr1", accountsExport, {"/api/reports/gstr1", "portal", ""}, true},
      {"GET /api/parties", none, {"/api/parties", "", ""}, true},
      {"GET /api/parties", parties, {"/api/parties", "xlsx", ""}, false},
      {"GET /api/parties", partiesExport, {"/api/parties", "xlsx", ""}, true},
      {"GET /api/parties", exportOnly, {"/api/parties", "portal", ""}, true},
      {"GET /api/ledger", parties, {"/api/ledger", "", "p:abc"}, true},
      {"GET /api/ledger", parties, {"/api/ledger", "", "cash"}, false},
      {"GET /api/ledger", accounts, {"/api/ledger", "", ""}, true},
      {"GET /api/ledger", accounts, {"/api/ledger", "", "p:x"}, false},
      {"POST /api/import/{kind}", parties, {"/api/import/parties", "", ""}, true},
      {"POST /api/import/{kind}", accounts, {"/api/import/accounts", "", ""}, true},
      {"POST /api/import/{kind}", editItems, {"/api/import/items", "", ""}, true},
      {"GET /api/import/{kind}/template", parties, {"/api/import/groups/template", "", ""}, false},
      {"POST /api/dine/kots", waiter, {"/api/dine/kots", "", ""}, true},
      {"GET /api/dine/kitchen", waiter, {"/api/dine/kitchen", "", ""}, true},
      {"POST /api/items/{id}/off", waiter, {"/api/items/1/off", "", ""}, false},
      {"POST /api/dine/kots", kitchen, {"/api/dine/kots", "", ""}, false},
      {"GET /api/dine/menu", kitchen, {"/api/dine/menu", "", ""}, true},
      {"POST /api/items/{id}/off", kitchen, {"/api/items/1/off", "", ""}, true},
      {"GET /api/reports/day/vouchers", today, {"/api/reports/day/vouchers", "", ""}, false},
      {"GET /api/reports/day/vouchers", todayBills, {"/api/reports/day/vouchers", "", ""}, true},
      {"GET /api/reports/stock-value", items, {"/api/reports/stock-value", "", ""}, false},
      {"GET /api/reports/stock-value", itemsCost, {"/api/reports/stock-value", "", ""}, true},
      {"/api/", none, {"/api/nothing", "", ""}, true},
      {"GET /api/users", itemsExport, {"/api/users", "", ""}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(staffMayCall(c.pattern, c.perms, c.req), c.want)
        << c.pattern << " format=" << c.req.format << " id=" << c.req.id;
}

TEST(RuleTable, PurchaseRulesNeedCostRightsAfterNormalising) {
  Perms p;
  p.vouchers = {"purchase_order"};
  p.normalize();
  EXPECT_FALSE(staffMayCall("GET /api/lens-orders", p, {"/api/lens-orders", "", ""}));
  // The list is set again so that both halves start from the same voucher type, whatever
  // normalize() left of it; the only difference is then seeCost.
  p.vouchers = {"purchase_order"};
  p.seeCost = true;
  p.normalize();
  EXPECT_TRUE(staffMayCall("GET /api/lens-orders", p, {"/api/lens-orders", "", ""}));
  EXPECT_TRUE(staffMayCall("POST /api/bills/read", p, {"/api/bills/read", "", ""}));
}

}  // namespace
}  // namespace zlm::api
