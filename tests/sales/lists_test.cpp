// The bill list, its count and sums, the lines of many vouchers and the day
// summary, over vouchers stored through the real save. Links that only later
// writes make (returns, conversions, cancellation, adjustments) are set on
// the stored rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "core/clock.h"
#include "accounts/parties.h"
#include "sales/lists.h"
#include "sales/search_cache.h"
#include "sales_fixture.h"
#include "support/fake_time.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::contextFor;
using testing::line;

struct ListDb : testing::FakeTime, testing::SalesDb {
  ListDb() : FakeTime(core::Time(std::chrono::seconds(1798000000))) {}

  // Saves a voucher one second after the last; mobile "" leaves it without
  // a party and pays it in full.
  std::string add(const std::string& vtype, const std::string& id, std::vector<SaleLineInput> lines,
                  const std::string& mobile = "9800000001", const std::string& date = "2026-12-01") {
    clock.advance(std::chrono::seconds(1));
    SaleInput in = bill(id, std::move(lines));
    in.BillDate = date;
    in.Party.Mobile = mobile;
    if (mobile.empty()) {
      Money total = 0;
      for (const auto& l : in.Lines) total += static_cast<Money>(l.Price * l.Qty);
      in.Payments.push_back({"cash", total});
    }
    save(contextFor(vtype), in);
    return id;
  }
  void set(const std::string& sql) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }
  std::vector<SaleSummary> list(const SaleFilter& f) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return ListSales(q, f); });
  }
  std::vector<std::string> ids(const SaleFilter& f) {
    std::vector<std::string> out;
    for (const auto& s : list(f)) out.push_back(s.ID);
    return out;
  }
  int64_t countOf(const SaleFilter& f) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return CountSales(q, f); });
  }
  std::vector<SaleSum> sums(const SaleFilter& f) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return SumSales(q, f); });
  }
};

std::string idOf(int i) {
  std::string n = std::to_string(i);
  return "bill-" + std::string(12 - n.size(), '0') + n;
}

TEST(ListSales, NewestFirstPagesAndLinesInBatches) {
  ListDb db;
  constexpr int kBills = 505;
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    for (int i = 1; i <= kBills; ++i) {
      // Bills saved in the same second keep the later one first.
      if (i % 2 == 1) db.clock.advance(std::chrono::seconds(1));
      SaleInput in = bill(idOf(i), {line("soap", 1, 5000)});
      if (i % 3 == 0) in.Lines.push_back(line("rice", 2, 10000));
      in.Payments.push_back({"cash", i % 3 == 0 ? 25000 : 5000});
      SaveSale(tx, contextFor("sale"), in);
    }
  });

  struct Case {
    int64_t limit, offset;
    bool all;
    std::size_t rows;
    int first;
  } cases[] = {
      {0, 0, false, 60, kBills},    {501, 0, false, 60, kBills},    {500, 0, false, 500, kBills},
      {2, 1, false, 2, kBills - 1}, {2, -5, false, 2, kBills},      {5, 0, true, kBills, kBills},
      {60, 500, false, 5, 5},       {60, kBills, false, 0, 0},
  };
  for (const auto& c : cases) {
    SaleFilter f;
    f.Limit = c.limit;
    f.Offset = c.offset;
    f.All = c.all;
    auto got = db.ids(f);
    ASSERT_EQ(got.size(), c.rows) << c.limit << " " << c.offset;
    if (c.rows) {
      EXPECT_EQ(got[0], idOf(c.first)) << c.limit << " " << c.offset;
    }
  }
  SaleFilter all;
  all.All = true;
  auto rows = db.list(all);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    ASSERT_EQ(rows[i].ID, idOf(kBills - static_cast<int>(i))) << "newest first, the later insert first";
  EXPECT_EQ(db.countOf(all), kBills);

  const SaleSummary& three = rows[kBills - 3];  // bill 3: soap and rice
  EXPECT_EQ(three.Items, 2);
  EXPECT_EQ(three.FirstItem, "Soap");
  EXPECT_EQ(three.Series + "-" + std::to_string(three.BillNo), "SL-3");

  // Every bill's lines, in line order, across the 500-id batches; unknown
  // ids are absent.
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.ID);
  ids.push_back("bill-nothing-here");
  db.set("UPDATE items SET barcode = 'SOAP01' WHERE id = 'soap'");
  auto lines = testing::readOn(db.st, [&](sqlite::Conn& q) { return SaleLinesOf(q, ids); });
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBills));
  EXPECT_FALSE(lines.contains("bill-nothing-here"));
  for (int i : {1, 3, 501, 505}) {
    const auto& ls = lines.at(idOf(i));
    ASSERT_EQ(ls.size(), i % 3 == 0 ? 2u : 1u) << i;
    EXPECT_EQ(ls[0].Ln, 1);
    EXPECT_EQ(ls[0].Name, "Soap");
    EXPECT_EQ(ls[0].Barcode, "SOAP01") << "a line without a code takes the item's main code";
    EXPECT_EQ(ls[0].Amount, 5000);
    if (ls.size() == 2) {
      EXPECT_EQ(ls[1].Ln, 2);
      EXPECT_EQ(ls[1].Qty, 2);
      EXPECT_EQ(ls[1].Amount, 20000);
    }
  }
}

TEST(ListSales, SearchText) {
  ListDb db;
  for (int i = 1; i <= 12; ++i) db.add("sale", idOf(i), {line("soap", 1, 5000)}, "");
  db.add("purchase", "buy-0000000000001", {line("soap", 1, 4000)}, "9000000000");
  db.set("UPDATE counters SET value = 11 WHERE name = 'sale:PU'");
  db.add("purchase", "buy-0000000000012", {line("soap", 1, 4000)}, "9000000000");
  db.set("UPDATE sales SET party_name = 'Shop a_b' WHERE id = '" + idOf(2) + "'");
  db.set("UPDATE sales SET party_name = 'Shop axb', note = 'gift 100% wrap' WHERE id = '" + idOf(3) + "'");
  db.set("UPDATE sales SET party_mobile = '9812000000' WHERE id = '" + idOf(4) + "'");
  db.add("sale", "rice-0000000000001", {line("rice", 1, 10000)}, "");  // SL-13

  struct Case {
    const char* q;
    std::vector<std::string> ids;  // newest first
  } cases[] = {
      // The number in every series; the text also where it is written.
      {"12", {"buy-0000000000012", idOf(12), idOf(4)}},
      {"#12", {"buy-0000000000012", idOf(12)}},
      {"##12", {"buy-0000000000012", idOf(12)}},
      {"a_b", {idOf(2)}},
      {"100%", {idOf(3)}},
      {"  RICE ", {"rice-0000000000001"}},
      {"SL-1", {"rice-0000000000001", idOf(12), idOf(11), idOf(10), idOf(1)}},
      {"PU-1", {"buy-0000000000012", "buy-0000000000001"}},
      {"%", {idOf(3)}},
      {"_", {idOf(2)}},
      {"#", {}},
      // Each field apart: SL-3 has no mobile, so a text across its fields
      // would find it.
      {"b\n\nSL-3", {}},
      {"axb\n", {idOf(3)}},
  };
  for (const auto& c : cases) {
    SaleFilter f;
    f.Q = c.q;
    EXPECT_EQ(db.ids(f), c.ids) << c.q;
    EXPECT_EQ(db.countOf(f), static_cast<int64_t>(c.ids.size())) << c.q;
  }
}

// The searched list finds text of three letters or more through an index of
// the vouchers' texts and lines, which every write keeps: a save, an edit
// through the real call, fields and lines changed, added and deleted on the
// stored rows, a voucher deleted.
TEST(ListSales, SearchFollowsEveryWrite) {
  ListDb db;
  const auto a = db.add("sale", "sale-000000000001", {line("soap", 1, 5000)}, "9811111111");
  const auto b = db.add("sale", "sale-000000000002", {line("rice", 1, 10000)}, "9822222222");
  const auto c = db.add("purchase", "buy-0000000000001", {line("soap", 2, 4000)}, "9833333333");
  auto found = [&](const char* q) {
    SaleFilter f;
    f.Q = q;
    const auto ids = db.ids(f);
    EXPECT_EQ(db.countOf(f), static_cast<int64_t>(ids.size())) << q;
    return ids;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(found("soap"), (Ids{c, a}));
  EXPECT_EQ(found("98222"), (Ids{b}));

  db.set("UPDATE sales SET party_name = 'Mehta Traders', note = 'Deliver by noon' WHERE id = '" + a + "'");
  db.set("UPDATE sale_lines SET name = 'Basmati Rice' WHERE sale_id = '" + c + "'");
  EXPECT_EQ(found("mehta"), (Ids{a}));
  EXPECT_EQ(found("BY NOON"), (Ids{a}));
  EXPECT_EQ(found("soap"), (Ids{a}));
  EXPECT_EQ(found("rice"), (Ids{c, b}));
  EXPECT_EQ(found("basmati"), (Ids{c}));

  db.set("INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, "
         "amount) SELECT sale_id, 9, item_id, 'Tea\x01" "Dust', unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, "
         "amount FROM sale_lines WHERE sale_id = '" + b + "'");
  EXPECT_EQ(found("dust"), (Ids{b}));
  db.set("DELETE FROM sale_lines WHERE sale_id = '" + b + "' AND ln = 1");
  EXPECT_EQ(found("rice"), (Ids{c}));

  SaleInput edit = bill(b, {line("soap", 3, 5000)});
  edit.Party.Mobile = "9844444444";
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { UpdateSale(tx, contextFor("sale"), edit); });
  EXPECT_EQ(found("soap"), (Ids{b, a}));
  EXPECT_EQ(found("98444"), (Ids{b}));
  EXPECT_EQ(found("98222"), Ids{});
  EXPECT_EQ(found("dust"), Ids{});

  db.set("DELETE FROM sales WHERE id = '" + a + "'");
  EXPECT_EQ(found("mehta"), Ids{});
  EXPECT_EQ(found("soap"), (Ids{b}));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sale_texts WHERE sale_id = '" + a + "'"), 0);
}

TEST(ListSales, OpenDueReturnsCancellationAndSums) {
  ListDb db;
  const auto sale = db.add("sale", "sale-000000000001", {line("soap", 20, 5000)});       // 1,000.00 due
  const auto back = db.add("sale_return", "back-000000000001", {line("soap", 6, 5000)});  // 300.00 due
  const auto gone = db.add("sale_return", "back-000000000002", {line("soap", 1, 5000)});
  const auto lost = db.add("sale", "sale-000000000002", {line("soap", 4, 5000)});
  const auto paid = db.add("sale", "sale-000000000003", {line("soap", 2, 5000)}, "");
  db.set("UPDATE sales SET return_of = '" + sale + "' WHERE id IN ('" + back + "', '" + gone + "')");
  db.set("UPDATE sales SET cancelled = '2026-12-02' WHERE id IN ('" + gone + "', '" + lost + "')");
  db.set("UPDATE sales SET adjusted = 2000, due = 8000 WHERE id = '" + paid + "'");

  SaleFilter all;
  auto rows = db.list(all);
  ASSERT_EQ(rows.size(), 5u);
  std::map<std::string, SaleSummary> by;
  for (const auto& r : rows) by[r.ID] = r;
  EXPECT_EQ(by[sale].Due, 70000);
  EXPECT_EQ(by[sale].Returned, 30000) << "the cancelled return is not counted";
  EXPECT_EQ(by[sale].Ledger, 1);
  EXPECT_EQ(by[back].Due, 30000);
  EXPECT_EQ(by[back].ReturnOf, "SL-1");
  EXPECT_EQ(by[back].Ledger, -1);
  EXPECT_EQ(by[lost].Due, 0);
  EXPECT_EQ(by[lost].Cancelled, "2026-12-02");

  const core::Json j = SaleSummaryJson(by[sale]);
  EXPECT_EQ(j["due"], 70000);
  EXPECT_EQ(j["returned"], 30000);
  EXPECT_EQ(j["partyMobile"], "9800000001");
  EXPECT_FALSE(j.contains("exchange"));
  EXPECT_EQ(j["convertedTo"], "");

  EXPECT_EQ(db.countOf(all), 5) << "cancelled vouchers are counted";
  EXPECT_EQ(db.sums(all), (std::vector<SaleSum>{
                              {"sale", 2, 110000, 10000 + 2000, 70000 + 8000, 2},
                              {"sale_return", 1, 30000, 0, 0, 1},
                          }));
}

// Random histories of credit and cash bills, returns against them, dues
// changed as edits and payments change them, and cancellations of bills and
// returns: the sums of every filter equal a recount of the stored rows made
// here, bill by bill.
TEST(ListSales, SumsEqualARecountOverRandomHistories) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    ListDb db;
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    std::vector<std::string> bills;
    for (int i = 0; i < 30; ++i) {
      const bool ret = !bills.empty() && pick(3) == 0;
      const std::string mobile = pick(4) == 0 ? "" : "98000000" + std::to_string(10 + pick(2));
      const std::string date = "2026-12-0" + std::to_string(1 + pick(3));
      const std::string id = db.add(ret ? "sale_return" : "sale", idOf(i), {line("soap", 1 + pick(5), 1000 + 500 * pick(9))},
                                    mobile, date);
      if (ret) db.set("UPDATE sales SET return_of = '" + bills[pick(static_cast<int>(bills.size()))] + "' WHERE id = '" + id + "'");
      else bills.push_back(id);
      if (pick(4) == 0) db.set("UPDATE sales SET due = " + std::to_string(pick(3) * 700) + " WHERE id = '" + id + "'");
      if (pick(6) == 0) db.set("UPDATE sales SET cancelled = '2026-12-05' WHERE id = '" + id + "'");
    }
    struct Row {
      std::string id, vtype, date, mobile, cancelled, converted, returnOf;
      int64_t ledger, total, got, due;
    };
    std::vector<Row> rows = testing::readOn(db.st, [](sqlite::Conn& q) {
      std::vector<Row> out;
      auto st = q.prepare(
          "SELECT id, vtype, bill_date, party_mobile, cancelled, converted_to, return_of, ledger_effect, total, "
          "paid + adjusted, due FROM sales");
      while (st.next())
        out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.int64(7),
                       st.int64(8), st.int64(9), st.int64(10)});
      return out;
    });
    auto openDue = [&](const Row& r) -> int64_t {
      if (!r.cancelled.empty() || !r.converted.empty() || r.ledger == 0 || r.vtype.ends_with("_return")) return 0;
      int64_t back = 0;
      for (const auto& x : rows)
        if (x.returnOf == r.id && x.cancelled.empty()) back += x.due;
      return std::max<int64_t>(0, r.due - back);
    };
    SaleFilter all, dated, unpaid, searched;
    dated.From = dated.To = "2026-12-02";
    unpaid.Unpaid = true;
    searched.Q = "9800000011";
    for (const SaleFilter& f : {all, dated, unpaid, searched}) {
      std::map<std::string, SaleSum> want;
      for (const auto& r : rows) {
        if (!r.cancelled.empty()) continue;
        if (!f.From.empty() && r.date != f.From) continue;
        if (f.Unpaid && openDue(r) <= 0) continue;
        if (!f.Q.empty() && r.mobile != f.Q) continue;
        SaleSum& s = want[r.vtype];
        s.VType = r.vtype;
        ++s.Count;
        s.Total += r.total;
        s.Got += r.got;
        s.Due += openDue(r);
        s.Open += r.converted.empty();
      }
      std::vector<SaleSum> expected;
      for (auto& [_, s] : want) expected.push_back(s);
      EXPECT_EQ(db.sums(f), expected) << "seed " << seed << " from " << f.From << " unpaid " << f.Unpaid << " q " << f.Q;
      int64_t count = 0;
      for (const auto& r : rows)
        if ((f.From.empty() || r.date == f.From) && (!f.Unpaid || openDue(r) > 0) && (f.Q.empty() || r.mobile == f.Q))
          ++count;
      EXPECT_EQ(db.countOf(f), count) << "seed " << seed;
    }
  }
}

// The count and sums of a list without search text are kept per type and
// month and per type and day as vouchers are written. Random histories of
// saves, edits and cancellations through the real calls, and of links, dues,
// dates, types and deletions written on the stored rows, on days either side
// of month and year ends: every list's count and sums, over fixed and random
// date ranges, equal a recount of the stored rows made here, voucher by
// voucher.
TEST(ListSales, KeptSumsEqualARecountOverRandomWrites) {
  const char* kDays[] = {"2025-11-30", "2025-12-01", "2025-12-31", "2026-01-01", "2026-01-15", "2026-02-28",
                         "2026-03-01", "2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04", "2026-12-31"};
  // Range ends: the days above and days no voucher has, inside months and
  // past either end.
  const char* kEnds[] = {"2025-01-01", "2025-11-29", "2025-12-15", "2026-01-01", "2026-01-31", "2026-02-01",
                         "2026-02-28", "2026-06-30", "2026-12-02", "2026-12-03", "2026-12-31", "2027-01-01"};
  for (unsigned seed = 1; seed <= 5; ++seed) {
    ListDb db;
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    auto day = [&] { return std::string(kDays[pick(static_cast<int>(std::size(kDays)))]); };
    const char* kTypes[] = {"sale", "sale", "sale", "purchase", "sale_order", "sale_return"};
    std::vector<std::string> ids;
    auto any = [&] { return ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))]; };
    for (int step = 0; step < 60; ++step) {
      const int what = ids.size() < 4 ? 0 : pick(9);
      const std::string id = ids.empty() ? "" : any();
      if (what <= 2) {  // a save
        const std::string vtype = kTypes[pick(6)];
        const std::string mobile = pick(4) == 0 ? "" : "98000000" + std::to_string(10 + pick(2));
        try {  // a refused save (a cash purchase paid above its total, say) writes nothing
          ids.push_back(db.add(vtype, idOf(step), {line("soap", 1 + pick(5), 1000 + 500 * pick(9))}, mobile, day()));
        } catch (const core::InvalidError&) {
          continue;
        }
        if (vtype == "sale_return" && pick(2) == 0) db.set("UPDATE sales SET return_of = '" + any() + "' WHERE id = '" + ids.back() + "'");
      } else if (what == 3) {  // an edit through the real call, when the voucher still stands
        const bool standing = testing::readOn(db.st, [&](sqlite::Conn& q) {
          return q.oneInt("SELECT COUNT(*) FROM live_vouchers WHERE id = ? AND return_of = ''", id).value_or(0) == 1;
        });
        if (!standing) continue;
        const std::string vtype = *testing::readOn(db.st, [&](sqlite::Conn& q) {
          return q.oneText("SELECT vtype FROM sales WHERE id = ?", id);
        });
        SaleInput in = bill(id, {line("soap", 1 + pick(5), 1000 + 500 * pick(9)), line("rice", 1, 2000)});
        in.BillDate = day();
        in.Party.Mobile = "9800000010";
        if (pick(2) == 0) in.Payments.push_back({"cash", 1500});
        try {  // a refused edit (an advance on a voucher without a party, say) changes nothing
          testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { UpdateSale(tx, contextFor(vtype), in); });
        } catch (const core::InvalidError&) {
        }
      } else if (what == 4) {  // a cancellation through the real call; a refused one changes nothing
        try {
          testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { CancelSale(tx, id, CancelInput{}); });
        } catch (const core::InvalidError&) {
        }
      } else if (what == 5) {
        db.set("UPDATE sales SET due = " + std::to_string(pick(4) * 700 - 700) + ", paid = " +
               std::to_string(pick(3) * 300) + ", adjusted = " + std::to_string(pick(2) * 100) + " WHERE id = '" + id + "'");
      } else if (what == 6) {
        db.set("UPDATE sales SET converted_to = '" + (pick(2) ? any() : std::string()) + "' WHERE id = '" + id + "'");
      } else if (what == 7) {
        const char* to[] = {"sale", "purchase", "sale_challan", "stock_audit"};
        db.set("UPDATE sales SET vtype = '" + std::string(to[pick(4)]) + "', ledger_effect = " +
               std::to_string(pick(3) - 1) + ", bill_date = '" + day() + "' WHERE id = '" + id + "'");
      } else {
        db.set("UPDATE sales SET return_of = '' WHERE return_of = '" + id + "'");
        db.set("UPDATE sales SET converted_to = '' WHERE converted_to = '" + id + "'");
        db.set("DELETE FROM sales WHERE id = '" + id + "'");
        ids.erase(std::find(ids.begin(), ids.end(), id));
      }
    }
    struct Row {
      std::string id, vtype, date, cancelled, converted, returnOf;
      int64_t ledger, total, got, due;
    };
    std::vector<Row> rows = testing::readOn(db.st, [](sqlite::Conn& q) {
      std::vector<Row> out;
      auto st = q.prepare(
          "SELECT id, vtype, bill_date, cancelled, converted_to, return_of, ledger_effect, total, paid + adjusted, due "
          "FROM sales");
      while (st.next())
        out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.int64(6),
                       st.int64(7), st.int64(8), st.int64(9)});
      return out;
    });
    auto openDue = [&](const Row& r) -> int64_t {
      if (!r.cancelled.empty() || !r.converted.empty() || r.ledger == 0 || r.vtype.ends_with("_return")) return 0;
      int64_t back = 0;
      for (const auto& x : rows)
        if (x.returnOf == r.id && x.cancelled.empty()) back += x.due;
      return std::max<int64_t>(0, r.due - back);
    };
    auto filter = [](std::vector<std::string> types, bool unpaid, std::string from, std::string to) {
      SaleFilter f;
      f.Types = std::move(types);
      f.Unpaid = unpaid;
      f.From = std::move(from);
      f.To = std::move(to);
      return f;
    };
    std::vector<SaleFilter> filters = {
        filter({}, false, "", ""),
        filter({}, true, "", ""),
        filter({}, false, "2026-12-02", "2026-12-03"),
        filter({}, true, "2026-12-02", ""),
        filter({"sale"}, false, "", "2026-12-02"),
        filter({"sale", "sale_return", "stock_audit"}, true, "", ""),
        filter({"sale_order", "purchase"}, false, "", ""),
        filter({"none"}, false, "", ""),
        filter({}, false, "2025-12-01", "2026-02-28"),
        filter({}, false, "2026-01-01", "2025-12-31"),
    };
    const std::vector<std::string> typeSets[] = {{}, {"sale"}, {"sale", "purchase", "sale_return"}};
    for (int i = 0; i < 12; ++i) {
      const std::string from = pick(4) ? kEnds[pick(static_cast<int>(std::size(kEnds)))] : "";
      const std::string to = pick(4) ? kEnds[pick(static_cast<int>(std::size(kEnds)))] : "";
      filters.push_back(filter(typeSets[pick(3)], pick(3) == 0, from, to));
    }
    for (const SaleFilter& f : filters) {
      auto selected = [&](const Row& r) {
        if (f.Types.empty() ? r.vtype == "stock_audit"
                            : std::find(f.Types.begin(), f.Types.end(), r.vtype) == f.Types.end())
          return false;
        if (!f.From.empty() && r.date < f.From) return false;
        if (!f.To.empty() && r.date > f.To) return false;
        return !f.Unpaid || openDue(r) > 0;
      };
      std::map<std::string, SaleSum> want;
      int64_t count = 0;
      for (const auto& r : rows) {
        if (!selected(r)) continue;
        ++count;
        if (!r.cancelled.empty()) continue;
        SaleSum& s = want[r.vtype];
        s.VType = r.vtype;
        ++s.Count;
        s.Total += r.total;
        s.Got += r.got;
        s.Due += openDue(r);
        s.Open += r.converted.empty();
      }
      std::vector<SaleSum> expected;
      for (auto& [_, s] : want) expected.push_back(s);
      const std::string what = "seed " + std::to_string(seed) + " types " + std::to_string(f.Types.size()) +
                               " unpaid " + std::to_string(f.Unpaid) + " from " + f.From + " to " + f.To;
      EXPECT_EQ(db.sums(f), expected) << what;
      EXPECT_EQ(db.countOf(f), count) << what;
      EXPECT_EQ(testing::readOn(db.st, [&](sqlite::Conn& q) { return TotalSales(q, f); }),
                (SaleTotals{count, expected}))
          << what;
      // The same filter once more with a term only the vouchers themselves
      // answer, which therefore reads them.
      for (const char* text : {"9", "980", "SL-"}) {
        SaleFilter read = f;
        read.Q = text;
        const SaleTotals byRows = testing::readOn(db.st, [&](sqlite::Conn& q) { return TotalSales(q, read); });
        EXPECT_EQ(byRows, (SaleTotals{db.countOf(read), db.sums(read)})) << what << " q " << text;
      }
    }
  }
}

// A searched first page over vouchers found in every way at once: by the
// party's name, by the number (in two series), by a line's name, by the
// voucher's own text and a line together, and a cancelled one; with a tie on
// the creation time across a page's edge. Each is counted once; the cancelled
// one is listed and counted but left out of the sums. Pages past the first
// list the same vouchers as the plain list.
TEST(ListSales, SearchedPagesFindEachVoucherOnceHoweverItMatches) {
  ListDb db;
  const auto named = [&](const std::string& id, const std::string& name) {
    db.set("UPDATE sales SET party_name = '" + name + "' WHERE id = '" + id + "'");
  };
  const std::string a1 = db.add("sale", idOf(101), {line("soap", 1, 1000)});
  const std::string a2 = db.add("sale", idOf(102), {line("soap", 1, 2000)});
  const std::string a3 = db.add("sale", idOf(103), {line("soap", 1, 3000)});
  const std::string a4 = db.add("purchase", idOf(104), {line("soap", 1, 4000)});
  const std::string a5 = db.add("sale", idOf(105), {line("soap", 1, 5000)});
  const std::string a6 = db.add("sale", idOf(106), {line("soap", 1, 6000)});
  const std::string a7 = db.add("sale", idOf(107), {line("soap", 1, 7000)});
  const std::string a8 = db.add("sale", idOf(108), {line("soap", 1, 8000)});
  const std::string a9 = db.add("sale", idOf(109), {line("soap", 1, 9000)}, "");  // paid in cash
  const std::string a10 = db.add("sale", idOf(110), {line("soap", 1, 10000)});
  const std::vector<std::pair<std::string, std::string>> names = {
      {a1, "Party 1201"}, {a2, "Party 1202"}, {a3, "Party 1203"}, {a4, "Other"},   {a5, "Other"},
      {a6, "Party 1206"}, {a7, "Party 1207"}, {a8, "Party 130"},  {a9, "Walk in"}, {a10, "Party 120"}};
  for (const auto& [id, name] : names) named(id, name);
  db.set("UPDATE sales SET bill_no = 120 WHERE id IN ('" + a3 + "', '" + a4 + "')");  // SL-120 and PU-120
  db.set("UPDATE sales SET bill_no = 1200 WHERE id = '" + a9 + "'");                  // SL-1200
  db.set("UPDATE sale_lines SET name = 'Hammer 120 mm' WHERE sale_id = '" + a5 + "'");
  db.set("UPDATE sale_lines SET name = 'rod 120' WHERE sale_id = '" + a6 + "'");
  db.set("UPDATE sales SET cancelled = '2026-12-02' WHERE id = '" + a7 + "'");
  db.set("UPDATE sales SET created_at = (SELECT created_at FROM sales WHERE id = '" + a6 + "') WHERE id = '" + a5 +
         "'");

  struct Case {
    const char* q;
    std::vector<std::string> types;
    bool unpaid;
    std::vector<std::string> ids;  // newest first
    std::vector<SaleSum> sums;
  };
  const std::vector<Case> cases = {
      // a8 holds "130"; a9 only its number's text, SL-1200; a7 is cancelled.
      {"120",
       {},
       false,
       {a10, a9, a7, a6, a5, a4, a3, a2, a1},
       {{"purchase", 1, 4000, 0, 4000, 1}, {"sale", 7, 36000, 9000, 27000, 7}}},
      // Two letters: too few for the index, so every voucher is read once.
      {"12",
       {},
       false,
       {a10, a9, a7, a6, a5, a4, a3, a2, a1},
       {{"purchase", 1, 4000, 0, 4000, 1}, {"sale", 7, 36000, 9000, 27000, 7}}},
      {"#120", {}, false, {a4, a3}, {{"purchase", 1, 4000, 0, 4000, 1}, {"sale", 1, 3000, 0, 3000, 1}}},
      {"120", {"purchase"}, false, {a4}, {{"purchase", 1, 4000, 0, 4000, 1}}},
      {"120",
       {},
       true,
       {a10, a6, a5, a4, a3, a2, a1},
       {{"purchase", 1, 4000, 0, 4000, 1}, {"sale", 6, 27000, 0, 27000, 6}}},
      {"rod 120", {}, false, {a6}, {{"sale", 1, 6000, 0, 6000, 1}}},
      {"Party 12", {}, false, {a10, a7, a6, a3, a2, a1}, {{"sale", 5, 22000, 0, 22000, 5}}},
  };
  for (const Case& c : cases) {
    SaleFilter f;
    f.Q = c.q;
    f.Types = c.types;
    f.Unpaid = c.unpaid;
    const SaleTotals want{static_cast<int64_t>(c.ids.size()), c.sums};
    EXPECT_EQ(testing::readOn(db.st, [&](sqlite::Conn& q) { return TotalSales(q, f); }), want) << c.q;
    EXPECT_EQ(db.countOf(f), want.Count) << c.q;
    EXPECT_EQ(db.sums(f), want.Sums) << c.q;
    for (int64_t offset : {0, 4, 8}) {
      SaleFilter page = f;
      page.Limit = 4;
      page.Offset = offset;
      const auto at = [&](int64_t k) {
        return c.ids.begin() + static_cast<std::ptrdiff_t>(std::min<int64_t>(static_cast<int64_t>(c.ids.size()), k));
      };
      const std::vector<std::string> pageWant(at(offset), at(offset + 4));
      const SalePage got = testing::readOn(db.st, [&](sqlite::Conn& q) { return PageOfSales(q, page); });
      std::vector<std::string> gotIDs;
      for (const auto& r : got.Rows) gotIDs.push_back(r.ID);
      EXPECT_EQ(gotIDs, pageWant) << c.q << " offset " << offset;
      EXPECT_EQ(db.ids(page), pageWant) << c.q << " offset " << offset;
      EXPECT_EQ(got.Totals, want) << c.q << " offset " << offset;
      for (const auto& r : got.Rows) {
        if (r.ID == a7) {
          EXPECT_EQ(r.Due, 0) << "a cancelled voucher lists no due";
        }
      }
    }
  }
}

// The searched list over random histories: saves, edits and cancellations
// through the real calls; names, notes, line names (some holding a NUL, past
// which LIKE does not read), dues, links, types, dates, equal creation times
// and deletions written on the stored rows. For every query and filter the
// pages, the count and the sums equal what is worked out here from the
// stored rows: a text held in a field or line name (letters A to Z in either
// case) or the voucher's number.
TEST(ListSales, SearchedListsEqualARecountOverRandomWrites) {
  const char* kWords[] = {"Mehta", "Ramesh", "soap", "Rice", "SL-1", "tea"};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    ListDb db;
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    auto word = [&] { return std::string(kWords[pick(6)]); };
    auto text = [&] {  // a word, sometimes hidden behind a NUL, sometimes in capitals
      std::string w = word();
      if (pick(3) == 0) {
        for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      return pick(4) == 0 ? "x' || char(0) || '" + w : "Shop " + w;
    };
    const char* kTypes[] = {"sale", "sale", "purchase", "sale_order", "sale_return"};
    std::vector<std::string> ids;
    auto any = [&] { return ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))]; };
    // One cache follows all the writes: it reads its texts at the first
    // search and then only the vouchers written since, before each step.
    SearchCache cache;
    auto cachedPage = [&](const SaleFilter& f) {
      return testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); });
    };
    for (int step = 0; step < 70; ++step) {
      if (step >= 4) {
        SaleFilter f;
        f.Q = word();
        cachedPage(f);
      }
      const int what = ids.size() < 4 ? 0 : pick(10);
      const std::string id = ids.empty() ? "" : any();
      if (what <= 2) {
        const std::string mobile = pick(4) == 0 ? "" : "98000000" + std::to_string(10 + pick(3));
        try {
          ids.push_back(db.add(kTypes[pick(5)], idOf(step), {line(word(), 1 + pick(5), 1000 + 500 * pick(9))}, mobile,
                               "2026-12-0" + std::to_string(1 + pick(4))));
        } catch (const core::InvalidError&) {
          continue;
        }
        if (pick(3) == 0) db.set("UPDATE sales SET return_of = '" + any() + "' WHERE id = '" + ids.back() + "'");
      } else if (what == 3) {
        db.set("UPDATE sales SET party_name = '" + text() + "', note = '" + (pick(2) ? text() : "") + "' WHERE id = '" +
               id + "'");
      } else if (what == 4) {
        db.set("UPDATE sale_lines SET name = '" + text() + "' WHERE sale_id = '" + id + "'");
      } else if (what == 5) {
        try {
          testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { CancelSale(tx, id, CancelInput{}); });
        } catch (const core::InvalidError&) {
        }
      } else if (what == 6) {
        db.set("UPDATE sales SET due = " + std::to_string(pick(4) * 700 - 700) +
               ", paid = " + std::to_string(pick(3) * 300) + ", converted_to = '" + (pick(3) ? std::string() : any()) +
               "', status = '" + (pick(2) ? "ready" : "") + "' WHERE id = '" + id + "'");
      } else if (what == 7) {
        db.set("UPDATE sales SET vtype = '" + std::string(kTypes[pick(5)]) + "', bill_date = '2026-12-0" +
               std::to_string(1 + pick(4)) + "', created_at = (SELECT created_at FROM sales WHERE id = '" + any() +
               "') WHERE id = '" + id + "'");
      } else if (what == 8) {
        const bool standing = testing::readOn(db.st, [&](sqlite::Conn& q) {
          return q.oneInt("SELECT COUNT(*) FROM live_vouchers WHERE id = ? AND return_of = ''", id).value_or(0) == 1;
        });
        if (!standing) continue;
        const std::string vtype = *testing::readOn(
            db.st, [&](sqlite::Conn& q) { return q.oneText("SELECT vtype FROM sales WHERE id = ?", id); });
        SaleInput in = bill(id, {line(word(), 1 + pick(5), 1000 + 500 * pick(9)), line(word(), 1, 2000)});
        in.Party.Mobile = "9800000010";
        try {
          testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { UpdateSale(tx, contextFor(vtype), in); });
        } catch (const core::InvalidError&) {
        }
      } else {
        db.set("UPDATE sales SET return_of = '' WHERE return_of = '" + id + "'");
        db.set("UPDATE sales SET converted_to = '' WHERE converted_to = '" + id + "'");
        db.set("DELETE FROM sales WHERE id = '" + id + "'");
        ids.erase(std::find(ids.begin(), ids.end(), id));
      }
    }

    // A write that changes nothing found still has the cache read its voucher.
    db.set("UPDATE sales SET note = note WHERE id = '" + ids.front() + "'");
    cachedPage(SaleFilter{.Q = "soap"});
    EXPECT_EQ(cache.LastReadForTest(), "follow") << "seed " << seed;

    struct Row {
      std::string id, vtype, date, created, cancelled, converted, returnOf, status;
      int64_t rowid, ledger, total, got, due, billNo;
      std::vector<std::string> texts;  // the fields and line names as LIKE reads them
    };
    // LIKE reads a text up to its first NUL.
    auto upToNul = [](std::string s) { return s.substr(0, s.find('\0')); };
    std::vector<Row> rows = testing::readOn(db.st, [&](sqlite::Conn& q) {
      std::vector<Row> out;
      auto st = q.prepare(
          "SELECT id, vtype, bill_date, created_at, cancelled, converted_to, return_of, status, rowid, ledger_effect, "
          "total, paid + adjusted, due, bill_no, party_name, party_mobile, series || '-' || bill_no, note FROM sales");
      while (st.next()) {
        Row r{st.text(0),  st.text(1),  st.text(2),   st.text(3),   st.text(4),   st.text(5),   st.text(6), st.text(7),
              st.int64(8), st.int64(9), st.int64(10), st.int64(11), st.int64(12), st.int64(13), {}};
        for (int c = 14; c < 18; ++c) r.texts.push_back(upToNul(st.text(c)));
        auto lines = q.prepare("SELECT name FROM sale_lines WHERE sale_id = ?");
        lines.bind(1, r.id);
        while (lines.next()) r.texts.push_back(upToNul(lines.text(0)));
        out.push_back(std::move(r));
      }
      return out;
    });
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return a.created != b.created ? a.created > b.created : a.rowid > b.rowid;
    });
    auto lower = [](std::string s) {
      for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      return s;
    };
    auto openDue = [&](const Row& r) -> int64_t {
      if (!r.cancelled.empty() || !r.converted.empty() || r.ledger == 0 || r.vtype.ends_with("_return")) return 0;
      int64_t back = 0;
      for (const auto& x : rows)
        if (x.returnOf == r.id && x.cancelled.empty()) back += x.due;
      return std::max<int64_t>(0, r.due - back);
    };
    struct Query {
      const char* q;
      std::optional<int64_t> number;
    } queries[] = {{"mehta", {}}, {"SHOP RAM", {}},       {" soap ", {}}, {"SL-1", {}}, {"#12", 12},
                   {"12", 12},    {"98000000", 98000000}, {"x", {}},      {"EA", {}},   {"tea", {}}};
    for (const auto& [q, number] : queries) {
      for (int kind = 0; kind < 5; ++kind) {
        SaleFilter f;
        f.Q = q;
        if (kind == 1) {
          f.Types = {"sale", "sale_return"};
          f.To = "2026-12-03";
        }
        if (kind == 2) f.Unpaid = true;
        if (kind == 3) f.Pending = true;
        if (kind == 4) {
          f.Status = "ready";
          f.From = "2026-12-02";
        }
        std::string needle = q;
        needle = lower(needle.substr(needle.find_first_not_of(' '),
                                     needle.find_last_not_of(' ') - needle.find_first_not_of(' ') + 1));
        std::vector<std::string> want;
        std::map<std::string, SaleSum> sums;
        for (const auto& r : rows) {
          const bool typed = f.Types.empty() ? r.vtype != "stock_audit"
                                             : std::find(f.Types.begin(), f.Types.end(), r.vtype) != f.Types.end();
          const bool live = r.cancelled.empty() && r.converted.empty();
          bool held = number && r.billNo == *number;
          for (const auto& t : r.texts) held = held || lower(t).find(needle) != std::string::npos;
          if (!typed || !held) continue;
          if (f.Unpaid && !(r.due > 0 && openDue(r) > 0)) continue;
          if (f.Pending && !(live && (r.vtype.ends_with("_order") || r.vtype.ends_with("_challan")))) continue;
          if (!f.Status.empty() && (r.status != f.Status || !r.cancelled.empty())) continue;
          if (!f.From.empty() && r.date < f.From) continue;
          if (!f.To.empty() && r.date > f.To) continue;
          want.push_back(r.id);
          if (!r.cancelled.empty()) continue;
          SaleSum& s = sums[r.vtype];
          s.VType = r.vtype;
          ++s.Count;
          s.Total += r.total;
          s.Got += r.got;
          s.Due += openDue(r);
          s.Open += r.converted.empty();
        }
        SaleTotals totals{static_cast<int64_t>(want.size()), {}};
        for (auto& [_, s] : sums) totals.Sums.push_back(s);
        const std::string what = "seed " + std::to_string(seed) + " q \"" + q + "\" kind " + std::to_string(kind);
        for (int64_t offset : {0, 3, 6}) {
          SaleFilter page = f;
          page.Limit = 3;
          page.Offset = offset;
          const auto at = [&](int64_t k) {
            return want.begin() + static_cast<std::ptrdiff_t>(std::min<int64_t>(static_cast<int64_t>(want.size()), k));
          };
          const std::vector<std::string> pageWant(at(offset), at(offset + 3));
          EXPECT_EQ(db.ids(page), pageWant) << what << " offset " << offset;
          const SalePage got = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, page); });
          std::vector<std::string> gotIDs;
          for (const auto& r : got.Rows) gotIDs.push_back(r.ID);
          EXPECT_EQ(gotIDs, pageWant) << what << " offset " << offset;
          EXPECT_EQ(got.Totals, totals) << what;
          EXPECT_EQ(got.Rows, db.list(page)) << what;
          const SalePage held = cachedPage(page);
          EXPECT_EQ(held.Rows, got.Rows) << what << " offset " << offset << " from memory";
          EXPECT_EQ(held.Totals, totals) << what << " from memory";
        }
        want.resize(std::min<std::size_t>(want.size(), 60));
        EXPECT_EQ(db.ids(f), want) << what;
        EXPECT_EQ(db.countOf(f), totals.Count) << what;
        EXPECT_EQ(db.sums(f), totals.Sums) << what;
        EXPECT_EQ(testing::readOn(db.st, [&](sqlite::Conn& c) { return TotalSales(c, f); }), totals) << what;
      }
    }
  }
}

// The cache held in memory against the database's own reading after each
// write that moves a bill's open due, texts or standing: a return against
// it, its due changed, cancelled and standing again, moved to another bill;
// the bill's line renamed, its note written and cleared, and the bill
// deleted.
TEST(SearchCache, FollowsABillAndItsReturnsThroughEveryWrite) {
  ListDb db;
  SearchCache cache;
  const auto sale = db.add("sale", idOf(1), {line("rice", 20, 5000)});  // 1,000.00 due
  const auto other = db.add("sale", idOf(2), {line("rice", 4, 5000)});
  db.set("UPDATE sale_lines SET name = 'Basmati Rice' WHERE sale_id = '" + sale + "'");
  db.set("UPDATE sale_lines SET name = 'Brown Rice' WHERE sale_id = '" + other + "'");
  const std::string back = idOf(3);
  const std::function<void()> writes[] = {
      [] {},
      [&] {
        db.add("sale_return", back, {line("rice", 6, 5000)});
        db.set("UPDATE sales SET return_of = '" + sale + "', due = 30000 WHERE id = '" + back + "'");
      },
      [&] { db.set("UPDATE sales SET due = 45000 WHERE id = '" + back + "'"); },
      [&] { testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { CancelSale(tx, back, CancelInput{}); }); },
      [&] { db.set("UPDATE sales SET cancelled = '' WHERE id = '" + back + "'"); },
      [&] { db.set("UPDATE sales SET return_of = '" + other + "' WHERE id = '" + back + "'"); },
      [&] { db.set("UPDATE sale_lines SET name = 'Red Rice' WHERE sale_id = '" + other + "'"); },
      [&] { db.set("UPDATE sales SET note = 'Mehta' WHERE id = '" + sale + "'"); },
      [&] { db.set("UPDATE sales SET note = '' WHERE id = '" + sale + "'"); },
      [&] {
        db.set("UPDATE sales SET return_of = '' WHERE id = '" + back + "'");
        db.set("DELETE FROM sales WHERE id = '" + other + "'");
      },
  };
  int step = 0;
  for (const auto& write : writes) {
    write();
    for (const char* q : {"rice", "BASMATI", "red", "brown", "1", "9800", "mehta"}) {
      for (bool unpaid : {false, true}) {
        SaleFilter f;
        f.Q = q;
        f.Unpaid = unpaid;
        const std::string what = "step " + std::to_string(step) + " q " + q + (unpaid ? " unpaid" : "");
        const SalePage want = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f); });
        const SalePage got = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); });
        EXPECT_EQ(got.Rows, want.Rows) << what;
        EXPECT_EQ(got.Totals, want.Totals) << what;
        SearchCache fresh;  // reads every voucher as it stands now
        EXPECT_EQ(testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, fresh); }).Totals, want.Totals)
            << what << " read anew";
        // The first search reads every voucher, the first after a write
        // only those written, the others none.
        if (std::string(q) == "rice" && !unpaid)
          EXPECT_EQ(cache.LastReadForTest(), step == 0 ? "full" : "follow") << what;
        else
          EXPECT_EQ(cache.LastReadForTest(), "cached") << what;
      }
    }
    ++step;
  }
  const SalePage open = testing::readOn(db.st, [&](sqlite::Conn& c) {
    SaleFilter f;
    f.Q = "basmati";
    return PageOfSales(c, f, cache);
  });
  ASSERT_EQ(open.Totals.Sums.size(), 1u);
  EXPECT_EQ(open.Totals.Sums[0].Due, 100000) << "the return moved away leaves the whole due open";
}

// A page searched in memory shows each bill's count of lines and its first
// line's name as the database does, whichever line was written last: the
// first line renamed (its text then comes after the others'), removed, the
// lines moved so that the first is not line 1, and the new first renamed,
// once with a NUL in its name. Checked on a cache that
// follows the writes and on one that reads everything anew.
TEST(SearchCache, ShowsEachBillsFirstLineAndCountWhateverWasWrittenLast) {
  ListDb db;
  SearchCache cache;
  const auto sale = db.add("sale", idOf(1), {line("soap", 1, 500), line("rice", 2, 100), line("soap", 1, 100)});
  db.add("sale", idOf(2), {line("rice", 1, 100)});
  const auto where = "WHERE sale_id = '" + sale + "'";
  const std::string writes[] = {
      "UPDATE sale_lines SET name = name || ' zq ' || ln",
      "UPDATE sale_lines SET name = 'Brass Lamp ZQ' " + where + " AND ln = 1",
      "DELETE FROM sale_lines " + where + " AND ln = 1",
      "UPDATE sale_lines SET ln = ln + 5 " + where,
      "UPDATE sale_lines SET name = 'Oxide zq' " + where + " AND ln = 7",
      "UPDATE sale_lines SET name = 'Lamp zq' || char(0) || 'past a NUL' " + where + " AND ln = 7",
  };
  std::size_t step = 0;
  for (const auto& write : writes) {
    if (!write.empty()) db.set(write);
    SaleFilter f;
    f.Q = "zq";
    const std::string what = "step " + std::to_string(step++);
    const SalePage want = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f); });
    ASSERT_EQ(want.Rows.size(), 2u) << what;
    EXPECT_EQ(testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); }).Rows, want.Rows)
        << what;
    SearchCache fresh;
    EXPECT_EQ(testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, fresh); }).Rows, want.Rows)
        << what << " read anew";
    if (step == std::size(writes)) {
      const auto& row = want.Rows[0].ID == sale ? want.Rows[0] : want.Rows[1];
      EXPECT_EQ(row.FirstItem, "Lamp zq") << "a name is shown up to a NUL, as searched";
      EXPECT_EQ(row.Items, 2);
    }
  }
}

// A text is found wherever it starts in the texts held, whatever its length:
// notes put a part of one text after 0 to 39 letters x, so that it starts
// at every place of the steps the texts are read in.
TEST(SearchCache, FindsATextWhereverItStarts) {
  ListDb db;
  const std::string tail = "Kq-seventeen letters";
  std::vector<std::string> notes;
  for (int i = 0; i < 40; ++i) {
    notes.push_back(std::string(static_cast<std::size_t>(i), 'x') + tail.substr(0, 2 + i % 19));
    db.set("UPDATE sales SET note = '" + notes.back() + "' WHERE id = '" +
           db.add("sale", idOf(i + 1), {line("rice", 1, 5000)}) + "'");
  }
  for (const std::string q : {"k", "kq", "Q-S", "xkq-s", "kq-seventeen LETTER", "kq-seventeen letters"}) {
    SearchCache cache;
    SaleFilter f;
    f.Q = q;
    f.Limit = 100;
    int64_t want = 0;
    for (const auto& note : notes) {
      std::string low = note, needle = q;
      for (std::string* t : {&low, &needle})
        for (char& c : *t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      want += low.find(needle) != std::string::npos;
    }
    const auto ids = [](const SalePage& p) {
      std::vector<std::string> out;
      for (const auto& r : p.Rows) out.push_back(r.ID);
      return out;
    };
    const SalePage got = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); });
    EXPECT_EQ(cache.LastReadForTest(), "full") << q;
    EXPECT_EQ(got.Totals.Count, want) << q;
    EXPECT_EQ(ids(got), ids(testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f); }))) << q;
  }
}

// A text is looked for only where the threes of bytes held there say it may
// be. In a company whose notes and line names fill many such stretches, a
// text placed in the first, the last and scattered ones, and in vouchers
// written after the first search, is found as a recount of the written
// notes and names finds it.
TEST(SearchCache, FindsATextInAnyOfManyStretchesAndInTextsWrittenLater) {
  ListDb db;
  std::mt19937 rng(11);
  // Letters and digits without a "z" or a "w", so only a placed text holds
  // the needles below.
  const std::string alphabet = "abcdefghijklmnoprstuvxy0123456789 ";
  const auto filler = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[rng() % alphabet.size()]);
    return out;
  };
  struct Written {
    std::string note, name;
  };
  std::vector<Written> written;
  // Voucher i holds the text in its note, in its line's name or in neither.
  const auto write = [&](int i, int where) {
    Written w{filler(300), filler(250)};
    std::string& in = where == 1 ? w.note : w.name;
    if (where != 0) in.insert(rng() % in.size(), "Zq7w");
    const std::string id = db.add("sale", idOf(i + 1), {line("rice", 1, 5000)});
    db.set("UPDATE sales SET note = '" + w.note + "' WHERE id = '" + id + "'");
    db.set("UPDATE sale_lines SET name = '" + w.name + "' WHERE sale_id = '" + id + "'");
    written.push_back(w);
  };
  // 400 notes of 300 bytes and names of 250 fill two groups of stretches of
  // each; the text sits at the ends and around the edge between groups.
  for (int i = 0; i < 400; ++i) {
    const bool placed = i == 0 || i == 399 || (i >= 200 && i <= 230 && i % 7 == 0) || rng() % 40 == 0;
    write(i, placed ? 1 + i % 2 : 0);
  }
  const auto recount = [&](std::string needle) {
    for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int64_t n = 0;
    for (Written w : written) {
      for (std::string* t : {&w.note, &w.name})
        for (char& c : *t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      n += w.note.find(needle) != std::string::npos || w.name.find(needle) != std::string::npos;
    }
    return n;
  };
  SearchCache cache;
  const auto check = [&](const std::string& read) {
    // Whole, its threes, two bytes, and one whose threes all stand in the
    // filler though the text itself may not.
    for (const std::string q : {"zQ7W", "q7w", "7w", "abc", "abcdefgh"}) {
      SaleFilter f;
      f.Q = q;
      f.Limit = 500;
      const SalePage got = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); });
      EXPECT_EQ(cache.LastReadForTest(), q == "zQ7W" ? read : "cached") << q;
      EXPECT_EQ(got.Totals.Count, recount(q)) << q << " after " << read;
      EXPECT_EQ(got.Rows, testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f); }).Rows) << q;
    }
  };
  ASSERT_GT(recount("zq7w"), 10);
  check("full");
  // Written after the first search: they join the last stretches.
  for (int i = 400; i < 440; ++i) write(i, i % 5 == 0 ? 1 + i % 2 : 0);
  check("follow");
}

// Vouchers saved in one second (an import) are paged as the database pages
// them, the later one first, however many share the time of the last one a
// page shows, and whatever the length of their times.
TEST(SearchCache, PagesVouchersSavedInOneSecondAsTheDatabaseDoes) {
  ListDb db;
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    for (int i = 1; i <= 400; ++i) {
      // 300 in one second, then one a second.
      if (i > 300 || i == 1) db.clock.advance(std::chrono::seconds(1));
      SaleInput in = bill(idOf(i), {line(i % 3 == 0 ? "soap" : "rice", 1, 5000)});
      if (i % 4 != 0)
        in.Payments.push_back({"cash", 5000});
      else
        in.Party.Mobile = "9800000001";  // owed by the party
      SaveSale(tx, contextFor("sale"), in);
    }
    // Times with fractions of the second, some longer than the part of a
    // time compared as numbers, order among the others as texts.
    tx.exec(
        "UPDATE sales SET created_at = CASE rowid % 3 WHEN 0 THEN substr(created_at, 1, 19) || '.' || "
        "printf('%09d', rowid * 7919 % 1000) || 'Z' WHEN 1 THEN substr(created_at, 1, 19) || '.5Z' "
        "ELSE substr(created_at, 1, 19) END WHERE rowid <= 150");
  });
  SearchCache cache;
  for (const char* q : {"rice", "soap", "bill"}) {
    for (int64_t offset : {0, 60, 100, 240, 330}) {
      for (bool unpaid : {false, true}) {
        SaleFilter f;
        f.Q = q;
        f.Limit = 60;
        f.Offset = offset;
        f.Unpaid = unpaid;
        const std::string what = std::string(q) + " at " + std::to_string(offset) + (unpaid ? " unpaid" : "");
        const SalePage want = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f); });
        const SalePage got = testing::readOn(db.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); });
        EXPECT_EQ(got.Rows, want.Rows) << what;
        EXPECT_EQ(got.Totals, want.Totals) << what;
      }
    }
  }
}

// A company that went back to an earlier state (a restored copy) shows a
// smaller newest change than the cache read, as an older snapshot would:
// the database answers a few such searches, then the cache reads it anew.
TEST(SearchCache, ReadsACompanyThatWentBackAfterAFewSearches) {
  SearchCache cache;
  SaleFilter f;
  f.Q = "rice";
  {
    ListDb later;
    for (int i = 1; i <= 6; ++i) later.add("sale", idOf(i), {line("rice", i, 5000)});
    testing::readOn(later.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); });
  }
  ListDb earlier;
  earlier.add("sale", idOf(1), {line("rice", 1, 5000)});
  const SalePage want = testing::readOn(earlier.st, [&](sqlite::Conn& c) { return PageOfSales(c, f); });
  for (int i = 0; i < 10; ++i) {
    const SalePage got = testing::readOn(earlier.st, [&](sqlite::Conn& c) { return PageOfSales(c, f, cache); });
    EXPECT_EQ(got.Rows, want.Rows) << "search " << i;
    EXPECT_EQ(got.Totals, want.Totals) << "search " << i;
  }
  EXPECT_EQ(cache.LastReadForTest(), "cached") << "the cache holds the earlier company by now";
}

TEST(ListSales, Filters) {
  ListDb db;
  const auto owed = db.add("sale", "owed-000000000001", {line("soap", 1, 5000)}, "9800000001", "2026-11-01");
  const auto cash = db.add("sale", "cash-000000000001", {line("soap", 1, 5000)}, "", "2026-11-15");
  const auto order = db.add("sale_order", "ordr-000000000001", {line("soap", 1, 5000)}, "9800000001", "2026-11-30");
  const auto made = db.add("sale_order", "ordr-000000000002", {line("soap", 1, 5000)}, "9800000001");
  const auto dropped = db.add("sale_order", "ordr-000000000003", {line("soap", 1, 5000)}, "9800000001");
  const auto inward = db.add("purchase_challan", "pchl-000000000001", {line("soap", 1, 4000)}, "9800000002");
  const auto back = db.add("sale_return", "back-000000000001", {line("soap", 1, 5000)});
  const auto audit = db.add("sale", "audt-000000000001", {line("soap", 1, 5000)}, "");
  db.set("UPDATE sales SET converted_to = '" + cash + "' WHERE id = '" + made + "'");
  db.set("UPDATE sales SET cancelled = '2026-12-01' WHERE id = '" + dropped + "'");
  db.set("UPDATE sales SET status = 'ready' WHERE id IN ('" + order + "', '" + dropped + "')");
  db.set("UPDATE sales SET vtype = 'stock_audit' WHERE id = '" + audit + "'");

  auto filter = [](std::vector<std::string> types, bool unpaid, bool pending, std::string status, std::string from,
                   std::string to) {
    SaleFilter f;
    f.Types = std::move(types);
    f.Unpaid = unpaid;
    f.Pending = pending;
    f.Status = std::move(status);
    f.From = std::move(from);
    f.To = std::move(to);
    return f;
  };
  struct Case {
    const char* name;
    SaleFilter f;
    std::vector<std::string> ids;
  } cases[] = {
      {"nothing: every type but stock audits", {}, {back, inward, dropped, made, order, cash, owed}},
      {"types", filter({"sale", "stock_audit"}, false, false, "", "", ""), {audit, cash, owed}},
      {"unknown type", filter({"none"}, false, false, "", "", ""), {}},
      {"unpaid: no orders, returns or paid bills", filter({}, true, false, "", "", ""), {owed}},
      {"pending: open orders and challans of both sides", filter({}, false, true, "", "", ""), {inward, order}},
      {"status: standing vouchers only", filter({}, false, false, "ready", "", ""), {order}},
      {"from", filter({}, false, false, "", "2026-11-15", ""), {back, inward, dropped, made, order, cash}},
      {"from and to", filter({}, false, false, "", "2026-11-02", "2026-11-30"), {order, cash}},
      {"dates that are not dates are open",
       filter({}, false, false, "", "2026-13-01", "30-11-2026"),
       {back, inward, dropped, made, order, cash, owed}},
      {"all together", filter({"sale_order"}, false, true, "ready", "", "2026-11-30"), {order}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.ids(c.f), c.ids) << c.name;
    EXPECT_EQ(db.countOf(c.f), static_cast<int64_t>(c.ids.size())) << c.name;
  }
}

TEST(DaySummaryOf, CountsTheSideAndItsReturns) {
  ListDb db;
  db.add("sale", "sale-000000000001", {line("soap", 2, 5000)});                        // due 100.00
  db.add("sale", "sale-000000000002", {line("soap", 1, 5000)}, "");                    // paid 50.00
  db.add("sale", "sale-000000000003", {line("soap", 1, 5000)}, "", "2026-12-02");      // another day
  db.add("sale_order", "ordr-000000000001", {line("soap", 9, 5000)});                  // not counted
  db.add("sale_challan", "schl-000000000001", {line("soap", 9, 5000)});                // not counted
  db.add("sale_challan_return", "scrt-000000000001", {line("soap", 1, 5000)});         // not counted
  db.add("sale_return", "back-000000000001", {line("soap", 1, 5000)});                 // returns 50.00
  const auto gone = db.add("sale", "sale-000000000004", {line("soap", 7, 5000)}, "");  // cancelled
  db.add("purchase", "buy-0000000000001", {line("soap", 3, 4000)});
  db.set("UPDATE sales SET cancelled = '2026-12-01' WHERE id = '" + gone + "'");

  auto day = [&](const char* date, const char* side) {
    return testing::readOn(db.st, [&](sqlite::Conn& q) { return DaySummaryOf(q, date, side); });
  };
  EXPECT_EQ(day("2026-12-01", "sale"), (DaySummary{"2026-12-01", 2, 15000, 5000, 10000, 5000}));
  EXPECT_EQ(day("2026-12-01", "Purchase"), day("2026-12-01", "sale")) << "any other word is the sale side";
  EXPECT_EQ(day("2026-12-01", "purchase"), (DaySummary{"2026-12-01", 1, 12000, 0, 12000, 0}));
  EXPECT_EQ(day("2026-12-03", "sale"), (DaySummary{"2026-12-03", 0, 0, 0, 0, 0}));
  EXPECT_EQ(DaySummaryJson(day("2026-12-02", "sale")).dump(),
            R"({"date":"2026-12-02","bills":1,"total":5000,"paid":5000,"due":0,"returns":0})");
}

// Bills stored before totals were bounded may hold anything up to the old
// limits; adding them up must never fail, and must stay exact wherever the
// true sum fits.
TEST(MoneySums, StoredBillsOfAnySizeAddUpWithoutFailing) {
  ListDb db;
  constexpr Money kHuge = 500'000'000'000'000'000;  // 20 of them pass 2^63
  constexpr int kBills = 20;
  for (int i = 1; i <= kBills; ++i) db.add("sale", idOf(i), {line("soap", 1, 5000)});
  db.set("UPDATE sales SET total = " + std::to_string(kHuge) + ", due = " + std::to_string(kHuge));
  constexpr Money kTop = std::numeric_limits<Money>::max();
  auto party = [&] {
    return testing::readOn(db.st, [&](sqlite::Conn& q) { return accounts::PartyByMobile(q, "9800000001"); });
  };

  DaySummary d;
  ASSERT_NO_THROW(d = testing::readOn(db.st, [&](sqlite::Conn& q) { return DaySummaryOf(q, "2026-12-01", "sale"); }));
  EXPECT_EQ(d.Bills, kBills);
  EXPECT_EQ(d.Total, kTop);  // 10^19 is past what an answer carries
  std::vector<SaleSum> sums;
  ASSERT_NO_THROW(sums = db.sums(SaleFilter{}));
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].Total, kTop);
  EXPECT_EQ(sums[0].Count, kBills);
  std::optional<accounts::Party> p;
  ASSERT_NO_THROW(p = party());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Balance, kTop);

  // The party's balance: each sale adds, a purchase from the same mobile
  // takes away. Sales 1 and 2 of 5 * 10^17, sales 3 to 5 of 4 * 10^18 (the
  // running sum is past 2^63 there), the rest nothing, less a purchase of
  // 7 * 10^18: 6 * 10^18, which fits and is exact.
  db.add("purchase", "buy-0000000000001", {line("soap", 1, 4000)});
  db.set("UPDATE sales SET total = 4000000000000000000, due = 4000000000000000000 WHERE vtype = 'sale' AND bill_no > 2");
  db.set("UPDATE sales SET total = 0, due = 0 WHERE vtype = 'sale' AND bill_no > 5");
  db.set("UPDATE sales SET total = 7000000000000000000, due = 7000000000000000000 WHERE vtype = 'purchase'");
  ASSERT_NO_THROW(p = party());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Balance, 6'000'000'000'000'000'000);
}

}  // namespace
}  // namespace zlm::sales
