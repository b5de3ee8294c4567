// Bill-wise dues: receipts and payments that settle bills keep each bill's
// due in step, and free money is linked to the oldest dues first.
#include "accounts/dues.h"
#include "accounts/ledgers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/errors.h"
#include "entry_shop.h"
#include "support/invalid.h"

namespace zlm::accounts {
namespace {

using entrytest::readOn;
using entrytest::Shop;
using entrytest::writeOn;
using testing::invalidMessage;

// The voucher takes its money in cash against one line on the party, so amount is what the ticked
// bills must fit into. Assigning Bills always fills the optional, even with an empty list. A
// voucher straight from shop.typed leaves it unset, and UpdateEntry treats those two differently.
EntryInput settling(Shop& shop, const std::string& kind, const std::string& party, int64_t amount,
                    std::vector<EntryBill> bills) {
  EntryInput in = shop.typed(kind, "cash", {{"p:" + party, amount}});
  in.Bills = std::move(bills);
  return in;
}

PartyDues duesOf(Shop& shop, const std::string& party) {
  return readOn(shop.st, [&](sqlite::Conn& q) { return PartyDuesOf(q, party); });
}

// Amounts are in hundredths, so the bill is for 1000.00. The link stored with the voucher takes
// the bill's due to 0, and deleting the voucher must both drop the link row and give the due back.
TEST(LinkBills, ATickedBillsDueFollowsTheVoucher) {
  Shop shop;
  const std::string p = shop.party("Asha");
  const std::string bill = shop.bill(p, 100000);
  Entry e = shop.save(settling(shop, "receipt", p, 100000, {{bill, 100000}}));
  EXPECT_EQ(shop.due(bill), 0);
  ASSERT_EQ(e.Bills.size(), 1u);
  EXPECT_EQ(e.Bills[0].No, "T-1");
  EXPECT_EQ(e.Bills[0].Date, "2026-12-01");
  writeOn(shop.st, [&](sqlite::WriteTx& tx) { DeleteEntry(tx, e.ID); });
  EXPECT_EQ(shop.due(bill), 100000);
  EXPECT_EQ(shop.count("SELECT count(*) FROM entry_bills"), 0);
}

// The bill made first gets number T-1 but the later date. The expected order T-2, T-1 is therefore
// the order of the bills' dates, and neither the order of their numbers nor the order in which
// they were ticked.
TEST(LinkBills, ThePartysLedgerNamesTheBillsAReceiptSettles) {
  Shop shop;
  const std::string p = shop.party("Asha");
  const std::string later = shop.bill(p, 30000, "2026-12-02");
  const std::string first = shop.bill(p, 50000, "2026-12-01");
  Entry e = shop.save(settling(shop, "receipt", p, 80000, {{later, 30000}, {first, 50000}}));
  Ledger l = readOn(shop.st, [&](sqlite::Conn& q) { return LedgerIn(q, "p:" + p, "2026-11-01", "2027-03-31", {}, false, ""); });
  auto row = std::find_if(l.Rows.begin(), l.Rows.end(), [&](const LedgerRow& r) { return r.ID == e.ID; });
  ASSERT_NE(row, l.Rows.end());
  EXPECT_EQ(row->Against, (std::vector<std::string>{"T-2", "T-1"}));
  // A bill's own row settles nothing.
  for (const LedgerRow& r : l.Rows) {
    if (r.Src == "sale") {
      EXPECT_TRUE(r.Against.empty());
    }
  }
}

// The bills are numbered in the order they are made, which the expected sentences rely on: b1 is
// T-1, b2 T-2, the return T-3, the other party's bill T-4, the order T-5 and the cancelled bill
// T-6. Making another bill in between shifts these numbers.
TEST(LinkBills, RefusesWhatCannotBeSettledAndLeavesEveryDueAsItWas) {
  Shop shop;
  const std::string p = shop.party("Asha", "{}", 20000);
  const std::string other = shop.party("Ravi");
  const std::string b1 = shop.bill(p, 50000);
  const std::string b2 = shop.bill(p, 80000);
  const std::string ret = shop.bill(p, 30000, "2026-12-02", "sale_return", -1, -1);
  const std::string theirs = shop.bill(other, 1000);
  const std::string order = shop.bill(p, 1000, "2026-12-01", "sale_order", 1, 0);
  const std::string cancelled = shop.bill(p, 1000);
  writeOn(shop.st,
          [&](sqlite::WriteTx& tx) { tx.exec("UPDATE sales SET cancelled = '2026-12-03' WHERE id = ?", cancelled); });
  // An empty bill id stands for the party's opening balance, here 200.00, so 20001 is one
  // hundredth too many. A payment finds 0.00 of it, because this opening is on the side that
  // receipts settle. The id with a leading space is the same bill once trimmed, hence ticked
  // twice. The return ticked alone sets 300.00 against no bills at all.
  struct Case {
    const char* kind;
    int64_t amount;
    std::vector<EntryBill> bills;
    std::string want;
  } cases[] = {
      {"receipt", 60000, {{b1, 60000}}, "Only 500.00 is due on T-1"},
      {"receipt", 60000, {{b1, 10000}, {" " + b1, 100}}, "A bill is ticked twice"},
      {"receipt", 60000, {{"", 100}, {"", 100}}, "A bill is ticked twice"},
      {"receipt", 60000, {{b1, 0}}, "Type the amount for every bill ticked"},
      {"receipt", 60000, {{"gone", 100}}, "A bill ticked no longer exists. Open the list again."},
      {"receipt", 60000, {{theirs, 100}}, "T-4 is not this party's bill"},
      {"receipt", 60000, {{cancelled, 100}}, "T-6 is cancelled"},
      {"receipt", 60000, {{order, 100}}, "T-5 does not go to accounts, so nothing is due on it"},
      {"receipt", 60000, {{"", 20001}}, "Only 200.00 of the opening balance is left to settle"},
      {"payment", 60000, {{"", 1}}, "Only 0.00 of the opening balance is left to settle"},
      {"receipt", 50000, {{ret, 30000}}, "The returns ticked come to more than the bills ticked"},
      {"receipt",
       50000,
       {{b1, 50000}, {b2, 10000}},
       "The bills ticked come to 600.00, more than the 500.00 on this entry"},
      {"journal", 50000, {{b1, 100}}, "Only a receipt or a payment can settle bills"},
  };
  for (const auto& c : cases) {
    // A journal has no money side and needs a debit and a credit line, so the cash line with the
    // opposite amount lets it pass those checks and reach the one about bills.
    EntryInput in = settling(shop, c.kind, p, c.amount, c.bills);
    if (std::string(c.kind) == "journal") {
      in.Money = "";
      in.Lines.push_back({"cash", -c.amount});
    }
    EXPECT_EQ(invalidMessage([&] { shop.save(in); }), c.want) << c.want;
  }
  // Here the party is the money side and the only head is an expense. The voucher has no party
  // line whose bills could be settled, although b1 does belong to that party.
  EntryInput viaParty = shop.typed("payment", "p:" + p, {{"exp_rent", 100}});
  viaParty.Bills = std::vector<EntryBill>{{b1, 100}};
  EXPECT_EQ(invalidMessage([&] { shop.save(viaParty); }), "Choose the party whose bills this settles");
  // The refusals above must leave nothing half done: no voucher, no link, and both dues at their
  // full amounts.
  EXPECT_EQ(shop.due(b1), 50000);
  EXPECT_EQ(shop.due(b2), 80000);
  EXPECT_EQ(shop.count("SELECT count(*) FROM entries"), 0);
  EXPECT_EQ(shop.count("SELECT count(*) FROM entry_bills"), 0);

  // A return ticked with the bills it is set against.
  shop.save(settling(shop, "receipt", p, 50000, {{b2, 80000}, {ret, 30000}}));
  // A return counts against the bills ticked with it: 800.00 less 300.00 is the 500.00 received.
  // Both dues end at 0 although less money came in than b2 was for.
  EXPECT_EQ(shop.due(b2), 0);
  EXPECT_EQ(shop.due(ret), 0);
}

// The amount linked to an opening is typed as a positive figure on either side. The customer's
// 200000 less 50000 leaves 150000, while the supplier's -200000 rises to 0 once a payment of
// 200000 is linked. An unknown party is an error, not a party with nothing due.
TEST(PartyDues, OpeningLeftKeepsTheSignOfTheOpening) {
  Shop shop;
  const std::string customer = shop.party("Asha", "{}", 200000);
  const std::string supplier = shop.party("Mills", "{}", -200000, "creditors");
  shop.save(settling(shop, "receipt", customer, 50000, {{"", 50000}}));
  EXPECT_EQ(duesOf(shop, customer).Opening, 150000);
  EXPECT_EQ(duesOf(shop, supplier).Opening, -200000);
  shop.save(settling(shop, "payment", supplier, 200000, {{"", 200000}}));
  EXPECT_EQ(duesOf(shop, supplier).Opening, 0);
  EXPECT_THROW(duesOf(shop, "nobody"), core::NotFoundError);
}

TEST(UpdateEntry, KeepsLinksThatStillFitNewestBillGivingWayFirst) {
  Shop shop;
  const std::string p = shop.party("Asha");
  const std::string older = shop.bill(p, 50000, "2026-11-01");
  const std::string newer = shop.bill(p, 50000, "2026-11-20");
  Entry e = shop.save(settling(shop, "receipt", p, 100000, {{newer, 50000}, {older, 50000}}));
  // Bills is left unset here, which asks the update to keep the old links as far as they fit. Of
  // the 70000 now on the voucher the older bill keeps its 50000 and the newer one gets the
  // remaining 20000, so 30000 falls due on it again.
  EntryInput lower = shop.typed("receipt", "cash", {{"p:" + p, 70000}});
  lower.ID = e.ID;
  e = shop.update(lower);
  EXPECT_EQ(shop.due(older), 0);
  EXPECT_EQ(shop.due(newer), 30000);
  ASSERT_EQ(e.Bills.size(), 2u);
  // The links come back with the oldest bill first, though the newer bill was ticked first.
  EXPECT_EQ(e.Bills[0].SaleID, older);

  // An empty list removes every link.
  lower.Bills = std::vector<EntryBill>{};
  e = shop.update(lower);
  EXPECT_TRUE(e.Bills.empty());
  EXPECT_EQ(shop.due(older), 50000);
  EXPECT_EQ(shop.due(newer), 50000);

  // Another party: the old party's bills are let go.
  EntryInput relinked = settling(shop, "receipt", p, 70000, {{older, 50000}});
  relinked.ID = e.ID;
  e = shop.update(relinked);
  EXPECT_EQ(shop.due(older), 0);
  const std::string q = shop.party("Ravi");
  // Bills is unset again, which would keep the link if the party were the same. The link to the
  // first party's bill cannot stay on a voucher of another party, so it goes and the bill's due
  // returns.
  EntryInput moved = shop.typed("receipt", "cash", {{"p:" + q, 70000}});
  moved.ID = e.ID;
  e = shop.update(moved);
  EXPECT_TRUE(e.Bills.empty());
  EXPECT_EQ(shop.due(older), 50000);
}

TEST(LinkFreeMoney, SettlesTheOpeningThenTheOldestBills) {
  Shop shop;
  const std::string p = shop.party("Asha", "{}", 30000);
  const std::string b1 = shop.bill(p, 50000, "2026-11-01");
  const std::string b2 = shop.bill(p, 40000, "2026-11-05");
  const std::string ret = shop.bill(p, 1000, "2026-11-06", "sale_return", -1, -1);
  Entry r1 = shop.save(shop.typed("receipt", "cash", {{"p:" + p, 60000}}, "2026-11-10"));
  Entry r2 = shop.save(shop.typed("receipt", "cash", {{"p:" + p, 80000}}, "2026-11-11"));
  // Money through the party's own ledger is never free money.
  shop.save(shop.typed("receipt", "p:" + p, {{"sales", 5000}}, "2026-11-12"));
  PartyDues before = duesOf(shop, p);
  // The free money is 60000 and 80000 from the two plain receipts; the 5000 is left out.
  EXPECT_EQ(before.FreeIn, 140000);
  EXPECT_EQ(before.Bills.size(), 3u);

  // The run has 140000 to place on 120000 of dues: 30000 of opening, then 50000 and 40000 of
  // bills. That leaves 20000 free, and the return is not used to take up any of it.
  PartyDues after = writeOn(shop.st, [&](sqlite::WriteTx& tx) { return LinkFreeMoney(tx, p); });
  EXPECT_EQ(after.Opening, 0);
  EXPECT_EQ(after.FreeIn, 20000);
  EXPECT_EQ(shop.due(b1), 0);
  EXPECT_EQ(shop.due(b2), 0);
  EXPECT_EQ(shop.due(ret), 1000);  // returns are never linked on their own
  auto links = [&](const std::string& id) {
    std::map<std::string, int64_t> out;
    for (const EntryBill& b : shop.get(id).Bills) out[b.SaleID] = b.Amount;
    return out;
  };
  // The older receipt is used up first: 30000 on the opening and 30000 on b1. The second one
  // finishes b1 with 20000 and settles b2 with 40000, so one bill can be linked to two vouchers.
  EXPECT_EQ(links(r1.ID), (std::map<std::string, int64_t>{{"", 30000}, {b1, 30000}}));
  EXPECT_EQ(links(r2.ID), (std::map<std::string, int64_t>{{b1, 20000}, {b2, 40000}}));

  // Nothing more to link: nothing changes.
  PartyDues again = writeOn(shop.st, [&](sqlite::WriteTx& tx) { return LinkFreeMoney(tx, p); });
  EXPECT_EQ(again.FreeIn, 20000);
  EXPECT_EQ(shop.count("SELECT count(*) FROM entry_bills"), 4);
}

// Random histories of settling receipts, updates, deletes, cancellations and
// free-money runs: every bill's due stays its total less what is linked to
// it, and never goes below 0.
TEST(Dues, RandomHistoriesKeepEveryDueEqualToTheBillLessItsLinks) {
  Shop shop;
  // The fixed seed repeats the same history on each run, so a step number printed by a failure can
  // be reached again.
  std::mt19937_64 rng(106);
  const std::string p = shop.party("Asha", "{}", 25000);
  std::vector<std::string> bills, entries;
  for (int i = 0; i < 8; ++i)
    bills.push_back(shop.bill(p, 10000 + 1000 * i, core::Format("2026-10-%02d", static_cast<int64_t>(i + 1))));
  for (int step = 0; step < 60; ++step) {
    // 0 saves a new receipt, 1 updates a stored one, 2 deletes one, and 3 or 4 link free money.
    // While no voucher is stored, each of these becomes a save, which keeps the picks from an
    // empty list away.
    const int what = static_cast<int>(rng() % 5);
    try {
      if (what <= 1 || entries.empty()) {
        std::vector<EntryBill> ticked;
        int64_t sum = 0;
        for (const std::string& b : bills)
          if (rng() % 3 == 0) {
            const int64_t a = 1 + static_cast<int64_t>(rng() % 6000);
            ticked.push_back({b, a});
            sum += a;
          }
        // The voucher is at least one hundredth above the sum ticked, so a refusal here comes from
        // a bill with too little due and not from ticks above the voucher's amount.
        EntryInput in = settling(shop, "receipt", p, sum + static_cast<int64_t>(rng() % 3000) + 1, ticked);
        if (what == 1 && !entries.empty()) {
          in.ID = entries[rng() % entries.size()];
          // Half of the updates leave the list unset, so the path that keeps and trims old links
          // is taken as well as the one that replaces them.
          if (rng() % 2) in.Bills.reset();
          shop.update(in);
        } else {
          // The id is kept only if the save returned. A refused save throws first, so later steps
          // pick from stored vouchers only.
          entries.push_back(shop.save(in).ID);
        }
      } else if (what == 2) {
        const std::string id = entries[rng() % entries.size()];
        writeOn(shop.st, [&](sqlite::WriteTx& tx) { DeleteEntry(tx, id); });
        entries.erase(std::find(entries.begin(), entries.end(), id));
      } else {
        writeOn(shop.st, [&](sqlite::WriteTx& tx) { LinkFreeMoney(tx, p); });
      }
    } catch (const core::InvalidError&) {
      // A refused voucher changes nothing; the invariant below still holds.
    }
    // The query counts the bills that break the rule. COALESCE is needed because SUM over no links
    // is NULL, and a comparison with NULL would let an unlinked bill with a wrong due pass unseen.
    EXPECT_EQ(shop.count("SELECT count(*) FROM sales s WHERE s.due <> s.total - COALESCE((SELECT SUM(b.amount) "
                         "FROM entry_bills b WHERE b.sale_id = s.id), 0) OR s.due < 0"),
              0)
        << "step " << step;
    // Ticks in this test name bills only, so links to the opening come from the free-money runs.
    // Together they may never pass the 25000 the party opened with.
    const int64_t openingLinked = shop.count("SELECT COALESCE(SUM(amount), 0) FROM entry_bills WHERE sale_id = ''");
    EXPECT_LE(openingLinked, 25000) << "step " << step;
  }
}

}  // namespace
}  // namespace zlm::accounts
