// The data step that sets the GST split of money vouchers saved before it
// existed, run by the migrations once the schema holds the split.
#include <map>
#include <optional>

#include "schema_testing.h"
#include "schema/schema.h"
#include "support/store_files.h"

namespace zlm::schema {
namespace {

using sqlite::Conn;
using sqlite::Db;
using sqlite::Stmt;

// Checks how a second migration fills gst_split on money vouchers that were saved without it. Each
// test opens a database and calls prepareOldVouchers, which migrates it once, removes the mark
// from settings and writes parties and vouchers; the next Migrate then finds no mark and works
// through those rows. splits() and mark() read back the outcome. The shop's own profile rows go in
// before that second run, because a voucher's result depends on the shop's state as well as on the
// party's.
class EntryGSTSplit : public schematest::TempDb {};

std::string mark(Db& db) {
  return db.with(
      [](Conn& c) { return c.oneText("SELECT value FROM settings WHERE key = 'entry_gst_split'").value_or(""); });
}

// The figures agree when tax is 180: a tax_bp of 1800 on 1000 is 180, and 1000 + 180 is the total
// of 1180. A tax of 0 also writes a rate of 0. A split of 0 stands for a voucher that has none
// yet.
void addEntry(Conn& c, const std::string& id, const std::string& kind, int no, const std::optional<std::string>& party,
              int64_t tax, int split = 0) {
  c.exec(
      "INSERT INTO entries(id, kind, series, no, date, party_id, total, created_at, gst_split)"
      " VALUES(?, ?, 'V', ?, '2025-04-01', ?, 1180, '2025-04-01T10:00:00+05:30', ?)",
      id, kind, no, party, split);
  c.exec("INSERT INTO entry_lines(entry_id, ln, account, amount, tax_bp, tax) VALUES(?, 1, 'rent', 1000, ?, ?)", id,
         tax ? 1800 : 0, tax);
}

std::map<std::string, int64_t> splits(Db& db) {
  return db.with([](Conn& c) {
    std::map<std::string, int64_t> out;
    Stmt q = c.query("SELECT id, gst_split FROM entries");
    while (q.next()) out[q.text(0)] = q.int64(1);
    return out;
  });
}

// A database whose vouchers predate the split: the mark is taken away.
void prepareOldVouchers(Db& db, const std::map<std::string, std::string>& profile) {
  // Migrating the empty database already writes the mark, so it has to be deleted before the data
  // step will run again.
  Migrate(db);
  auto c = db.acquire();
  c->execScript("DELETE FROM settings WHERE key = 'entry_gst_split'");
  for (const auto& [k, v] : profile) c->exec("INSERT INTO settings(key, value) VALUES(?, ?)", k, v);
  testing::addParty(*c, "ka", R"({"state":"Karnataka"})");
  testing::addParty(*c, "ka_gstin", R"({"state":"Karnataka","taxId":"29ABCDE1234F1ZW"})");
  testing::addParty(*c, "gstin_only", R"({"taxId":" 29abcde1234f1zw "})");
  testing::addParty(*c, "abroad", R"({"country":"ae","state":"Dubai"})");
  testing::addParty(*c, "local", R"({"state":"maharastra"})");
  testing::addParty(*c, "garbled", "not json");
  addEntry(*c, "pay_ka", "payment", 1, "ka", -180);
  addEntry(*c, "rec_ka", "receipt", 2, "ka", -180);  // a receipt does not trust the typed state
  addEntry(*c, "rec_ka_gstin", "receipt", 3, "ka_gstin", -180);
  addEntry(*c, "rec_gstin_only", "receipt", 4, "gstin_only", -180);
  addEntry(*c, "pay_abroad", "payment", 5, "abroad", 180);
  addEntry(*c, "pay_local", "payment", 6, "local", 180);
  addEntry(*c, "pay_garbled", "payment", 7, "garbled", 180);
  addEntry(*c, "jnl_none", "journal", 8, std::nullopt, 180);
  addEntry(*c, "pay_untaxed", "payment", 9, "ka", 0);
  addEntry(*c, "pay_set", "payment", 10, "local", 180, 2);
}

TEST_F(EntryGSTSplit, SplitsOlderTaxedVouchersOnce) {
  auto db = open();
  prepareOldVouchers(*db, {{"state", "Maharashtra"}});
  Migrate(*db);
  // 1 is the split for the shop's own state and also the fallback when the party is missing or its
  // details can't be read; 2 is for another state or country. pay_ka and rec_ka share a party yet
  // differ by kind. pay_set keeps the 2 it was written with, though pay_local with the same party
  // gets 1.
  std::map<std::string, int64_t> want = {
      {"pay_ka", 2},    {"rec_ka", 1},      {"rec_ka_gstin", 2}, {"rec_gstin_only", 2}, {"pay_abroad", 2},
      {"pay_local", 1}, {"pay_garbled", 1}, {"jnl_none", 1},     {"pay_untaxed", 0},    {"pay_set", 2},
  };
  EXPECT_EQ(splits(*db), want);
  EXPECT_EQ(mark(*db), "1");

  // The mark makes every later run skip the work.
  db->with([](Conn& c) { c.exec("UPDATE entries SET gst_split = 0 WHERE id = 'pay_ka'"); });
  Migrate(*db);
  EXPECT_EQ(splits(*db)["pay_ka"], 0);
}

TEST_F(EntryGSTSplit, ShopStateFromTaxIdWhenStateIsEmpty) {
  auto db = open();
  // A Karnataka GSTIN: a Karnataka party is local, abroad stays integrated.
  prepareOldVouchers(*db, {{"tax_id", "29ABCDE1234F1ZW"}});
  Migrate(*db);
  auto got = splits(*db);
  EXPECT_EQ(got["pay_ka"], 1);
  EXPECT_EQ(got["pay_local"], 2);
  EXPECT_EQ(got["pay_abroad"], 2);
}

TEST_F(EntryGSTSplit, OtherCompaniesOnlyGetTheMark) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> profile;
  } cases[] = {
      {"vat country", {{"country", "AE"}, {"currency", "AED"}, {"tax_system", "vat"}}},
      {"foreign currency, no country", {{"currency", "AED"}}},
      {"india without gst", {{"country", "IN"}, {"tax_system", "none"}}},
  };
  for (const auto& c : cases) {
    // Subtracting the array start gives the index, so the cases use t0.db, t1.db and t2.db, and no
    // rows or mark carry over between them.
    auto db = open("t" + std::to_string(&c - cases) + ".db");
    prepareOldVouchers(*db, c.profile);
    Migrate(*db);
    for (const auto& [id, split] : splits(*db)) EXPECT_EQ(split, id == "pay_set" ? 2 : 0) << c.name << " " << id;
    EXPECT_EQ(mark(*db), "1") << c.name;
  }
}

}  // namespace
}  // namespace zlm::schema
