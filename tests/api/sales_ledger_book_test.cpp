// The sales ledger with each bill's lines as a workbook, byte for byte as it
// was when the ledger held all its rows and lines at once.
#include <gtest/gtest.h>

#include "sales_shop.h"
#include "support/bytes_sum.h"
#include "tax/tax_shop.h"

namespace zlm::api {
namespace {

using tax::testing::Bill;

// Sales of several lines over two months, a return, a sale cancelled in the
// period after an earlier date, a purchase (not in the ledger) and a
// receipt with a line on the sales ledger.
void salesBooks(store::Store& st) {
  testing::writeOn(st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items (id, sector, name, price, created_at, updated_at) "
        "VALUES ('i1', 'general', 'Goods', 0, 't', 't')");
  });
  tax::testing::writeParty(st, "ka", "राम & \"Sons\" <b>", "{}");
  std::vector<Bill> bills;
  for (int i = 1; i <= 12; ++i) {
    Bill b{.ID = "s" + std::to_string(i),
           .No = i,
           .Date = "2026-0" + std::to_string(2 + i % 2) + "-1" + std::to_string(i % 10),
           .Party = i % 3 == 0 ? "ka" : "",
           .Name = i % 3 == 0 ? "राम & \"Sons\" <b>" : "",
           .POS = "27"};
    for (int ln = 1; ln <= 1 + i % 4; ++ln)
      b.Lines.push_back({.BP = 500 * (ln % 3),
                         .Taxable = 1000 * i + 37 * ln,
                         .Tax = 5 * i * (ln % 3),
                         .Unit = ln % 2 == 0 ? "KG" : "PCS",
                         .Qty = 0.125 * ln + i,
                         .Name = ln == 2 ? "Oil & <ghee>" : "चावल " + std::to_string(ln)});
    bills.push_back(std::move(b));
  }
  Bill back = bills[3];
  back.ID = "r1";
  back.VType = "sale_return";
  back.Series = "R";
  back.No = 1;
  back.Date = "2026-03-20";
  back.ReturnOf = "s4";
  bills.push_back(back);
  Bill undone = bills[0];
  undone.ID = "old";
  undone.No = 40;
  undone.Date = "2026-01-05";
  undone.Cancelled = "2026-02-03";
  bills.push_back(undone);
  Bill bought = bills[1];
  bought.ID = "p1";
  bought.VType = "purchase";
  bought.Series = "P";
  bills.push_back(bought);
  for (const Bill& b : bills) tax::testing::writeBill(st, b);
  testing::writeOn(st, [](sqlite::WriteTx& tx) {
    tx.execScript(
        "INSERT INTO entries (id, kind, series, no, date, money, party_name, total, created_at, narration, "
        "user_name) VALUES ('v1', 'receipt', 'V', 1, '2026-02-14', 'cash', 'Asha', 500, "
        "'2026-02-14T12:00:00+05:30', 'scrap & <boxes>', 'Clerk');"
        "INSERT INTO entry_lines (entry_id, ln, account, amount) VALUES ('v1', 1, 'cash', 500), "
        "('v1', 2, 'sales', -500);");
  });
}

// The checksums are those of the workbooks the code wrote while the ledger
// held every row and line at once.
TEST(SalesLedgerBook, WorkbookBytesStayTheSame) {
  testshop::SalesShop shop;
  salesBooks(*shop.st);
  const struct {
    std::string target, want;
  } cases[] = {
      {"/api/ledger?id=sales&from=2026-02-01&to=2026-03-31&detail=1&format=xlsx", "4247:470d72701306230f"},
      {"/api/ledger?id=sales&from=2026-02-01&to=2026-03-31&detail=1&format=xlsx&lang=hi", "4375:e37ba8992be0f2ee"},
  };
  for (const auto& c : cases) {
    const auto a = shop.call("owner", "GET", c.target);
    ASSERT_EQ(a.status, 200) << c.target << "\n" << a.body;
    EXPECT_EQ(testing::BytesSum(a.body), c.want) << c.target;
  }
}

}  // namespace
}  // namespace zlm::api
