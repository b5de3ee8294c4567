// Parties as vouchers record them, and what the vouchers and money vouchers
// make a party owe.
#include "accounts/parties.h"

#include <gtest/gtest.h>

#include <functional>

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

struct Db {
  testing::TempStore ts;
  store::Store& st = *ts.st;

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
    static int no = 0;
    writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, ledger_effect, sg, converted_to, "
          "cancelled, refund) VALUES (?, 'T', ?, '2026-12-01', 'retail', 'inclusive', ?, ?, 0, 0, ?, 0, 0, ?, ?, ?, "
          "'x', ?, ?, ?, ?, ?, ?)",
          id, ++no, party, total, total, total, paid, total - paid, vtype, ledger, sg, convertedTo, cancelled, refund);
    });
  }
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
  EXPECT_FALSE(db.upsert("debtors", {"", "", "", "{}", true}));
  std::optional<std::string> kept = db.upsert("creditors", {"", "Mill", "", R"({"city":"Surat"})", true});
  ASSERT_TRUE(kept);
  EXPECT_EQ(db.get(*kept).GroupID, "creditors");

  std::optional<std::string> a = db.upsert("debtors", {"", "Asha", "9876543210", R"({"city":"Pune","state":"MH"})", false});
  ASSERT_TRUE(a);
  // The same mobile finds her: an empty name keeps hers, typed fields win.
  std::optional<std::string> again = db.upsert("debtors", {"", "", "9876543210", R"({"city":"Mumbai"})", false});
  EXPECT_EQ(again, a);
  Party p = db.get(*a);
  EXPECT_EQ(p.Name, "Asha");
  EXPECT_EQ(core::Json::parse(p.Attrs), core::Json::parse(R"({"city":"Mumbai","state":"MH"})"));
  EXPECT_EQ(db.upsert("debtors", {*a, "Asha K", "", "{}", false}), a);
  EXPECT_EQ(db.get(*a).Name, "Asha K");
  EXPECT_THROW(db.get("no-such-party"), core::NotFoundError);
}

TEST(GetParty, TheBalanceFollowsTheVouchersThatPost) {
  Db db;
  std::string id = *db.upsert("debtors", {"", "Asha", "9876543210", "{}", false});
  writeOn(db.st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE parties SET opening = 500 WHERE id = ?", id); });
  EXPECT_EQ(db.get(id).Balance, 500);

  struct Step {
    const char* what;
    std::function<void()> add;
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

TEST(SettledLater, SumsTheMoneyLinkedToAVoucherWithTheVouchersNumbers) {
  Db db;
  auto settled = [&](const std::string& sale) {
    return readOn(db.st, [&](sqlite::Conn& q) { return SettledLater(q, sale); });
  };
  EXPECT_EQ(settled("s1").Amount, 0);
  EXPECT_EQ(settled("s1").Numbers, "");
  db.entry("e2", "RC", 7, "2026-12-05", "cash", 300);
  db.entry("e1", "RC", 3, "2026-12-01", "cash", 200);
  writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES ('e2', 's1', 300), ('e1', 's1', 150), "
            "('e1', 's2', 50)");
  });
  Settled s = settled("s1");
  EXPECT_EQ(s.Amount, 450);
  EXPECT_EQ(s.Numbers, "RC-3, RC-7");
}

TEST(PartyHistory, CountsLiveBillsAndSpendsNetOfReturns) {
  Db db;
  std::optional<std::string> a = db.upsert("debtors", {"", "Asha", "9876543210", "{}", false});
  std::optional<std::string> b = db.upsert("debtors", {"", "Bina", "9876543211", "{}", false});
  ASSERT_TRUE(a && b);
  db.voucher("h-sale", *a, "sale", 1, 1, 100000, 0);
  db.voucher("h-return", *a, "sale_return", -1, 1, 20000, 0);
  db.voucher("h-order", *a, "sale_order", 1, 0, 50000, 0);
  db.voucher("h-converted", *a, "sale_order", 1, 0, 70000, 0, "h-sale");
  db.voucher("h-cancelled", *a, "sale", 1, 1, 90000, 0, "", "2026-12-02");
  db.voucher("h-only-return", *b, "sale_return", -1, 1, 5000, 0);
  PartyHistory h = readOn(db.st, [&](sqlite::Conn& q) { return PartyHistoryOf(q, *a); });
  EXPECT_EQ(h.Count, 3);
  EXPECT_EQ(h.Spent, 80000);
  EXPECT_EQ(h.First, "2026-12-01");
  ASSERT_EQ(h.Visits.size(), 3u);
  PartyHistory onlyReturns = readOn(db.st, [&](sqlite::Conn& q) { return PartyHistoryOf(q, *b); });
  EXPECT_EQ(onlyReturns.Count, 1);
  EXPECT_EQ(onlyReturns.First, "");
  EXPECT_EQ(onlyReturns.Last, "");
  EXPECT_EQ(readOn(db.st, [&](sqlite::Conn& q) { return PartyHistoryOf(q, "nobody"); }).Count, 0);
}

}  // namespace
}  // namespace zlm::accounts
