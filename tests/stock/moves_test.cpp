// Batch and serial stock read from the stock movements: opening rows and the
// lines that move stock. A line set to 0 (its voucher cancelled, or converted
// into a later one) moves nothing and leaves no date on its batch.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "stock/instock.h"
#include "stock/lots.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

struct Syrup {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  int bills = 0;
  Syrup() {
    testing::writeOn(st, [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, track, created_at, updated_at) "
          "VALUES ('syrup', 'retail', 'Syrup', 100, 'batch', 'x', 'x')");
      tx.exec(
          "INSERT INTO opening_stock(item_id, qty, rate, batch, expiry, serials, date, mrp) "
          "VALUES ('syrup', 4, 50, 'B1', '2027-01', 'S1', '2026-04-01', 120)");
    });
  }
  // A line of the item on a voucher of the day; stockQty 0 is a line of a
  // cancelled or converted voucher.
  void line(double stockQty, const char* batch, const char* expiry, int64_t mrp, const char* serials = "") {
    std::string id = "v" + std::to_string(++bills);
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
          " tax, round_off, total, paid, due, created_at) VALUES (?, 'S', ?, '2026-05-01', 'retail', 'inclusive',"
          " 0, 0, 0, 0, 0, 0, 0, 0, 0, ?)",
          id, bills, "2026-05-01T10:0" + std::to_string(bills));
      tx.exec(
          "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
          " amount, stock_qty, batch, expiry, mrp, serials) VALUES (?, 1, 'syrup', 'Syrup', 'PCS', 1, 0, 0, 0, 0, 0,"
          " 0, 0, ?, ?, ?, ?, ?)",
          id, stockQty, batch, expiry, mrp, serials);
    });
  }
};

TEST(StockMoves, LinesSetToZeroMoveNothingAndDateNothing) {
  Syrup s;
  s.line(3, "B1", "2027-01", 130, "S2");
  s.line(-2, "B1", "2027-01", 0, "S1");
  // A cancelled purchase of B1 with a later expiry and MRP, and one of a
  // batch that never came in.
  s.line(0, "B1", "2029-12", 999, "S3");
  s.line(0, "B9", "2030-01", 500);

  auto batches = testing::readOn(s.st, [](sqlite::Conn& c) { return BatchStockOf(c, "syrup"); });
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].Batch, "B1");
  EXPECT_EQ(batches[0].Qty, 5);
  EXPECT_EQ(batches[0].Expiry, "2027-01");
  EXPECT_EQ(batches[0].MRP, 130);

  // The lots of the item answer agree with the batch check.
  ItemLots lots = testing::readOn(s.st, [](sqlite::Conn& c) { return ItemLotsOf(c, "syrup"); });
  ASSERT_EQ(lots.Batches.size(), 1u);
  EXPECT_EQ(lots.Batches[0].Qty, batches[0].Qty);
  EXPECT_EQ(lots.Batches[0].Expiry, batches[0].Expiry);
  EXPECT_EQ(lots.Batches[0].MRP, batches[0].MRP);
  EXPECT_EQ(lots.Serials, std::vector<std::string>{"S2"});  // S1 went out; S3 never came in

  // The serial check counts the same rows.
  testing::readOn(s.st, [](sqlite::Conn& c) {
    auto check = [&](int effect, const char* serial) {
      VoucherSerials seen;
      CheckSerials(c, "syrup", "Syrup", effect, 1, 0, serial, seen);
    };
    EXPECT_NO_THROW(check(-1, "S2"));
    EXPECT_NO_THROW(check(1, "S1"));
    EXPECT_NO_THROW(check(1, "S3"));
    EXPECT_THROW(check(-1, "S3"), core::InvalidError);
    return 0;
  });
}

}  // namespace
}  // namespace zlm::stock
