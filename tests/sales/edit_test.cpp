// Editing a stored voucher: saved again under its id with its identity, its
// links and the settings it was saved with kept; the refusals in their
// order; the returned-goods floor; money linked later; the year rules; and a
// refused or concurrent edit never leaving a half-changed voucher.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::forParty;
using testing::contextFor;
using testing::line;

// The test fixture with helpers added: edit() runs one UpdateSale in a write of its own, refusal()
// turns its outcome into a message, and dump() gives a text picture of the tables to compare
// before and after.
struct EditDb : testing::SalesDb {
  // The input is taken by value, so the caller's copy stays as it was and can be altered and sent
  // again, as many tests below do.
  void edit(const company::SaleContext& ctx, SaleInput in) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { UpdateSale(tx, ctx, in); });
  }
  // Gives the message of the refusal, or "(no error)" when the edit passes. A passing edit is
  // really stored, so the checks after it start from the changed voucher.
  std::string refusal(const company::SaleContext& ctx, const SaleInput& in) {
    return testing::invalidMessage([&] { edit(ctx, in); });
  }
  // Builds the printed number from the stored series and number, such as "SL-1", the form in which
  // refusal messages name a voucher.
  std::string label(const std::string& id) {
    Sale s = get(id);
    return s.Series + "-" + std::to_string(s.BillNo);
  }
  // Every row of the tables an edit may touch, column by column.
  std::string dump() {
    return testing::readOn(st, [](sqlite::Conn& q) {
      std::string out;
      // The counters are in the list so that a number used up by a refused edit would show as a
      // difference, and the parties so that a half-done rename would.
      for (const char* table : {"sales", "sale_lines", "sale_payments", "items", "item_barcodes", "parties", "counters",
                                "adv_adjust", "entry_bills", "settings"}) {
        out += std::string("## ") + table + "\n";
        // SELECT * takes in columns added to these tables later, and the rowid order keeps two
        // dumps of unchanged tables equal as text.
        sqlite::Stmt st = q.query(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
        while (st.next()) {
          // A null is written differently from an empty text, so a column going from one to the
          // other counts as a change.
          for (int c = 0; c < st.columns(); ++c) out += (st.isNull(c) ? "<null>" : st.text(c)) + "|";
          out += "\n";
        }
      }
      return out;
    });
  }
  // Stands in for a receipt entered after the bill was saved, by writing its rows directly. The id
  // and number are fixed, which is why messages name RV-7, and the tests call it once per
  // database.
  void linkReceipt(const std::string& saleID, int64_t amount) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO entries (id, kind, series, no, date, total, created_at) "
          "VALUES ('rv-1', 'receipt', 'RV', 7, '2026-12-02', ?, 'x')",
          amount);
      tx.exec("INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES ('rv-1', ?, ?)", saleID, amount);
      // The due has to drop by the linked amount, or the bill would not agree with its link: a
      // bill of 1,000.00 with 500.00 linked shows 500.00 due.
      tx.exec("UPDATE sales SET due = due - ? WHERE id = ?", amount, saleID);
    });
  }
};

TEST(UpdateSale, RewritesTheVoucherAndKeepsItsIdentity) {
  EditDb db;
  SaleInput in = forParty("edit-bill-0000001", {line("soap", 2, 5000)});
  in.UserName = "Asha";
  in.Device = "till-1";
  in.Payments = {{"cash", 10000}};
  db.save(contextFor("sale"), in);
  Sale before = db.get("edit-bill-0000001");

  // Lines, payments, note, user and device all differ from the first save, so the checks below can
  // tell what an edit replaces from what it keeps.
  SaleInput again = forParty("edit-bill-0000001", {line("soap", 3, 5000), line("rice", 1.5, 10000)});
  again.UserName = "Ravi";
  again.Device = "phone";
  again.Payments = {{"upi", 5000}};
  again.Note = "edited";
  db.edit(contextFor("sale"), again);
  Sale s = db.get("edit-bill-0000001");
  EXPECT_EQ(s.Series, before.Series);
  EXPECT_EQ(s.BillNo, before.BillNo);
  EXPECT_EQ(s.CreatedAt, before.CreatedAt);
  // The user and device of the first save stay, though the edit came from Ravi on another device.
  EXPECT_EQ(s.UserName, "Asha");
  EXPECT_EQ(s.Edits, 1);
  EXPECT_FALSE(s.EditedAt.empty());
  ASSERT_EQ(s.Lines.size(), 2u);
  // Goods sold are stored as negative stock. The line now holds the new quantity, -3, and not the
  // old -2 with a difference added.
  EXPECT_EQ(s.Lines[0].StockQty, -3);
  EXPECT_EQ(s.Lines[1].StockQty, -1.5);
  // 3 x 50.00 + 1.5 x 100.00 = 300.00. The new payment of 50.00 replaces the old 100.00 instead of
  // adding to it, which leaves 250.00 due.
  EXPECT_EQ(s.Total, 30000);
  EXPECT_EQ(s.Paid, 5000);
  EXPECT_EQ(s.Due, 25000);
  ASSERT_EQ(s.Payments.size(), 1u);
  EXPECT_EQ(s.Payments[0].Mode, "upi");
  EXPECT_EQ(s.Note, "edited");
  EXPECT_EQ(db.count("SELECT device = 'till-1' FROM sales"), 1);
  // Counted in the table itself: the line of the first save is gone, not left beside the two new
  // ones.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sale_lines"), 2);
  EXPECT_EQ(db.count("SELECT value FROM counters WHERE name = 'sale:SL'"), 1);  // no number taken

  // Sending the very same content again still counts as an edit.
  db.edit(contextFor("sale"), again);
  EXPECT_EQ(db.get("edit-bill-0000001").Edits, 2);
}

// An id that was never saved is an error of its own type, not a message for the user and not a
// reason to create the voucher.
TEST(UpdateSale, AnUnknownIdIsNotFound) {
  EditDb db;
  EXPECT_THROW(db.edit(contextFor("sale"), forParty("no-such-bill-0001", {line("soap", 1, 5000)})),
               core::NotFoundError);
}

TEST(UpdateSale, RefusesInTheirOrder) {
  EditDb db;
  SaleInput buy = forParty("edit-buy-00000001", {line("soap", 2, 4000)});
  db.save(contextFor("purchase"), buy);
  SaleInput gone = forParty("edit-gone-0000001", {line("soap", 1, 5000)});
  db.save(contextFor("sale"), gone);
  // Sets just the cancelled date, which is all that the refusal below needs; the other effects of
  // a real cancel are not played through here.
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE sales SET cancelled = '2026-12-02' WHERE id = 'edit-gone-0000001'");
  });

  // The type comes from the context and not from the input, so the same purchase is sent here
  // under other types and, at the end, under its own.
  EXPECT_EQ(db.refusal(contextFor("sale"), buy), "A saved voucher cannot be changed to another type");
  EXPECT_EQ(db.refusal(contextFor("purchase_order"), buy), "A saved voucher cannot be changed to another type");
  // A cancelled voucher of another type: the type is judged first.
  EXPECT_EQ(db.refusal(contextFor("sale_order"), gone), "A saved voucher cannot be changed to another type");
  EXPECT_EQ(db.refusal(contextFor("sale"), gone), "SL-1 is cancelled and cannot be changed");
  EXPECT_EQ(db.refusal(contextFor("purchase"), buy), "(no error)");
}

TEST(UpdateSale, EitherHalfOfAnExchangeIsRefused) {
  EditDb db;
  // This bill takes SL-1, so the exchange below gets SL-2 for its sale and SR-1 for its return.
  db.save(contextFor("sale"), forParty("first-bill-000001", {line("soap", 5, 5000)}));
  SaleInput sale = forParty("exch-sale-0000001", {line("rice", 1, 10000)});
  SaleInput ret = forParty("exch-back-0000001", {line("soap", 1, 5000)});
  ret.ReturnOf = "first-bill-000001";
  // Both halves are saved in one write, and from then on each names the other in its refusal.
  testing::writeOn(
      db.st, [&](sqlite::WriteTx& tx) { SaveExchange(tx, contextFor("sale"), contextFor("sale_return"), sale, ret); });
  std::string before = db.dump();
  SaleInput editSale = forParty("exch-sale-0000001", {line("rice", 2, 10000)});
  EXPECT_EQ(db.refusal(contextFor("sale"), editSale),
            "SL-2 is part of an exchange with SR-1. To change it, cancel the exchange and make it again.");
  // This repeats what was saved and is still refused: being part of an exchange is enough,
  // whatever the edit would change.
  SaleInput editBack = forParty("exch-back-0000001", {line("soap", 1, 5000)});
  EXPECT_EQ(db.refusal(contextFor("sale_return"), editBack),
            "SR-1 is part of an exchange with SL-2. To change it, cancel the exchange and make it again.");
  EXPECT_EQ(db.dump(), before);
}

TEST(UpdateSale, AVoucherMadeIntoAnotherIsRefusedAndTheNewOneKeepsItsSource) {
  EditDb db;
  SaleInput order = forParty("made-order-000001", {line("soap", 4, 5000)});
  // An advance of 50.00 on the order, which the bill made from it takes over as its adjusted
  // amount.
  order.Payments = {{"cash", 5000}};
  db.save(contextFor("sale_order"), order);
  SaleInput sale = forParty("made-sale-0000001", {line("soap", 4, 5000)});
  sale.Sources = {"made-order-000001"};
  sale.Lines[0].Src = "made-order-000001";
  db.save(contextFor("sale"), sale);

  // From here on the order is closed to edits, because the bill SL-1 was made from it.
  order.Lines[0].Qty = 5;
  EXPECT_EQ(db.refusal(contextFor("sale_order"), order), "SO-1 is already made into SL-1. Open SL-1 to make changes.");

  // The bill is edited without naming its source; it keeps it, and the advance.
  SaleInput edit = forParty("made-sale-0000001", {line("soap", 3, 5000)});
  // The line still names the order while the Sources list stays empty; the stored link to the
  // order has to survive that.
  edit.Lines[0].Src = "made-order-000001";
  db.edit(contextFor("sale"), edit);
  Sale s = db.get("made-sale-0000001");
  ASSERT_EQ(s.Sources.size(), 1u);
  EXPECT_EQ(s.Sources[0].ID, "made-order-000001");
  EXPECT_EQ(s.Lines[0].Src, "made-order-000001");
  // The bill is now 3 x 50.00 = 150.00. The advance of 50.00 still counts, so 100.00 is due.
  EXPECT_EQ(s.Adjusted, 5000);
  EXPECT_EQ(s.Due, 10000);
  EXPECT_EQ(s.Lines[0].StockQty, -3);
  // The link holds from the order's side too, and the order's own line still moves no stock.
  EXPECT_EQ(db.get("made-order-000001").ConvertedToID, "made-sale-0000001");
  EXPECT_EQ(db.get("made-order-000001").Lines[0].StockQty, 0);
}

TEST(UpdateSale, TheBodysLinksHaveNoEffect) {
  EditDb db;
  db.save(contextFor("sale_order"), forParty("link-order-000001", {line("soap", 1, 5000)}));
  db.save(contextFor("sale"), forParty("link-bill-0000001", {line("soap", 3, 5000)}));
  db.save(contextFor("sale"), forParty("link-bill-0000002", {line("soap", 3, 5000)}));
  SaleInput ret = forParty("link-return-00001", {line("soap", 1, 5000)});
  ret.ReturnOf = "link-bill-0000001";
  db.save(contextFor("sale_return"), ret);

  // A plain bill is sent with three links it was not saved with: an order, a returned bill and a
  // table order. The edit passes, but no source, returned bill or advance may appear on it.
  SaleInput edit = forParty("link-bill-0000002", {line("soap", 2, 5000)});
  edit.Sources = {"link-order-000001"};
  edit.ReturnOf = "link-bill-0000001";
  edit.DineOrder = "table-order-00001";
  db.edit(contextFor("sale"), edit);
  Sale s = db.get("link-bill-0000002");
  EXPECT_TRUE(s.Sources.empty());
  EXPECT_EQ(s.ReturnOfID, "");
  EXPECT_EQ(s.Adjusted, 0);
  // The order named in the body must stay open, not be marked as made into this bill.
  EXPECT_EQ(db.get("link-order-000001").ConvertedTo, "");

  // A return keeps the bill it returns, whatever the body names.
  ret.ReturnOf = "link-bill-0000002";
  ret.Lines[0].Qty = 2;
  db.edit(contextFor("sale_return"), ret);
  EXPECT_EQ(db.get("link-return-00001").ReturnOfID, "link-bill-0000001");
  // The return went from 1 to 2, and the bill shows 2 and not 3: the new quantity takes the place
  // of the old one.
  EXPECT_EQ(db.get("link-bill-0000001").Returned.at("soap"), 2);
  EXPECT_EQ(db.get("link-bill-0000002").Returned.count("soap"), 0u);
  ret.ReturnOf.clear();
  // With no bill named, the limit still comes from SL-1. All 3 sold there count as left, since the
  // 2 this return already holds are not counted against itself.
  ret.Lines[0].Qty = 4;
  EXPECT_EQ(db.refusal(contextFor("sale_return"), ret), "Only 3 of Soap are left to return on SL-1");
}

TEST(UpdateSale, TheGoodsAlreadyReturnedStayOnTheBill) {
  EditDb db;
  db.save(contextFor("sale"), forParty("floor-bill-000001", {line("soap", 3, 5000), line("rice", 1, 10000)}));
  SaleInput ret = forParty("floor-return-0001", {line("soap", 2, 5000)});
  ret.ReturnOf = "floor-bill-000001";
  db.save(contextFor("sale_return"), ret);
  // An amount-only return gives money back, not goods: it does not count.
  SaleInput money = forParty("floor-return-0002", {line("rice", 1, 10000)});
  money.ReturnOf = "floor-bill-000001";
  money.AmountOnly = true;
  db.save(contextFor("sale_return"), money);

  // The floor comes from the first return alone: 2 of soap. Rice has no floor, because its return
  // was for the amount only.
  const std::string floor = "2 of Soap are already returned, so the bill must keep at least 2";
  // The cases run in order on one stored bill. The refused ones come first and change nothing; the
  // last two pass and are stored, so the final case starts from a bill that has already lost its
  // rice.
  struct Case {
    const char* name;
    std::vector<SaleLineInput> lines;
    std::string want;
  } cases[] = {
      {"down to one", {line("soap", 1, 5000), line("rice", 1, 10000)}, floor},
      {"the item removed", {line("rice", 1, 10000)}, floor},
      {"1.9 on two lines",
       [] {
         SaleLineInput free = line("soap", 1, 5000);
         // Free goods count towards the floor, and lines of the same item are added up: 0.5 + 1 +
         // 0.4 = 1.9, just short of 2.
         free.Free = 0.4;
         return std::vector<SaleLineInput>{line("soap", 0.5, 5000), free, line("rice", 1, 10000)};
       }(),
       floor},
      {"one and a free one",
       [] {
         SaleLineInput free = line("soap", 1, 5000);
         // One sold and one free make 2, which meets the floor exactly and passes.
         free.Free = 1;
         return std::vector<SaleLineInput>{free};
       }(),
       "(no error)"},
      {"exactly the returned two, rice gone", {line("soap", 2, 5000)}, "(no error)"},
  };
  for (const auto& c : cases) {
    SaleInput in = forParty("floor-bill-000001", c.lines);
    EXPECT_EQ(db.refusal(contextFor("sale"), in), c.want) << c.name;
  }
  // The last passing case was stored, so the bill is left with its single soap line.
  EXPECT_EQ(db.get("floor-bill-000001").Lines.size(), 1u);
}

// A return credits the bill's party; the bill may not move to another party
// while one stands, whether it takes goods back or only money.
TEST(UpdateSale, AStandingReturnHoldsTheParty) {
  // Run for a return of goods and for one of money only, each on a new database. Unlike the
  // quantity floor, the hold on the party applies to both.
  for (bool amountOnly : {false, true}) {
    EditDb db;
    db.save(contextFor("sale"), forParty("party-bill-000001", {line("soap", 3, 5000)}));
    SaleInput ret = forParty("party-return-0001", {line("soap", 1, 5000)});
    ret.ReturnOf = "party-bill-000001";
    ret.AmountOnly = amountOnly;
    db.save(contextFor("sale_return"), ret);
    std::string before = db.dump();
    const std::string back = db.label("party-return-0001");

    SaleInput moved = forParty("party-bill-000001", {line("soap", 3, 5000)}, "9123456789");
    EXPECT_EQ(db.refusal(contextFor("sale"), moved),
              "Goods on SL-1 were returned on " + back + ". Keep the same party, or cancel " + back + " first.")
        << amountOnly;
    // Taking the party off counts as moving the bill. It is paid in full, 3 x 50.00, so nothing is
    // left owing without a party.
    SaleInput noParty = bill("party-bill-000001", {line("soap", 3, 5000)});
    noParty.Payments = {{"cash", 15000}};
    EXPECT_EQ(db.refusal(contextFor("sale"), noParty),
              "Goods on SL-1 were returned on " + back + ". Keep the same party, or cancel " + back + " first.");
    // This has to be compared before the passing edit below, which really changes the bill.
    EXPECT_EQ(db.dump(), before);
    // The same party passes; once the return is cancelled the bill may move.
    EXPECT_EQ(db.refusal(contextFor("sale"), forParty("party-bill-000001", {line("soap", 2, 5000)})), "(no error)");
    testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
      CancelSale(tx, "party-return-0001", CancelInput{.Date = "2026-12-02", .Note = "Wrong customer"});
    });
    EXPECT_EQ(db.refusal(contextFor("sale"), moved), "(no error)") << amountOnly;
  }
}

TEST(UpdateSale, LooseLinesCountInItemUnits) {
  EditDb db;
  db.save(contextFor("sale"), forParty("loose-bill-000001", {line("rice", 2, 10000)}));
  SaleInput ret = forParty("loose-return-0001", {line("rice", 1, 10000)});
  ret.ReturnOf = "loose-bill-000001";
  db.save(contextFor("sale_return"), ret);
  // The floor is compared in whole items, so the bare figure 9 must not pass for nine of them.
  SaleLineInput grams = line("rice", 9, 1000);  // 9 of 10 loose parts: 0.9 of the item
  grams.Loose = true;
  EXPECT_EQ(db.refusal(contextFor("sale"), forParty("loose-bill-000001", {grams})),
            "1 of Rice are already returned, so the bill must keep at least 1");
  // Ten loose parts make 1 whole item, exactly what was returned, so the edit passes.
  grams.Qty = 10;
  EXPECT_EQ(db.refusal(contextFor("sale"), forParty("loose-bill-000001", {grams})), "(no error)");
}

TEST(UpdateSale, MoneyLinkedLaterHoldsThePartyAndTheDue) {
  EditDb db;
  db.save(contextFor("sale"), forParty("paid-bill-0000001", {line("soap", 20, 5000)}));  // 1,000.00
  // Half of the 1,000.00 is now settled by RV-7 and not by a payment on the bill itself.
  db.linkReceipt("paid-bill-0000001", 50000);
  std::string before = db.dump();

  EXPECT_EQ(db.refusal(contextFor("sale"), forParty("paid-bill-0000001", {line("soap", 20, 5000)}, "9123456789")),
            "500.00 of SL-1 was paid later on RV-7. Keep the same party, or delete RV-7 first.");
  // The bill comes to 12 x 50.00 = 600.00 and 150.00 is paid on it, which leaves 450.00: too
  // little to hold the 500.00 linked from RV-7.
  SaleInput lower = forParty("paid-bill-0000001", {line("soap", 12, 5000)});  // 600.00
  lower.Payments = {{"cash", 15000}};                                         // 450.00 left unpaid
  EXPECT_EQ(db.refusal(contextFor("sale"), lower),
            "500.00 of SL-1 was paid later on RV-7, more than the 450.00 now left unpaid on it. Lower the payment on "
            "the bill, or change RV-7 first.");
  EXPECT_EQ(db.dump(), before);

  lower.Payments = {{"cash", 5000}};  // 550.00 left
  db.edit(contextFor("sale"), lower);
  Sale s = db.get("paid-bill-0000001");
  EXPECT_EQ(s.Total, 60000);
  EXPECT_EQ(s.Paid, 5000);
  // 600.00 less 50.00 paid on the bill and 500.00 linked leaves 50.00. The edit works the due out
  // again and must still take off the linked money.
  EXPECT_EQ(s.Due, 5000);
  lower.Payments.clear();  // exactly the linked 500.00 left
  // 10 x 50.00 with no payment on the bill equals the linked 500.00. The limit itself is allowed,
  // and the due ends at zero.
  lower.Lines[0].Qty = 10;
  db.edit(contextFor("sale"), lower);
  EXPECT_EQ(db.get("paid-bill-0000001").Due, 0);
}

TEST(UpdateSale, TheDateMovesOnlyWhereTheSeriesFits) {
  EditDb db;
  // Sales are numbered SL in the first year and S25 in the second, while purchases use PU in both.
  // Dates after the second year fall to the present series, SL and PU.
  db.st.PutSetting("book_years",
                   R"([{"from":"","to":"2025-03-31","series":{"sale":"SL","purchase":"PU"}},)"
                   R"( {"from":"2025-04-01","to":"2026-03-31","series":{"sale":"S25","purchase":"PU"}}])");
  auto dated = [](std::string id, const char* date) {
    SaleInput in = forParty(std::move(id), {line("soap", 1, 5000)});
    in.BillDate = date;
    return in;
  };
  db.save(contextFor("sale"), dated("year-bill-000001", "2026-02-01"));      // S25-1
  db.save(contextFor("purchase"), dated("year-buy-0000001", "2026-02-01"));  // PU-1
  ASSERT_EQ(db.label("year-bill-000001"), "S25-1");
  // What decides is whether the series at the new date is the one the voucher is numbered in. For
  // the sale, both 2026-12-01 and 2024-12-01 lead to SL and are refused; the purchase finds PU
  // wherever it goes.
  struct Case {
    const char* id;
    const char* vtype;
    const char* date;
    std::string want;
  } cases[] = {
      {"year-bill-000001", "sale", "2026-12-01",
       "S25-1 is numbered in another financial year, so its date can be changed only within that year. To move it, "
       "cancel it and make it again on the right date."},
      {"year-bill-000001", "sale", "2024-12-01",
       "S25-1 is numbered in another financial year, so its date can be changed only within that year. To move it, "
       "cancel it and make it again on the right date."},
      {"year-bill-000001", "sale", "2025-04-01", "(no error)"},      // within its year
      {"year-buy-0000001", "purchase", "2024-06-01", "(no error)"},  // PU in every year
      {"year-buy-0000001", "purchase", "2026-12-01", "(no error)"},  // PU is the present series too
  };
  for (const auto& c : cases) {
    SaleInput in = dated(c.id, c.date);
    EXPECT_EQ(db.refusal(contextFor(c.vtype), in), c.want) << c.id << " to " << c.date;
  }
  // The passing moves were stored, and the bill kept its number S25-1 on the new date.
  EXPECT_EQ(db.get("year-bill-000001").BillDate, "2025-04-01");
  EXPECT_EQ(db.label("year-bill-000001"), "S25-1");
  EXPECT_EQ(db.get("year-buy-0000001").BillDate, "2026-12-01");
}

TEST(UpdateSale, KeepsTheSeriesAndTaxSystemItWasSavedWith) {
  EditDb db;
  db.save(contextFor("sale"), forParty("kept-bill-0000001", {line("soap", 2, 5000)}));
  // The settings as they might stand after a change: a new series, no effect on stock or ledger,
  // and no tax. The edit is made under these, but the voucher must go by what it was saved with.
  company::SaleContext now = contextFor("sale");
  now.Voucher.Series = "INV";
  now.Voucher.Stock = 0;
  now.Voucher.Ledger = 0;
  now.TaxSystem = "none";
  db.edit(now, forParty("kept-bill-0000001", {line("soap", 4, 5000)}));
  Sale s = db.get("kept-bill-0000001");
  EXPECT_EQ(s.Series, "SL");
  EXPECT_EQ(s.BillNo, 1);
  EXPECT_EQ(s.TaxSystem, "gst");
  EXPECT_GT(s.Tax, 0);
  EXPECT_EQ(s.StockEffect, -1);
  EXPECT_EQ(s.LedgerEffect, 1);
  // Following the present settings, the line would move no stock. The saved effect of -1 on the
  // new quantity of 4 gives -4.
  EXPECT_EQ(s.Lines[0].StockQty, -4);
  // The new series must not even get a counter, as the edit takes no number from it.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM counters WHERE name = 'sale:INV'"), 0);
}

TEST(UpdateSale, ARefusedEditLeavesEveryRowAsItWas) {
  EditDb db;
  // Rice gets the code that the purchase below will clash with. Both items get an MRP of 50.00, so
  // a soap line at 50.00 passes and a rice line at 60.00 does not.
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET barcode = 'RICE-1', mrp = 5000 WHERE id = 'rice'");
    tx.exec("UPDATE items SET mrp = 5000 WHERE id = 'soap'");
  });
  SaleInput buy = forParty("frozen-buy-000001", {line("soap", 10, 3000)}, "9000000001");
  db.save(contextFor("purchase"), buy);
  db.save(contextFor("sale"), forParty("frozen-bill-00001", {line("soap", 3, 5000), line("rice", 1, 5000)}));
  SaleInput ret = forParty("frozen-return-001", {line("soap", 1, 5000)});
  ret.ReturnOf = "frozen-bill-00001";
  db.save(contextFor("sale_return"), ret);
  db.save(contextFor("sale"), forParty("frozen-bill-00002", {line("soap", 2, 5000)}, "9000000002"));
  // The second bill, SL-2, gets 50.00 linked from RV-7 for the case that changes its party.
  db.linkReceipt("frozen-bill-00002", 5000);
  const std::string before = db.dump();

  // A purchase whose first line gets a new code and a new cost, refused at
  // its second line.
  SaleInput badBuy = forParty("frozen-buy-000001", {line("soap", 10, 3500), line("soap", 1, 3500)}, "9000000001");
  badBuy.Lines[0].NewBarcode = true;
  badBuy.Lines[1].Barcode = "RICE-1";
  // The new name would go to the parties table, so a party written before the refusal and not
  // undone would show in the dump.
  badBuy.Party.Name = "Renamed supplier";
  // A pharmacy bill whose second line is above its MRP, after the first is written.
  company::SaleContext pharmacy = contextFor("sale", "pharmacy");
  SaleInput aboveMRP = forParty("frozen-bill-00001", {line("soap", 3, 5000), line("rice", 1, 6000)});
  aboveMRP.Party.Name = "Renamed customer";
  // These refusals come at different stages of an edit, some after rows have been written. The
  // dump is compared after each case, so a leftover is pinned on the case that caused it.
  struct Case {
    const char* name;
    company::SaleContext ctx;
    SaleInput in;
    std::string want;
  } cases[] = {
      {"a code taken by another item", contextFor("purchase"), badBuy, "Barcode RICE-1 already belongs to “Rice”"},
      {"above the MRP", pharmacy, aboveMRP, "Rice: rate is above the MRP 50.00. Lower the rate."},
      {"below the goods returned", contextFor("sale"), forParty("frozen-bill-00001", {line("rice", 1, 5000)}),
       "1 of Soap are already returned, so the bill must keep at least 1"},
      {"another party with money linked", contextFor("sale"),
       forParty("frozen-bill-00002", {line("soap", 2, 5000)}, "9000000009"),
       "50.00 of SL-2 was paid later on RV-7. Keep the same party, or delete RV-7 first."},
      {"a payment above the total", contextFor("sale"),
       [] {
         SaleInput in = forParty("frozen-bill-00002", {line("soap", 1, 5000)}, "9000000002");
         // 60.00 paid on a bill of 1 x 50.00. The refusal is about the payment, although this bill
         // has money linked from RV-7 as well.
         in.Payments = {{"cash", 6000}};
         return in;
       }(),
       "Payment (60.00) is more than the bill total (50.00)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.refusal(c.ctx, c.in), c.want) << c.name;
    EXPECT_EQ(db.dump(), before) << c.name;
  }
}

// Two writers edit one bill over and over while a third thread reads it. What is read must be the
// whole of one edit, never the lines of one with the total of the other.
TEST(UpdateSale, TwoEditsAtOnceNeverMix) {
  EditDb db;
  db.save(contextFor("sale"), forParty("race-bill-0000001", {line("soap", 1, 5000)}));
  // One edit sells soap, the other rice; each has its own total.
  SaleInput soap = forParty("race-bill-0000001", {line("soap", 2, 5000), line("soap", 1, 5000)});
  SaleInput rice =
      forParty("race-bill-0000001", {line("rice", 1, 10000), line("rice", 2, 10000), line("rice", 1, 10000)});
  std::atomic<bool> mixed{false};
  std::atomic<int> done{0};
  auto check = [&] {
    // Read as the routes read: in one snapshot.
    Sale s = [&] {
      // The voucher is read from several tables. Without one snapshot around the reads, an edit
      // landing between them would look like a mixture even when the stored data is whole.
      sqlite::Tx snapshot(db.st.reader());
      return GetSale(snapshot.conn(), "race-bill-0000001");
    }();
    // With no lines at all both flags stay true, so the line counts below are needed to catch a
    // bill read without its lines.
    bool allSoap = true, allRice = true;
    for (const auto& l : s.Lines) {
      allSoap = allSoap && l.ItemID == "soap";
      allRice = allRice && l.ItemID == "rice";
    }
    // The last alternative is the bill as first saved, one line and no edits, which the reader may
    // meet before either writer has finished its first edit.
    bool whole = (allSoap && s.Lines.size() == 2 && s.Total == 15000) ||
                 (allRice && s.Lines.size() == 3 && s.Total == 40000) || (s.Edits == 0 && s.Lines.size() == 1);
    if (!whole) mixed = true;
  };
  std::vector<std::thread> threads;
  for (SaleInput* in : {&soap, &rice})
    threads.emplace_back([&, in] {
      // Each pass is a write of its own, so the edits of the two threads can fall in any order.
      for (int i = 0; i < 15; ++i) db.edit(contextFor("sale"), *in);
      // Counted after the last edit of a writer; the reader goes on checking until both have got
      // here.
      ++done;
    });
  threads.emplace_back([&] {
    while (done < 2) check();
  });
  for (auto& t : threads) t.join();
  // One more check after all threads have ended, as the reader may have stopped before seeing the
  // final state.
  check();
  EXPECT_FALSE(mixed);
  // 2 x 15 edits, each counted: a lower figure would mean that one edit had written over the count
  // of another.
  EXPECT_EQ(db.get("race-bill-0000001").Edits, 30);
}

}  // namespace
}  // namespace zlm::sales
