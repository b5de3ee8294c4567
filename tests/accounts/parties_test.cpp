// Parties as vouchers record them, and what the vouchers and money vouchers
// make a party owe.
#include "accounts/parties.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/json.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/invalid.h"

namespace zlm::accounts {
namespace {

using testing::readOn;
using testing::writeOn;

// Exercises how a party is found or added, what its balance comes to, the searched list with its
// totals, money settled against a voucher, and a party's history. Each test makes its own Db over
// a temporary store, fills it through UpsertParty or by inserting rows directly, and reads the
// result back through the accounts functions. The helpers each do their work in one writeOn or
// readOn call, so steps build on what earlier steps stored. Balances are signed: above zero the
// party owes, below zero it is owed.
struct Db {
  testing::TempStore ts;
  // Bound to the store ts holds, so it must stay declared after ts: members are initialised in the
  // order they are declared.
  store::Store& st = *ts.st;

  // Gives the party's id, or nothing when the typed details neither match a party nor ask for a
  // new one.
  std::optional<std::string> upsert(const char* group, PartyTyped p) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return UpsertParty(tx, group, p); });
  }
  Party get(const std::string& id) {
    return readOn(st, [&](sqlite::Conn& q) { return GetParty(q, id); });
  }
  // A stored voucher with only what the balance reads.
  void voucher(const std::string& id, const std::string& party, const std::string& vtype, int sg, int ledger,
               int64_t total, int64_t paid, const std::string& convertedTo = "", const std::string& cancelled = "",
               int64_t refund = 0) {
    // Shared by every Db in the process, so no two vouchers get the same number in series 'T'.
    static int no = 0;
    writeOn(st, [&](sqlite::WriteTx& tx) {
      // The total also fills gross and taxable, and due is total less paid. The ledger effect is
      // bound before sg, the reverse of the parameters' order.
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, ledger_effect, sg, converted_to, "
          "cancelled, refund) VALUES (?, 'T', ?, '2026-12-01', 'retail', 'inclusive', ?, ?, 0, 0, ?, 0, 0, ?, ?, ?, "
          "'x', ?, ?, ?, ?, ?, ?)",
          id, ++no, party, total, total, total, paid, total - paid, vtype, ledger, sg, convertedTo, cancelled, refund);
    });
  }
  // Stores a money voucher with a single line. The line keeps the sign of the amount while the
  // header takes its size: -2000 on a party gives a total of 2000 and lowers that party's balance
  // by 2000.
  void entry(const std::string& id, const std::string& series, int64_t no, const std::string& date,
             const std::string& account, int64_t amount) {
    writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO entries (id, kind, series, no, date, total, created_at) VALUES (?, 'receipt', ?, ?, ?, ?, 'x')",
          id, series, no, date, amount < 0 ? -amount : amount);
      tx.exec("INSERT INTO entry_lines (entry_id, ln, account, amount) VALUES (?, 1, ?, ?)", id, account, amount);
    });
  }
};

TEST(UpsertParty, FindsByIdOrMobileAndAddsOnlyWhatWasAskedFor) {
  Db db;
  EXPECT_EQ(testing::invalidMessage([&] { db.upsert("debtors", {"gone", "", "", "{}", false}); }),
            "This party was removed. Please choose the party again.");
  // Neither id nor mobile: a name alone is kept only when asked.
  EXPECT_FALSE(db.upsert("debtors", {"", "Walk In", "", "{}", false}));
  // Asking to keep the party is not enough when there is no name to keep.
  EXPECT_FALSE(db.upsert("debtors", {"", "", "", "{}", true}));
  std::optional<std::string> kept = db.upsert("creditors", {"", "Mill", "", R"({"city":"Surat"})", true});
  ASSERT_TRUE(kept);
  EXPECT_EQ(db.get(*kept).GroupID, "creditors");

  // A mobile is enough to add a party, even with the last flag false.
  std::optional<std::string> a = db.upsert("debtors", {"", "Asha", "9876543210", R"({"city":"Pune","state":"MH"})", false});
  ASSERT_TRUE(a);
  // The same mobile finds her: an empty name keeps hers, typed fields win.
  std::optional<std::string> again = db.upsert("debtors", {"", "", "9876543210", R"({"city":"Mumbai"})", false});
  EXPECT_EQ(again, a);
  Party p = db.get(*a);
  EXPECT_EQ(p.Name, "Asha");
  // Details are merged key by key: the typed city replaces Pune, and the state that was not typed
  // stays. Both sides are parsed so that spacing in the stored text does not matter.
  EXPECT_EQ(core::Json::parse(p.Attrs), core::Json::parse(R"({"city":"Mumbai","state":"MH"})"));
  // Found by id this time, with no mobile typed; a name that is not empty replaces the stored one.
  EXPECT_EQ(db.upsert("debtors", {*a, "Asha K", "", "{}", false}), a);
  EXPECT_EQ(db.get(*a).Name, "Asha K");
  EXPECT_THROW(db.get("no-such-party"), core::NotFoundError);
}

TEST(GetParty, TheBalanceFollowsTheVouchersThatPost) {
  Db db;
  std::string id = *db.upsert("debtors", {"", "Asha", "9876543210", "{}", false});
  // The opening is written straight to the row, as the typed details have no field for it.
  writeOn(db.st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE parties SET opening = 500 WHERE id = ?", id); });
  EXPECT_EQ(db.get(id).Balance, 500);

  struct Step {
    const char* what;
    std::function<void()> add;
    // The balance after this step and all those before it, so the steps can't be reordered alone.
    // From 500: 10000 - 4000 gives 6500, less 5000 gives 1500, less the 1000 advance gives 500,
    // and the receipt of 2000 gives -1500.
    int64_t balance;
  } steps[] = {
      {"a sale, part paid", [&] { db.voucher("s1", id, "sale", 1, 1, 10000, 4000); }, 6500},
      {"a purchase from the same party", [&] { db.voucher("p1", id, "purchase", -1, -1, 5000, 0); }, 1500},
      {"an advance on an order, which posts nothing else",
       [&] { db.voucher("o1", id, "sale_order", 1, 0, 3000, 1000); }, 500},
      {"an order made into a bill counts only its advance",
       [&] { db.voucher("o2", id, "sale", 1, 1, 2000, 0, "s9"); }, 500},
      {"a cancelled sale with its payment refunded",
       [&] { db.voucher("s2", id, "sale", 1, 1, 7000, 7000, "", "2026-12-02", 7000); }, 500},
      {"a receipt from the party", [&] { db.entry("e1", "RC", 1, "2026-12-03", "p:" + id, -2000); }, -1500},
      {"a receipt on another ledger", [&] { db.entry("e2", "RC", 2, "2026-12-03", "cash", 900); }, -1500},
  };
  for (const auto& s : steps) {
    s.add();
    EXPECT_EQ(db.get(id).Balance, s.balance) << s.what;
  }
}

// The searched party list's first page with its totals, read in one pass,
// holds what the list and the totals read apart hold: the same parties in the
// same order, the same count and sums, whatever the words, the kind and the
// details (none, an empty object written otherwise, text that is no JSON, a
// number) of the parties.
TEST(FirstPageOfParties, HoldsTheListsFirstPageAndItsTotals) {
  Db db;
  struct Row {
    const char* id;
    const char* name;
    const char* mobile;
    const char* attrs;
    const char* group;
    // Decides the list's order, newest first. b, c and g share 2026-01-07, and among them the
    // later row leads: g, c, b.
    const char* updated;
    int64_t opening;
  } rows[] = {
      {"a", "Asha Traders", "9876500001", "{}", "debtors", "2026-01-05", 1000},
      {"b", "Bharat Stores", "9876500002", R"({"city":"Pune"})", "creditors", "2026-01-07", -2500},
      {"c", "Chetan", "", "{ }", "debtors", "2026-01-07", 0},
      {"d", "Deepa Pune Wala", "9123400004", "not json", "debtors", "2026-01-02", 300},
      {"e", "Esha", "9876500005", R"({"pin":411001,"note":"50%_off"})", "creditors", "2026-01-09", -700},
      {"f", "Farid & Sons", "9000000006", R"({"gstin":"27AAAAA0000A1Z5"})", "debtors", "2026-01-01", 0},
      {"g", "ASHA TRADERS 2", "", "{}", "debtors", "2026-01-07", 50},
  };
  // Written directly so that the test can fix the change times and store details that are not
  // JSON.
  writeOn(db.st, [&](sqlite::WriteTx& tx) {
    for (const auto& r : rows)
      tx.exec(
          "INSERT INTO parties (id, name, mobile, attrs, group_id, opening, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, 'x', ?)",
          r.id, r.name, r.mobile, r.attrs, r.group, r.opening, r.updated);
  });
  db.voucher("s1", "a", "sale", 1, 1, 9000, 2000);
  db.voucher("p1", "g", "purchase", -1, -1, 4000, 0);
  db.entry("e1", "RC", 1, "2026-01-10", "p:e", 200);
  // Each party's opening, plus its bill's total less what was paid (a
  // purchase owed to the party), plus the money line on it.
  const std::map<std::string, int64_t> balances{{"a", 1000 + 7000}, {"b", -2500}, {"c", 0},        {"d", 300},
                                                {"e", -700 + 200},  {"f", 0},     {"g", 50 - 4000}};

  struct Case {
    // Each word must be found somewhere in the party, with % and _ taken literally. "pune" finds b
    // by its city and d by its name; "asha 2" leaves out a, which holds no 2.
    const char* q;
    const char* kind;
    // With 0 the case sets no limit of its own, and all seven parties fit on the page.
    int64_t limit;
    std::vector<std::string> ids;  // the first page, as a reader of the fixture finds it
  } cases[] = {
      {"", "", 0, {"e", "g", "c", "b", "a", "d", "f"}},
      {"", "", 2, {"e", "g"}},
      {"asha", "", 0, {"g", "a"}},
      {"pune", "", 0, {"b", "d"}},
      {"41100", "", 0, {"e"}},
      {"50%", "", 0, {"e"}},
      {"0%_", "", 0, {"e"}},
      {"27AAAAA", "", 0, {"f"}},
      {"98765", "", 1, {"e"}},
      {"asha 2", "", 0, {"g"}},
      {"nobody", "", 0, {}},
      {"", "balance", 0, {"e", "g", "b", "a", "d"}},
      {"", "suppliers", 0, {"e", "b"}},
      {"a", "customers", 3, {"g", "c", "a"}},
  };
  for (const auto& c : cases) {
    PartyQuery f;
    f.Q = c.q;
    f.Kind = c.kind;
    f.Limit = c.limit;
    const std::string what =
        std::string("q \"") + c.q + "\", kind \"" + c.kind + "\", limit " + std::to_string(c.limit);
    readOn(db.st, [&](sqlite::Conn& q) {
      const PartyPage page = FirstPageOfParties(q, f);
      const std::vector<Party> list = ListParties(q, f);
      PartyQuery every = f;
      // Lifts the page limit, since the totals cover every party found and not just the page.
      every.All = true;
      std::vector<std::string> ids, listIDs;
      for (const auto& p : page.Rows) ids.push_back(p.ID);
      for (const auto& p : list) listIDs.push_back(p.ID);
      EXPECT_EQ(ids, c.ids) << what;
      EXPECT_EQ(ids, listIDs) << what;
      // Stops at the shorter list, because a failed size comparison above does not end the test.
      for (std::size_t i = 0; i < std::min(page.Rows.size(), list.size()); ++i)
        EXPECT_EQ(PartyJson(page.Rows[i]), PartyJson(list[i])) << what;
      // The totals of every party the filter finds, from the balances above.
      int64_t count = 0, receive = 0, pay = 0;
      for (const auto& p : ListParties(q, every)) {
        ++count;
        // Debts to either side are summed apart, both as positive amounts. "98765" with limit 1
        // shows only e, yet finds a, b and e: count 3, receive 8000, pay 2500 + 500 = 3000.
        const int64_t b = balances.at(p.ID);
        (b > 0 ? receive : pay) += b > 0 ? b : -b;
      }
      EXPECT_EQ(page.Totals.Count, count) << what;
      EXPECT_EQ(page.Totals.Receive, receive) << what;
      EXPECT_EQ(page.Totals.Pay, pay) << what;
    });
  }
}

TEST(SettledLater, SumsTheMoneyLinkedToAVoucherWithTheVouchersNumbers) {
  Db db;
  auto settled = [&](const std::string& sale) {
    return readOn(db.st, [&](sqlite::Conn& q) { return SettledLater(q, sale); });
  };
  // Without linked money the sum is zero and the numbers are empty.
  EXPECT_EQ(settled("s1").Amount, 0);
  EXPECT_EQ(settled("s1").Numbers, "");
  // Stored before the earlier voucher, so the expected "RC-3, RC-7" can't come from the order of
  // insertion.
  db.entry("e2", "RC", 7, "2026-12-05", "cash", 300);
  db.entry("e1", "RC", 3, "2026-12-01", "cash", 200);
  writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES ('e2', 's1', 300), ('e1', 's1', 150), "
            "('e1', 's2', 50)");
  });
  Settled s = settled("s1");
  // Sums the linked amounts, not the vouchers' totals: 300 from e2 and 150 of e1's 200, whose
  // other 50 went to s2.
  EXPECT_EQ(s.Amount, 450);
  EXPECT_EQ(s.Numbers, "RC-3, RC-7");
}

TEST(PartyHistory, CountsLiveBillsAndSpendsNetOfReturns) {
  Db db;
  std::optional<std::string> a = db.upsert("debtors", {"", "Asha", "9876543210", "{}", false});
  // Needs a mobile different from Asha's, or UpsertParty would find her again instead of adding a
  // second party.
  std::optional<std::string> b = db.upsert("debtors", {"", "Bina", "9876543211", "{}", false});
  ASSERT_TRUE(a && b);
  db.voucher("h-sale", *a, "sale", 1, 1, 100000, 0);
  db.voucher("h-return", *a, "sale_return", -1, 1, 20000, 0);
  db.voucher("h-order", *a, "sale_order", 1, 0, 50000, 0);
  db.voucher("h-converted", *a, "sale_order", 1, 0, 70000, 0, "h-sale");
  db.voucher("h-cancelled", *a, "sale", 1, 1, 90000, 0, "", "2026-12-02");
  db.voucher("h-only-return", *b, "sale_return", -1, 1, 5000, 0);
  PartyHistory h = readOn(db.st, [&](sqlite::Conn& q) { return PartyHistoryOf(q, *a); });
  // The sale, the return and the open order count; the converted order and the cancelled sale do
  // not.
  EXPECT_EQ(h.Count, 3);
  // 100000 sold less 20000 returned. The open order's 50000 is no spending yet.
  EXPECT_EQ(h.Spent, 80000);
  EXPECT_EQ(h.First, "2026-12-01");
  ASSERT_EQ(h.Visits.size(), 3u);
  PartyHistory onlyReturns = readOn(db.st, [&](sqlite::Conn& q) { return PartyHistoryOf(q, *b); });
  EXPECT_EQ(onlyReturns.Count, 1);
  // A return counts as a voucher but sets neither the first nor the last date.
  EXPECT_EQ(onlyReturns.First, "");
  EXPECT_EQ(onlyReturns.Last, "");
  // An unknown party has an empty history, where GetParty would throw.
  EXPECT_EQ(readOn(db.st, [&](sqlite::Conn& q) { return PartyHistoryOf(q, "nobody"); }).Count, 0);
}

}  // namespace
}  // namespace zlm::accounts
