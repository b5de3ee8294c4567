#include "sales/checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "sales_fixture.h"

namespace zlm::sales {
namespace {

using testing::readOn;
using testing::writeOn;

constexpr const char* kToday = "2026-03-10";

users::User staff(std::function<void(users::Perms&)> change = {}) {
  users::User u;
  u.name = "Asha";
  u.role = "user";
  u.perms.vouchers = {"sale", "purchase"};
  u.perms.discount = true;
  if (change) change(u.perms);
  return u;
}

SaleLineInput pricedLine(std::string item, Money price, double qty = 1, Money disc = 0) {
  SaleLineInput l;
  l.ItemID = std::move(item);
  l.Price = price;
  l.Qty = qty;
  l.Disc = disc;
  return l;
}

SaleInput bill(std::vector<SaleLineInput> lines, std::string date = kToday) {
  SaleInput in;
  in.BillDate = std::move(date);
  in.Lines = std::move(lines);
  return in;
}

class Checks : public ::testing::Test {
 protected:
  testing::SalesDb db;

  // The machine code of the refusal, or "" when the bill passes.
  std::string check(const users::User* u, SaleInput& in, std::string vtype = "", const Sale* stored = nullptr,
                    int64_t* max = nullptr) {
    try {
      writeOn(db.st, [&](sqlite::WriteTx& tx) { CheckSale(tx, u, in, vtype, stored, kToday, "inclusive"); });
    } catch (const core::DeniedError& e) {
      if (max)
        for (const auto& x : e.extras())
          if (x.key == "max") *max = std::get<int64_t>(x.value);
      return e.code();
    }
    return "";
  }
};

TEST_F(Checks, UserVoucherTypeAndName) {
  users::User owner;
  owner.name = "Owner";
  owner.role = "admin";
  SaleInput in = bill({pricedLine("soap", 1)}, "2020-01-01");
  EXPECT_EQ(check(&owner, in, "purchase_order"), "");
  EXPECT_EQ(in.UserName, "Owner");
  Sale stored;
  stored.UserName = "Ravi";
  EXPECT_EQ(check(&owner, in, "", &stored), "");
  EXPECT_EQ(in.UserName, "Ravi");  // an edit keeps who made the bill
  EXPECT_EQ(check(nullptr, in), "not_allowed");
  users::User noSale = staff([](users::Perms& p) { p.vouchers = {"purchase"}; });
  SaleInput plain = bill({pricedLine("soap", 5000)});
  EXPECT_EQ(check(&noSale, plain, ""), "not_allowed");  // empty type is a sale
  users::User s = staff();
  EXPECT_EQ(check(&s, plain, "sale_order"), "not_allowed");
  EXPECT_EQ(check(&s, plain, ""), "");
  EXPECT_EQ(plain.UserName, "Asha");
}

TEST_F(Checks, BackDates) {
  users::User s = staff();
  Sale stored;
  stored.BillDate = "2026-03-03";
  struct Case {
    std::string date;
    bool edit;
    std::string want;
  } cases[] = {
      {"2026-03-09", false, "no_backdate"}, {"2026-03-10", false, ""}, {"2026-04-01", false, ""},
      {"", false, ""},                      {"2026-03-03", true, ""},  {"2026-03-04", true, "no_backdate"},
      {"2026-03-10", true, ""},
  };
  for (const auto& c : cases) {
    SaleInput in = bill({pricedLine("soap", 5000)}, c.date);
    EXPECT_EQ(check(&s, in, "sale", c.edit ? &stored : nullptr), c.want) << c.date << c.edit;
  }
  users::User back = staff([](users::Perms& p) { p.backdate = true; });
  SaleInput old = bill({pricedLine("soap", 5000)}, "2020-01-01");
  EXPECT_EQ(check(&back, old), "");
}

TEST_F(Checks, Discounts) {
  users::User limited = staff([](users::Perms& p) { p.maxDiscount = 10; });
  users::User none = staff([](users::Perms& p) { p.discount = false; });
  users::User free = staff();
  struct Case {
    const users::User* u;
    Money billDisc, lineDisc;
    std::string vtype, want;
  } cases[] = {
      {&limited, 10001, 0, "sale", ""},
      {&limited, 5001, 5001, "sale", "discount_limit"},
      {&none, 0, 1, "sale", "no_discount"},
      {&none, 0, 0, "sale", ""},
      {&none, -5, 0, "sale", ""},
      {&free, 90000, 0, "sale", ""},
      {&none, 50, 0, "purchase", ""},  // purchases are not checked for discounts
  };
  for (const auto& c : cases) {
    // A gross of 100000: 20 soaps at 5000.
    SaleInput in = bill({pricedLine("soap", 5000, 20, c.lineDisc)});
    in.BillDisc = c.billDisc;
    int64_t max = 0;
    EXPECT_EQ(check(c.u, in, c.vtype, nullptr, &max), c.want) << c.billDisc << "+" << c.lineDisc;
    if (c.want == "discount_limit") {
      EXPECT_EQ(max, 10);
    }
  }
}

TEST_F(Checks, LockedRates) {
  writeOn(db.st, [&](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO item_barcodes(item_id, code, added, price) VALUES ('soap', 'SOAP-BIG', '', 9000)");
    tx.exec(
        "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
        " tax, round_off, total, paid, due, created_at, vtype) VALUES ('order1', 'SO', 1, '2026-03-01', 'retail',"
        " 'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, '2026-03-01', 'sale_order')");
    tx.exec(
        "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
        " amount) VALUES ('order1', 1, 'soap', 'Soap', 'PCS', 1, 4000, 0, 0, 0, 0, 0, 0)");
  });
  users::User s = staff();
  Sale stored;
  SaleLine was;
  was.ItemID = "soap";
  was.Price = 4500;
  stored.Lines = {was};
  auto withCode = [](SaleLineInput l, std::string code) {
    l.Barcode = std::move(code);
    return l;
  };
  auto fromOrder = [](SaleLineInput l) {
    l.Src = "order1";
    return l;
  };
  struct Case {
    const char* what;
    SaleLineInput l;
    bool listsOrder;
    const Sale* stored;
    std::string want;
  } cases[] = {
      {"listed price", pricedLine("soap", 5000), false, nullptr, ""},
      {"other price", pricedLine("soap", 4999), false, nullptr, "price_locked"},
      {"the code's own price", withCode(pricedLine("soap", 9000), "SOAP-BIG"), false, nullptr, ""},
      {"item price under a priced code", withCode(pricedLine("soap", 5000), "SOAP-BIG"), false, nullptr, "price_locked"},
      {"taken over from a listed order", fromOrder(pricedLine("soap", 4000)), true, nullptr, ""},
      {"naming an order it does not convert", fromOrder(pricedLine("soap", 4000)), false, nullptr, "price_locked"},
      {"a rate the order never had", fromOrder(pricedLine("soap", 3000)), true, nullptr, "price_locked"},
      {"already on the edited bill", pricedLine("soap", 4500), false, &stored, ""},
      {"item gone", pricedLine("gone", 1), false, nullptr, ""},
  };
  for (const auto& c : cases) {
    SaleInput in = bill({c.l});
    if (c.listsOrder) in.Sources = {"order1"};
    EXPECT_EQ(check(&s, in, "sale", c.stored), c.want) << c.what;
  }
  users::User free = staff([](users::Perms& p) { p.editPrice = true; });
  SaleInput any = bill({pricedLine("soap", 1)});
  EXPECT_EQ(check(&free, any), "");
}

TEST_F(Checks, FreePiecesAreADiscount) {
  users::User none = staff([](users::Perms& p) { p.discount = false; });
  users::User limited = staff([](users::Perms& p) { p.maxDiscount = 10; });
  struct Case {
    const users::User* u;
    double qty, free;
    std::string vtype, want;
  } cases[] = {
      {&none, 1, 99, "sale", "no_discount"},
      {&none, 1, 0.001, "sale", "no_discount"},
      {&none, 1, 0, "sale", ""},
      {&none, 1, 5, "purchase", ""},  // purchases are not checked for discounts
      // 20 soaps at 5000 and 2 free: 10000 off 110000 is within 10%; 3 free
      // is 15000 off 115000.
      {&limited, 20, 2, "sale", ""},
      {&limited, 20, 3, "sale", "discount_limit"},
  };
  for (const auto& c : cases) {
    SaleLineInput l = pricedLine("soap", 5000, c.qty);
    l.Free = c.free;
    SaleInput in = bill({l});
    EXPECT_EQ(check(c.u, in, c.vtype), c.want) << c.qty << "+" << c.free << " " << c.vtype;
  }
}

TEST_F(Checks, TaxRateAndPriceModeAreLockedWithTheRate) {
  writeOn(db.st, [&](sqlite::Conn& tx) {
    tx.exec(
        "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
        " tax, round_off, total, paid, due, created_at, vtype) VALUES ('order1', 'SO', 1, '2026-03-01', 'retail',"
        " 'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, '2026-03-01', 'sale_order')");
    tx.exec(
        "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
        " amount) VALUES ('order1', 1, 'soap', 'Soap', 'PCS', 1, 5000, 0, 0, 1200, 0, 0, 0)");
  });
  Sale stored;  // an exclusive bill whose soap the owner taxed at 5%
  stored.PriceMode = "exclusive";
  SaleLine was;
  was.ItemID = "soap";
  was.Price = 5000;
  was.TaxBP = 500;
  stored.Lines = {was};
  auto taxed = [](std::optional<int64_t> bp, std::string src = "") {
    SaleLineInput l = pricedLine("soap", 5000);  // soap is listed at 5000, taxed 18%
    l.TaxBP = bp;
    l.Src = std::move(src);
    return l;
  };
  struct Case {
    const char* what;
    SaleLineInput l;
    std::string priceMode;
    bool listsOrder;
    const Sale* stored;
    std::string want;
  } cases[] = {
      {"item's rate sent", taxed(1800), "", false, nullptr, ""},
      {"no rate sent", taxed(std::nullopt), "inclusive", false, nullptr, ""},
      {"tax taken off", taxed(0), "", false, nullptr, "price_locked"},
      {"tax raised", taxed(2800), "", false, nullptr, "price_locked"},
      {"prices made exclusive", taxed(std::nullopt), "exclusive", false, nullptr, "price_locked"},
      {"the edited bill's own mode and rate", taxed(500), "exclusive", false, &stored, ""},
      {"another rate on the edited bill", taxed(0), "exclusive", false, &stored, "price_locked"},
      {"the rate of a taken-over order", taxed(1200, "order1"), "", true, nullptr, ""},
      {"an order it does not take over", taxed(1200, "order1"), "", false, nullptr, "price_locked"},
  };
  users::User s = staff();
  users::User pricer = staff([](users::Perms& p) { p.editPrice = true; });
  for (const auto& c : cases) {
    SaleInput in = bill({c.l});
    in.PriceMode = c.priceMode;
    if (c.listsOrder) in.Sources = {"order1"};
    SaleInput same = in;
    EXPECT_EQ(check(&s, in, "sale", c.stored), c.want) << c.what;
    EXPECT_EQ(check(&pricer, same, "sale", c.stored), "") << c.what;
  }
}

// An item listed at 0 has an open price typed at the counter (loose goods,
// a repair): the rate lock lets any rate through, by rule, while its tax
// rate stays locked.
TEST_F(Checks, AnItemListedAtZeroTakesTheRateTypedAtTheCounter) {
  db.addItem("repair", "Repair", 0, 1800);
  users::User s = staff();
  for (Money typed : {Money{1}, Money{12345}, Money{0}}) {
    SaleInput in = bill({pricedLine("repair", typed)});
    EXPECT_EQ(check(&s, in, "sale"), "") << typed;
  }
  SaleLineInput untaxed = pricedLine("repair", 12345);
  untaxed.TaxBP = 0;
  SaleInput in = bill({untaxed});
  EXPECT_EQ(check(&s, in, "sale"), "price_locked");
}

TEST_F(Checks, LinePriceUpdatesNeedARightOrANewCode) {
  writeOn(db.st, [&](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES ('soap', 'OLD', '')");
  });
  auto priced = [](std::string code, bool flag) {
    SaleLineInput l = pricedLine("soap", 4000);
    l.Barcode = std::move(code);
    l.NewBarcode = flag;
    l.SalePrice = 5500;
    l.MRP = 6000;
    return l;
  };
  users::User plain = staff();
  users::User adder = staff([](users::Perms& p) { p.newItems = true; });
  users::User editor = staff([](users::Perms& p) { p.editItems = true; });
  struct Case {
    const char* what;
    const users::User* u;
    SaleLineInput l;
    bool kept;
  } cases[] = {
      {"no right", &plain, priced("NEW", false), false},
      {"new items, new code", &adder, priced("NEW", false), true},
      {"new items, stored extra code", &adder, priced("OLD", false), false},
      {"new items, only the flag", &adder, priced("", true), false},
      {"new items, flag on a stored code", &adder, priced("OLD", true), false},
      {"item edits", &editor, priced("OLD", false), true},
  };
  for (const auto& c : cases) {
    SaleInput in = bill({c.l});
    EXPECT_EQ(check(c.u, in, "purchase"), "") << c.what;
    EXPECT_EQ(in.Lines[0].SalePrice.has_value(), c.kept) << c.what;
    EXPECT_EQ(in.Lines[0].MRP.has_value(), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace zlm::sales
