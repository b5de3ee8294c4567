// The batch and serial reports: the batch report against a recount of
// random books on a fixed day, whatever the status, search and page; the
// histories and serial trails on books written by hand.
#include "stock/reports_lots.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <tuple>

#include "core/errors.h"
#include "report_books.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/fake_time.h"

namespace zlm::stock {
namespace {

using testbooks::round3;

// 2025-06-15, noon.
struct OnADay : testing::FakeTime {
  OnADay() : FakeTime(core::Time(std::chrono::seconds(1749988800))) {}
};

// Days from 2025-06-15 to the last day an expiry covers.
int daysTo(const std::string& expiry) {
  namespace chr = std::chrono;
  const int y = std::stoi(expiry.substr(0, 4));
  const unsigned m = static_cast<unsigned>(std::stoi(expiry.substr(5, 2)));
  chr::year_month_day last =
      expiry.size() == 7
          ? chr::year_month_day(chr::year_month_day_last(chr::year(y), chr::month_day_last(chr::month(m))))
          : chr::year_month_day(chr::year(y), chr::month(m),
                                chr::day(static_cast<unsigned>(std::stoi(expiry.substr(8, 2)))));
  const chr::sys_days today = chr::year(2025) / chr::June / 15;
  return static_cast<int>((chr::sys_days(last) - today).count());
}

struct WantBatch {
  std::string item, name, batch, expiry;
  double in = 0, out = 0;
  int64_t rate = 0;
};

TEST(BatchReport, CountsSumsAndPagesAgreeWithARecount) {
  OnADay day;
  testing::TempStore ts;
  const testbooks::Books b = testbooks::MakeBooks(*ts.st, 31, 600);
  std::map<std::string, const testbooks::BookItem*> items;
  for (const auto& it : b.items) items[it.id] = &it;
  std::map<std::pair<std::string, std::string>, WantBatch> byBatch;
  for (const auto& m : b.moves) {
    const auto* it = items[m.item];
    if (m.batch.empty() || m.qty == 0 || !it->active || !it->leaf) continue;
    WantBatch& w = byBatch[{m.item, m.batch}];
    w.item = m.item;
    w.name = it->name;
    w.batch = m.batch;
    w.expiry = std::max(w.expiry, m.expiry);
    w.rate = it->cost > 0 ? it->cost : it->price;
    (m.qty > 0 ? w.in : w.out) += m.qty > 0 ? m.qty : -m.qty;
  }
  std::vector<WantBatch> all;
  for (auto& [k, w] : byBatch) all.push_back(w);
  std::sort(all.begin(), all.end(), [](const WantBatch& a, const WantBatch& c) {
    return std::make_tuple(a.expiry.empty(), a.expiry, a.name, a.batch) <
           std::make_tuple(c.expiry.empty(), c.expiry, c.name, c.batch);
  });
  struct Case {
    const char* status;
    const char* search;
    int64_t days;
    store::Page page;
  } cases[] = {{"all", "", 0, {}},      {"stock", "", 30, {3, 7}},      {"soon", "", 200, {-4, 0}},
               {"expired", "", 90, {}}, {"junk", " b1 ", 5000, {1, 2}}, {"all", "ITEM 3", 90, {0, 1}},
               {"soon", "top", 60, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " [" + c.search + "]");
    const BatchReport rep = testing::readOn(*ts.st, BatchReportOf, "retail", c.search, c.status, c.days, c.page);
    const int window = c.days >= 1 && c.days <= 3650 ? static_cast<int>(c.days) : 90;
    EXPECT_EQ(rep.Days, window);
    EXPECT_EQ(rep.Today, "2025-06-15");
    std::string needle = c.search;
    needle.erase(0, std::min(needle.size(), needle.find_first_not_of(' ')));
    needle.erase(needle.find_last_not_of(' ') + 1);
    for (auto& ch : needle) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    int64_t stockN = 0, soonN = 0, expiredN = 0, stockValue = 0;
    double in = 0, out = 0, stock = 0;
    int64_t value = 0;
    std::vector<const WantBatch*> kept;
    for (const WantBatch& w : all) {
      std::string hay = w.name + '\0' + w.batch + '\0' + items[w.item]->group;
      for (auto& ch : hay) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (!needle.empty() && hay.find(needle) == std::string::npos) continue;
      const double s = round3(w.in - w.out);
      const int64_t v = s > 0 ? static_cast<int64_t>(std::llround(static_cast<double>(w.rate) * s)) : 0;
      const bool dated = !w.expiry.empty();
      const int left = dated ? daysTo(w.expiry) : 0;
      const bool expired = dated && left < 0, soon = dated && left >= 0 && left <= window;
      if (s > 0) {
        ++stockN, stockValue += v;
        expiredN += expired;
        soonN += soon;
      }
      const std::string st = rep.Status;
      if (!(st == "all" || (s > 0 && (st == "stock" || (st == "soon" && soon) || (st == "expired" && expired)))))
        continue;
      in += round3(w.in), out += round3(w.out), stock += s, value += v;
      kept.push_back(&w);
    }
    EXPECT_EQ(rep.Status, std::string(c.status) == "junk" ? "stock" : c.status);
    EXPECT_EQ(rep.Stock.Batches, stockN);
    EXPECT_EQ(rep.Stock.Value, stockValue);
    EXPECT_EQ(rep.Soon.Batches, soonN);
    EXPECT_EQ(rep.Expired.Batches, expiredN);
    EXPECT_EQ(rep.Total, static_cast<int64_t>(kept.size()));
    EXPECT_NEAR(rep.Sum.In, round3(in), 1e-9);
    EXPECT_NEAR(rep.Sum.Out, round3(out), 1e-9);
    EXPECT_NEAR(rep.Sum.Stock, round3(stock), 1e-9);
    EXPECT_EQ(rep.Sum.Value, value);
    const auto [a, e] = c.page.span(kept.size());
    ASSERT_EQ(rep.Rows.size(), e - a);
    for (std::size_t k = a; k < e; ++k) {
      EXPECT_EQ(rep.Rows[k - a].ItemID, kept[k]->item);
      EXPECT_EQ(rep.Rows[k - a].Batch, kept[k]->batch);
      EXPECT_EQ(rep.Rows[k - a].Expiry, kept[k]->expiry);
      if (!kept[k]->expiry.empty()) {
        EXPECT_EQ(rep.Rows[k - a].Days, daysTo(kept[k]->expiry));
      }
    }
  }
}

// Hand-written books: a batch item and a serial item, with a cancelled sale.
struct LotShop {
  testing::TempStore ts;
  int bills = 0;
  LotShop() {
    rows(
        "INSERT INTO items (id, sector, name, grp, barcode, price, cost, created_at, updated_at) VALUES "
        "('med', 'retail', 'Medicine', 'Pharma', '8901', 1000, 600, 't', 't'),"
        "('tv', 'retail', 'Television', 'Electronics', '', 50000, 0, 't', 't'),"
        "('radio', 'retail', 'Radio', 'Electronics', '', 900, 0, 't', 't');"
        "INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry, serials) VALUES "
        "('med', 5, 500, '2025-09-01', 'B1', '2025-06', ''), ('tv', 2, 40000, '2025-01-01', '', '', 'SN1, SN2');");
  }
  void rows(const std::string& sql) {
    testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) { tx.execScript(sql); });
  }
  void bill(const char* vtype, const char* date, const char* party, const char* item, double qty, int64_t price,
            const char* batch, const char* serials, bool cancelled = false) {
    const std::string id = "b" + std::to_string(++bills);
    testing::writeOn(*ts.st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_name, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, cancelled) VALUES (?, 'X', ?, "
          "?, 'retail', 'inclusive', ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?, ?)",
          id, bills, date, party, "t" + std::to_string(bills), vtype, cancelled ? date : "");
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
          "taxable, tax, amount, stock_qty, batch, serials) VALUES (?, 1, ?, 'x', 'PCS', ?, ?, 0, 0, 0, 0, 0, 0, "
          "?, ?, ?)",
          id, item, std::abs(qty), price, cancelled ? 0.0 : qty, batch, serials);
    });
  }
};

TEST(BatchHistory, OpeningFirstThenTheBooksWithARunningBalance) {
  LotShop s;
  s.bill("purchase", "2025-03-01", "Kiran", "med", 10, 550, "B1", "");
  s.bill("sale", "2025-03-02", "", "med", -4, 1000, "b1", "");  // another batch: letter case counts on lines
  s.bill("sale", "2025-03-03", "", "med", -4, 1000, "B1", "");
  s.bill("sale", "2025-03-04", "", "med", -1, 1000, "B1", "", true);
  const BatchHistory h = testing::readOn(*s.ts.st, BatchHistoryOf, "med", " b1 ");
  EXPECT_EQ(h.Batch, "B1");
  EXPECT_EQ(h.Expiry, "2025-06");
  ASSERT_EQ(h.Rows.size(), 3u);
  EXPECT_EQ(h.Rows[0].Type, "opening");  // dated after the purchase, still first
  EXPECT_EQ(h.Rows[0].Rate, 500);
  EXPECT_EQ(h.Rows[1].No, "X-1");
  EXPECT_EQ(h.Rows[1].Balance, 15);
  EXPECT_EQ(h.Rows[2].Balance, 11);
  EXPECT_EQ(h.Stock, 11);
  EXPECT_THROW(testing::readOn(*s.ts.st, BatchHistoryOf, "med", "B9"), core::NotFoundError);
  EXPECT_THROW(testing::readOn(*s.ts.st, BatchHistoryOf, "nobody", "B1"), core::NotFoundError);
}

TEST(BatchReport, ExpiryWindowAndBarcodeSearch) {
  OnADay day;
  LotShop s;
  s.bill("purchase", "2025-03-01", "", "med", 3, 550, "B2", "", false);
  s.rows("UPDATE sale_lines SET expiry = '2025-06-15' WHERE batch = 'B2'");
  const auto rep = [&](const char* q, const char* status) {
    return testing::readOn(*s.ts.st, BatchReportOf, "retail", q, status, 30, store::Page{});
  };
  const BatchReport soon = rep("", "soon");
  ASSERT_EQ(soon.Total, 2);  // a month expiry lasts to its end; today is 0 days left
  EXPECT_EQ(soon.Rows[0].Batch, "B1");
  EXPECT_EQ(soon.Rows[0].Days, 15);
  EXPECT_EQ(soon.Rows[1].Days, 0);
  EXPECT_EQ(soon.Expired.Batches, 0);
  EXPECT_EQ(rep("8901", "stock").Total, 2);    // the item's code
  EXPECT_EQ(rep(" 8901 ", "stock").Total, 0);  // blanks around a code do not match it
  EXPECT_EQ(rep("pharma", "stock").Total, 2);
}

TEST(SerialReport, TrailsOfEachSerialAndItem) {
  LotShop s;
  s.bill("sale", "2025-02-01", "Asha", "tv", -1, 50000, "", "SN1");
  s.bill("sale_return", "2025-02-05", "Asha", "tv", 1, 50000, "", "SN1");
  s.bill("sale", "2025-02-06", "", "tv", -1, 50000, "", "SN2");
  s.bill("sale", "2025-02-07", "", "tv", -1, 50000, "", "sn1", true);  // cancelled: nowhere
  s.bill("purchase", "2025-02-08", "Kiran", "radio", 1, 700, "", "SN1 SN10");
  const auto rep = [&](const char* q, const char* status, const char* item = "") {
    return testing::readOn(*s.ts.st, SerialReportOf, "retail", q, status, item, store::Page{});
  };
  const SerialReport all = rep("sn1", "all");
  EXPECT_EQ(all.InStock, 3);  // SN1 of both items and SN10
  EXPECT_EQ(all.Out, 0);
  ASSERT_EQ(all.Total, 3);
  EXPECT_EQ(all.Rows[0].Serial, "SN1");  // exactly the search first: the radio's, by item name
  EXPECT_EQ(all.Rows[0].ItemID, "radio");
  EXPECT_EQ(all.Rows[1].ItemID, "tv");
  EXPECT_EQ(all.Rows[2].Serial, "SN10");
  const SerialRow& tv = all.Rows[1];
  EXPECT_EQ(tv.Moves, 3);
  ASSERT_TRUE(tv.Came && tv.Went);
  EXPECT_EQ(tv.Came->Type, "sale_return");
  EXPECT_EQ(tv.Went->Type, "sale");
  const SerialReport out = rep("", "out");
  EXPECT_EQ(out.InStock, 3);
  EXPECT_EQ(out.Out, 1);
  ASSERT_EQ(out.Rows.size(), 1u);
  EXPECT_EQ(out.Rows[0].Serial, "SN2");
  EXPECT_FALSE(out.Rows[0].Came->In == false);
  EXPECT_EQ(rep("", "stock", "radio").Total, 2);

  const SerialHistory h = testing::readOn(*s.ts.st, SerialHistoryOf, "retail", "tv", " SN1 ");
  ASSERT_EQ(h.Rows.size(), 3u);
  EXPECT_EQ(h.Rows[0].Type, "opening");
  EXPECT_TRUE(h.Head.InStock);
  EXPECT_EQ(testing::readOn(*s.ts.st, SerialHistoryOf, "retail", "", "SN1").Head.ItemID, "tv");
  EXPECT_THROW(testing::readOn(*s.ts.st, SerialHistoryOf, "retail", "", "sn1"), core::NotFoundError);
}

// The answers member for member: "days" null without an expiry, a lot
// count's quantity to three decimals, "came" and "went" null when the
// serial never moved that way.
TEST(LotAnswers, HoldEveryMemberInOrder) {
  BatchRow row{"i1", "Syrup", "Pharma", "BTL", "B7", "2025-01", "2026-01", 200, 10, 4, 6, 600, false, false};
  BatchRow bare;
  bare.In = 1.5;
  BatchReport r;
  r.Status = "stock";
  r.Days = 30;
  r.Today = "2025-06-15";
  r.Stock = {2, 6.0004, 700};
  r.Soon = {1, 1.25, 100};
  r.Total = 2;
  r.Sum = bare;
  r.Rows = {row};
  EXPECT_EQ(BatchReportJson(r).dump(),
            R"({"status":"stock","days":30,"today":"2025-06-15","stock":{"batches":2,"qty":6.0,"value":700},)"
            R"("soon":{"batches":1,"qty":1.25,"value":100},"expired":{"batches":0,"qty":0.0,"value":0},"total":2,)"
            R"("sum":{"itemId":"","item":"","group":"","unit":"","batch":"","mfg":"","expiry":"","days":null,)"
            R"("in":1.5,"out":0.0,"stock":0.0,"value":0,"expired":false,"soon":false},"rows":[{"itemId":"i1",)"
            R"("item":"Syrup","group":"Pharma","unit":"BTL","batch":"B7","mfg":"2025-01","expiry":"2026-01",)"
            R"("days":200,"in":10.0,"out":4.0,"stock":6.0,"value":600,"expired":false,"soon":false}]})");

  BatchHistory h{"i1", "Syrup", "BTL", "B7", "2025-01", "2026-01", 10, 4, 6, {}};
  h.Rows = {{"2025-06-01", "s1", "sale", "S-1", "Ravi", 0, 4, 150, 6}};
  EXPECT_EQ(BatchHistoryJson(h).dump(),
            R"({"itemId":"i1","item":"Syrup","unit":"BTL","batch":"B7","mfg":"2025-01","expiry":"2026-01",)"
            R"("in":10.0,"out":4.0,"stock":6.0,"rows":[{"date":"2025-06-01","id":"s1","type":"sale","no":"S-1",)"
            R"("party":"Ravi","in":0.0,"out":4.0,"rate":150,"balance":6.0}]})");

  const SerialMove came{"2025-05-01", "", "opening", "", "", true};
  const SerialMove went{"2025-06-01", "s1", "sale", "S-1", "Ravi", false};
  SerialRow sold{"X1", "i2", "Phone", "Mobiles", false, came, went, 2};
  SerialRow kept{"X2", "i2", "Phone", "Mobiles", true, came, std::nullopt, 1};
  SerialReport sr{"all", 1, 1, 2, {sold, kept}};
  const std::string cameJson = R"({"date":"2025-05-01","id":"","type":"opening","no":"","party":"","in":true})";
  const std::string wentJson = R"({"date":"2025-06-01","id":"s1","type":"sale","no":"S-1","party":"Ravi","in":false})";
  EXPECT_EQ(SerialReportJson(sr).dump(),
            R"({"status":"all","inStock":1,"out":1,"total":2,"rows":[{"serial":"X1","itemId":"i2","item":"Phone",)"
            R"("group":"Mobiles","inStock":false,"came":)" + cameJson + R"(,"went":)" + wentJson + R"(,"moves":2},)"
            R"({"serial":"X2","itemId":"i2","item":"Phone","group":"Mobiles","inStock":true,"came":)" + cameJson +
                R"(,"went":null,"moves":1}]})");
  EXPECT_EQ(SerialHistoryJson({sold, {came, went}}).dump(),
            R"({"serial":"X1","itemId":"i2","item":"Phone","group":"Mobiles","inStock":false,"came":)" + cameJson +
                R"(,"went":)" + wentJson + R"(,"moves":2,"rows":[)" + cameJson + "," + wentJson + "]}");
}

}  // namespace
}  // namespace zlm::stock
