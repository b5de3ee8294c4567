/*
 * Runs company setup against a store and loads the company back to see what each answer turned
 * into. The fixture opens a copy of a new company for each test, input() fills in the answers,
 * writeOn applies Setup and readOn runs LoadCompany. The tests follow how currency and tax system
 * decide the country, the tax rates and the bank account's name, what a second setup leaves alone,
 * and that refused answers store nothing. The last test reads answers from JSON and needs no
 * store.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/utf8.h"
#include "company/company.h"
#include "sqlite/db.h"
#include "store/store.h"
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

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { st = Store::Open(testing::CopyOfNewCompany(dir / "zelmora.db"), ""); }
  void TearDown() override { st->Close(); }

  // The result is dereferenced without a check, so the store must already have its 'upi' account.
  // It takes the store as a parameter because one test opens stores of its own.
  static std::string upiName(Store& s) {
    return s.reader().with([](Conn& q) { return *q.oneText("SELECT name FROM accounts WHERE id = 'upi'"); });
  }
  std::string upiName() { return upiName(*st); }
  SetupInput input(std::string sector, std::string currency, std::string tax, std::string lang = "") {
    SetupInput in;
    in.ShopName = "My Shop";
    in.Sector = std::move(sector);
    in.Currency = std::move(currency);
    in.TaxSystem = std::move(tax);
    in.Lang = std::move(lang);
    return in;
  }

  // Declared before st so that the directory is destroyed after the store.
  testing::TempDir dir;
  std::unique_ptr<Store> st;
};

TEST_F(SetupTest, ByCurrencyAndTaxSystem) {
  struct Case {
    const char* currency;
    const char* tax;
    const char* country;
    int64_t defaultTax;
    std::vector<int64_t> rates;
    const char* upi;
  };
  // The 1200 passed to Setup stays the default where no VAT rate is found: QAR leads to QA but
  // keeps 1200. EUR leads to DE at 1900, a rate outside the usual list, so it is inserted in order
  // between 1500 and 2000. The account is renamed in the VAT cases only.
  const Case cases[] = {
      {"inr", "gst", "IN", 1200, {}, "UPI / Bank"},
      {"AED", "vat", "AE", 500, {0, 500, 1000, 1500, 2000}, "Bank Transfer"},
      {"EUR", "vat", "DE", 1900, {0, 500, 1000, 1500, 1900, 2000}, "Bank Transfer"},
      {"QAR", "vat", "QA", 1200, {}, "Bank Transfer"},
      {"JPY", "none", "", 1200, {}, "UPI / Bank"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.currency);
    // Each case needs a new store, because a second setup in the same one would keep the first
    // one's rates.
    testing::TempDir fresh;
    auto s = Store::Open(fresh / "zelmora.db", "");
    writeOn(*s, company::Setup, 1200, input("general", k.currency, k.tax));
    Company c = readOn(*s, LoadCompany);
    EXPECT_EQ(c.Currency, core::ToUpper(k.currency));
    EXPECT_EQ(c.Country, k.country);
    EXPECT_EQ(c.TaxSystem, k.tax);
    EXPECT_EQ(c.DefaultTaxBP, k.defaultTax);
    EXPECT_EQ(c.TaxRates, k.rates);
    EXPECT_EQ(upiName(*s), k.upi);
    s->Close();
  }
}

TEST_F(SetupTest, PharmacyInIndia) {
  SetupInput in = input("pharmacy", "inr", "gst", "hi");
  in.Attrs = {{"drugLicence", " DL 20B "}};
  writeOn(*st, company::Setup, 1200, in);
  Company c = readOn(*st, LoadCompany);
  EXPECT_EQ(c.Name, "My Shop");
  EXPECT_EQ(c.Sector, "pharmacy");
  EXPECT_EQ(c.Currency, "INR");
  EXPECT_EQ(c.Country, "IN");
  EXPECT_EQ(c.DefaultTaxBP, 1200);
  EXPECT_TRUE(c.TaxRates.empty());
  EXPECT_EQ(c.Lang, "hi");
  // The spaces around the typed value were trimmed.
  EXPECT_EQ(c.Attrs.at("drugLicence"), "DL 20B");
}

TEST_F(SetupTest, OpticalVouchersAndStatuses) {
  writeOn(*st, company::Setup, 1200, input("optical", "", ""));
  Company c = readOn(*st, LoadCompany);
  EXPECT_EQ(c.DefaultStatus.at("sale"), "pending");
  EXPECT_FALSE(c.Vouchers.at("sale_order").Off);
  // For this business type the order itself takes the goods out of stock, and the sale challan is
  // off.
  EXPECT_EQ(c.Vouchers.at("sale_order").Stock, -1);
  EXPECT_TRUE(c.Vouchers.at("sale_challan").Off);
  EXPECT_EQ(c.Currency, "INR");  // empty answers keep the profile's
  EXPECT_EQ(c.TaxSystem, "gst");
}

TEST_F(SetupTest, SecondSetupKeepsWhatWasChosen) {
  SetupInput first = input("general", "AED", "vat");
  first.Columns = R"({"sale":{"hsn":true}})";
  writeOn(*st, company::Setup, 1200, first);
  Company before = readOn(*st, LoadCompany);
  EXPECT_TRUE(before.Columns.at("sale").HSN);

  SetupInput again = input("optical", "", "", "fr");
  again.ShopName = "Second";
  again.Columns = R"({"sale":{"mrp":true}})";
  // The rate passed now is 300, yet the default stays at the 500 that came with the first setup's
  // currency.
  writeOn(*st, company::Setup, 300, again);
  Company after = readOn(*st, LoadCompany);
  EXPECT_EQ(after.Name, "Second");
  EXPECT_EQ(after.Sector, "optical");
  EXPECT_EQ(after.Vouchers, before.Vouchers);  // not reset once a profile was saved
  EXPECT_EQ(after.DefaultTaxBP, 500);
  EXPECT_EQ(after.TaxRates, before.TaxRates);
  // The mrp column sent the second time is ignored, so only hsn is still set.
  EXPECT_EQ(after.Columns, before.Columns);
  EXPECT_EQ(after.DefaultStatus.at("sale"), "pending");  // always the new business type's
  EXPECT_EQ(after.Lang, "");
}

TEST_F(SetupTest, RenamedBankAccountIsKept) {
  InTx(st->writer(), [](sqlite::WriteTx& tx) { tx.exec("UPDATE accounts SET name = 'HDFC' WHERE id = 'upi'"); });
  // This currency and tax system would rename an account that still has its default name. A name
  // the owner typed must survive.
  writeOn(*st, company::Setup, 500, input("general", "AED", "vat"));
  EXPECT_EQ(upiName(), "HDFC");
}

TEST_F(SetupTest, FaultsStoreNothing) {
  struct Case {
    const char* currency;
    const char* tax;
    const char* want;
  };
  const Case cases[] = {
      {"RUPEE", "gst", "Please choose a currency"},
      {"INR", "sales", "Please choose GST, VAT or No tax"},
  };
  for (const auto& k : cases) {
    // Stays empty when nothing is thrown, so a missing refusal fails the comparison below.
    std::string got;
    try {
      writeOn(*st, company::Setup, 500, input("general", k.currency, k.tax));
    } catch (const core::InvalidError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, k.want);
  }
  // The shop name was valid in both attempts, so its absence shows that a fault in another answer
  // keeps it from being stored.
  EXPECT_EQ(st->Settings().count("shop_name"), 0u);
}

TEST(SetupInputJson, Reads) {
  SetupInput in;
  // Keys match whatever their case, as SHOPNAME shows.
  SetupInputFromJson(Json::parse(R"({"SHOPNAME":"A","sector":"general","attrs":{"k":"v"},"columns":"x"})"), in);
  EXPECT_EQ(in.ShopName, "A");
  EXPECT_EQ(in.Attrs.at("k"), "v");
  EXPECT_EQ(in.Columns, "");  // never taken from the request
  EXPECT_THROW(SetupInputFromJson(Json::parse(R"({"lang":1})"), in), core::InvalidError);
}

}  // namespace
}  // namespace zlm::company
