// Exchanges: a sale return against an earlier bill and a new sale saved
// together, the smaller priced total set off on both.
#include <gtest/gtest.h>

#include <functional>

#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::contextFor;
using testing::line;

// The earlier bill, SL-1, sells 50 soaps at 50.00 to the customer with this mobile, and the pairs
// built here return goods against it. Those 50 pieces are shared by all exchanges of one test:
// what one pair gives back is no longer left for the next.
struct ExchangeDb : testing::SalesDb {
  ExchangeDb() {
    SaleInput first = bill("first-bill-000001", {line("soap", 50, 5000)});
    first.Party.Mobile = "9876543210";
    save(contextFor("sale"), first);
  }
  // Gives back soaps at 50.00 each and takes rice at the price.
  std::pair<SaleInput, SaleInput> pair(const std::string& tag, double back, int64_t price) {
    // Only the sale names the customer. Back holds an id, the earlier bill and the lines, and
    // ReturnInput makes the return from them, so it is called once both halves are filled. The tag
    // ends both ids, so posting with a used tag names the stored pair again.
    ExchangeInput in;
    in.Sale = bill("exch-sale-" + tag, {line("rice", 1, price)});
    in.Sale.Party.Mobile = "9876543210";
    in.Back.ID = "exch-back-" + tag;
    in.Back.ReturnOf = "first-bill-000001";
    in.Back.Lines = {line("soap", back, 5000)};
    return {in.Sale, in.ReturnInput()};
  }
  // Each side has its own context, so a test can spoil the return's and leave the sale's as it is.
  Saved exchange(SaleInput sale, SaleInput ret, company::SaleContext saleCtx = contextFor("sale"),
                 company::SaleContext retCtx = contextFor("sale_return")) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) { return SaveExchange(tx, saleCtx, retCtx, sale, ret); });
  }
  Exchange read(const std::string& saleID) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return GetExchange(q, saleID); });
  }
};

TEST(SaveExchange, TheSmallerTotalIsSetOffOnBoth) {
  ExchangeDb db;
  // Set-off is the smaller of back * 5000 and price. In the first case 10 soaps make 50000 against
  // 80000, so 50000 comes off both; the sale keeps 30000, and 10000 paid now leaves 20000 due.
  // With 16 soaps the return is the larger at 80000, and 30000 stays due on it unless paid back.
  // The returns add up to 10 + 16 + 16 + 8 = 50, all that SL-1 sold, so a further case needs a
  // larger first bill.
  struct Case {
    const char* tag;
    double back;  // soaps at 50.00
    int64_t price;
    int64_t backPaid, salePaid;
    int64_t setOff, retDue, saleDue;
  } cases[] = {
      {"0000001", 10, 80000, 0, 10000, 50000, 0, 20000},  // the customer pays the difference, part now
      {"0000002", 16, 50000, 0, 0, 50000, 30000, 0},      // 300.00 stays in the customer's account
      {"0000003", 16, 50000, 30000, 0, 50000, 0, 0},      // or is paid back now
      {"0000004", 8, 40000, 0, 0, 40000, 0, 0},           // equal: no money changes hands
  };
  // Sales and returns are numbered apart. The first bill took sale number 1, so each exchange's
  // sale runs one ahead of its return: 1 and 2, then 2 and 3.
  int64_t no = 1;
  for (const auto& c : cases) {
    auto [sale, ret] = db.pair(c.tag, c.back, c.price);
    if (c.backPaid) ret.Payments.push_back({"cash", c.backPaid});
    if (c.salePaid) sale.Payments.push_back({"upi", c.salePaid});
    EXPECT_TRUE(db.exchange(sale, ret).Fresh) << c.tag;
    Exchange e = db.read(sale.ID);
    EXPECT_EQ(e.Return.Adjusted, c.setOff) << c.tag;
    EXPECT_EQ(e.Sale.Adjusted, c.setOff) << c.tag;
    EXPECT_EQ(e.Return.Due, c.retDue) << c.tag;
    EXPECT_EQ(e.Sale.Due, c.saleDue) << c.tag;
    // Ends the test if either link is empty, because the next lines dereference both.
    ASSERT_TRUE(e.Return.Exchange && e.Sale.Exchange);
    EXPECT_EQ(e.Return.Exchange->ID, sale.ID);
    EXPECT_EQ(e.Sale.Exchange->ID, ret.ID);
    EXPECT_EQ(e.Sale.PartyID, e.Return.PartyID);
    EXPECT_EQ(e.Return.ReturnOf, "SL-1");
    EXPECT_EQ(e.Return.BillNo, no) << "the return is numbered";
    EXPECT_EQ(e.Sale.BillNo, ++no) << "and then the sale";
  }
  EXPECT_EQ(db.get("first-bill-000001").Returned.at("soap"), 50);
}

TEST(SaveExchange, RefusalsLeaveBothUnsaved) {
  ExchangeDb db;
  // Saved alone as SL-2, it gives two cases below an id that is in use but belongs to no exchange.
  SaleInput plain = bill("plain-bill-000001", {line("soap", 1, 5000)});
  plain.Payments.push_back({"cash", 5000});
  db.save(contextFor("sale"), plain);
  company::SaleContext noLedger = contextFor("sale_return");
  noLedger.Voucher.Ledger = 0;
  struct Case {
    const char* name;
    std::function<void(SaleInput&, SaleInput&, company::SaleContext&)> change;
    const char* want;
  } cases[] = {
      {"the same id", [](SaleInput& s, SaleInput& r, company::SaleContext&) { r.ID = s.ID; },
       "Bill id is missing. Please reload the page."},
      {"no bill to return against", [](SaleInput&, SaleInput& r, company::SaleContext&) { r.ReturnOf = " "; },
       "Choose the bill the goods were sold on"},
      {"nothing given back", [](SaleInput&, SaleInput& r, company::SaleContext&) { r.Lines.clear(); },
       "Choose what the customer is giving back"},
      {"nothing taken", [](SaleInput& s, SaleInput&, company::SaleContext&) { s.Lines.clear(); },
       "Add the new goods the customer is taking"},
      {"a sale made from an order", [](SaleInput& s, SaleInput&, company::SaleContext&) { s.Sources = {"x"}; },
       "An exchange is a new bill on its own"},
      {"a sale settling a table", [](SaleInput& s, SaleInput&, company::SaleContext&) { s.DineOrder = "t1"; },
       "An exchange is a new bill on its own"},
      {"returns off the ledger",
       [&](SaleInput&, SaleInput&, company::SaleContext& rc) { rc = noLedger; },
       "Sale bills and sale returns must keep the party's account for an exchange"},
      {"more than was sold", [](SaleInput&, SaleInput& r, company::SaleContext&) { r.Lines[0].Qty = 51; },
       "Only 50 of Soap are left to return on SL-1"},
      {"a return id in use", [](SaleInput&, SaleInput& r, company::SaleContext&) { r.ID = "plain-bill-000001"; },
       "This return was already saved on its own. Please start the exchange again."},
      {"a sale id saved on its own", [](SaleInput& s, SaleInput&, company::SaleContext&) { s.ID = "plain-bill-000001"; },
       "This bill was already saved on its own. Please start the exchange again."},
      {"paying more than is left", [](SaleInput& s, SaleInput&, company::SaleContext&) {
         // 50000 set off against 80000 leaves 30000, so 30001 is the smallest payment that is too
         // much.
         s.Payments.push_back({"cash", 30001});
       },
       "Payment (300.01) is more than the balance (300.00) left after the advance of 500.00"},
  };
  // Each case breaks one thing in a newly built pair with the same ids. That works only while
  // nothing is stored: a refusal that kept its pair would change what the next case meets.
  for (const auto& c : cases) {
    auto [sale, ret] = db.pair("refused", 10, 80000);
    company::SaleContext retCtx = contextFor("sale_return");
    c.change(sale, ret, retCtx);
    EXPECT_EQ(testing::invalidMessage([&] { db.exchange(sale, ret, contextFor("sale"), retCtx); }), c.want)
        << c.name;
  }
  // The two rows are the first bill and the plain one. The return series has no counter row and
  // the sale series still stands at 2, so a refusal uses up no number.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 2);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM counters WHERE name = 'sale:SR'"), 0);
  EXPECT_EQ(db.count("SELECT value FROM counters WHERE name = 'sale:SL'"), 2);

  // A repeated post answers the stored pair and stores nothing.
  auto [sale, ret] = db.pair("again00", 2, 10000);
  EXPECT_TRUE(db.exchange(sale, ret).Fresh);
  // A new price under the same ids must not reach the stored sale, whose total stays 10000.
  sale.Lines[0].Price = 99900;
  EXPECT_FALSE(db.exchange(sale, ret).Fresh);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 4);
  EXPECT_EQ(db.read(sale.ID).Sale.Total, 10000);
}

// The set-off comes from what each voucher is priced at, not from its posted
// lines: a new export under the letter of undertaking carries no tax.
TEST(SaveExchange, TheSetOffIsThePricedTotal) {
  testing::SalesDb db;
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at) "
            "VALUES ('dubai', 'Dubai Trading', '', '{\"country\":\"AE\"}', 'x', 'x')");
  });
  company::SaleContext sale = contextFor("sale");
  sale.LUT = "AD2711260012345";
  SaleInput first = bill("export-first-0001", {line("soap", 2, 5000)});
  first.Party.ID = "dubai";
  db.save(sale, first);

  SaleInput taken = bill("export-sale-00001", {line("rice", 1, 3000)});
  taken.Party.ID = "dubai";
  taken.PriceMode = "exclusive";
  taken.LUT = true;
  ExchangeInput in;
  in.Sale = taken;
  // Filled by position: the return's id, the bill it goes against, its lines and its payments. One
  // soap is 5000, and 3000 set off leaves 2000, exactly the cash paid. With 3540 set off only 1460
  // would be left.
  in.Back = {"export-back-00001", "export-first-0001", {line("soap", 1, 5000)}, {{"cash", 2000}}, ""};
  SaleInput ret = in.ReturnInput();
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { SaveExchange(tx, sale, contextFor("sale_return"), taken, ret); });
  Exchange e = testing::readOn(db.st, [](sqlite::Conn& q) { return GetExchange(q, "export-sale-00001"); });
  EXPECT_EQ(e.Sale.Total, 3000);  // 3,540 by its posted lines at 18%
  EXPECT_EQ(e.Sale.Adjusted, 3000);
  EXPECT_EQ(e.Sale.Due, 0);
  EXPECT_EQ(e.Return.Total, 5000);
  EXPECT_EQ(e.Return.Adjusted, 3000);
  EXPECT_EQ(e.Return.Paid, 2000);
  EXPECT_EQ(e.Return.Due, 0);
}

}  // namespace
}  // namespace zlm::sales
