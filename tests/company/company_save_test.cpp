#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "company/company.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "support/invalid.h"
#include "support/temp_dir.h"

namespace zlm::company {
using store::newID;

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;
using store::Store;
namespace {

using core::Json;

using testing::invalidMessage;

// A demo-item writer that records what it was given and inserts a bare item
// row, so that a later save sees the sector's items.
struct DemoRecorder {
  std::vector<Json> seen;
  std::vector<BarcodeSettings> codes;
  std::string failOn;  // a name whose insert fails

  DemoItems demo(std::vector<Json> items) {
    DemoItems d;
    d.items = std::move(items);
    d.insert = [this](Conn& tx, std::string_view sector, const Json& item, const BarcodeSettings& b) {
      std::string name = item.at("name").get<std::string>();
      if (name == failOn) throw core::InvalidError("bad demo item");
      seen.push_back(item);
      codes.push_back(b);
      tx.exec("INSERT INTO items(id, sector, name, price, created_at, updated_at) "
              "VALUES(?, ?, ?, 0, '', '')",
              newID(), sector, name);
    };
    return d;
  }
};

class CompanySave : public ::testing::Test {
 protected:
  void SetUp() override { st = Store::Open(dir / "zelmora.db", ""); }
  void TearDown() override { st->Close(); }

  Company profile() {
    Company c = LoadCompany(*st);
    c.Name = "Asha Stores";
    c.Sector = "general";
    c.DefaultTaxBP = 1800;
    return c;
  }
  int64_t items() {
    return st->reader().with([](Conn& q) { return *q.oneInt("SELECT COUNT(*) FROM items"); });
  }

  testing::TempDir dir;
  std::unique_ptr<Store> st;
};

TEST_F(CompanySave, FreshProfileNeedsNameAndDefaultTax) {
  Company c = LoadCompany(*st);
  EXPECT_EQ(invalidMessage([&] { SaveCompany(*st, {}, c); }), "Please type the company name");
  c.Name = "Asha";
  EXPECT_EQ(invalidMessage([&] { SaveCompany(*st, {}, c); }), "Default tax must be between 0% and 50%");
  EXPECT_TRUE(st->Settings().count("shop_name") == 0);
}

TEST_F(CompanySave, WritesEveryKeyAndReadsBack) {
  Company c = profile();
  c.TaxRates = {1800, 500};
  c.FYStart = 4;
  c.LotDay = true;
  c.Vouchers.clear();  // left out: every default
  c.Vouchers["sale"] = {"inv", -1, 1, true};
  SaveCompany(*st, {}, c);

  auto rows = st->Settings();
  for (const char* key :
       {"vouchers_chosen", "lang", "gst_scheme", "statuses", "default_status", "country", "state",
        "zero_kind", "lut", "columns", "company_attrs", "lot_day", "fy_start", "tax_rates", "shop_name",
        "print_name", "sector", "address", "phone", "email", "tax_id", "logo", "currency", "tax_system",
        "default_tax_bp", "round_to", "price_mode", "barcode", "label_layout", "vouchers"})
    EXPECT_EQ(rows.count(key), 1u) << key;
  EXPECT_EQ(rows.at("vouchers_chosen"), "1");
  EXPECT_EQ(rows.at("tax_rates"), "[0,500,1800]");
  EXPECT_EQ(rows.at("fy_start"), "4");
  EXPECT_EQ(rows.at("lot_day"), "1");

  Company checked = c;
  normalizeCompany(checked);
  Company back = LoadCompany(*st);
  EXPECT_EQ(back, checked);
  EXPECT_EQ(back.Vouchers.at("sale"), (VoucherSetting{"INV", -1, 1, false}));
  EXPECT_EQ(back.Vouchers.at("purchase_order").Series, "PO");
  EXPECT_EQ(c.Vouchers.at("sale").Series, "inv");  // the caller's profile is not changed

  // Empty values go back as empty texts.
  c.TaxRates.clear();
  c.FYStart = 0;
  c.LotDay = false;
  SaveCompany(*st, {}, c);
  rows = st->Settings();
  EXPECT_EQ(rows.at("tax_rates"), "");
  EXPECT_EQ(rows.at("fy_start"), "");
  EXPECT_EQ(rows.at("lot_day"), "");
}

TEST_F(CompanySave, RefusedSaveChangesNothing) {
  SaveCompany(*st, {}, profile());
  auto before = st->Settings();
  Company c = profile();
  c.Name = "Other";
  c.Country = "IND";
  EXPECT_EQ(invalidMessage([&] { SaveCompany(*st, {}, c); }), "Please choose the country");
  EXPECT_EQ(st->Settings(), before);
}

TEST_F(CompanySave, ClosedYears) {
  st->PutSetting("book_years",
                 R"([{"from":"","to":"2025-03-31","series":{"sale":"SL","sale_return":"SR"},"entries":{},"closedAt":""}])");
  st->PutSetting("fy_start", "4");
  Company c = profile();
  c.FYStart = 1;
  EXPECT_EQ(invalidMessage([&] { SaveCompany(*st, {}, c); }),
            "The financial year's first month cannot be changed after a year was closed.");
  c.FYStart = 4;
  c.Vouchers["sale"].Series = "SL2526";
  EXPECT_EQ(invalidMessage([&] { SaveCompany(*st, {}, c); }), "(no error)");

  c.Vouchers["sale_order"].Series = "SL";  // a closed year's sale series taken by another type
  EXPECT_EQ(invalidMessage([&] { SaveCompany(*st, {}, c); }),
            "Series SL was used for other vouchers in an earlier year. Please pick another.");
  EXPECT_EQ(LoadCompany(*st).Vouchers.at("sale_order").Series, "SO");

  st->PutSetting("book_years", "[not json");
  c.Vouchers["sale_order"].Series = "SO";
  EXPECT_THROW(SaveCompany(*st, {}, c), core::Error);
}

TEST_F(CompanySave, DemoItemsOnlyForASectorWithoutItems) {
  DemoRecorder rec;
  std::vector<Json> demo = {Json{{"name", "Pen"}, {"taxBp", 1200}}, Json{{"name", "Book"}, {"taxBp", 0}}};
  Company c = profile();
  c.Barcode = {"seq", "IT", 5};
  SaveCompany(*st, rec.demo(demo), c);
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0]["taxBp"], 1200);  // GST keeps the item's own rate
  EXPECT_EQ(rec.codes[0], (BarcodeSettings{"seq", "IT", 5}));
  EXPECT_EQ(items(), 2);

  SaveCompany(*st, rec.demo(demo), c);  // the sector has items now
  EXPECT_EQ(items(), 2);

  // Another business type without items gets its own.
  c.Sector = "garments";
  c.TaxSystem = "vat";
  c.DefaultTaxBP = 500;
  rec.seen.clear();
  SaveCompany(*st, rec.demo(demo), c);
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0]["taxBp"], 500);
  EXPECT_EQ(rec.seen[1]["taxBp"], 500);
  EXPECT_EQ(items(), 4);

  c.Sector = "pharmacy";
  c.TaxSystem = "none";
  rec.seen.clear();
  SaveCompany(*st, rec.demo(demo), c);
  EXPECT_EQ(rec.seen[0]["taxBp"], 0);
}

TEST_F(CompanySave, FailingDemoItemKeepsNothing) {
  DemoRecorder rec;
  rec.failOn = "Book";
  Company c = profile();
  EXPECT_EQ(invalidMessage([&] {
              SaveCompany(*st, rec.demo({Json{{"name", "Pen"}}, Json{{"name", "Book"}}}), c);
            }),
            "bad demo item");
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(st->Settings().count("shop_name"), 0u);
}

}  // namespace
}  // namespace zlm::company
