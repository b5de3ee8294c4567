// The query plans of the statements a bill save, edit and cancellation and
// the matching of advances run, on a database without statistics (a company
// that was never analysed): none reads a growing table whole, and none picks
// an index whose one value every bill shares. Each statement is recorded as
// the real call runs it, so a statement added later is checked too.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sales/lists.h"
#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/temp_dir.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::contextFor;
using testing::forParty;
using testing::line;

// Tables that grow with the shop's years; small tables (settings, counters,
// voucher types, accounts) may be read whole.
const std::set<std::string> kGrowing = {
    "sales",           "sale_lines", "sale_payments", "entries",      "entry_lines",  "entry_bills", "adv_adjust",
    "items",           "parties",    "item_barcodes", "item_texts",   "sale_serials", "batches",     "serials",
    "dine_orders",     "kots",       "kot_lines",     "stock_audits", "wa_outbox",    "notes",       "sale_sums",
    "sale_month_sums",
};

// Indexes on a column that every ordinary bill holds as '': a search for ''
// through one reads every bill.
const std::set<std::string> kEmptyForMost = {"sales_converted", "sales_return_of", "sales_cancelled", "sales_status"};

struct Recorded {
  std::string what;
  std::string sql;
};

struct PlansDb : testing::SalesDb {
  std::vector<Recorded> seen;

  template <class Fn>
  void record(const std::string& what, Fn&& fn) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.conn().WatchForTest([&](std::string_view sql) { seen.push_back({what, std::string(sql)}); });
      try {
        fn(tx);
      } catch (...) {
        tx.conn().WatchForTest(nullptr);
        throw;
      }
      tx.conn().WatchForTest(nullptr);
    });
  }
};

// The plan lines of sql on c.
std::vector<std::string> planOf(sqlite::Conn& c, const std::string& sql) {
  std::vector<std::string> out;
  sqlite::Stmt st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  while (st.next()) out.push_back(st.text(3));
  return out;
}

// The table a plan names, by its own name or by an alias the statement gives it.
std::string tableOf(const std::string& name, const std::string& sql) {
  if (kGrowing.count(name)) return name;
  std::regex alias(R"(\b(\w+)\s+(AS\s+)?)" + name + R"(\b)", std::regex::icase);
  for (auto it = std::sregex_iterator(sql.begin(), sql.end(), alias); it != std::sregex_iterator(); ++it)
    if (kGrowing.count((*it)[1].str())) return (*it)[1].str();
  return name;
}

// What is wrong with one plan line, or "".
std::string faultOf(const std::string& line, const std::string& sql) {
  static const std::regex scan(R"(^SCAN (\w+)( AS \w+)?( USING (COVERING )?INDEX (\w+))?)");
  static const std::regex search(R"(^SEARCH (\w+)( AS \w+)? USING (COVERING )?INDEX (\w+))");
  std::smatch m;
  if (std::regex_search(line, m, scan) && kGrowing.count(tableOf(m[1].str(), sql))) return "reads the whole table";
  if (std::regex_search(line, m, search) && kEmptyForMost.count(m[4].str())) {
    // Fine when the column is compared with a value; not with ''.
    std::string col = m[4].str() == "sales_converted"   ? "converted_to"
                      : m[4].str() == "sales_return_of" ? "return_of"
                      : m[4].str() == "sales_cancelled" ? "cancelled"
                                                        : "status";
    // (An UPDATE's SET clause assigns; only the conditions count.)
    static const std::regex assignments(R"(\bSET\b.*?\bWHERE\b)", std::regex::icase);
    std::string conditions = std::regex_replace(sql, assignments, "WHERE");
    std::regex empty("(^|[^+.\\w])(\\w+\\.)?" + col + R"(\s*=\s*'')");
    if (std::regex_search(conditions, empty)) return "searches an index for the '' that every bill holds";
  }
  return "";
}

TEST(Plans, BillSaveEditCancelAndAdvancesUseIndexesWithoutStatistics) {
  PlansDb db;
  company::SaleContext ctx = contextFor("sale");
  // Enough of every kind of voucher that each path runs once before it is recorded.
  db.save(ctx, forParty("plans-warm-000001", {line("soap", 1, 5000)}));
  testing::writeOn(db.st, [](sqlite::Conn& tx) {
    tx.exec(
        "INSERT INTO entries (id, kind, series, no, date, party_id, total, created_at, adv_bp, adv_value) "
        "SELECT 'adv-1', 'receipt', 'RC', 1, '2026-11-01', party_id, 11800, 'x', 1800, 10000 FROM sales "
        "WHERE id = 'plans-warm-000001'");
    tx.exec(
        "INSERT INTO entry_lines (entry_id, ln, account, amount, tax_bp, tax) "
        "VALUES ('adv-1', 98, 'gst_advance', 1800, 1800, -1800)");
  });

  db.record("purchase save", [&](sqlite::WriteTx& tx) {
    SaleInput in = forParty("plans-buy-00000001", {line("syrup", 10, 4000), line("phone", 2, 900000)});
    in.Lines[0].Batch = "B1";
    in.Lines[0].Expiry = "12/2030";
    in.Lines[1].Serials = "IMEI1 IMEI2";
    SaveSale(tx, contextFor("purchase"), in);
  });
  db.record("credit bill save", [&](sqlite::WriteTx& tx) {
    SaleInput in =
        forParty("plans-credit-00001", {line("soap", 2, 5000), line("syrup", 1, 6050), line("phone", 1, 1000000)});
    in.Lines[1].Batch = "B1";
    in.Lines[2].Serials = "IMEI1";
    SaveSale(tx, ctx, in);
  });
  db.record("cash bill save", [&](sqlite::WriteTx& tx) {
    SaleInput in = bill("plans-cash-0000001", {line("soap", 1, 5000)});
    in.Payments.push_back({"cash", 5000});
    SaveSale(tx, ctx, in);
  });
  db.record("bill edit", [&](sqlite::WriteTx& tx) {
    SaleInput in = forParty("plans-credit-00001", {line("soap", 3, 5000)});
    UpdateSale(tx, ctx, in);
  });
  db.record("bill cancel", [&](sqlite::WriteTx& tx) {
    CancelSale(tx, "plans-cash-0000001", {.Date = "2026-12-01", .Refund = 5000, .Mode = "cash", .Note = "x"});
  });
  db.record("advance matching", [&](sqlite::WriteTx& tx) {
    std::string party = *tx.oneText("SELECT party_id FROM sales WHERE id = 'plans-credit-00001'");
    RematchAdvances(tx, party);
  });
  ASSERT_FALSE(db.seen.empty());

  // The same rows in a copy without statistics, as a company never analysed.
  testing::TempDir dir;
  const std::string copy = dir / "copy.db";
  db.st.writer().with([&](sqlite::Conn& c) { c.query("VACUUM INTO ?", copy).run(); });
  {
    auto c = sqlite::Conn::open({.path = copy});
    c->execScript("DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4;");
  }
  auto c = sqlite::Conn::open({.path = copy});
  ASSERT_EQ(c->oneInt("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'sqlite_stat%'"), 0);

  std::set<std::string> checked;
  for (const Recorded& r : db.seen) {
    if (!checked.insert(r.sql).second) continue;
    for (const std::string& line : planOf(*c, r.sql)) {
      std::string fault = faultOf(line, r.sql);
      EXPECT_EQ(fault, "") << r.what << ": " << line << "\n  in " << r.sql;
    }
  }
  // The recording saw each path's own statements.
  EXPECT_GT(checked.size(), 20u);
}

// The bill list's first page, unpaid page, searched page (text the index can
// look up) and dated page, with their count and sums, on a database without
// statistics: none reads every bill or every line. The page itself may walk
// the index in its own order (creation time, or that of the vouchers with a
// due), which stops after the page.
TEST(Plans, BillListsUseIndexesWithoutStatistics) {
  PlansDb db;
  company::SaleContext ctx = contextFor("sale");
  for (int i = 0; i < 3; ++i) {
    db.save(ctx, forParty("plans-list-00000" + std::to_string(i), {line("soap", 1 + i, 5000)}));
    SaleInput cash = bill("plans-cash-00000" + std::to_string(i), {line("rice", 1, 10000)});
    cash.Payments.push_back({"cash", 10000});
    db.save(ctx, cash);
  }
  auto filter = [](bool unpaid, std::string q, std::string from) {
    SaleFilter f;
    f.Unpaid = unpaid;
    f.Q = std::move(q);
    f.From = std::move(from);
    return f;
  };
  const std::pair<const char*, SaleFilter> lists[] = {
      {"first page", filter(false, "", "")},
      {"unpaid page", filter(true, "", "")},
      {"searched page", filter(false, "soap", "")},
      {"searched party", filter(false, "98765", "")},
      {"searched unpaid page", filter(true, "SL-1", "")},
      {"dated page", filter(false, "", "2026-11-01")},
  };
  for (const auto& [what, f] : lists)
    db.record(what, [&](sqlite::WriteTx& tx) {
      EXPECT_FALSE(ListSales(tx, f).empty()) << what;
      TotalSales(tx, f);
      EXPECT_FALSE(PageOfSales(tx, f).Rows.empty()) << what;
    });

  testing::TempDir dir;
  const std::string copy = dir / "copy.db";
  db.st.writer().with([&](sqlite::Conn& c) { c.query("VACUUM INTO ?", copy).run(); });
  {
    auto c = sqlite::Conn::open({.path = copy});
    c->execScript("DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4;");
  }
  auto c = sqlite::Conn::open({.path = copy});
  static const std::regex pageOrder(R"(^SCAN \w+ USING INDEX (sales_created|sales_owing)$)");
  std::set<std::string> checked;
  for (const Recorded& r : db.seen) {
    if (!checked.insert(r.sql).second) continue;
    const bool paged = r.sql.find("ORDER BY s.created_at DESC, s.rowid DESC LIMIT ?") != std::string::npos;
    for (const std::string& line : planOf(*c, r.sql)) {
      if (paged && std::regex_search(line, pageOrder)) continue;
      EXPECT_EQ(faultOf(line, r.sql), "") << r.what << ": " << line << "\n  in " << r.sql;
      EXPECT_EQ(line.find("SCAN sale_texts"), std::string::npos) << r.what << ": " << line;
    }
  }
  EXPECT_GE(checked.size(), 10u);
}

// The check itself tells a full read and an index on '' from a good plan.
TEST(Plans, TheCheckFindsTheFaultsItLooksFor) {
  struct Case {
    std::string line, sql;
    bool bad;
  };
  const std::vector<Case> cases = {
      {"SCAN sales", "SELECT id FROM sales WHERE note = ?", true},
      {"SCAN s USING INDEX sales_bill_date", "SELECT id FROM sales s ORDER BY bill_date", true},
      {"SCAN c", "WITH chain(id) AS (SELECT ?) SELECT id FROM chain c", false},
      {"SCAN sales USING INDEX sales_bill_date", "SELECT id FROM sales ORDER BY bill_date", true},
      {"SCAN settings", "SELECT value FROM settings", false},
      {"SEARCH sales USING INDEX sales_converted (converted_to=?)",
       "SELECT id FROM sales WHERE party_id = ? AND converted_to = ''", true},
      {"SEARCH s USING INDEX sales_converted (converted_to=?)",
       "SELECT id FROM sales s WHERE s.party_id = ? AND s.converted_to = ''", true},
      {"SEARCH sales USING INDEX sales_converted (converted_to=?)", "SELECT id FROM sales WHERE converted_to = ?",
       false},
      {"SEARCH sales USING INDEX sales_converted (converted_to=?)",
       "UPDATE sales SET converted_to = '' WHERE converted_to = ?", false},
      {"SEARCH sales USING INDEX sales_converted (converted_to=?)",
       "UPDATE sales SET note = '' WHERE converted_to = '' AND party_id = ?", true},
      {"SEARCH sales USING INDEX sales_party (party_id=?)",
       "SELECT id FROM sales WHERE party_id = ? AND +converted_to = ''", false},
  };
  for (const Case& k : cases) EXPECT_EQ(faultOf(k.line, k.sql) != "", k.bad) << k.line << " / " << k.sql;
}

}  // namespace
}  // namespace zlm::sales
