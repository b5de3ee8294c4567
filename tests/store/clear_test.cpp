// Data counts and clearing: what each mode deletes, what stays, and that a
// failure deletes nothing.
#include "store/clear.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/store.h"
#include "support/shop_rows.h"
#include "support/temp_dir.h"

namespace zlm::store {
namespace {

using zlm::testing::countRows;
using zlm::testing::kShopRows;
using zlm::testing::TempDir;

// Clears and counts data in stores seeded with kShopRows and compares the rows before and after.
// It looks from two sides: kWatched counts chosen tables or parts of them by a query, while
// kTables says for every listed table what each mode leaves, and the helpers below measure the
// live schema against it. Each case opens its own Shop, because clearing uses up the seeded rows.
// Changes go through the writer and counts through the reader, once the transaction has ended.
struct Shop {
  // Declared before the store, so the directory exists when the store opens and is destroyed after
  // it.
  TempDir dir;
  std::unique_ptr<Store> st = Store::Open(dir / "zelmora.db", "");
  Shop() {
    sqlite::InTx(st->writer(), [](sqlite::WriteTx& tx) { tx.execScript(kShopRows); });
  }
  // Closes the store while its directory is still there, since members are destroyed only after
  // this body has run.
  ~Shop() { st->Close(); }
  // The values of q are what follows FROM, so an entry can be a whole table or a part, such as
  // item_barcodes WHERE sale_id = ''. The result has the same keys, which lets two counts be
  // compared as maps.
  std::map<std::string, int64_t> counts(const std::map<std::string, std::string>& q) {
    return st->reader().with([&](sqlite::Conn& c) { return countRows(c, q); });
  }
};

// Every table clearing touches, and the rows of others it must leave.
const std::map<std::string, std::string> kWatched = {
    {"stock_audit_log", "stock_audit_log"},
    {"stock_audit_items", "stock_audit_items"},
    {"stock_audits", "stock_audits"},
    {"sale_payments", "sale_payments"},
    {"sale_lines", "sale_lines"},
    {"stock_marks", "stock_marks"},
    {"sales", "sales"},
    {"entry_bills", "entry_bills"},
    {"entry_lines", "entry_lines"},
    {"entries", "entries"},
    {"adv_adjust", "adv_adjust"},
    {"codes by hand", "item_barcodes WHERE sale_id = ''"},
    {"codes by bills", "item_barcodes WHERE sale_id <> ''"},
    {"kot_lines", "kot_lines"},
    {"kots", "kots"},
    {"dine_log", "dine_log"},
    {"dine_orders", "dine_orders"},
    {"wa_outbox", "wa_outbox"},
    {"numbering counters", "counters WHERE name IN ('sale:A', 'entry:R', 'kot:2026-04-02', 'dine:2026-04-02')"},
    {"other counters", "counters WHERE name IN ('barcode', 'label')"},
    {"year records", "settings WHERE key IN ('book_years', 'year_kept')"},
    {"other settings", "settings WHERE key = 'shop_note'"},
    {"opening_stock", "opening_stock"},
    {"bill_names", "bill_names"},
    {"item_photos", "item_photos"},
    {"items", "items"},
    {"item_groups", "item_groups"},
    {"parties", "parties"},
    {"party texts", "party_texts"},
    {"party words", "party_words"},
    {"people", "people"},
    {"accounts with an opening", "accounts WHERE opening <> 0 OR opening_date <> ''"},
    {"accounts", "accounts"},
    {"users", "users"},
    {"item_attrs", "item_attrs"},
    {"dine_tables", "dine_tables"},
};

TEST(ClearData, EachModeDeletesItsRowsAndLeavesTheRest) {
  Shop before;
  // Counted on a shop that is never cleared, and used as the starting point for both modes, since
  // each shop is seeded from the same rows.
  const auto seeded = before.counts(kWatched);
  ASSERT_GT(seeded.at("accounts"), 1);

  // Rows each mode removes; every other watched count stays as seeded.
  const std::vector<std::string> bills = {"stock_audit_log", "stock_audit_items",
                                          "stock_audits",    "sale_payments",
                                          "sale_lines",      "stock_marks",
                                          "sales",           "entry_bills",
                                          "entry_lines",     "entries",
                                          "adv_adjust",      "codes by bills",
                                          "kot_lines",       "kots",
                                          "dine_log",        "dine_orders",
                                          "wa_outbox",       "numbering counters",
                                          "year records"};
  // The mode "all" removes everything "bills" does and more, so a row added to the first list is
  // expected of both.
  std::vector<std::string> all = bills;
  // "accounts with an opening" is emptied while "accounts" is not listed: the accounts stay as
  // rows and only their opening figure and date are reset.
  all.insert(all.end(), {"codes by hand", "opening_stock", "bill_names", "item_photos", "items", "item_groups",
                         "parties", "party texts", "party words", "people", "accounts with an opening"});
  struct Case {
    const char* mode;
    std::vector<std::string> emptied;
  } cases[] = {{"bills", bills}, {"all", all}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Shop shop;
    sqlite::InTx(shop.st->writer(), [&](sqlite::WriteTx& tx) { ClearData(tx, c.mode); });
    auto after = shop.counts(kWatched);
    for (const auto& [key, n] : seeded) {
      bool emptied = std::find(c.emptied.begin(), c.emptied.end(), key) != c.emptied.end();
      // A count that starts at 0 would pass whether the rows were deleted or kept, so a new
      // watched entry needs a seeded row.
      ASSERT_GT(n, 0) << key << " has no row to begin with";
      // The kept count must match exactly. The two seeded items, for instance, must still be 2
      // after "bills" and 0 after "all".
      EXPECT_EQ(after.at(key), emptied ? 0 : n) << key;
    }
  }
}

// What clearing leaves of a table, for each table of the schema.
enum class After {
  kKept,     // every row stays
  kEmpty,    // no row is left
  kSome,     // some rows go: the watched counts above say which
  kNothing,  // kept by triggers from other tables: no row is left holding a figure
  kIndex,    // a full-text index's own table, kept by its index
  kLogged,   // a log of changes: clearing adds to it, so what was built from the rows learns they changed
};

// One verdict for each mode. The brace lists in kTables fill them by position, bills first:
// bill_names with kKept, kEmpty stays after "bills" and is emptied by "all".
struct TableAfter {
  After bills, all;
};

// Every table of the schema: a table added to it without a line here fails
// the test below, so clearing is decided for it.
const std::map<std::string, TableAfter> kTables = {
    {"account_groups", {After::kKept, After::kKept}},
    {"accounts", {After::kKept, After::kKept}},
    {"adv_adjust", {After::kEmpty, After::kEmpty}},
    {"bill_month_sums", {After::kNothing, After::kNothing}},
    {"bill_names", {After::kKept, After::kEmpty}},
    {"cost_changes", {After::kLogged, After::kLogged}},
    {"cost_checkpoint", {After::kEmpty, After::kEmpty}},
    {"counters", {After::kSome, After::kSome}},
    {"dine_log", {After::kEmpty, After::kEmpty}},
    {"dine_orders", {After::kEmpty, After::kEmpty}},
    {"dine_tables", {After::kKept, After::kKept}},
    {"entries", {After::kEmpty, After::kEmpty}},
    {"entry_bills", {After::kEmpty, After::kEmpty}},
    {"entry_lines", {After::kEmpty, After::kEmpty}},
    {"entry_texts", {After::kEmpty, After::kEmpty}},
    {"entry_words", {After::kIndex, After::kIndex}},
    {"entry_words_config", {After::kIndex, After::kIndex}},
    {"entry_words_content", {After::kIndex, After::kIndex}},
    {"entry_words_data", {After::kIndex, After::kIndex}},
    {"entry_words_idx", {After::kIndex, After::kIndex}},
    {"item_attrs", {After::kKept, After::kKept}},
    {"item_barcodes", {After::kSome, After::kEmpty}},
    {"item_groups", {After::kKept, After::kEmpty}},
    {"item_line_sums", {After::kNothing, After::kNothing}},
    {"item_mark_groups", {After::kEmpty, After::kEmpty}},
    {"item_mark_sums", {After::kEmpty, After::kEmpty}},
    {"item_photos", {After::kKept, After::kEmpty}},
    {"item_texts", {After::kKept, After::kEmpty}},
    {"item_word_places", {After::kKept, After::kEmpty}},
    {"item_word_terms", {After::kKept, After::kEmpty}},
    {"item_words", {After::kIndex, After::kIndex}},
    {"item_words_config", {After::kIndex, After::kIndex}},
    {"item_words_content", {After::kIndex, After::kIndex}},
    {"item_words_data", {After::kIndex, After::kIndex}},
    {"item_words_idx", {After::kIndex, After::kIndex}},
    {"items", {After::kKept, After::kEmpty}},
    {"kot_lines", {After::kEmpty, After::kEmpty}},
    {"kots", {After::kEmpty, After::kEmpty}},
    {"ledger_month_sums", {After::kNothing, After::kNothing}},
    {"money_month_sums", {After::kNothing, After::kNothing}},
    {"opening_stock", {After::kKept, After::kEmpty}},
    {"parties", {After::kKept, After::kEmpty}},
    {"party_balances", {After::kNothing, After::kNothing}},
    {"party_mark_sums", {After::kEmpty, After::kEmpty}},
    {"party_mark_totals", {After::kEmpty, After::kEmpty}},
    {"party_sums", {After::kNothing, After::kNothing}},
    {"party_texts", {After::kKept, After::kEmpty}},
    {"party_words", {After::kIndex, After::kIndex}},
    {"party_words_config", {After::kIndex, After::kIndex}},
    {"party_words_content", {After::kIndex, After::kIndex}},
    {"party_words_data", {After::kIndex, After::kIndex}},
    {"party_words_idx", {After::kIndex, After::kIndex}},
    {"people", {After::kKept, After::kEmpty}},
    {"remote_log", {After::kKept, After::kKept}},
    {"sale_lines", {After::kEmpty, After::kEmpty}},
    {"sale_month_sums", {After::kNothing, After::kNothing}},
    {"sale_payments", {After::kEmpty, After::kEmpty}},
    {"sale_sums", {After::kNothing, After::kNothing}},
    {"sale_text_changes", {After::kLogged, After::kLogged}},
    {"sale_texts", {After::kEmpty, After::kEmpty}},
    {"sale_words", {After::kIndex, After::kIndex}},
    {"sale_words_config", {After::kIndex, After::kIndex}},
    {"sale_words_content", {After::kIndex, After::kIndex}},
    {"sale_words_data", {After::kIndex, After::kIndex}},
    {"sale_words_idx", {After::kIndex, After::kIndex}},
    {"sale_year_sums", {After::kNothing, After::kNothing}},
    {"sales", {After::kEmpty, After::kEmpty}},
    {"sessions", {After::kKept, After::kKept}},
    {"settings", {After::kSome, After::kSome}},
    {"stock_audit_items", {After::kEmpty, After::kEmpty}},
    {"stock_audit_log", {After::kEmpty, After::kEmpty}},
    {"stock_audits", {After::kEmpty, After::kEmpty}},
    {"stock_marks", {After::kEmpty, After::kEmpty}},
    {"users", {After::kKept, After::kKept}},
    {"wa_outbox", {After::kEmpty, After::kEmpty}},
};

// Each table of the schema, as SQLite lists it.
std::vector<std::string> schemaTables(sqlite::Conn& c) {
  std::vector<std::string> out;
  // Leaves out SQLite's own tables, such as sqlite_sequence. A full-text index and the tables it
  // keeps for itself are listed as ordinary tables, which is why kTables has entries ending in
  // _config, _data and the like.
  sqlite::Stmt st = c.query("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY 1");
  while (st.next()) out.push_back(st.text(0));
  return out;
}

// The rows of a table that hold a figure: a number other than 0 in a
// column outside its key.
int64_t rowsWithFigures(sqlite::Conn& c, const std::string& table) {
  std::string any;
  // Key columns are left out because a number in a key, such as a month or an id, says which row
  // it is and not that a sum is left.
  sqlite::Stmt cols = c.query("SELECT name FROM pragma_table_info(?1) WHERE pk = 0", table);
  // Joins one test per column with OR. The typeof check is needed because SQLite ranks a text
  // above every number, so a date or a name compared with <> 0 would count as a figure.
  while (cols.next())
    any += (any.empty() ? "" : " OR ") + ("(typeof(\"" + cols.text(0) + "\") IN ('integer', 'real') AND \"" +
                                          cols.text(0) + "\" <> 0)");
  // A table made only of key columns has nothing to test, and a WHERE with no condition after it
  // would not parse.
  if (any.empty()) return 0;
  return c.oneInt("SELECT count(*) FROM \"" + table + "\" WHERE " + any).value_or(0);
}

int64_t rowCount(sqlite::Conn& c, const std::string& table) {
  // A table name cannot be bound as a parameter, so it is pasted in as a quoted identifier.
  return c.oneInt("SELECT count(*) FROM \"" + table + "\"").value_or(0);
}

TEST(ClearData, EveryTableOfTheSchemaIsDecided) {
  for (const char* mode : {"bills", "all"}) {
    SCOPED_TRACE(mode);
    Shop shop;
    // The bill's line moves stock, so the kept stock sums hold it too.
    shop.st->writer().with([](sqlite::Conn& w) { w.exec("UPDATE sale_lines SET stock_qty = -qty"); });
    std::map<std::string, int64_t> seeded;
    shop.st->reader().with([&](sqlite::Conn& c) {
      for (const std::string& t : schemaTables(c)) {
        const auto known = kTables.find(t);
        // Goes on to the next table after a failure, so one run names every undecided table. An
        // undecided one stays out of seeded and is not looked up again below.
        if (known == kTables.end()) {
          ADD_FAILURE() << "the table " << t << " is new: say in kTables what clearing leaves of it";
          continue;
        }
        seeded[t] = rowCount(c, t);
        // Looking at the bills verdict is enough for both modes, since kTables gives kNothing
        // either in both places or in neither. Without a figure to begin with, finding none after
        // clearing would show nothing.
        if (known->second.bills == After::kNothing) {
          EXPECT_GT(rowsWithFigures(c, t), 0) << t << " holds no figure to begin with";
        }
      }
      return 0;
    });
    sqlite::InTx(shop.st->writer(), [&](sqlite::WriteTx& tx) { ClearData(tx, mode); });
    shop.st->reader().with([&](sqlite::Conn& c) {
      for (const auto& [t, n] : seeded) {
        const TableAfter& want = kTables.at(t);
        // mode is a char pointer, so comparing it directly with a literal would compare addresses;
        // the string_view compares the letters.
        switch (std::string_view(mode) == "bills" ? want.bills : want.all) {
          case After::kKept:
            EXPECT_EQ(rowCount(c, t), n) << t;
            break;
          case After::kEmpty:
            EXPECT_EQ(rowCount(c, t), 0) << t;
            break;
          case After::kNothing:
            // Rows may remain here as long as their numbers are 0, because triggers bring the sums
            // down without having to delete the row.
            EXPECT_EQ(rowsWithFigures(c, t), 0) << t;
            break;
          case After::kLogged:
            // A log must have grown: clearing adds entries to it, so an equal count would mean the
            // deletions went unrecorded.
            EXPECT_GT(rowCount(c, t), n) << t;
            break;
          case After::kSome:
          // Nothing is counted for these two. The kSome tables are split by the queries in
          // kWatched, and the row counts of an index's own tables follow how it stores its words,
          // not how many rows it covers.
          case After::kIndex:
            break;
        }
      }
      return 0;
    });
  }
}

// The first three modes must be refused by name, and "Bills" shows that the match is
// case-sensitive. The last two are valid modes stopped by a trigger partway through the clearing.
TEST(ClearData, AnUnknownModeOrAFailingStatementDeletesNothing) {
  struct Case {
    const char* mode;
    const char* guard;  // a trigger that makes one statement fail
  } cases[] = {
      {"Bills", nullptr},
      {"everything", nullptr},
      {"", nullptr},
      {"all", "CREATE TRIGGER keep BEFORE DELETE ON parties BEGIN SELECT RAISE(ABORT, 'kept'); END"},
      {"bills", "CREATE TRIGGER keep BEFORE DELETE ON dine_orders BEGIN SELECT RAISE(ABORT, 'kept'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Shop shop;
    // Added after the shop is seeded and before anything is cleared; the trigger acts on deletes
    // only.
    if (c.guard) shop.st->writer().with([&](sqlite::Conn& w) { w.execScript(c.guard); });
    const auto seeded = shop.counts(kWatched);
    // RAISE(ABORT) undoes just the statement that failed and leaves earlier deletes of the
    // transaction standing. It is the rollback of the whole transaction, when the error leaves
    // InTx, that brings those back, so clearing has to run inside one.
    auto clear = [&] { sqlite::InTx(shop.st->writer(), [&](sqlite::WriteTx& tx) { ClearData(tx, c.mode); }); };
    if (c.guard) {
      EXPECT_THROW(clear(), core::Error);
    } else {
      // Written out instead of EXPECT_THROW so that the message can be checked too. An error of
      // another type is not caught here and fails the test.
      try {
        clear();
        ADD_FAILURE() << "cleared";
      } catch (const core::InvalidError& e) {
        EXPECT_STREQ(e.what(), "Choose what to clear.");
      }
    }
    // Compares the whole map, so a change in a single watched count is enough to fail.
    EXPECT_EQ(shop.counts(kWatched), seeded);
  }
}

TEST(CountData, CountsEveryRowOfTheSixTables) {
  Shop shop;
  // Deleted from nothing: cancelled bills, variants and inactive items count.
  shop.st->writer().with([](sqlite::Conn& w) {
    // An inactive variant of i2. It raises the items from 2 to 3, which shows that the count skips
    // neither variants nor inactive rows.
    w.execScript(
        "INSERT INTO items(id, sector, name, price, parent_id, active, created_at, updated_at) VALUES "
        "('i3', 'garments', 'Shirt M', 50000, 'i2', 0, 't', 't')");
  });
  DataCounts d = shop.st->reader().with([](sqlite::Conn& c) { return CountData(c); });
  // Comparing the dumped text fixes the key names and their order as well as the numbers. The keys
  // are not in alphabetical order, so the JSON type must keep the order in which they were added.
  EXPECT_EQ(core::Json(d).dump(), R"({"bills":2,"entries":1,"items":3,"groups":2,"parties":2,"people":1})");
  sqlite::InTx(shop.st->writer(), [](sqlite::WriteTx& tx) { ClearData(tx, "all"); });
  d = shop.st->reader().with([](sqlite::Conn& c) { return CountData(c); });
  // After clearing, the six keys are still present with 0, not left out.
  EXPECT_EQ(core::Json(d).dump(), R"({"bills":0,"entries":0,"items":0,"groups":0,"parties":0,"people":0})");
}

}  // namespace
}  // namespace zlm::store
