// The variant report and stock by dimension: recounts of random books and
// the folding rules on books written by hand.
#include "stock/reports_variants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <string>

#include "report_books.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

using testbooks::round3;

TEST(VariantReport, EachVariantAgreesWithARecount) {
  testing::TempStore ts;
  const testbooks::Books b = testbooks::MakeBooks(*ts.st, 51, 500);
  for (const auto& [from, to] : {std::pair{"", "2025-12-31"}, std::pair{"2025-03-01", "2025-05-31"}}) {
    SCOPED_TRACE(std::string(from) + ".." + to);
    const VariantReport r = testing::readOn(*ts.st, VariantReportOf, "retail", from, to, 1000000);
    ASSERT_EQ(r.Items.size(), 1u);
    EXPECT_EQ(r.Items[0].ID, "par");
    ASSERT_EQ(r.Items[0].Cells.size(), 2u);
    double itemSold = 0;
    for (const auto& c : r.Items[0].Cells) {
      double sold = 0, bought = 0, stock = 0;
      int64_t amount = 0;
      for (const auto& m : b.moves) {
        if (m.item != c.ItemID || m.qty == 0) continue;
        stock += m.qty;
        if (m.sale.empty() || m.day < from || m.day > to) continue;
        if (m.vtype.rfind("purchase", 0) == 0) {
          bought += m.qty;
        } else {
          if (m.vtype != "stock_audit") sold -= m.qty;
          amount += m.qty < 0 ? m.taxable : -m.taxable;
        }
      }
      EXPECT_NEAR(c.Sold, round3(sold), 1e-9) << c.ItemID;
      EXPECT_NEAR(c.Bought, round3(bought), 1e-9) << c.ItemID;
      EXPECT_NEAR(c.Stock, round3(stock), 1e-9) << c.ItemID;
      EXPECT_EQ(c.Amount, amount) << c.ItemID;
      itemSold += c.Sold;
    }
    EXPECT_NEAR(r.Items[0].Sold, round3(itemSold), 1e-9);
    EXPECT_EQ(r.Sizes.size(), 2u);
  }
}

struct Garments {
  testing::TempStore ts;
  Garments() {
    testing::writeOn(*ts.st, [](sqlite::WriteTx& tx) {
      tx.execScript(
          "INSERT INTO items (id, sector, name, price, parent_id, size, colour, size_sort, active, created_at, "
          "updated_at, attrs, grp) VALUES "
          "('shirt', 'retail', 'Shirt', 100, '', '', '', 0, 1, 't', 't', '{}', ''),"
          "('s-m', 'retail', 'Shirt M', 100, 'shirt', 'M', 'Red', 1, 1, 't', 't', '{\"brand\":\"Acme\"}', 'Wear'),"
          "('s-m2', 'retail', 'Shirt m blue', 100, 'shirt', 'm', 'red', 2, 1, 't', 't', '{}', 'Wear'),"
          "('s-l', 'retail', 'Shirt L', 100, 'shirt', 'L', '', 3, 1, 't', 't', '{\"brand\":\" \"}', 'Wear'),"
          "('s-xl', 'retail', 'Shirt XL', 100, 'shirt', 'XL', '', 4, 1, 't', 't', '{}', 'Wear'),"
          "('old', 'retail', 'Old coat', 100, '', '', '', 0, 0, 't', 't', '{}', ''),"
          "('o-m', 'retail', 'Old coat M', 100, 'old', 'M', '', 1, 1, 't', 't', '{}', ''),"
          "('cap', 'retail', 'Cap', 100, '', '', 'RED', 0, 1, 't', 't', '{\"brand\":\"Zed\"}', '');"
          "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('s-m', 10, 50, '2025-01-01'), "
          "('o-m', 5, 50, '2025-01-01'), ('cap', -2, 50, '2025-01-01');"
          "INSERT INTO item_attrs (id, name) VALUES ('brand', 'Brand'), ('fabric', 'Fabric');");
      int n = 0;
      auto bill = [&](const char* vtype, const char* date, const char* item, double qty, int64_t amount,
                      const char* attrs = "{}") {
        const std::string id = "b" + std::to_string(++n);
        tx.exec(
            "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
            "taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES (?, 'X', ?, ?, 'retail', "
            "'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't', ?)",
            id, n, date, vtype);
        tx.exec(
            "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
            "taxable, tax, amount, stock_qty, attrs) VALUES (?, 1, ?, 'x', 'PCS', ?, 0, 0, 0, 0, 0, 0, ?, ?, ?)",
            id, item, std::abs(qty), amount, qty, attrs);
      };
      bill("sale", "2025-02-01", "s-m", -3, 300, R"({"brand":"Other"})");
      bill("sale_return", "2025-02-02", "s-m", 1, 100);
      bill("sale", "2024-12-01", "s-m", -1, 100);  // before the period
      bill("purchase", "2025-02-03", "s-l", 5, 400);
      bill("purchase_return", "2025-02-04", "s-l", -1, 80);
      bill("stock_audit", "2025-02-05", "s-l", -1, 0);
      bill("sale", "2025-02-06", "s-m2", -1, 100);
    });
  }
};

TEST(VariantReport, FoldsSizesColoursAndTheShortList) {
  Garments g;
  const VariantReport r = testing::readOn(*g.ts.st, VariantReportOf, "retail", "2025-01-01", "2025-03-31", 3);
  ASSERT_EQ(r.Items.size(), 1u);  // a child of an inactive parent is nowhere
  const VariantItem& it = r.Items[0];
  ASSERT_EQ(it.Cells.size(), 4u);
  EXPECT_EQ(it.Cells[0].Sold, 2);
  EXPECT_EQ(it.Cells[0].Amount, 200);
  EXPECT_EQ(it.Cells[0].Stock, 7);
  EXPECT_EQ(it.Cells[2].Bought, 4);
  EXPECT_EQ(it.Cells[2].Sold, 0);  // an audit is no sale
  EXPECT_EQ(it.Cells[2].Stock, 3);
  EXPECT_EQ(it.Sold, 3);
  ASSERT_EQ(r.Sizes.size(), 3u);
  EXPECT_EQ(r.Sizes[0].Name, "M");  // M and m together, spelled as met first
  EXPECT_EQ(r.Sizes[0].Sold, 3);
  ASSERT_EQ(r.Colours.size(), 1u);
  EXPECT_EQ(r.Colours[0].Name, "Red");
  // L at 3 is short; XL and m never had stock, so neither is.
  ASSERT_EQ(r.Short.size(), 1u);
  EXPECT_EQ(r.Short[0].ItemID, "s-l");
}

TEST(AttrStock, ValuesFoldedByCaseTheEmptyRowLastAndLineValues) {
  Garments g;
  auto run = [&](const char* by, const char* q = "", const char* value = "") {
    return testing::readOn(*g.ts.st, AttrStockOf, "retail", by, q, value, store::Page{});
  };
  const AttrStockReport colour = run("colour");
  EXPECT_EQ(colour.By, "colour");
  ASSERT_EQ(colour.Dims.size(), 4u);  // the brand attribute first, then size, colour and group
  EXPECT_EQ(colour.Dims[0].By, "attr:brand");
  EXPECT_EQ(colour.Dims[0].Name, "Brand");
  ASSERT_EQ(colour.Rows.size(), 2u);
  EXPECT_EQ(colour.Rows[0].ID, "red");
  EXPECT_EQ(colour.Rows[0].Name, "RED");  // the cap comes first by name
  EXPECT_EQ(colour.Rows[0].Items, 3);
  EXPECT_EQ(colour.Rows[1].ID, "-");
  EXPECT_EQ(colour.Sum.Items, 6);  // the variant of an inactive parent is an item of its own here
  // The cap's negative opening counts as out, its stock adds no value.
  const AttrStockReport caps = run("colour", "", "red");
  ASSERT_EQ(caps.Rows.size(), 3u);
  double in = 0, out = 0;
  for (const auto& x : caps.Rows) in += x.In, out += x.Out;
  EXPECT_EQ(in, 11);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(caps.Rows.back().Name, "Cap");
  EXPECT_EQ(caps.Rows.back().Value, 0);
  EXPECT_TRUE(run("colour", "re").Rows.size() == 1u);  // a search leaves out the empty row

  // A line's own brand counts under it; the item's opening under the item's.
  const AttrStockReport brand = run("attr:brand");
  EXPECT_EQ(brand.By, "attr:brand");
  std::map<std::string, AttrStockRow> rows;
  for (const auto& x : brand.Rows) rows[x.ID] = x;
  EXPECT_EQ(rows["acme"].In, 11);
  EXPECT_EQ(rows["acme"].Out, 1);
  EXPECT_EQ(rows["other"].Out, 3);
  EXPECT_EQ(rows["other"].Items, 1);
  EXPECT_EQ(rows["acme"].Items, 1);
  EXPECT_EQ(brand.Rows.back().ID, "-");
  EXPECT_EQ(run("attr:nothing").By, run("").By);  // an unknown dimension falls back to the first
}

TEST(AttrStock, GroupsAgreeWithARecount) {
  testing::TempStore ts;
  const testbooks::Books b = testbooks::MakeBooks(*ts.st, 61, 400);
  const AttrStockReport r = testing::readOn(*ts.st, AttrStockOf, "retail", "group", "", "", store::Page{0, 1});
  EXPECT_EQ(r.Total, 3);  // Top, Top › Sub and the items without a group
  std::map<std::string, double> in, out;
  std::map<std::string, const testbooks::BookItem*> items;
  for (const auto& it : b.items) items[it.id] = &it;
  for (const auto& m : b.moves) {
    const auto* it = items[m.item];
    if (!it->active || !it->leaf || !it->stockable || m.qty == 0) continue;
    const std::string key = it->group.empty() ? "-" : it->group;
    (m.qty > 0 ? in : out)[key] += m.qty > 0 ? m.qty : -m.qty;
  }
  double sumIn = 0, sumOut = 0;
  for (const auto& [k, v] : in) sumIn += v;
  for (const auto& [k, v] : out) sumOut += v;
  EXPECT_NEAR(r.Sum.In, round3(sumIn), 1e-6);
  EXPECT_NEAR(r.Sum.Out, round3(sumOut), 1e-6);
  ASSERT_EQ(r.Rows.size(), 1u);
  const std::string first = r.Rows[0].ID == "top" ? "Top" : r.Rows[0].ID == "-" ? "-" : "Top › Sub";
  EXPECT_NEAR(r.Rows[0].In, round3(in[first]), 1e-6);
  EXPECT_NEAR(r.Rows[0].Out, round3(out[first]), 1e-6);
}

// Many lines of two items, coming in and going out under a line's own
// brand, the item's or none: each brand's in and out are the sums of its
// lines, recounted here line by line.
TEST(AttrStock, ManyLinesOfOneItemAndBrandAddUp) {
  testing::TempStore ts;
  std::map<std::string, double> in, out;
  testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
    tx.execScript(
        "INSERT INTO items (id, sector, name, price, cost, active, created_at, updated_at, attrs) VALUES "
        "('tee', 'retail', 'Tee', 100, 60, 1, 't', 't', '{\"brand\":\"Acme\"}'),"
        "('sock', 'retail', 'Sock', 50, 20, 1, 't', 't', '{}');"
        "INSERT INTO item_attrs (id, name) VALUES ('brand', 'Brand');");
    const char* brands[] = {R"({"brand":"Zed"})", "{}", R"({"brand":"acme"})"};
    for (int n = 1; n <= 90; ++n) {
      const std::string id = "b" + std::to_string(n), item = n % 2 ? "tee" : "sock";
      const double qty = n % 5 < 2 ? 1.5 * (n % 7 + 1) : -(n % 4 + 1);
      const char* attrs = brands[n % 3];
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
          "taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES (?, 'X', ?, '2025-02-01', 'retail', "
          "'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't', ?)",
          id, n, qty > 0 ? "purchase" : "sale");
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
          "taxable, tax, amount, stock_qty, attrs) VALUES (?, 1, ?, 'x', 'PCS', ?, 0, 0, 0, 0, 0, 0, 0, ?, ?)",
          id, item, std::abs(qty), qty, attrs);
      // A line without a brand counts under the item's: Acme for the tee.
      std::string brand = n % 3 == 0 ? "zed" : n % 3 == 2 ? "acme" : item == "tee" ? "acme" : "-";
      (qty > 0 ? in : out)[brand] += std::abs(qty);
    }
  });
  const AttrStockReport r = testing::readOn(*ts.st, AttrStockOf, "retail", "attr:brand", "", "", store::Page{});
  ASSERT_EQ(r.Rows.size(), 3u);
  for (const AttrStockRow& x : r.Rows) {
    SCOPED_TRACE(x.ID);
    EXPECT_NEAR(x.In, round3(in[x.ID]), 1e-9);
    EXPECT_NEAR(x.Out, round3(out[x.ID]), 1e-9);
    EXPECT_NEAR(x.Stock, round3(in[x.ID] - out[x.ID]), 1e-9);
  }
}

// The answers member for member; a dimension's and a row's name or unit
// are left out when empty.
TEST(VariantAnswers, HoldEveryMemberInOrder) {
  VariantReport v{"2025-04-01", "2025-06-30", 2, {}, {{"M", 3, 900, 5}}, {{"Red", 1, 300, 0}}, {}};
  v.Items = {{"p", "Kurta", "Ethnic", "PCS", 3, 8, 900, 5, {{"p-m", "M", "Red", 3, 8, 900, 5}}}};
  v.Short = {{"p-m", "p", "Kurta", "M", "Red", 1, 3}};
  EXPECT_EQ(VariantReportJson(v).dump(),
            R"({"from":"2025-04-01","to":"2025-06-30","low":2,"items":[{"id":"p","name":"Kurta","group":"Ethnic",)"
            R"("unit":"PCS","sold":3.0,"bought":8.0,"amount":900,"stock":5.0,"cells":[{"itemId":"p-m","size":"M",)"
            R"("colour":"Red","sold":3.0,"bought":8.0,"amount":900,"stock":5.0}]}],"sizes":[{"name":"M","sold":3.0,)"
            R"("amount":900,"stock":5.0}],"colours":[{"name":"Red","sold":1.0,"amount":300,"stock":0.0}],)"
            R"("short":[{"itemId":"p-m","parentId":"p","name":"Kurta","size":"M","colour":"Red","stock":1.0,)"
            R"("sold":3.0}]})");

  AttrStockReport a{"size", {{"size", ""}, {"attr:fit", "Fit"}}, {{"M", "M", "PCS", 2, 8, 3, 5, 500}}, 1, {}};
  a.Sum.Items = 2;
  EXPECT_EQ(AttrStockJson(a).dump(),
            R"({"by":"size","dims":[{"by":"size"},{"by":"attr:fit","name":"Fit"}],"rows":[{"id":"M","name":"M",)"
            R"("unit":"PCS","items":2,"in":8.0,"out":3.0,"stock":5.0,"value":500}],"total":1,"sum":{"id":"",)"
            R"("name":"","items":2,"in":0.0,"out":0.0,"stock":0.0,"value":0}})");
}

}  // namespace
}  // namespace zlm::stock
