// Storing imported rows: one transaction with a savepoint per row, previews
// rolled back, matched records skipped or updated cell by cell, and the
// sign of account openings.
#include <gtest/gtest.h>

#include <set>

#include "accounts/chart.h"
#include "accounts/parties.h"
#include "imports/columns.h"
#include "imports/rows.h"
#include "imports/save.h"
#include "items/groups.h"
#include "items/items.h"
#include "items/search.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::imports {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using testing::readOn;
using testing::TempStore;
using testing::writeOn;

constexpr const char* kSector = "grocery";

struct Shop : TempStore {
  int64_t count(const std::string& sql) {
    return readOn(*st, [&](sqlite::Conn& q) { return q.oneInt(sql).value_or(-1); });
  }
  ImportResult items(Rows rows, bool update, bool save) {
    ImportKind k = ItemKind("gst", {});
    Found f = FindColumns(rows, "en", k);
    ItemOptions o;
    o.OpeningDate = "2026-04-01";
    ReadCounts c;
    auto list = ReadItems(f.table, k, o, c);
    EXPECT_TRUE(c.Errors.empty()) << c.Errors[0].Msg;
    return ImportItems(st->writer(), kSector, list, {update, save});
  }
  ImportResult accountsOf(Rows rows, bool update) {
    Found f = FindColumns(rows, "en", AccountKind());
    ReadCounts c;
    auto list = ReadAccounts(f.table, "2026-04-01", {}, c);
    EXPECT_TRUE(c.Errors.empty());
    return ImportAccounts(st->writer(), list, {update, true});
  }
  ImportResult partiesOf(Rows rows, bool update) {
    Found f = FindColumns(rows, "en", PartyKind("IN", "gst"));
    ReadCounts c;
    auto list = ReadParties(f.table, "IN", "INR", "2026-04-01", {}, c);
    EXPECT_TRUE(c.Errors.empty());
    return ImportParties(st->writer(), list, {update, true});
  }
  std::string itemID(const std::string& name) {
    return readOn(*st, [&](sqlite::Conn& q) {
      return q.oneText("SELECT id FROM items WHERE name = ?", name).value_or("");
    });
  }
};

std::vector<std::pair<int, std::string>> errorsOf(const ImportResult& r) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : r.Errors) out.emplace_back(e.Row, e.Msg);
  return out;
}

const Rows kItems = {{"Item name", "Barcode", "Group", "Unit", "Sale price", "Opening stock", "Purchase price"},
                     {"Basmati", "111", "Grocery > Rice", "KGS", "120", "50", "90"},
                     {"Sona", "", "Grocery > Rice", "", "60.50", "", ""},
                     {"Ghee", "222", "Dairy", "XYZ", "500", "4", "400"},
                     {"Salt", "", "", "", "20", "3.5", "12"}};

TEST(ImportItems, APreviewStoresNothingAndASaveStoresWhatItCounted) {
  Shop shop;
  ImportResult preview = shop.items(kItems, false, false);
  EXPECT_EQ(preview.Created, 3);
  EXPECT_EQ(errorsOf(preview), (std::vector<std::pair<int, std::string>>{
                                   {4, "“XYZ” is not a standard unit. Choose one from the list, like PCS, NOS, KGS, "
                                       "LTR, BOX or PAC"}}));
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM opening_stock"), 0);

  ImportResult saved = shop.items(kItems, false, true);
  EXPECT_EQ(saved.Created, preview.Created);
  EXPECT_EQ(errorsOf(saved), errorsOf(preview));
  // The refused row left nothing, not even its group.
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups WHERE name = 'Dairy'"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups"), 2);
  items::Item basmati = readOn(*shop.st, items::GetItem, shop.itemID("Basmati"));
  EXPECT_EQ(basmati.Barcode, "111");
  EXPECT_EQ(basmati.Group, "Grocery › Rice");
  EXPECT_EQ(basmati.Unit, "KGS");
  EXPECT_EQ(basmati.Price, 12000);
  EXPECT_EQ(basmati.Cost, 9000);
  ASSERT_TRUE(basmati.Opening);
  ASSERT_EQ(basmati.Opening->size(), 1u);
  EXPECT_EQ((*basmati.Opening)[0].Qty, 50);
  EXPECT_EQ((*basmati.Opening)[0].Rate, 9000);
  EXPECT_EQ((*basmati.Opening)[0].Date, "2026-04-01");
  items::Item sona = readOn(*shop.st, items::GetItem, shop.itemID("Sona"));
  EXPECT_EQ(sona.GroupID, basmati.GroupID);
  EXPECT_EQ(sona.Price, 6050);
  EXPECT_EQ(sona.Unit, "PCS");

  // The same file again: everything matches and is skipped.
  ImportResult again = shop.items(kItems, false, true);
  EXPECT_EQ(again.Created, 0);
  EXPECT_EQ(again.Skipped, 3);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), 3);
  // The writer keeps its temporary files in memory after the imports too:
  // the bills saved next write their statement journals there.
  EXPECT_EQ(shop.st->writer().with([](sqlite::Conn& c) { return c.oneInt("PRAGMA temp_store"); }), 2);  // MEMORY
}

TEST(ImportItems, AnUpdateTakesOnlyTheCellsTheFileHas) {
  Shop shop;
  shop.items(kItems, false, true);
  writeOn(*shop.st, [&](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO item_barcodes(item_id, code, sale_id, added) VALUES(?, '999', '', 'x')", shop.itemID("Sona"));
  });
  Rows update = {{"Item name", "Barcode", "Purchase price", "Opening stock"},
                 {"BASMATI rice", "111", "95", ""},
                 {"Sona Masoori", "999", "", "0"},
                 {"Salt", "", "", ""}};
  ImportResult r = shop.items(update, true, true);
  EXPECT_EQ(r.Updated, 3);
  EXPECT_TRUE(r.Errors.empty());
  items::Item basmati = readOn(*shop.st, items::GetItem, shop.itemID("BASMATI rice"));
  EXPECT_EQ(basmati.Price, 12000);  // no price cell: kept
  EXPECT_EQ(basmati.Cost, 9500);
  EXPECT_EQ(basmati.Group, "Grocery › Rice");
  ASSERT_EQ(basmati.Opening->size(), 1u);  // no quantity cell: kept
  items::Item sona = readOn(*shop.st, items::GetItem, shop.itemID("Sona Masoori"));
  EXPECT_EQ(sona.Barcode, "");  // matched by its extra code, which stays extra
  EXPECT_EQ(sona.Extra, (std::vector<std::string>{"999"}));
  EXPECT_TRUE(sona.Opening->empty());
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), 3);

  // A code held by an item of another business type refuses the row; a
  // row with a code is matched by name only to an item without a code.
  writeOn(*shop.st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO items (id, sector, name, barcode, price, cost, tax_bp, created_at, updated_at)"
            " VALUES ('syrup', 'pharmacy', 'Cough syrup', '444', 0, 0, 0, 'x', 'x')");
  });
  Rows clash = {{"Item name", "Barcode"}, {"Jam", "444"}, {"basmati RICE", "555"}, {"Salt", "333"}};
  ImportResult c = shop.items(clash, true, true);
  EXPECT_EQ(errorsOf(c), (std::vector<std::pair<int, std::string>>{{2, "Barcode 444 already belongs to “Cough syrup”"}}));
  EXPECT_EQ(c.Created, 1);  // a second basmati with its own code
  EXPECT_EQ(c.Updated, 1);  // the stored Salt had no code: it takes 333
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items WHERE name = 'Salt' AND barcode = '333'"), 1);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items WHERE name = 'Jam'"), 0);

  // A row refused after its new group was made leaves no group behind; the
  // rows around it are stored.
  Rows frozen = {{"Item name", "Barcode", "Group"}, {"Peas", "", "Frozen > Veg"}, {"Corn", "444", "Frozen > Corn"},
                 {"Jam", "", "Spreads"}};
  for (bool save : {false, true}) {
    ImportResult f = shop.items(frozen, false, save);
    EXPECT_EQ(errorsOf(f), (std::vector<std::pair<int, std::string>>{{3, "Barcode 444 already belongs to “Cough syrup”"}}));
    EXPECT_EQ(f.Created, 2);
  }
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups WHERE name = 'Corn'"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups WHERE name IN ('Frozen', 'Veg', 'Spreads')"), 3);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items WHERE name IN ('Peas', 'Jam')"), 2);
}

// A preview skips what only stored rows need (the item search index, the
// groups' finishing step), so it is checked against the save itself: the
// same counts and refusals from the same start, nothing left behind, and
// the index whole for the save after it.
TEST(ImportItems, APreviewAnswersAsTheSaveAndLeavesTheSearchIndexWhole) {
  const std::set<std::string> searchTriggers = {"items_text_insert", "items_text_update", "items_text_delete",
                                                "item_texts_delete"};
  Shop shop;
  auto triggers = [&] {
    return readOn(*shop.st, [](sqlite::Conn& q) {
      std::set<std::string> out;
      auto st =
          q.query("SELECT name FROM sqlite_schema WHERE type = 'trigger' AND tbl_name IN ('items', 'item_texts')");
      while (st.next()) out.insert(st.text(0));
      return out;
    });
  };
  // Every trigger on items is one the preview may leave out, or one that
  // only notes a change for the cost book or keeps the day book's stock by
  // group (its rows go with the preview's rollback); one that refuses rows
  // would make a preview answer differently from the save.
  const std::set<std::string> noteTriggers = {
      "cost_items_insert", "cost_items_update", "cost_items_delete", "item_mark_groups_item_insert",
      "item_mark_groups_item_before_update", "item_mark_groups_item_after_update", "item_mark_groups_item_delete"};
  std::set<std::string> known = searchTriggers;
  known.insert(noteTriggers.begin(), noteTriggers.end());
  ASSERT_EQ(triggers(), known);
  shop.items(kItems, false, true);
  writeOn(*shop.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items (id, sector, name, barcode, price, cost, tax_bp, created_at, updated_at)"
        " VALUES ('syrup', 'pharmacy', 'Cough syrup', '444', 0, 0, 0, 'x', 'x')");
  });
  const Rows file = {{"Item name", "Barcode", "Group", "Unit", "Sale price", "Opening stock"},
                     {"Basmati Gold", "111", "Grocery > Rice > Long", "KGS", "130", "5"},
                     {"Jaggery", "777", "Sweet", "KGS", "80", "2"},
                     {"Corn", "444", "Frozen", "", "50", ""},
                     {"Candy", "", "Sweet", "BAG OF", "5", ""},
                     {"Salt", "", "", "", "22", "1"},
                     {"Rock salt", "888", "Grocery", "", "40", ""}};
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "skip");
    const int64_t items = shop.count("SELECT COUNT(*) FROM items");
    const int64_t words = shop.count("SELECT COUNT(*) FROM item_words");
    const int64_t groups = shop.count("SELECT COUNT(*) FROM item_groups");
    ImportResult preview = shop.items(file, update, false);
    EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), items);
    EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_words"), words);
    EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups"), groups);
    EXPECT_EQ(triggers(), known) << "the preview's rollback keeps the index's triggers";
    ImportResult saved = shop.items(file, update, true);
    EXPECT_EQ(preview.Created, saved.Created);
    EXPECT_EQ(preview.Updated, saved.Updated);
    EXPECT_EQ(preview.Skipped, saved.Skipped);
    EXPECT_EQ(errorsOf(preview), errorsOf(saved));
    EXPECT_EQ(errorsOf(saved).size(), 2u);
    EXPECT_GT(saved.Created + saved.Updated, 0);
  }
  // The saved rows are in the index: found by a word inside their names.
  items::ItemQuery q;
  q.Q = "gold";
  q.Limit = 10;
  std::vector<items::Item> found = readOn(*shop.st, items::SearchItems, std::string(kSector), q);
  std::set<std::string> names;
  for (const auto& it : found) names.insert(it.Name);
  EXPECT_EQ(names, (std::set<std::string>{"Basmati Gold"})) << "renamed by the second save";
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_words"), shop.count("SELECT COUNT(*) FROM items"));
}

// The cost book learns of new items and opening days from triggers on items
// and opening_stock. A preview writes none of those notes (it leaves the
// triggers out, and its rollback brings them back); a save writes one for
// every item it made and every opening line.
TEST(ImportItems, APreviewLeavesTheCostBookAloneAndASaveTellsItOfEveryItem) {
  Shop shop;
  auto triggersOn = [&](const char* table) {
    return readOn(*shop.st, [table](sqlite::Conn& q) {
      std::set<std::string> out;
      auto st = q.query("SELECT name FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?", table);
      while (st.next()) out.insert(st.text(0));
      return out;
    });
  };
  // Every trigger on opening lines only notes a change for the cost book or
  // keeps the day book's stock by group; one that refused rows would make a
  // preview answer differently.
  const std::set<std::string> openingTriggers = {"cost_opening_insert",
                                                 "cost_opening_update",
                                                 "cost_opening_delete",
                                                 "item_mark_groups_opening_before_insert",
                                                 "item_mark_groups_opening_after_insert",
                                                 "item_mark_groups_opening_before_update",
                                                 "item_mark_groups_opening_after_update",
                                                 "item_mark_groups_opening_before_delete",
                                                 "item_mark_groups_opening_after_delete"};
  ASSERT_EQ(triggersOn("opening_stock"), openingTriggers);
  const std::set<std::string> itemTriggers = triggersOn("items");
  auto notes = [&] {
    return readOn(*shop.st, [](sqlite::Conn& q) {
      std::multiset<std::string> out;
      auto st = q.query("SELECT day, item_id FROM cost_changes ORDER BY seq");
      while (st.next()) out.insert(st.text(0) + "|" + st.text(1));
      return out;
    });
  };
  const std::multiset<std::string> before = notes();
  const int64_t lastSeq = shop.count("SELECT COALESCE(max(seq), 0) FROM cost_changes");

  ImportResult preview = shop.items(kItems, false, false);
  EXPECT_EQ(preview.Created, 3);
  EXPECT_EQ(notes(), before);
  EXPECT_EQ(triggersOn("opening_stock"), openingTriggers);
  EXPECT_EQ(triggersOn("items"), itemTriggers);

  ImportResult saved = shop.items(kItems, false, true);
  EXPECT_EQ(saved.Created, preview.Created);
  // Counted from the stored rows, not from the import: one note per item
  // made and one per opening line, with the line's day.
  std::multiset<std::string> want;
  readOn(*shop.st, [&](sqlite::Conn& q) {
    auto st = q.query("SELECT id FROM items");
    while (st.next()) want.insert("|" + st.text(0));
    auto lines = q.query("SELECT date FROM opening_stock");
    while (lines.next()) want.insert(lines.text(0) + "|");
    return 0;
  });
  EXPECT_EQ(want.size(), 5u) << "three items, two with opening stock";
  std::multiset<std::string> added;
  readOn(*shop.st, [&](sqlite::Conn& q) {
    auto st = q.query("SELECT day, item_id FROM cost_changes WHERE seq > ?", lastSeq);
    while (st.next()) added.insert(st.text(0) + "|" + st.text(1));
    return 0;
  });
  EXPECT_EQ(added, want);
}

TEST(ImportGroups, RatesFlowToItemsThatFollowTheirGroup) {
  Shop shop;
  shop.items(kItems, false, true);
  Rows groups = {{"Group name", "Under group", "GST %", "HSN"},
                 {"Rice", "Grocery", "5", "1006"},
                 {"Oils", "Grocery", "", ""},
                 {"Grocery", "", "51", ""},
                 {"Grocery > Rice", "", "", ""}};
  Found f = FindColumns(groups, "en", GroupKind("gst"));
  ReadCounts counts;
  auto list = ReadGroups(f.table, {}, counts);
  ImportResult skip = ImportGroups(shop.st->writer(), kSector, list, {false, true});
  EXPECT_EQ(skip.Created, 1);  // Oils
  EXPECT_EQ(skip.Skipped, 2);  // Grocery › Rice twice (both exist)
  EXPECT_EQ(errorsOf(skip), (std::vector<std::pair<int, std::string>>{{4, "Tax must be between 0% and 50%"}}));
  ImportResult upd = ImportGroups(shop.st->writer(), kSector, list, {true, true});
  EXPECT_EQ(upd.Updated, 3);
  // Items that follow the group took its rate and HSN.
  items::Item sona = readOn(*shop.st, items::GetItem, shop.itemID("Sona"));
  EXPECT_FALSE(sona.OwnTax);
  EXPECT_EQ(sona.TaxBP, 500);
  EXPECT_EQ(sona.HSN, "1006");
}

TEST(ImportAccounts, GroupsWordsAndTheSignOfOpenings) {
  Shop shop;
  ImportResult r = shop.accountsOf({{"Account name", "Group", "Opening balance", "Dr/Cr"},
                                    {"Tea and snacks", "kharcha", "", ""},
                                    {"Bank Loan", "loan", "50000", ""},
                                    {"Car Loan", "Loans (Liability)", "50000", "Dr"},
                                    {"Asha", "Sundry Debtors", "", ""},
                                    {"Shop rent", "", "", ""},
                                    {"Tips", "Indirect Incomes", "100", ""},
                                    {"Odd", "Nowhere", "", ""}},
                                   false);
  EXPECT_EQ(r.Created, 4);
  EXPECT_EQ(errorsOf(r),
            (std::vector<std::pair<int, std::string>>{
                {5, "Customers and suppliers go in the “Customers & suppliers” import"},
                {7, "Income and expense accounts start at zero; they have no opening balance"},
                {8, "No account group named “Nowhere”"}}));
  accounts::Chart chart = readOn(*shop.st, accounts::ChartOf);
  std::map<std::string, accounts::Account> byName;
  for (const auto& a : chart.Accounts) byName[a.Name] = a;
  EXPECT_EQ(byName["Tea and snacks"].GroupID, "indirect_expenses");
  EXPECT_EQ(byName["Shop rent"].GroupID, "indirect_expenses");
  EXPECT_EQ(byName["Bank Loan"].GroupID, "loans");
  EXPECT_EQ(byName["Bank Loan"].Opening, -5000000);
  EXPECT_EQ(byName["Bank Loan"].OpeningDate, "2026-04-01");
  EXPECT_EQ(byName["Car Loan"].Opening, 5000000);

  // With updates, a matched account takes the new group and opening.
  ImportResult u = shop.accountsOf({{"Ledger", "Under", "Opening"}, {"bank loan", "Bank Accounts", "700"}}, true);
  EXPECT_EQ(u.Updated, 1);
  chart = readOn(*shop.st, accounts::ChartOf);
  for (const auto& a : chart.Accounts)
    if (a.Name == "Bank Loan") {
      EXPECT_EQ(a.GroupID, "bank_accounts");
      EXPECT_EQ(a.Opening, 70000);
    }
}

TEST(ImportParties, MobileDecidesAndUpdatesRename) {
  Shop shop;
  ImportResult r = shop.partiesOf({{"Name", "Mobile", "Type", "Opening balance", "City"},
                                   {"Asha", "9876543210", "", "1200", "Jaipur"},
                                   {"Bina Traders", "", "Supplier", "500", ""},
                                   {"Chetan", "98765", "", "", ""}},
                                  false);
  EXPECT_EQ(r.Created, 2);
  EXPECT_EQ(errorsOf(r), (std::vector<std::pair<int, std::string>>{{4, "Mobile number must have 10 digits"}}));
  auto id = readOn(*shop.st, [](sqlite::Conn& q) { return *q.oneText("SELECT id FROM parties WHERE name = 'Asha'"); });
  ImportResult u = shop.partiesOf({{"Name", "Mobile", "State"}, {"Asha Devi", "09876543210", "Rajasthan"}}, true);
  EXPECT_EQ(u.Updated, 1);
  accounts::Party p = readOn(*shop.st, accounts::GetParty, id);
  EXPECT_EQ(p.Name, "Asha Devi");
  EXPECT_EQ(p.Opening, 120000);  // kept
  EXPECT_EQ(p.Attrs, R"({"city":"Jaipur","country":"IN","state":"Rajasthan"})");
  auto bina = readOn(*shop.st, [](sqlite::Conn& q) { return *q.oneText("SELECT id FROM parties WHERE name = 'Bina Traders'"); });
  accounts::Party b = readOn(*shop.st, accounts::GetParty, bina);
  EXPECT_EQ(b.GroupID, "creditors");
  EXPECT_EQ(b.Opening, -50000);
}

}  // namespace
}  // namespace zlm::imports
