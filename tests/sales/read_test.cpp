// Reading a stored voucher whole: the lines with their items' present facts
// and codes, and the vouchers around it (made into, returned, exchanged,
// settled by money vouchers).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "sales/sale.h"
#include "sales_fixture.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::contextFor;
using testing::line;

// Changes rows directly in one write transaction, past SaveSale and its rules, so a case can hold
// links and states without the saves that would normally lead to them.
void exec(testing::SalesDb& db, const std::string& sql) {
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
}

// A bill with one cash payment. The amount has to match the lines' total when no party is given: a
// sale is refused when it is overpaid, and also when money stays due with nobody's account to hold
// it.
SaleInput paid(std::string id, std::vector<SaleLineInput> lines, Money amount) {
  SaleInput in = bill(std::move(id), std::move(lines));
  in.Payments.push_back({"cash", amount});
  return in;
}

// Follows one bill through three states of its items: as saved, after a price change, and after an
// item's row is deleted. Each db.get reads afresh, so differences between the reads come from the
// items table, while the line's own fields stay as saved.
TEST(GetSale, LinesReadTheirItemsPresentFactsAndCodes) {
  testing::SalesDb db;
  exec(db, "UPDATE items SET barcode = 'SOAP-1', cost = 3000, mrp = 5500 WHERE id = 'soap'");
  // Each code leaves one figure at 0, meaning it has none of its own. SOAP-2 therefore shows up
  // only among the code prices, SOAP-3 only among the code MRPs, and the empty attrs of SOAP-3 are
  // left out as well.
  exec(db,
       "INSERT INTO item_barcodes (item_id, code, added, price, mrp, attrs) VALUES "
       "('soap', 'SOAP-2', 'x', 4500, 0, '{\"size\":\"S\"}'), ('soap', 'SOAP-3', 'x', 0, 6000, '{}')");
  // Paid in full: 1 x 5000 + 2 x 1000 = 7000.
  SaleInput in = paid("read-bill-0000001", {line("soap", 1, 5000), line("rice", 2, 1000)}, 7000);
  in.Lines[0].Barcode = "SOAP-1";
  db.save(contextFor("sale"), in);
  // Comes after the save on purpose, so that the item's price (5200) and the line's price (5000)
  // differ and the read must tell them apart.
  exec(db, "UPDATE items SET price = 5200 WHERE id = 'soap'");

  Sale s = db.get("read-bill-0000001");
  ASSERT_EQ(s.Lines.size(), 2u);
  const SaleLine& soap = s.Lines[0];
  EXPECT_EQ(soap.Barcode, "SOAP-1");
  // The item's own barcode stands first, followed by those from item_barcodes.
  EXPECT_EQ(soap.Codes, (std::vector<std::string>{"SOAP-1", "SOAP-2", "SOAP-3"}));
  EXPECT_EQ(soap.DefCode, "SOAP-1");
  EXPECT_EQ(core::Json::parse(soap.CodePrices), core::Json::parse(R"({"SOAP-2":4500})"));
  EXPECT_EQ(core::Json::parse(soap.CodeMrps), core::Json::parse(R"({"SOAP-3":6000})"));
  EXPECT_EQ(core::Json::parse(soap.CodeAttrs), core::Json::parse(R"({"SOAP-2":{"size":"S"}})"));
  EXPECT_EQ(soap.ItemPrice, 5200);  // the item as it is now, not as sold
  EXPECT_EQ(soap.Price, 5000);
  EXPECT_EQ(soap.ItemCost, 3000);
  EXPECT_EQ(soap.MRP, 5500);

  const SaleLine& rice = s.Lines[1];
  // Rice has no code at all. The lists stay empty, and in the JSON they are still an array and an
  // object, not null or absent.
  EXPECT_TRUE(rice.Codes.empty());
  EXPECT_EQ(rice.DefCode, "");
  EXPECT_EQ(rice.Barcode, "");
  // These describe how the item can be sold loose, whether or not this line was. The line's own
  // flag is checked below and is false.
  EXPECT_EQ(rice.ItemLoose, 10);
  EXPECT_EQ(rice.ItemLooseUnit, "KG");
  core::Json j = SaleJson(s)["lines"][1];
  EXPECT_EQ(j["codes"], core::Json::array());
  EXPECT_EQ(j["codePrices"], core::Json::object());
  EXPECT_FALSE(j["loose"].get<bool>());

  // A line whose item row is gone keeps its own fields.
  db.st.writer().with([](sqlite::Conn& c) {
    c.exec("PRAGMA foreign_keys = OFF");
    c.exec("DELETE FROM items WHERE id = 'rice'");
    c.exec("PRAGMA foreign_keys = ON");
  });
  s = db.get("read-bill-0000001");
  EXPECT_EQ(s.Lines[1].Name, "Rice");
  // With no item to ask, the unit falls back to the line's own and the loose size to 0.
  EXPECT_EQ(s.Lines[1].ItemUnit, s.Lines[1].Unit);
  EXPECT_EQ(s.Lines[1].ItemLoose, 0);

  EXPECT_THROW(db.get("no-such-bill-00001"), core::NotFoundError);
}

// Saves one bill, an order and four returns, then ties them together with SQL and reads the links
// from both ends. The returns are numbered in the order saved, SR-1 to SR-4, which the
// expectations below rely on.
TEST(GetSale, TheVouchersAroundIt) {
  testing::SalesDb db;
  auto sale = contextFor("sale");
  db.save(sale, paid("around-bill-00001", {line("soap", 3, 5000), line("rice", 4, 10000)}, 55000));
  // An order is accepted with neither payment nor party, unlike a sale.
  db.save(contextFor("sale_order"), bill("around-order-0001", {line("soap", 1, 5000)}));
  SaleInput ret = bill("around-return-001", {line("soap", 1, 5000)});
  ret.Payments.push_back({"cash", 5000});
  db.save(contextFor("sale_return"), ret);
  SaleInput gone = ret;
  gone.ID = "around-return-002";
  db.save(contextFor("sale_return"), gone);
  SaleInput amount = ret;
  amount.ID = "around-return-003";
  amount.AmountOnly = true;
  db.save(contextFor("sale_return"), amount);
  // Five loose units of rice at 1000 make 5000. Rice has 10 loose units to the item, so this
  // return counts as 5 / 10 = 0.5 in the bill's returned quantities.
  SaleInput loose = bill("around-return-004", {line("rice", 5, 1000)});
  loose.Lines[0].Loose = true;
  loose.Payments.push_back({"cash", 5000});
  db.save(contextFor("sale_return"), loose);
  exec(db,
       "UPDATE sales SET return_of = 'around-bill-00001' WHERE id IN "
       "('around-return-001', 'around-return-002', 'around-return-003', 'around-return-004')");
  exec(db, "UPDATE sales SET cancelled = '2026-12-02' WHERE id = 'around-return-002'");
  // The source's amount is what was paid plus what was adjusted on the order: 700 + 300 = 1000.
  exec(db, "UPDATE sales SET converted_to = 'around-bill-00001', paid = 700, adjusted = 300 WHERE id = 'around-order-0001'");
  exec(db, "UPDATE sales SET exchange = 'around-return-001' WHERE id = 'around-bill-00001'");
  exec(db,
       "INSERT INTO entries (id, kind, series, no, date, total, created_at) VALUES "
       "('money-1', 'receipt', 'RC', 4, '2026-12-03', 900, 'x')");
  exec(db, "INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES ('money-1', 'around-bill-00001', 900)");

  Sale s = db.get("around-bill-00001");
  ASSERT_EQ(s.Sources.size(), 1u);
  EXPECT_EQ(s.Sources[0], (SaleSource{"around-order-0001", "sale_order", "SO-1", 1000}));
  std::vector<std::string> returns;
  for (const auto& r : s.Returns) returns.push_back(r.No);
  std::sort(returns.begin(), returns.end());  // saved within one second: their order is open
  EXPECT_EQ(returns, (std::vector<std::string>{"SR-1", "SR-3", "SR-4"}));  // the cancelled one is gone
  // In item units: the amount-only and cancelled returns count nothing; a
  // loose return counts its tenth.
  EXPECT_EQ(s.Returned, (std::map<std::string, double>{{"soap", 1}, {"rice", 0.5}}));
  ASSERT_TRUE(s.Exchange);
  // The partner is given with its type, its printed number and its total, 1 x 5000.
  EXPECT_EQ(*s.Exchange, (SaleRef{"around-return-001", "sale_return", "SR-1", 5000}));
  ASSERT_EQ(s.Settled.size(), 1u);
  EXPECT_EQ(s.Settled[0], (SaleRef{"money-1", "receipt", "RC-4", 900}));

  Sale order = db.get("around-order-0001");
  // A link is read twice over: as the printed number for people and as the id for further lookups.
  EXPECT_EQ(order.ConvertedTo, "SL-1");
  EXPECT_EQ(order.ConvertedToID, "around-bill-00001");
  Sale r = db.get("around-return-001");
  EXPECT_EQ(r.ReturnOf, "SL-1");
  EXPECT_EQ(r.ReturnOfID, "around-bill-00001");
  EXPECT_EQ(r.ReturnOfDate, "2026-12-01");

  // A partner or returned bill that is gone reads as empty, not as an error.
  exec(db, "UPDATE sales SET exchange = 'gone-voucher-0001', return_of = 'gone-voucher-0002' WHERE id = 'around-return-003'");
  Sale orphan = db.get("around-return-003");
  ASSERT_TRUE(orphan.Exchange);
  // The stored id is kept even though nothing is found under it; type, number and amount stay
  // blank.
  EXPECT_EQ(*orphan.Exchange, (SaleRef{"gone-voucher-0001", "", "", 0}));
  EXPECT_EQ(orphan.ReturnOf, "");
  EXPECT_EQ(orphan.ReturnOfID, "gone-voucher-0002");
}

}  // namespace
}  // namespace zlm::sales
