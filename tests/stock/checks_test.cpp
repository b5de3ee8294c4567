// Batch and serial stock of one item, and the checks a voucher's lines meet
// against it: what may go out, what may come in, and the dates and MRP a
// batch carries.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "stock/instock.h"
#include "stock/lots.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

struct Lots {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  int bills = 0;
  Lots() {
    testing::writeOn(st, [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, track, created_at, updated_at) VALUES "
          "('syrup', 'retail', 'Syrup', 100, 'batch', 'x', 'x'), ('phone', 'retail', 'Phone', 100, 'serial', 'x', 'x')");
    });
  }
  void opening(const char* item, double qty, const char* batch, const char* expiry, int64_t mrp,
               const char* serials = "") {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO opening_stock(item_id, qty, rate, batch, expiry, serials, date, mrp) "
          "VALUES (?, ?, 50, ?, ?, ?, '2026-04-01', ?)",
          item, qty, batch, expiry, serials, mrp);
    });
  }
  // One voucher of one line; date orders the MRP candidates.
  void move(const char* item, double stockQty, const char* batch, const char* expiry, int64_t mrp,
            const char* serials = "", double per = 1, const char* date = "2026-05-01") {
    std::string id = "v" + std::to_string(++bills);
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
          " tax, round_off, total, paid, due, created_at) VALUES (?, 'S', ?, ?, 'retail', 'inclusive',"
          " 0, 0, 0, 0, 0, 0, 0, 0, 0, ?)",
          id, bills, date, "2026-05-01T10:" + std::to_string(10 + bills));
      tx.exec(
          "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, per, price, disc, bill_disc, tax_bp, taxable,"
          " tax, amount, stock_qty, batch, expiry, mrp, serials) VALUES (?, 1, ?, 'x', 'PCS', 1, ?, 0, 0, 0, 0, 0,"
          " 0, 0, ?, ?, ?, ?, ?)",
          id, item, per, stockQty, batch, expiry, mrp, serials);
    });
  }
};

TEST(BatchStock, FirstExpiryFirstUsedUpBatchesKeptLatestIncomingMRP) {
  Lots s;
  s.opening("syrup", 5, "C", "2025-03-15", 90);
  s.opening("syrup", 2, "A", "2025-03", 80);
  s.opening("syrup", 1, "NODATE", "", 0);
  s.opening("syrup", 3, "B", "", 70);
  s.move("syrup", -3, "B", "", 0);
  s.move("syrup", 4, "A", "2025-03-31", 110, "", 1, "2026-06-01");
  s.move("syrup", 4, "A", "2025-03-31", 100, "", 1, "2026-05-01");  // earlier bill, written later
  s.move("syrup", 6, "A", "", 999, "", 0.1, "2026-07-01");          // sold loose: no MRP
  s.move("syrup", -1, "C", "", 500);                                // goes out: no MRP
  auto list = testing::readOn(s.st, [](sqlite::Conn& c) { return BatchStockOf(c, "syrup"); });
  struct Want {
    const char* batch;
    double qty;
    const char* expiry;
    int64_t mrp;
  } want[] = {{"C", 4, "2025-03-15", 90}, {"A", 16, "2025-03-31", 110}, {"B", 0, "", 70}, {"NODATE", 1, "", 0}};
  ASSERT_EQ(list.size(), std::size(want));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Batch, want[i].batch) << i;
    EXPECT_DOUBLE_EQ(list[i].Qty, want[i].qty) << i;
    EXPECT_EQ(list[i].Expiry, want[i].expiry) << i;
    EXPECT_EQ(list[i].MRP, want[i].mrp) << i;
  }
  // A month expiry sorts before the days of its month.
  s.opening("syrup", 1, "M", "2025-03", 0);
  auto fefo = testing::readOn(s.st, [](sqlite::Conn& c) { return BatchQty(c, "syrup"); });
  EXPECT_EQ(fefo.front().Batch, "M");
  EXPECT_EQ(fefo.front().MRP, 0);
  // The lots leave out the used-up batch.
  ItemLots lots = testing::readOn(s.st, [](sqlite::Conn& c) { return ItemLotsOf(c, "syrup"); });
  std::vector<std::string> names;
  for (const auto& l : lots.Batches) names.push_back(l.Batch);
  EXPECT_EQ(names, (std::vector<std::string>{"M", "C", "A", "NODATE"}));
}

TEST(SerialStock, CountedPerSerialCaseSensitive) {
  Lots s;
  s.opening("phone", 3, "", "", 0, "AB12, S1, S2");
  s.move("phone", -1, "", "", 0, "S1");
  s.move("phone", 1, "", "", 0, "S1");   // came back by a return
  s.move("phone", -1, "", "", 0, "S2");
  s.move("phone", -1, "", "", 0, "S2");  // sold twice without coming back
  s.move("phone", 2, "", "", 0, "ab12, N1");
  auto count = testing::readOn(s.st, [](sqlite::Conn& c) { return SerialStock(c, "phone"); });
  EXPECT_EQ(count, (std::map<std::string, int64_t>{{"AB12", 1}, {"N1", 1}, {"S1", 1}, {"S2", -1}, {"ab12", 1}}));
  ItemLots lots = testing::readOn(s.st, [](sqlite::Conn& c) { return ItemLotsOf(c, "phone"); });
  EXPECT_EQ(lots.Serials, (std::vector<std::string>{"AB12", "N1", "S1", "ab12"}));
}

// The serial lines of one voucher, each checked as the bill save checks them.
std::string serialLines(Lots& s, int effect, std::vector<std::pair<double, const char*>> lines) {
  return testing::readOn(s.st, [&](sqlite::Conn& c) {
    VoucherSerials seen;
    try {
      for (auto [qty, serials] : lines) CheckSerials(c, "phone", "Phone", effect, qty, 0, serials, seen);
    } catch (const core::InvalidError& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  });
}

TEST(CheckSerials, PiecesStockAndOneUsePerVoucher) {
  Lots s;
  s.opening("phone", 2, "", "", 0, "A1, A2");
  s.move("phone", -1, "", "", 0, "A2");
  struct Case {
    const char* name;
    int effect;
    std::vector<std::pair<double, const char*>> lines;
    const char* want;
  } cases[] = {
      {"a fraction before anything", -1, {{1.5, "A1"}}, "Phone: items with serial numbers are counted in whole pieces"},
      {"a serial named twice on a line", -1, {{2, "A1 A1"}}, "Phone: enter 2 serial number(s), one for each piece (1 entered)"},
      {"in stock goes out", -1, {{1, "A1"}}, "ok"},
      {"sold goes out again", -1, {{1, "A2"}}, "Phone: serial number A2 is not in stock"},
      {"never seen goes out", -1, {{1, "Z9"}}, "Phone: serial number Z9 is not in stock"},
      {"other case goes out", -1, {{1, "a1"}}, "Phone: serial number a1 is not in stock"},
      {"sold comes back", 1, {{1, "A2"}}, "ok"},
      {"in stock comes in", 1, {{1, "A1"}}, "Phone: serial number A1 is already in stock"},
      {"one piece sold on two lines", -1, {{1, "A1"}, {1, "A1"}}, "Phone: serial number A1 is entered twice"},
      {"one piece bought on two lines", 1, {{1, "N1"}, {2, "N2, N1"}}, "Phone: serial number N1 is entered twice"},
      {"two pieces on two lines", 1, {{1, "N1"}, {1, "N2"}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialLines(s, c.effect, c.lines), c.want) << c.name;
}

// One voucher's batch lines, checked together.
struct BatchCase {
  const char* name;
  BatchRules rules;
  std::vector<std::tuple<double, std::string, std::string>> lines;  // units, batch, expiry typed
  const char* want;
  const char* expiryAfter = nullptr;  // the first line's expiry after the check
};

TEST(CheckBatches, StockDatesAndExpiry) {
  Lots s;
  s.opening("syrup", 6, "B1", "2025-03", 0);
  s.opening("syrup", 1, "OLD", "2024-01-31", 0);
  s.move("syrup", -1, "OLD", "", 0);
  const BatchRules sale{-1, true, "2025-03-31", "retail"}, late{-1, true, "2025-04-01", "retail"},
      back{-1, false, "2026-01-01", "retail"}, buy{1, false, "2025-01-01", "retail"},
      pharmacy{1, false, "2025-01-01", "pharmacy"};
  BatchCase cases[] = {
      {"a sale on the last day of the month", sale, {{2, "B1", "2030-01"}}, "ok", "2025-03"},
      {"a sale the next month", late, {{2, "B1", ""}}, "Syrup: batch B1 expired (03/2025). Choose another batch."},
      {"a purchase return of it any day", back, {{2, "B1", ""}}, "ok", "2025-03"},
      {"two lines of one batch", sale, {{3, "B1", ""}, {4, "B1", ""}}, "Syrup: batch B1 has only 6 in stock"},
      {"all of it", sale, {{3, "B1", ""}, {3, "B1", ""}}, "ok"},
      {"a used-up batch", sale, {{1, "OLD", ""}}, "Syrup: batch OLD is not in stock"},
      {"an unknown batch", sale, {{1, "B9", ""}}, "Syrup: batch B9 is not in stock"},
      {"no batch while some has stock", sale, {{1, "", ""}}, "Syrup: choose the batch"},
      {"a purchase without a batch", buy, {{1, "", ""}}, "Syrup: enter the batch number"},
      {"a purchase of a known batch takes its expiry", buy, {{1, "B1", ""}}, "ok", "2025-03"},
      {"a purchase keeps its own expiry", buy, {{1, "B1", "2027-05"}}, "ok", "2027-05"},
      {"pharmacy: a new batch needs an expiry", pharmacy, {{1, "NEW", ""}}, "Syrup: enter the expiry of batch NEW"},
      {"pharmacy: a known batch has one", pharmacy, {{1, "B1", ""}}, "ok", "2025-03"},
  };
  for (auto& c : cases) {
    std::vector<std::string> batch, mfg, expiry;
    for (auto& [units, b, e] : c.lines) {
      batch.push_back(b);
      mfg.push_back("");
      expiry.push_back(e);
    }
    std::vector<BatchLine> lines;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      lines.push_back({"syrup", "Syrup", std::get<0>(c.lines[i]), &batch[i], &mfg[i], &expiry[i]});
    std::string got = testing::readOn(s.st, [&](sqlite::Conn& q) {
      try {
        CheckBatches(q, lines, c.rules);
      } catch (const core::InvalidError& e) {
        return std::string(e.what());
      }
      return std::string("ok");
    });
    EXPECT_EQ(got, c.want) << c.name;
    if (c.expiryAfter) {
      EXPECT_EQ(expiry[0], c.expiryAfter) << c.name;
    }
  }
}

TEST(CheckBatches, NoBatchPassesWhenNoneHasStock) {
  Lots s;
  s.opening("syrup", 1, "B1", "", 0);
  s.move("syrup", -1, "B1", "", 0);
  std::string batch, mfg, expiry;
  std::vector<BatchLine> lines{{"syrup", "Syrup", 1, &batch, &mfg, &expiry}};
  testing::readOn(s.st, [&](sqlite::Conn& q) {
    EXPECT_NO_THROW(CheckBatches(q, lines, {-1, true, "2026-01-01", "retail"}));
    return 0;
  });
  EXPECT_EQ(batch, "");
}

TEST(LotCounts, ActiveStockItemsOfTheSectorByTrackOrRecord) {
  Lots s;  // syrup tracks batches, phone serials
  testing::writeOn(s.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items (id, sector, name, price, track, active, stockable, created_at, updated_at) VALUES "
        "('loose', 'retail', 'Loose', 1, '', 1, 1, 'x', 'x'), ('marked', 'retail', 'Marked', 1, '', 1, 1, 'x', 'x'), "
        "('old', 'retail', 'Old', 1, 'batch', 0, 1, 'x', 'x'), ('service', 'retail', 'Service', 1, 'serial', 1, 0, "
        "'x', 'x'), ('elsewhere', 'pharmacy', 'Elsewhere', 1, 'batch', 1, 1, 'x', 'x'), "
        "('plain', 'retail', 'Plain', 1, '', 1, 1, 'x', 'x')");
  });
  s.move("loose", 0, "L1", "", 0);           // a batch on a cancelled bill still counts
  s.opening("marked", 1, "", "", 0, "M1");  // serials in the opening stock
  LotCounts n = testing::readOn(s.st, [](sqlite::Conn& c) { return LotCountsOf(c, "retail"); });
  EXPECT_EQ(n.Batch, 2);
  EXPECT_EQ(n.Serial, 2);
}

}  // namespace
}  // namespace zlm::stock
