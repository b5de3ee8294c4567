/*
 * Saves company profiles to a settings store on disk and checks the stored rows, the profile read
 * back and the refusals. A test changes a Company in memory and hands it to SaveCompany through
 * writeOn; the outcome is then read as raw text with Settings() or as a profile with LoadCompany.
 * The closed-year test must put its book_years and fy_start rows in place before it saves.
 */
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
#include "support/domain_calls.h"
#include "support/new_company.h"
#include "support/temp_dir.h"

namespace zlm::company {
using sqlite::Conn;
using sqlite::InTx;
using store::Store;
using testing::readOn;
using testing::writeOn;
namespace {

using core::Json;

using testing::invalidMessage;

class CompanySave : public ::testing::Test {
 protected:
  void SetUp() override { st = Store::Open(testing::CopyOfNewCompany(dir / "zelmora.db"), ""); }
  void TearDown() override { st->Close(); }

  // A fresh profile is refused for want of a name and a default tax, so tests that need a save to
  // succeed start from here. Rates are in hundredths of a percent: 1800 is 18%.
  Company profile() {
    Company c = readOn(*st, LoadCompany);
    c.Name = "Asha Stores";
    c.Sector = "general";
    c.DefaultTaxBP = 1800;
    return c;
  }

  // Declared before st because members are destroyed in reverse order: the Store goes first, then
  // the directory that holds its file.
  testing::TempDir dir;
  std::unique_ptr<Store> st;
};

TEST_F(CompanySave, FreshProfileNeedsNameAndDefaultTax) {
  Company c = readOn(*st, LoadCompany);
  EXPECT_EQ(invalidMessage([&] { writeOn(*st, SaveCompany, c); }), "Please type the company name");
  c.Name = "Asha";
  EXPECT_EQ(invalidMessage([&] { writeOn(*st, SaveCompany, c); }), "Default tax must be between 0% and 50%");
  EXPECT_TRUE(st->Settings().count("shop_name") == 0);
}

TEST_F(CompanySave, WritesEveryKeyAndReadsBack) {
  Company c = profile();
  c.TaxRates = {1800, 500};
  c.FYStart = 4;
  c.LotDay = true;
  c.Vouchers.clear();  // left out: every default
  c.Vouchers["sale"] = {"inv", -1, 1, true};
  writeOn(*st, SaveCompany, c);

  auto rows = st->Settings();
  for (const char* key :
       {"vouchers_chosen", "lang", "gst_scheme", "statuses", "default_status", "country", "state",
        "zero_kind", "lut", "columns", "company_attrs", "lot_day", "fy_start", "tax_rates", "shop_name",
        "print_name", "sector", "address", "phone", "email", "tax_id", "logo", "currency", "tax_system",
        "default_tax_bp", "round_to", "price_mode", "barcode", "label_layout", "vouchers"})
    EXPECT_EQ(rows.count(key), 1u) << key;
  EXPECT_EQ(rows.at("vouchers_chosen"), "1");
  // Rates are stored sorted and with 0 added, so {1800, 500} becomes [0,500,1800].
  EXPECT_EQ(rows.at("tax_rates"), "[0,500,1800]");
  EXPECT_EQ(rows.at("fy_start"), "4");
  EXPECT_EQ(rows.at("lot_day"), "1");

  // What is stored is the tidied profile, so the loaded one is compared with a normalized copy and
  // c stays as the caller wrote it.
  Company checked = c;
  NormalizeCompany(checked);
  Company back = readOn(*st, LoadCompany);
  EXPECT_EQ(back, checked);
  EXPECT_EQ(back.Vouchers.at("sale"), (VoucherSetting{"INV", -1, 1, false}));
  EXPECT_EQ(back.Vouchers.at("purchase_order").Series, "PO");
  EXPECT_EQ(c.Vouchers.at("sale").Series, "inv");  // the caller's profile is not changed

  // Empty values go back as empty texts.
  c.TaxRates.clear();
  c.FYStart = 0;
  c.LotDay = false;
  writeOn(*st, SaveCompany, c);
  rows = st->Settings();
  EXPECT_EQ(rows.at("tax_rates"), "");
  EXPECT_EQ(rows.at("fy_start"), "");
  EXPECT_EQ(rows.at("lot_day"), "");
}

TEST_F(CompanySave, RefusedSaveChangesNothing) {
  writeOn(*st, SaveCompany, profile());
  // A copy of the rows, not a live view. The refused profile also carries a new, valid name, so a
  // partly written save would show up here.
  auto before = st->Settings();
  Company c = profile();
  c.Name = "Other";
  c.Country = "IND";
  EXPECT_EQ(invalidMessage([&] { writeOn(*st, SaveCompany, c); }), "Please choose the country");
  EXPECT_EQ(st->Settings(), before);
}

TEST_F(CompanySave, ClosedYears) {
  st->PutSetting("book_years",
                 R"([{"from":"","to":"2025-03-31","series":{"sale":"SL","sale_return":"SR"},"entries":{},"closedAt":""}])");
  st->PutSetting("fy_start", "4");
  Company c = profile();
  c.FYStart = 1;
  EXPECT_EQ(invalidMessage([&] { writeOn(*st, SaveCompany, c); }),
            "The financial year's first month cannot be changed after a year was closed.");
  c.FYStart = 4;
  // A new series for sale itself is allowed. It also frees SL among the current vouchers, so the
  // refusal below comes from the closed year's record and not from a duplicate.
  c.Vouchers["sale"].Series = "SL2526";
  EXPECT_EQ(invalidMessage([&] { writeOn(*st, SaveCompany, c); }), "(no error)");

  c.Vouchers["sale_order"].Series = "SL";  // a closed year's sale series taken by another type
  EXPECT_EQ(invalidMessage([&] { writeOn(*st, SaveCompany, c); }),
            "Series SL was used for other vouchers in an earlier year. Please pick another.");
  EXPECT_EQ(readOn(*st, LoadCompany).Vouchers.at("sale_order").Series, "SO");

  st->PutSetting("book_years", "[not json");
  // Back to an acceptable series, so the failure comes from the unreadable book_years row and not
  // from the SL clash.
  c.Vouchers["sale_order"].Series = "SO";
  EXPECT_THROW(writeOn(*st, SaveCompany, c), core::Error);
}

}  // namespace
}  // namespace zlm::company
