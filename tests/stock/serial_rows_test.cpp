// The serial-number report walked row by row, as its workbook reads it:
// row for row, count for count, what the whole report answers, on random
// books of several hundred serial items whose names differ only in letter
// case (Latin and Cyrillic), whatever the search, status and item.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "stock/reports_lots.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

// Books of 300 serial items in the sector, one inactive and one of another
// sector, with opening serials and about 1,500 bills moving them in and
// out, a few of them cancelled.
void serialBooks(store::Store& st) {
  std::mt19937 rnd(73);
  auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
  const char* names[] = {"Phone", "phone", "PHONE", "Ёлка", "ёлка", "Élan", "élan", "Radio", "apple", "Zebra"};
  struct One {
    std::string id, sector;
    bool active;
  };
  std::vector<One> items;
  testing::writeOn(st, [&](sqlite::WriteTx& tx) {
    for (int k = 0; k < 302; ++k) {
      One it{"ph-" + std::to_string(k), k == 301 ? "other" : "retail", k != 300};
      const std::string name = std::string(names[k % 10]) + " " + std::to_string(k % 13);
      tx.exec(
          "INSERT INTO items (id, sector, name, grp, price, cost, active, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, 1000, 600, ?, 't', 't')",
          it.id, it.sector, name, "Group " + std::to_string(k % 4), it.active ? 1 : 0);
      items.push_back(it);
    }
    auto serials = [&] {
      std::string s;
      for (int n = 1 + pick(3); n > 0; --n) {
        const int v = pick(12);
        s += (s.empty() ? ""
              : pick(2) ? ", "
              : pick(2) ? ";"
                        : "\t") +
             std::string(pick(5) ? "SN" : "sn") + std::to_string(v);
        if (pick(10) == 0) s += " SN" + std::to_string(v);  // the same serial twice on one line
      }
      return s;
    };
    for (std::size_t k = 0; k < items.size(); k += 2)
      tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date, serials) VALUES (?, 1, 500, ?, ?)", items[k].id,
              "2025-01-0" + std::to_string(1 + pick(9)), serials());
    const char* types[] = {"sale", "purchase", "sale_return", "purchase_return"};
    const int dirs[] = {-1, 1, 1, -1};
    for (int b = 0; b < 1500; ++b) {
      const int t = pick(4);
      const bool cancelled = pick(12) == 0;
      const std::string id = "s" + std::to_string(b),
                        day = "2025-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10));
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_name, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, cancelled) VALUES (?, 'X', ?, "
          "?, 'retail', 'inclusive', ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?, ?)",
          id, b + 1, day, pick(3) ? "Party " + std::to_string(pick(5)) : "", "t" + std::to_string(100000 + b), types[t],
          cancelled ? day : "");
      for (int ln = 1, lines = 1 + pick(2); ln <= lines; ++ln) {
        const One& it = items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
        tx.exec(
            "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
            "taxable, tax, amount, stock_qty, serials) VALUES (?, ?, ?, 'x', 'PCS', 1, 1000, 0, 0, 0, 0, 0, 0, ?, ?)",
            id, ln, it.id, cancelled ? 0 : dirs[t], serials());
      }
    }
  });
}

TEST(SerialRows, FollowTheWholeReportRowForRow) {
  testing::TempStore ts;
  serialBooks(*ts.st);
  struct Case {
    const char* search;
    const char* status;
    const char* item;
  } cases[] = {{"", "all", ""},       {"", "stock", ""},      {"", "out", ""},        {"", "junk", ""},
               {"sn1", "all", ""},    {" SN1 ", "stock", ""}, {"ёлка", "all", ""},    {"PHONE 3", "out", ""},
               {"élan 1", "all", ""}, {"", "all", "ph-5"},    {"sn2", "all", "ph-7"}, {"", "all", "ph-300"},
               {"nothing", "all", ""}};
  int64_t rowsSeen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " / " + c.status + " / " + c.item);
    const SerialReport whole =
        testing::readOn(*ts.st, SerialReportOf, "retail", c.search, c.status, c.item, store::Page{});
    std::vector<SerialRow> handed;
    SerialReport walked = testing::readOn(*ts.st, [&](sqlite::Conn& q) {
      return EachSerialRow(q, "retail", c.search, c.status, c.item,
                           [&handed](SerialRow&& r) { handed.push_back(std::move(r)); });
    });
    EXPECT_TRUE(walked.Rows.empty());
    EXPECT_EQ(walked.Total, static_cast<int64_t>(handed.size()));
    walked.Rows = std::move(handed);
    EXPECT_EQ(SerialReportJson(walked), SerialReportJson(whole));
    rowsSeen += whole.Total;
  }
  // The books are big enough to span several runs of items and both sides.
  const SerialReport all = testing::readOn(*ts.st, SerialReportOf, "retail", "", "all", "", store::Page{});
  EXPECT_GT(all.Total, 1000);
  EXPECT_GT(all.InStock, 100);
  EXPECT_GT(all.Out, 100);
  EXPECT_GT(rowsSeen, 2000);
}

}  // namespace
}  // namespace zlm::stock
