// The stock figures of items: the stock report's sums and the stock of the
// sizes an item answer lists, both from opening rows and signed lines.
#include "stock/figures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

using items::Item;
using items::ItemSize;
using items::OpeningStock;
using testing::readOn;
using testing::writeOn;

class Figures : public ::testing::Test {
 protected:
  testing::TempStore ts;
  store::Store& st = *ts.st;
  int bills = 0;

  Item make(Item it) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return items::CreateItem(tx, "general", std::nullopt, it); });
  }
  Item withSizes(std::string name, std::vector<std::string> sizes) {
    Item it;
    it.Name = std::move(name);
    std::vector<ItemSize> list;
    for (auto& size : sizes) {
      ItemSize s;
      s.Name = size;
      list.push_back(s);
    }
    it.Sizes = std::move(list);
    return make(it);
  }
  // One voucher line moving qty of the item (positive comes in).
  void line(const std::string& itemID, double qty) {
    std::string id = "bill" + std::to_string(++bills);
    writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
          " tax, round_off, total, paid, due, created_at) VALUES (?, 'S', ?, '2026-01-01', 'general', 'inclusive',"
          " 0, 0, 0, 0, 0, 0, 0, 0, 0, '2026-01-01T00:00:00Z')",
          id, bills);
      tx.exec(
          "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
          " amount, stock_qty) VALUES (?, 1, ?, 'x', 'PCS', 1, 0, 0, 0, 0, 0, 0, 0, ?)",
          id, itemID, qty);
    });
  }
};

TEST_F(Figures, StockRowsSumOpeningAndSignedLines) {
  Item plain;
  plain.Name = "Rice";
  plain.Group = "apparel";
  plain.Opening = {{OpeningStock{10}}};
  plain = make(plain);
  line(plain.ID, 5);
  line(plain.ID, -3);
  Item kurta = withSizes("Kurta", {"S", "M"});
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES (?, 2, 0, '2026-01-01')",
            (*kurta.Sizes)[0].ID);
  });
  line((*kurta.Sizes)[1].ID, -0.1);
  line((*kurta.Sizes)[1].ID, -0.2);
  Item zinc;
  zinc.Name = "Zinc";
  zinc.Group = "Garments";
  make(zinc);

  auto report = [&](bool fold) {
    items::ItemQuery q;
    q.Fold = fold;
    q.Limit = 1;  // never shortens the report
    return readOn(st, [&](sqlite::Conn& c) { return StockReport(c, "general", q); });
  };
  auto folded = report(true);
  ASSERT_EQ(folded.size(), 3u);
  struct Want {
    std::string name;
    double opening, in, out, stock;
  } want[] = {{"Rice", 10, 5, 3, 12}, {"Zinc", 0, 0, 0, 0}, {"Kurta", 2, 0, 0.3, 1.7}};
  std::vector<std::string> order;
  for (const auto& r : folded) order.push_back(r.item.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"Kurta", "Rice", "Zinc"}));  // by group path: "", apparel, Garments
  for (const auto& w : want) {
    auto r = std::find_if(folded.begin(), folded.end(), [&](const StockRow& x) { return x.item.Name == w.name; });
    ASSERT_NE(r, folded.end());
    EXPECT_EQ(r->Opening, w.opening) << w.name;
    EXPECT_EQ(r->In, w.in) << w.name;
    EXPECT_EQ(r->Out, w.out) << w.name;
    EXPECT_EQ(r->Stock, w.stock) << w.name;
  }
  // The folded parent lists its sizes with their own stock.
  auto k = std::find_if(folded.begin(), folded.end(), [](const StockRow& x) { return x.item.Name == "Kurta"; });
  ASSERT_TRUE(k->item.Sizes && k->item.Sizes->size() == 2u);
  EXPECT_EQ((*k->item.Sizes)[0].Stock, 2);
  EXPECT_EQ((*k->item.Sizes)[1].Stock, -0.3);

  auto leaves = report(false);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[0].item.Name, "Kurta (M)");
  EXPECT_EQ(leaves[0].Out, 0.3);
  core::Json row = StockRowJson(leaves[0]);
  EXPECT_EQ(row["stock"], -0.3);
  EXPECT_EQ(row["opening"], 0);  // the total, not opening-stock lines
  EXPECT_EQ(row["name"], "Kurta (M)");
}

// A size's stock is its opening plus every signed line, whatever the
// voucher; lines set to 0 (cancelled or converted vouchers) count nothing,
// and the figure is rounded to 3 decimals as it is shown.
TEST_F(Figures, SizeStockIsOpeningPlusSignedLines) {
  Item tee = withSizes("Tee", {"S", "M", "L"});
  const auto& sizes = *tee.Sizes;
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES (?, 4, 0, '2026-01-01')", sizes[0].ID);
    tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES (?, 1.5, 0, '2026-01-01')", sizes[0].ID);
  });
  line(sizes[0].ID, -2);
  line(sizes[0].ID, 0);
  for (int i = 0; i < 10; ++i) line(sizes[1].ID, 0.1);
  line(sizes[1].ID, -0.7);

  Item got = readOn(st, [&](sqlite::Conn& c) {
    Item it = items::GetItem(c, tee.ID);
    FillSizeStock(c, it);
    return it;
  });
  ASSERT_EQ(got.Sizes->size(), 3u);
  EXPECT_EQ((*got.Sizes)[0].Stock, 3.5);
  EXPECT_EQ((*got.Sizes)[1].Stock, 0.3);  // ten times 0.1 less 0.7, not 0.30000000000000004
  EXPECT_EQ((*got.Sizes)[2].Stock, 0);
  EXPECT_EQ(items::ItemJson(got)["sizes"][1]["stock"], 0.3);

  // An item without sizes, and a list, are filled alike.
  std::vector<Item> list = readOn(st, [&](sqlite::Conn& c) {
    std::vector<Item> out{items::GetItem(c, sizes[0].ID), items::GetItem(c, tee.ID)};
    FillSizeStock(c, out);
    return out;
  });
  EXPECT_FALSE(list[0].Sizes && !list[0].Sizes->empty());
  EXPECT_EQ((*list[1].Sizes)[0].Stock, 3.5);
}

}  // namespace
}  // namespace zlm::stock
