// Vouchers made from orders and challans, and returns against a bill: the
// links judged inside the save, the effects and advances taken over, and the
// quantities left to return, also under two returns saved at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "accounts/daybook.h"
#include "accounts/ledgers.h"
#include "accounts/parties.h"
#include "accounts/postings.h"
#include "sales/internal.h"
#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::forParty;
using testing::contextFor;
using testing::line;

TEST(CanConvert, OnlyUpwardsOnOneSide) {
  struct Case {
    const char* from;
    const char* to;
    bool want;
  } cases[] = {
      {"sale_order", "sale_challan", true},     {"sale_order", "sale", true},
      {"sale_challan", "sale", true},           {"purchase_order", "purchase", true},
      {"purchase_order", "purchase_challan", true}, {"sale", "sale", false},
      {"sale_challan", "sale_order", false},    {"sale_order", "sale_order", false},
      {"sale_order", "purchase", false},        {"sale", "sale_return", false},
      {"sale_challan_return", "sale", false},
  };
  for (const auto& c : cases) EXPECT_EQ(canConvert(c.from, c.to), c.want) << c.from << " into " << c.to;
}

TEST(CreditNoteLast, NovemberAfterTheBillsYear) {
  EXPECT_EQ(creditNoteLast("2025-03-31"), "2025-11-30");
  EXPECT_EQ(creditNoteLast("2025-04-01"), "2026-11-30");
  EXPECT_EQ(creditNoteLast("2024-05-15"), "2025-11-30");
  EXPECT_EQ(creditNoteLast(""), "9999-12-31");
  EXPECT_EQ(creditNoteLast("2025-13-01"), "9999-12-31");
  EXPECT_EQ(showDay("2025-04-01"), "01-04-2025");
  EXPECT_EQ(showDay("April"), "April");
}

TEST(Conversion, GoodsMoveOnlyOnTheNewestVoucherOfTheChain) {
  testing::SalesDb db;
  SaleInput order = forParty("chain-order-00001", {line("soap", 5, 5000)});
  order.Payments.push_back({"cash", 10000});
  db.save(contextFor("sale_order"), order);

  // The challan takes the order's lines; its own stock effect moves them.
  SaleInput challan = forParty("chain-challan-001", {line("soap", 5, 5000)});
  challan.Sources = {"chain-order-00001"};
  challan.Lines[0].Src = "chain-order-00001";
  db.save(contextFor("sale_challan"), challan);
  EXPECT_EQ(db.get("chain-challan-001").Lines[0].StockQty, -5);

  SaleInput sale = forParty("chain-sale-000001", {line("soap", 5, 5000)});
  sale.Sources = {"chain-challan-001", "no-such-voucher-1"};
  sale.Lines[0].Src = "chain-order-00001";  // names no source of this voucher: cleared
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), sale); }),
            "A voucher being converted no longer exists. Please start again.");
  sale.Sources.pop_back();
  db.save(contextFor("sale"), sale);

  Sale s = db.get("chain-sale-000001");
  EXPECT_EQ(s.Lines[0].StockQty, -5);
  EXPECT_EQ(s.Lines[0].Src, "");
  EXPECT_EQ(s.Adjusted, 10000);  // the order's advance travels down the chain
  EXPECT_EQ(db.get("chain-challan-001").Lines[0].StockQty, 0);
  EXPECT_EQ(db.get("chain-challan-001").ConvertedTo, "SL-1");
  EXPECT_EQ(db.get("chain-order-00001").Lines[0].StockQty, 0);
  EXPECT_EQ(db.count("SELECT SUM(stock_qty) FROM sale_lines WHERE item_id = 'soap'"), -5);

  SaleInput again = forParty("chain-sale-000002", {line("soap", 5, 5000)});
  again.Sources = {"chain-challan-001"};
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), again); }), "SC-1 is already made into SL-1");
  again.Sources = {"chain-sale-000001"};
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), again); }),
            "SL-1 cannot be made into this voucher type");
}

TEST(Conversion, SourcesOfOneParty) {
  testing::SalesDb db;
  auto order = [&](const std::string& id, const std::string& mobile) {
    SaleInput in = bill(id, {line("soap", 1, 5000)});
    in.Party.Mobile = mobile;
    db.save(contextFor("sale_order"), in);
  };
  order("party-order-00001", "9876543210");
  order("party-order-00002", "9123456789");
  order("party-order-00003", "");
  order("party-order-00004", "");
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::string mobile;
    const char* want;
  } cases[] = {
      {"two parties", {"party-order-00001", "party-order-00002"}, "9876543210",
       "Only vouchers of the same party can be joined into one"},
      {"both without a party", {"party-order-00003", "party-order-00004"}, "9876543210",
       "Only vouchers of the same party can be joined into one"},
      {"another party typed", {"party-order-00001"}, "9123456789",
       "The order/challan belongs to another party. Keep the same party on this voucher."},
      {"the party's own mobile", {"party-order-00001"}, "9876543210", "(no error)"},
      {"one order without a party, for anyone", {"party-order-00003"}, "9123456789", "(no error)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SaleInput in = bill("party-sale-000000" + std::to_string(++n), {line("soap", 1, 5000)});
    in.Sources = c.sources;
    in.Party.Mobile = c.mobile;
    EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), in); }), c.want) << c.name;
  }
  // A bill with no party of its own takes its order's.
  SaleInput bare = bill("party-sale-0000009", {line("soap", 1, 5000)});
  bare.Sources = {"party-order-00002"};
  db.save(contextFor("sale"), bare);
  EXPECT_EQ(db.get("party-sale-0000009").PartyID, db.get("party-order-00002").PartyID);
}

TEST(Conversion, EffectsAndAdvancesAreTakenOver) {
  testing::SalesDb db;
  SaleInput order = forParty("adv-order-0000001", {line("soap", 1, 120000)});
  order.Payments.push_back({"upi", 50000});
  db.save(contextFor("sale_order"), order);

  SaleInput over = forParty("adv-sale-00000001", {line("soap", 1, 120000)});
  over.Sources = {"adv-order-0000001"};
  over.Payments.push_back({"cash", 70001});
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), over); }),
            "Payment (700.01) is more than the balance (700.00) left after the advance of 500.00");
  over.Payments[0].Amount = 70000;
  db.save(contextFor("sale"), over);
  Sale s = db.get("adv-sale-00000001");
  EXPECT_EQ(s.Adjusted, 50000);
  EXPECT_EQ(s.Paid, 70000);
  EXPECT_EQ(s.Due, 0);
  ASSERT_EQ(s.Sources.size(), 1u);
  EXPECT_EQ(s.Sources[0].Advance, 50000);

  // A bill type without effects of its own takes its source's.
  company::SaleContext still = contextFor("sale");
  still.Voucher.Stock = 0;
  still.Voucher.Ledger = 0;
  company::SaleContext movingOrder = contextFor("sale_order");
  movingOrder.Voucher.Stock = -1;
  db.save(movingOrder, forParty("eff-order-0000001", {line("soap", 2, 5000)}));
  db.save(contextFor("sale_order"), forParty("eff-order-0000002", {line("soap", 2, 5000)}));
  SaleInput takes = forParty("eff-sale-00000001", {line("soap", 2, 5000)});
  takes.Sources = {"eff-order-0000001"};
  db.save(still, takes);
  SaleInput keeps = forParty("eff-sale-00000002", {line("soap", 2, 5000)});
  keeps.Sources = {"eff-order-0000002"};
  db.save(still, keeps);
  EXPECT_EQ(db.get("eff-sale-00000001").StockEffect, -1);
  EXPECT_EQ(db.get("eff-sale-00000001").Lines[0].StockQty, -2);
  EXPECT_EQ(db.get("eff-order-0000001").Lines[0].StockQty, 0);
  EXPECT_EQ(db.get("eff-sale-00000002").StockEffect, 0);
  EXPECT_EQ(db.get("eff-sale-00000002").Lines[0].StockQty, 0);
}

TEST(Conversion, ASourceWithMoneyLinkedIsRefusedUntilTheLinkGoes) {
  testing::SalesDb db;
  db.save(contextFor("sale_order"), forParty("paid-order-000001", {line("soap", 1, 5000)}));
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO entries (id, kind, series, no, date, total, created_at) "
            "VALUES ('rc-1', 'receipt', 'RC', 12, '2026-12-01', 2000, 'x')");
    tx.exec("INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES ('rc-1', 'paid-order-000001', 2000)");
  });
  SaleInput in = forParty("paid-sale-0000001", {line("soap", 1, 5000)});
  in.Sources = {"paid-order-000001"};
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), in); }),
            "20.00 was paid on RC-12 against a voucher being made into this one. Delete RC-12 first.");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales WHERE id = 'paid-sale-0000001'"), 0);
  EXPECT_EQ(db.count("SELECT value FROM counters WHERE name = 'sale:SL'"), -1);
  EXPECT_EQ(db.count("SELECT converted_to = '' FROM sales WHERE id = 'paid-order-000001'"), 1);
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) { tx.exec("DELETE FROM entry_bills"); });
  EXPECT_TRUE(db.save(contextFor("sale"), in).Fresh);
}

TEST(Return, QuantitiesLeftToReturn) {
  testing::SalesDb db;
  SaleInput sold = forParty("ret-bill-00000001", {line("soap", 5, 5000), line("rice", 2, 10000)});
  db.save(contextFor("sale"), sold);
  auto ret = [&](const std::string& id, std::vector<SaleLineInput> lines, bool amountOnly = false) {
    SaleInput in = forParty(id, std::move(lines));
    in.ReturnOf = "ret-bill-00000001";
    in.AmountOnly = amountOnly;
    return testing::invalidMessage([&] { db.save(contextFor("sale_return"), in); });
  };
  auto looseRice = [](double qty) {
    SaleLineInput l = line("rice", qty, 1000);
    l.Loose = true;
    return l;
  };
  EXPECT_EQ(ret("ret-return-000001", {line("soap", 2, 5000)}), "(no error)");
  EXPECT_EQ(ret("ret-return-000002", {line("soap", 2, 5000), line("soap", 2, 5000)}),
            "Only 3 of Soap are left to return on SL-1");
  EXPECT_EQ(ret("ret-return-000003", {line("phone", 1, 5000)}), "Phone is not on SL-1");
  EXPECT_EQ(ret("ret-return-000004", {line("soap", 9, 5000)}, true), "(no error)");  // amount only
  EXPECT_EQ(ret("ret-return-000005", {line("soap", 3, 5000)}), "(no error)");
  EXPECT_EQ(ret("ret-return-000006", {line("soap", 1, 5000)}), "All Soap on SL-1 are already returned");
  // Loose: 15 kg of a 10 kg bag are 1.5 bags; then 0.5 are left.
  EXPECT_EQ(ret("ret-return-000007", {looseRice(15)}), "(no error)");
  EXPECT_EQ(ret("ret-return-000008", {looseRice(6)}), "Only 0.5 of Rice are left to return on SL-1");
  EXPECT_EQ(db.get("ret-bill-00000001").Returned, (std::map<std::string, double>{{"soap", 5}, {"rice", 1.5}}));
}

// A return is a note against its bill: without a place typed it takes the
// bill's place of supply (an inter-state sale stays IGST in that state), and
// with its party given by id only it carries the bill's party name.
TEST(Return, TakesItsBillsPlaceAndPartyName) {
  testing::SalesDb db;
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at) "
        "VALUES ('ka-buyer', 'Karnataka Buyer', '9876500001', '{\"state\":\"Karnataka\"}', 'x', 'x')");
  });
  SaleInput sold = bill("ka-sale-000000001", {line("soap", 4, 5000)});
  sold.Party.ID = "ka-buyer";
  sold.Party.Name = "Karnataka Buyer";
  sold.POS = "29";
  db.save(contextFor("sale"), sold);
  ASSERT_EQ(db.get(sold.ID).POS, "29");
  ASSERT_TRUE(db.get(sold.ID).IGST);

  struct Case {
    const char* id;
    const char* pos;   // typed on the return
    const char* name;  // typed on the return
    const char* wantPos;
    bool wantIGST;
    const char* wantName;
  } cases[] = {
      {"ka-return-0000001", "", "", "29", true, "Karnataka Buyer"},
      {"ka-return-0000002", "27", "", "27", false, "Karnataka Buyer"},
      {"ka-return-0000003", "", "K. Buyer (shop)", "29", true, "K. Buyer (shop)"},
  };
  for (const auto& c : cases) {
    SaleInput back = bill(c.id, {line("soap", 1, 5000)});
    back.ReturnOf = sold.ID;
    back.Party.ID = "ka-buyer";
    back.POS = c.pos;
    back.Party.Name = c.name;
    db.save(contextFor("sale_return"), back);
    const Sale s = db.get(c.id);
    EXPECT_EQ(s.POS, c.wantPos) << c.id;
    EXPECT_EQ(s.IGST, c.wantIGST) << c.id;
    EXPECT_EQ(s.PartyName, c.wantName) << c.id;
  }
  // Carrying the bill's name renames nobody; a name typed on a return is
  // the party's new name, as on any voucher.
  EXPECT_EQ(db.count("SELECT count(*) FROM parties WHERE id = 'ka-buyer' AND name = 'K. Buyer (shop)'"), 1);

  // A bill saved with its party given by id only carries the party's own name.
  SaleInput byID = bill("ka-sale-000000002", {line("soap", 2, 5000)});
  byID.Party.ID = "ka-buyer";
  db.save(contextFor("sale"), byID);
  SaleInput back = bill("ka-return-0000004", {line("soap", 1, 5000)});
  back.ReturnOf = byID.ID;
  back.Party.ID = "ka-buyer";
  db.save(contextFor("sale_return"), back);
  EXPECT_EQ(db.get(back.ID).PartyName, "K. Buyer (shop)");
  EXPECT_EQ(db.get(back.ID).POS, "27");  // the bill's own place: no state typed, no GSTIN
}

TEST(Return, TheReturnedVoucherDecides) {
  testing::SalesDb db;
  SaleInput old = forParty("gst-bill-00000001", {line("soap", 2, 5000)});
  old.BillDate = "2024-05-15";
  db.save(contextFor("sale"), old);
  db.save(contextFor("sale_challan"), forParty("gst-challan-000001", {line("soap", 2, 5000)}));
  struct Case {
    const char* name;
    const char* vtype;
    const char* returnOf;
    const char* date;
    const char* mobile;
    const char* want;
  } cases[] = {
      {"after the deadline", "sale_return", "gst-bill-00000001", "2025-12-01", "9876543210",
       "GST allows a credit note against SL-1 (15-05-2024) only till 30-11-2025, so goods on it cannot be returned "
       "now."},
      {"another party", "sale_return", "gst-bill-00000001", "2025-11-30", "9123456789",
       "SL-1 belongs to another party. Keep the same party on the return."},
      {"the wrong return type", "sale_challan_return", "gst-bill-00000001", "2025-11-30", "",
       "SL-1 cannot be returned on this voucher type"},
      {"gone", "sale_return", "no-such-bill-000001", "2025-11-30", "",
       "The voucher being returned no longer exists. Please start again."},
      {"on the last day, the bill's party taken", "sale_return", "gst-bill-00000001", "2025-11-30", "", "(no error)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SaleInput in = bill("gst-return-00000" + std::to_string(++n), {line("soap", 1, 5000)});
    in.BillDate = c.date;
    in.ReturnOf = c.returnOf;
    in.Party.Mobile = c.mobile;
    EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor(c.vtype), in); }), c.want) << c.name;
  }
  EXPECT_EQ(db.get("gst-return-000005").PartyID, db.get("gst-bill-00000001").PartyID);
  EXPECT_EQ(db.get("gst-return-000005").ReturnOf, "SL-1");

  // A voucher made into another is returned against that one.
  SaleInput sale = forParty("gst-bill-00000002", {line("soap", 2, 5000)});
  sale.Sources = {"gst-challan-000001"};
  db.save(contextFor("sale"), sale);
  SaleInput back = forParty("gst-return-000009", {line("soap", 1, 5000)});
  back.ReturnOf = "gst-challan-000001";
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale_challan_return"), back); }),
            "SC-1 is already made into SL-2. Return the goods against SL-2.");
}

// A return pays back per unit at most what its bill took for the item:
// line and bill discounts off, free pieces at 0, the tax an exclusive bill
// added on top; a line's value may reach that for its pieces rounded up to
// the paisa. Each case's highest rate is worked out by hand; the return at
// that rate is taken, and one paisa more is refused.
TEST(Return, NeverPaysBackMoreAUnitThanTheBillTook) {
  testing::SalesDb db;
  auto freeLine = [](std::string item, double qty, double free, Money price, Money disc = 0) {
    SaleLineInput l = line(std::move(item), qty, price);
    l.Free = free;
    l.Disc = disc;
    return l;
  };
  auto looseLine = [](double qty, Money price) {
    SaleLineInput l = line("rice", qty, price);  // rice: a 10 KG bag, 5% tax
    l.Loose = true;
    return l;
  };
  struct Case {
    const char* name;
    std::vector<SaleLineInput> sold;
    Money billDisc;
    const char* soldMode;
    SaleLineInput back;  // its price is replaced by the rates tried
    const char* backMode;
    Money highest;       // by hand: the highest rate taken
    const char* shown;   // the highest rate for one unit, rounded down
    const char* item;
  } cases[] = {
      {"a plain sale of 100.00", {line("soap", 1, 10000)}, 0, "inclusive", line("soap", 1, 0), "inclusive", 10000,
       "100.00", "Soap"},
      // 1,000.00 less a bill discount of 500.00
      {"a bill discount", {line("soap", 1, 100000)}, 50000, "inclusive", line("soap", 1, 0), "inclusive", 50000,
       "500.00", "Soap"},
      // 1 + 1 free at 100.00: two pieces for 100.00
      {"one free with one", {freeLine("soap", 1, 1, 10000)}, 0, "inclusive", line("soap", 2, 0), "inclusive", 5000,
       "50.00", "Soap"},
      // soap 3 × 100.00 less 30.00 = 270.00, rice 200.00; the bill discount
      // of 47.00 goes 27.00 to soap, 20.00 to rice: 243.00 for 3 soaps
      {"line and bill discounts", {freeLine("soap", 3, 0, 10000, 3000), line("rice", 1, 20000)}, 4700, "inclusive",
       line("soap", 1, 0), "inclusive", 8100, "81.00", "Soap"},
      // two lines of soap: 2 + 1 free at 60.00 is 40.00 a piece; 45.00 alone
      {"the dearer of two lines", {freeLine("soap", 2, 1, 6000), line("soap", 1, 4500)}, 0, "inclusive",
       line("soap", 1, 0), "inclusive", 4500, "45.00", "Soap"},
      // 100.00 + 18% tax paid on an exclusive bill: 118.00 with tax in it
      {"an exclusive bill returned inclusive", {line("soap", 1, 10000)}, 0, "exclusive", line("soap", 1, 0),
       "inclusive", 11800, "118.00", "Soap"},
      {"an exclusive bill returned exclusive", {line("soap", 1, 10000)}, 0, "exclusive", line("soap", 1, 0),
       "exclusive", 10000, "100.00", "Soap"},
      // 11.80 with tax in it is 10.00 before 18%
      {"an inclusive bill returned exclusive", {line("soap", 1, 1180)}, 0, "inclusive", line("soap", 1, 0), "exclusive",
       1000, "10.00", "Soap"},
      // 3 × 100.00 less 1.00: 99.666… a piece, shown as 99.66; one piece
      // may come back at 99.67 (its third of the discount rounded), all three
      // only at 99.66 (298.98, not 299.01 of the 299.00 paid)
      {"one piece of a rate that does not divide", {line("soap", 3, 10000)}, 100, "inclusive", line("soap", 1, 0),
       "inclusive", 9967, "99.66", "Soap"},
      {"every piece of a rate that does not divide", {line("soap", 3, 10000)}, 100, "inclusive", line("soap", 3, 0),
       "inclusive", 9966, "99.66", "Soap"},
      // a bag of 10 KG at 100.00 less 10.00: 9.00 a KG returned loose
      {"a bag returned by the KG", {freeLine("rice", 1, 0, 10000, 1000)}, 0, "inclusive", looseLine(1, 0),
       "inclusive", 900, "9.00", "Rice"},
      // 10 KG loose at 12.00 a KG: 120.00 a bag
      {"loose KGs returned as a bag", {looseLine(10, 1200)}, 0, "inclusive", line("rice", 1, 0), "inclusive", 12000,
       "120.00", "Rice"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    std::string billID = "cap-bill-00000" + std::to_string(100 + n);
    SaleInput sold = forParty(billID, c.sold);
    sold.BillDisc = c.billDisc;
    sold.PriceMode = c.soldMode;
    db.save(contextFor("sale"), sold);
    Sale stored = db.get(billID);
    std::string label = stored.Series + "-" + std::to_string(stored.BillNo);
    auto tryRate = [&](Money rate, const std::string& id) {
      SaleInput back = bill(id, {c.back});
      back.Lines[0].Price = rate;
      back.PriceMode = c.backMode;
      back.ReturnOf = billID;
      return testing::invalidMessage([&] { db.save(contextFor("sale_return"), back); });
    };
    EXPECT_EQ(tryRate(c.highest + 1, "cap-back-0000" + std::to_string(100 + n) + "a"),
              std::string(c.item) + " was sold at " + c.shown + " on " + label +
                  ", so it cannot be returned at a higher rate")
        << c.name;
    EXPECT_EQ(tryRate(c.highest, "cap-back-0000" + std::to_string(100 + n) + "b"), "(no error)") << c.name;
  }
}

// The cap holds on every way a return is saved: an edit of the return and
// the return half of an exchange.
TEST(Return, AnEditOrAnExchangeMeetsTheSameCap) {
  testing::SalesDb db;
  SaleInput sold = forParty("cap-edit-bill-0001", {line("soap", 2, 5000)});
  sold.BillDisc = 1000;  // 45.00 a piece
  db.save(contextFor("sale"), sold);
  SaleInput back = forParty("cap-edit-back-0001", {line("soap", 1, 4500)});
  back.ReturnOf = "cap-edit-bill-0001";
  db.save(contextFor("sale_return"), back);
  back.Lines[0].Price = 4501;
  const std::string refused = "Soap was sold at 45.00 on SL-1, so it cannot be returned at a higher rate";
  EXPECT_EQ(testing::invalidMessage([&] {
              testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { UpdateSale(tx, contextFor("sale_return"), back); });
            }),
            refused);
  EXPECT_EQ(db.get("cap-edit-back-0001").Lines[0].Price, 4500);

  SaleInput ret = forParty("cap-exch-back-0001", {line("soap", 1, 4501)});
  ret.ReturnOf = "cap-edit-bill-0001";
  SaleInput sale = forParty("cap-exch-sale-0001", {line("soap", 1, 5000)});
  EXPECT_EQ(testing::invalidMessage([&] {
              testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
                return SaveExchange(tx, contextFor("sale"), contextFor("sale_return"), sale, ret);
              });
            }),
            refused);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 2);
}

TEST(Return, TwoReturnsAtOnceNeverTakeBackMoreThanWasSold) {
  testing::SalesDb db;
  db.save(contextFor("sale"), forParty("race-bill-0000001", {line("soap", 5, 5000)}));
  std::atomic<int> saved{0}, refused{0};
  std::vector<std::thread> counters;
  for (int i = 0; i < 2; ++i) {
    counters.emplace_back([&, i] {
      SaleInput in = forParty("race-return-00000" + std::to_string(i), {line("soap", 3, 5000)});
      in.ReturnOf = "race-bill-0000001";
      std::string msg = testing::invalidMessage([&] { db.save(contextFor("sale_return"), in); });
      (msg == "(no error)" ? saved : refused)++;
    });
  }
  for (auto& t : counters) t.join();
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(db.get("race-bill-0000001").Returned.at("soap"), 3);
}

// Challans whose type posts to the books, without a party and paid in full,
// made into a bill that names a customer and into a walk-in bill: a
// challan's payments stand on the cash customer until its bill takes them
// over, onto the bill's party when it has one. Every period balances in
// every form of the postings, and the customer owes what is left: the bill's
// total less what was paid on the bill and on the challan, counted once.
TEST(Conversion, MoneyPaidOnAChallanWithoutAPartyCountsOnce) {
  testing::SalesDb db;
  company::SaleContext challanCtx = contextFor("sale_challan");
  challanCtx.Voucher.Ledger = 1;
  auto challan = [&](const std::string& id, const std::string& date) {
    SaleInput in = bill(id, {line("soap", 2, 5000)});
    in.BillDate = date;
    in.Payments.push_back({"cash", 10000});
    db.save(challanCtx, in);
  };
  auto billFrom = [&](SaleInput in, const std::string& date, const std::string& source, std::vector<Payment> pays) {
    in.BillDate = date;
    in.Sources = {source};
    in.Payments = std::move(pays);
    db.save(contextFor("sale"), in);
  };
  challan("walkin-challan-001", "2026-10-05");
  challan("walkin-challan-002", "2026-10-06");
  challan("walkin-challan-003", "2026-10-06");
  billFrom(forParty("walkin-sale-000001", {line("soap", 3, 5000)}), "2026-11-20", "walkin-challan-001",
           {{"upi", 2000}});
  billFrom(bill("walkin-sale-000002", {line("soap", 3, 5000)}), "2026-11-21", "walkin-challan-002", {{"cash", 5000}});
  // A walk-in bill below what its challan took: the 50.00 beyond it is still
  // owed to the walk-in customer and stays on the cash customer.
  billFrom(bill("walkin-sale-000004", {line("soap", 1, 5000)}), "2026-11-21", "walkin-challan-003", {});
  // A later walk-in bill, so a day book near the end reads the parties back
  // from their kept totals and one near the start adds them up.
  SaleInput late = bill("walkin-sale-000003", {line("soap", 1, 5000)});
  late.BillDate = "2027-09-01";
  late.Payments.push_back({"cash", 5000});
  db.save(contextFor("sale"), late);

  const Sale named = db.get("walkin-sale-000001");
  ASSERT_EQ(named.Total, 15000);
  ASSERT_EQ(named.Adjusted, 10000);
  ASSERT_EQ(named.Due, 3000);
  const std::string party = "p:" + named.PartyID;
  // 150.00 less 20.00 paid on the bill and 100.00 paid on its challan.
  const int64_t owed = 15000 - 2000 - 10000;

  auto postings = [&](const std::string& from, const std::string& to) {
    return testing::readOn(db.st, [&](sqlite::Conn& q) { return accounts::Postings(q, from, to, true); });
  };
  // Short periods by date, long ones from the kept months, unreadable ends by
  // one pass over the bills.
  const std::vector<std::pair<std::string, std::string>> periods = {{"2026-10-01", "2026-10-31"},
                                                                    {"2026-11-01", "2026-11-30"},
                                                                    {"2026-10-06", "2026-11-20"},
                                                                    {"2026-12-01", "2026-12-31"},
                                                                    {"2026-01-01", "2026-12-31"},
                                                                    {"", "9999-12-31"},
                                                                    {"0", "9"}};
  auto expectBalanced = [&](const std::string& when) {
    for (const auto& [from, to] : periods) {
      int64_t dr = 0, cr = 0;
      for (const auto& [key, v] : postings(from, to)) {
        dr += v.Dr;
        cr += v.Cr;
      }
      EXPECT_EQ(dr, cr) << when << ": " << from << ".." << to;
    }
  };
  auto net = [&](const std::string& key, const std::string& from, const std::string& to) {
    auto p = postings(from, to);
    return p.contains(key) ? p[key].Dr - p[key].Cr : 0;
  };
  auto balance = [&] {
    return testing::readOn(db.st, [&](sqlite::Conn& q) { return accounts::GetParty(q, named.PartyID).Balance; });
  };
  auto receivable = [&](const std::string& day) {
    return testing::readOn(db.st, [&](sqlite::Conn& q) { return accounts::DayBookOf(q, day, day).Receivable; });
  };
  auto ledger = [&](const std::string& key, const std::string& from, const std::string& to) {
    return testing::readOn(db.st, [&](sqlite::Conn& q) { return accounts::LedgerIn(q, key, from, to, {}, false, ""); });
  };

  expectBalanced("made into bills");
  // The challans' money waits on the cash customer from October and leaves
  // it with their bills in November, but for the 50.00 still owed.
  const std::vector<std::pair<std::string, int64_t>> waiting = {
      {"2026-10-05", -10000}, {"2026-10-06", -20000}, {"2026-11-20", 10000}, {"2026-11-21", 15000}};
  for (const auto& [from, to] : periods) {
    int64_t want = 0;
    for (const auto& [day, amount] : waiting)
      if (day >= from && day <= to) want += amount;
    EXPECT_EQ(net("cash_customer", from, to), want) << from << ".." << to;
  }
  EXPECT_EQ(net(party, "", "9999-12-31"), owed);
  EXPECT_EQ(balance(), owed);
  EXPECT_EQ(receivable("2026-11-30"), owed);
  EXPECT_EQ(receivable("2027-09-01"), owed);

  const accounts::Ledger walkins = ledger("cash_customer", "2026-11-01", "2026-11-30");
  EXPECT_EQ(walkins.Opening, -30000);
  EXPECT_EQ(walkins.Dr, 25000);
  EXPECT_EQ(walkins.Closing, -5000);
  ASSERT_EQ(walkins.Rows.size(), 3u);
  EXPECT_EQ(walkins.Rows[0].No, "SL-1");
  EXPECT_EQ(walkins.Rows[0].Dr, 10000);
  EXPECT_EQ(ledger("cash_customer", "2026-10-01", "2026-10-31").Cr, 30000);
  const accounts::Ledger customer = ledger(party, "2026-10-01", "2026-12-31");
  EXPECT_EQ(customer.Dr, 15000);
  EXPECT_EQ(customer.Cr, 12000);
  EXPECT_EQ(customer.Closing, owed);

  // Cancelling the named bill gives its challan back, which then posts as
  // itself; the bill's taking over is reversed on the cancellation date.
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    CancelInput in;
    in.Date = "2026-12-02";
    in.Refund = 2000;
    in.Mode = "upi";
    CancelSale(tx, "walkin-sale-000001", in);
  });
  expectBalanced("a bill cancelled");
  EXPECT_EQ(net("cash_customer", "2026-10-01", "2026-10-31"), -20000);
  EXPECT_EQ(net("cash_customer", "2026-12-01", "2026-12-31"), -10000);
  EXPECT_EQ(net("cash_customer", "", "9999-12-31"), -5000);
  EXPECT_EQ(net(party, "", "9999-12-31"), 0);
  EXPECT_EQ(balance(), 0);
  EXPECT_EQ(receivable("2027-09-01"), 0);
  EXPECT_EQ(ledger(party, "2026-10-01", "2026-12-31").Closing, 0);
}

}  // namespace
}  // namespace zlm::sales
