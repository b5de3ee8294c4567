// The barcode report and history: a recount of random books whose first
// lines carry the item's main code, and the kinds of codes on books
// written by hand.
#include "stock/reports_codes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "core/errors.h"
#include "report_books.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

using testbooks::round3;

TEST(BarcodeReport, MainCodesCarryOpeningStockAndTheirLinesWhateverThePage) {
  testing::TempStore ts;
  const testbooks::Books b = testbooks::MakeBooks(*ts.st, 41, 300);
  // Items it0, it2, ... get a main code; the first line of every bill
  // carries its item's code.
  testing::writeOn(*ts.st, [](sqlite::WriteTx& tx) {
    tx.execScript(
        "UPDATE items SET barcode = 'C-' || id WHERE CAST(substr(id, 3) AS INTEGER) % 2 = 0 AND id LIKE 'it%';"
        "UPDATE sale_lines SET barcode = (SELECT barcode FROM items WHERE id = item_id) WHERE ln = 1;");
  });
  std::map<std::string, double> in, out;
  std::map<std::string, const testbooks::BookItem*> items;
  for (const auto& it : b.items) items[it.id] = &it;
  auto coded = [](const std::string& id) { return id.rfind("it", 0) == 0 && std::stoi(id.substr(2)) % 2 == 0; };
  for (const auto& m : b.moves) {
    if (m.qty == 0 || !coded(m.item) || (!m.sale.empty() && m.ln != 1)) continue;
    (m.qty > 0 ? in : out)[m.item] += m.qty > 0 ? m.qty : -m.qty;
  }
  const BarcodeReport all = testing::readOn(*ts.st, BarcodeReportOf, "retail", "", "all", store::Page{2, 3});
  double wantIn = 0, wantOut = 0;
  int64_t codes = 0, noCode = 0;
  for (const auto& it : b.items) {
    if (!it.active || !it.leaf) continue;
    if (coded(it.id)) {
      ++codes;
      wantIn += round3(in[it.id]);
      wantOut += round3(out[it.id]);
    } else if (it.stockable) {
      ++noCode;
    }
  }
  EXPECT_EQ(all.Counts.All, codes);
  EXPECT_EQ(all.Total, codes);
  EXPECT_EQ(all.Counts.None, noCode);
  EXPECT_NEAR(all.Sum.In, wantIn, 1e-9);
  EXPECT_NEAR(all.Sum.Out, wantOut, 1e-9);
  ASSERT_EQ(all.Rows.size(), 3u);
  for (const auto& r : all.Rows) {
    EXPECT_TRUE(r.Default);
    EXPECT_NEAR(r.In, round3(in[r.ItemID]), 1e-9) << r.ItemID;
    EXPECT_NEAR(r.Stock, round3(r.In - r.Out), 1e-9) << r.ItemID;
  }
  // Items without a code: all their stock, whatever code the lines carry.
  const BarcodeReport none = testing::readOn(*ts.st, BarcodeReportOf, "retail", "", "none", store::Page{});
  EXPECT_EQ(none.Total, noCode);
  for (const auto& r : none.Rows) {
    double sum = 0;
    for (const auto& m : b.moves)
      if (m.item == r.ItemID) sum += m.qty;
    EXPECT_NEAR(r.Stock, round3(sum), 1e-9) << r.ItemID;
  }
}

struct CodeShop {
  testing::TempStore ts;
  CodeShop() {
    testing::writeOn(*ts.st, [](sqlite::WriteTx& tx) {
      tx.execScript(
          "INSERT INTO items (id, sector, name, grp, barcode, price, created_at, updated_at) VALUES "
          "('a', 'retail', 'Apple', 'Fruit', 'A1', 100, '2025-01-02T10:00', 't'),"
          "('b', 'retail', 'Banana', 'Fruit', '', 100, '2025-01-03T10:00', 't'),"
          "('c', 'retail', 'Cherry', 'Fruit', 'C1', 100, '2025-01-04T10:00', 't');"
          "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('a', 5, 50, '2025-01-01');"
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_name, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES "
          "('p1', 'PU', 1, '2025-02-01', 'retail', 'inclusive', 'Kiran', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't1', 'purchase'),"
          "('s1', 'SL', 1, '2025-02-03', 'retail', 'inclusive', '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't2', 'sale');"
          "INSERT INTO item_barcodes (item_id, code, sale_id, added) VALUES ('a', 'A2', 'p1', '2025-02-05T09:00'), "
          "('a', 'A3', '', '2025-02-06T09:00'), ('b', 'B1', '', '2025-02-07T09:00');"
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
          "tax, amount, stock_qty, barcode) VALUES "
          "('p1', 1, 'a', 'x', 'PCS', 10, 60, 0, 0, 0, 0, 0, 0, 10, 'A2'),"
          "('s1', 1, 'a', 'x', 'PCS', 3, 100, 0, 0, 0, 0, 0, 0, -3, 'A2'),"
          "('s1', 2, 'b', 'x', 'PCS', 1, 100, 0, 0, 0, 0, 0, 0, -1, 'B1'),"
          "('s1', 3, 'a', 'x', 'PCS', 1, 100, 0, 0, 0, 0, 0, 0, -1, 'OLD');");
    });
  }
  BarcodeReport report(const char* q, const char* status) {
    return testing::readOn(*ts.st, BarcodeReportOf, "retail", q, status, store::Page{});
  }
};

TEST(BarcodeReport, KindsOfCodes) {
  CodeShop s;
  const BarcodeReport all = s.report("", "all");
  ASSERT_EQ(all.Rows.size(), 5u);  // Apple's three codes, Banana's extra code, Cherry's code
  EXPECT_EQ(all.Rows[0].Code, "A1");
  EXPECT_TRUE(all.Rows[0].Default);
  EXPECT_EQ(all.Rows[0].Codes, 3);
  EXPECT_EQ(all.Rows[0].In, 5);  // the opening stock stays with the main code
  EXPECT_EQ(all.Rows[0].Added, "2025-01-02");
  EXPECT_EQ(all.Rows[1].Code, "A2");
  EXPECT_EQ(all.Rows[1].Added, "2025-02-01");  // the purchase's date
  EXPECT_EQ(all.Rows[1].FromNo, "PU-1");
  EXPECT_EQ(all.Rows[1].Party, "Kiran");
  EXPECT_EQ(all.Rows[1].Stock, 7);
  EXPECT_EQ(all.Rows[1].Bills, 2);
  EXPECT_EQ(all.Rows[1].Last, "2025-02-03");
  EXPECT_EQ(all.Rows[2].Added, "2025-02-06");
  EXPECT_EQ(all.Rows[3].Codes, 1);  // Banana: one extra code, no main one
  EXPECT_EQ(all.Counts.Many, 3);
  EXPECT_EQ(all.Counts.New, 1);
  EXPECT_EQ(all.Counts.Unused, 2);  // A3 and C1
  EXPECT_EQ(all.Counts.None, 1);    // Banana
  const BarcodeReport none = s.report("", "none");
  ASSERT_EQ(none.Rows.size(), 1u);
  EXPECT_EQ(none.Rows[0].Out, 1);
  EXPECT_EQ(s.report("", "unused").Total, 2);
  EXPECT_EQ(s.report("ban", "all").Total, 1);
  EXPECT_EQ(s.report("1apple", "all").Total, 0);  // never across the code and the name
  EXPECT_EQ(s.report("", "junk").Status, "all");
}

TEST(BarcodeHistory, MovesUnderOneCode) {
  CodeShop s;
  auto history = [&](const char* item, const char* code) {
    return testing::readOn(*s.ts.st, BarcodeHistoryOf, "retail", item, code);
  };
  const BarcodeHistory main = history("a", "A1");
  ASSERT_EQ(main.Rows.size(), 1u);
  EXPECT_EQ(main.Rows[0].Type, "opening");
  EXPECT_EQ(main.Codes, (std::vector<std::string>{"A1", "A2", "A3"}));
  const BarcodeHistory extra = history("a", " A2 ");
  ASSERT_EQ(extra.Rows.size(), 2u);  // no opening stock under an extra code
  EXPECT_EQ(extra.Rows[1].Balance, 7);
  EXPECT_EQ(extra.Head.Stock, 7);
  EXPECT_EQ(extra.Head.FromType, "purchase");
  EXPECT_EQ(history("a", "OLD").Head.Out, 1);  // a code no longer the item's, still on its lines
  EXPECT_THROW(history("a", "NOPE"), core::NotFoundError);
  EXPECT_THROW(history("zz", "A1"), core::NotFoundError);
  EXPECT_EQ(history("a", "A3").Rows.size(), 0u);
}

// The answers member for member; a history's head lists its codes instead
// of counting them and has no bill count or last sale.
TEST(BarcodeAnswers, HoldEveryMemberInOrder) {
  const BarcodeRow row{"890001", "i1", "Shirt", "Garments", "PCS", true, 2, "2025-04-01", "p1", "purchase", "P-4",
                       "Sun Traders", 10, 3.5, 6.5, 2, "2025-06-01"};
  BarcodeReport r{"many", {5, 1, 2, 3, 4}, 1, {}, {row}};
  r.Sum.In = 10;
  EXPECT_EQ(BarcodeReportJson(r).dump(),
            R"({"status":"many","counts":{"all":5,"many":1,"new":2,"unused":3,"none":4},"total":1,)"
            R"("sum":{"code":"","itemId":"","item":"","group":"","unit":"","default":false,"codes":0,"added":"",)"
            R"("fromId":"","fromType":"","fromNo":"","party":"","in":10.0,"out":0.0,"stock":0.0,"bills":0,"last":""},)"
            R"("rows":[{"code":"890001","itemId":"i1","item":"Shirt","group":"Garments","unit":"PCS","default":true,)"
            R"("codes":2,"added":"2025-04-01","fromId":"p1","fromType":"purchase","fromNo":"P-4","party":"Sun Traders",)"
            R"("in":10.0,"out":3.5,"stock":6.5,"bills":2,"last":"2025-06-01"}]})");
  BarcodeHistory h{row, {"890001", "890002"}, {{"2025-06-01", "s1", "sale", "S-1", "Ravi", 0, 3.5, 150, 6.5}}};
  EXPECT_EQ(BarcodeHistoryJson(h).dump(),
            R"({"code":"890001","itemId":"i1","item":"Shirt","group":"Garments","unit":"PCS","default":true,)"
            R"("codes":["890001","890002"],"added":"2025-04-01","fromId":"p1","fromType":"purchase","fromNo":"P-4",)"
            R"("party":"Sun Traders","in":10.0,"out":3.5,"stock":6.5,"rows":[{"date":"2025-06-01","id":"s1",)"
            R"("type":"sale","no":"S-1","party":"Ravi","in":0.0,"out":3.5,"rate":150,"balance":6.5}]})");
}

}  // namespace
}  // namespace zlm::stock
