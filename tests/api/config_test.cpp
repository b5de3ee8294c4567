/*
 * Runs the setup, company and config routes on a copy of a new company's database and checks what
 * a browser is told at each stage. A shop starts unconfigured, a setup request gives it a business
 * type with its defaults, and later saves replace the company's profile. Refused requests are
 * checked against the stored settings as well as the answer, since they must change nothing.
 * Further tests show how the config answer shrinks for someone who is not signed in, through the
 * relay or under sign-in mode "all". The last one reads the company view without a route to see
 * how missing settings are filled in.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "api/config.h"
#include "http/respond.h"
#include "api/server.h"
#include "support/http_helpers.h"
#include "core/clock.h"
#include "masks/masks.h"
#include "store/store.h"
#include "users/users.h"
#include "support/domain_calls.h"
#include "support/new_company.h"
#include "support/temp_dir.h"

namespace zlm::api {
using http::Answer;
using http::answer;
namespace {

using core::Json;

// Each Shop has its own folder, store and server, so setting up one business type cannot affect
// another. Requests made with its helpers come from the loopback address.
struct Shop {
  testing::TempDir dir;
  std::shared_ptr<store::Store> st;
  std::unique_ptr<Server> srv;
  Handler h;

  explicit Shop(std::optional<EditionInfo> edition = std::nullopt) {
    // Starts from a copy of a ready-made new company database, placed in this shop's own folder.
    st = std::shared_ptr<store::Store>(store::Store::Open(testing::CopyOfNewCompany(dir / "zelmora.db"), ""));
    Server::Parts p;
    p.st = st;
    p.masks = std::make_shared<const masks::Registry>(masks::Load());
    p.product.Version = "1.2.3";
    p.product.Edition = std::move(edition);
    srv = std::make_unique<Server>(std::move(p));
    h = srv->Handler();
  }
  // Runs before the members are destroyed, so the database is closed before its temporary folder
  // goes away.
  ~Shop() { st->Close(); }

  Request request(const std::string& method, const std::string& target, const std::string& body = "") {
    Request q = Request::make(method, target, body);
    q.headers.set("Host", "127.0.0.1:8080");
    q.remoteAddr = "127.0.0.1:50000";
    return q;
  }
  Answer call(const std::string& method, const std::string& target, const std::string& body = "") {
    Request q = request(method, target, body);
    return answer(h, q);
  }
  Json config() {
    Answer a = call("GET", "/api/config");
    EXPECT_EQ(a.status, 200) << a.body;
    return Json::parse(a.body);
  }
  // Gives an empty string when the answer has no error, so a comparison fails plainly instead of
  // throwing.
  std::string error(const Answer& a) { return Json::parse(a.body).value("error", ""); }
};

// A complete and valid body apart from what the caller passes in, so a refusal can come only from
// the sector or the name.
std::string setupBody(const std::string& sector, const std::string& name = "Asha Stores") {
  return Json{{"shopName", name}, {"sector", sector}, {"currency", "INR"}, {"taxSystem", "gst"}}.dump();
}

TEST(Config, FreshShopIsNotConfigured) {
  Shop s;
  Json c = s.config();
  EXPECT_EQ(c["configured"], false);
  EXPECT_EQ(c["vouchers"], Json::array());
  EXPECT_EQ(c["nextBarcode"], "");
  EXPECT_FALSE(c.contains("mask"));
  EXPECT_FALSE(c.contains("books"));
  EXPECT_EQ(c["company"]["name"], "");
  EXPECT_EQ(c["company"]["defaultTaxBp"], 0);  // no business type yet
  EXPECT_EQ(c["company"]["priceMode"], "inclusive");
  EXPECT_EQ(c["masks"].size(), 5u);
  EXPECT_EQ(c["product"], (Json{{"name", "Zelmora"}, {"edition", ""}, {"version", "1.2.3"}}));
  EXPECT_EQ(c["payNames"], Json::object());
  EXPECT_EQ(c["companyId"], "");
  EXPECT_EQ(c["companies"], 1);
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) keys.push_back(k);
  // The order counts too, since the keys are collected as they stand in the answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "company", "vouchers", "nextBarcode", "masks", "lanUrls",
                                            "localUrl", "payNames", "product", "auth", "companyId", "companies"}));
}

TEST(Config, SetupOfEachBusinessType) {
  masks::Registry all = masks::Load();
  for (const masks::Mask* m : all.List()) {
    SCOPED_TRACE(m->Sector);
    Shop s;
    // Three spaces count as no name, so the setup has to fall back to the name of the business
    // type.
    Answer a = s.call("POST", "/api/setup", setupBody(m->Sector, "   "));
    ASSERT_EQ(a.status, 200) << a.body;
    Json c = Json::parse(a.body);
    EXPECT_EQ(c, s.config());  // setup answers as config does
    EXPECT_EQ(c["configured"], true);
    EXPECT_EQ(c["company"]["sector"], m->Sector);
    EXPECT_EQ(c["company"]["name"], m->Name.at("en"));  // blank name: the business type's
    EXPECT_EQ(c["company"]["defaultTaxBp"], m->DefaultTaxBP);
    EXPECT_EQ(c["company"]["priceMode"], m->PriceMode.empty() ? "inclusive" : m->PriceMode);
    EXPECT_EQ(c["company"]["defaultStatus"]["sale"], m->Sector == "optical" ? "pending" : "delivered");
    EXPECT_EQ(c["company"]["columns"]["sale"].is_object(), true);
    EXPECT_TRUE(c.contains("mask"));
    // Client holds JSON as text; it is read first, so differences in spacing do not matter.
    EXPECT_EQ(c["mask"], Json::parse(m->Client));
    EXPECT_TRUE(c.contains("books"));
    EXPECT_EQ(c["books"]["years"], Json::array());
    EXPECT_EQ(c["nextBarcode"].get<std::string>().size(), 13u);  // EAN-13 by default
    ASSERT_EQ(c["vouchers"].size(), 10u);
    // The answer lists the voucher types in the order of voucherTypes, and the index below relies
    // on it. The size was checked first, so no index falls outside the list.
    for (std::size_t i = 0; i < company::voucherTypes.size(); ++i) {
      const Json& v = c["vouchers"][i];
      EXPECT_EQ(v["type"], company::voucherTypes[i]);
      EXPECT_EQ(v["next"], 1);
      EXPECT_TRUE(v.contains("series"));
      // "off" is present only for a type that starts switched off in this sector; for the others
      // the key is missing rather than false.
      EXPECT_EQ(v.contains("off"), company::VoucherOffByDefault(company::voucherTypes[i], m->Sector));
    }
    // Index 1 is the sale order, as the next line confirms. In the optical sector it counts -1 for
    // stock, elsewhere 0.
    const auto& sale = c["vouchers"][1];
    EXPECT_EQ(sale["type"], "sale_order");
    EXPECT_EQ(sale["stock"], m->Sector == "optical" ? -1 : 0);
  }
}

TEST(Config, SetupRefusals) {
  // One shop serves all the cases, because a refused setup must leave it as unconfigured as
  // before.
  Shop s;
  struct Case {
    std::string body;
    const char* want;
  } cases[] = {
      {setupBody("bakery"), "Please choose your business type"},
      {"", "The request could not be read. Please try again."},
      {R"({"sector":5})", "The request could not be read. Please try again."},
      {R"({"sector":"general","currency":"RUPEE"})", "Please choose a currency"},
      {R"({"sector":"general","taxSystem":"sales"})", "Please choose GST, VAT or No tax"},
  };
  for (const auto& k : cases) {
    Answer a = s.call("POST", "/api/setup", k.body);
    EXPECT_EQ(a.status, 400) << k.body;
    EXPECT_EQ(s.error(a), k.want);
  }
  EXPECT_EQ(s.config()["configured"], false);
  // No shop name may be stored either, although the first case sent a valid one: the checks come
  // before any write.
  EXPECT_EQ(s.st->Settings().count("shop_name"), 0u);
}

TEST(Config, EditionSetsItsOwnBusinessType) {
  Shop s(EditionInfo{"rx", "pharmacy", "Zelmora Pharmacy", "<svg/>"});
  // The request asks for "general", but the edition is tied to "pharmacy", and the edition wins
  // without an error.
  Answer a = s.call("POST", "/api/setup", setupBody("general"));
  ASSERT_EQ(a.status, 200) << a.body;
  Json c = Json::parse(a.body);
  EXPECT_EQ(c["company"]["sector"], "pharmacy");
  EXPECT_EQ(c["product"]["name"], "Zelmora Pharmacy");
  EXPECT_EQ(c["product"]["edition"], "rx");
}

TEST(Config, SaveCompany) {
  Shop s;
  ASSERT_EQ(s.call("POST", "/api/setup", setupBody("general")).status, 200);
  // The full profile as the server sends it; each case below spoils one thing in a copy, so the
  // error can have no other cause.
  Json company = s.config()["company"];
  auto before = s.st->Settings();

  struct Case {
    std::function<void(Json&)> change;
    const char* want;
  } cases[] = {
      {[](Json& c) { c["name"] = " "; }, "Please type the company name"},
      {[](Json& c) { c["defaultTaxBp"] = 6000; }, "Default tax must be between 0% and 50%"},
      {[](Json& c) { c["sector"] = "bakery"; }, "Please choose your business type"},
      {[](Json& c) {
         // "sl" and "SL" are the same series, because case is ignored; the message shows it in
         // capitals.
         c["vouchers"]["sale"]["series"] = "sl";
         c["vouchers"]["sale_return"]["series"] = "SL";
       },
       "Series SL is used twice. Every voucher type needs its own series."},
      {[](Json& c) { c["taxRates"] = "none"; }, "The request could not be read. Please try again."},
  };
  for (const auto& k : cases) {
    Json body = company;
    k.change(body);
    Answer a = s.call("PUT", "/api/company", body.dump());
    EXPECT_EQ(a.status, 400) << k.want;
    EXPECT_EQ(s.error(a), k.want);
    // All settings are compared, so even a partly written profile would show.
    EXPECT_EQ(s.st->Settings(), before);
  }

  // Spaces at the ends are dropped and a run inside becomes one, giving "New Name".
  company["name"] = "  New   Name ";
  // Sent out of order and without 0; they come back sorted with 0 added, as 0, 500, 1800.
  company["taxRates"] = {1800, 500};
  Answer a = s.call("PUT", "/api/company", company.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  Json c = Json::parse(a.body);
  EXPECT_EQ(c["company"]["name"], "New Name");
  EXPECT_EQ(c["company"]["taxRates"], (Json{0, 500, 1800}));
}

TEST(Config, ThroughTheRelayWithoutSignedInUserOnlyTheSignInFacts) {
  Shop s;
  ASSERT_EQ(s.call("POST", "/api/setup", setupBody("general")).status, 200);
  s.st->PutSetting("remote_on", "1");
  Request q = s.request("GET", "/api/config");
  // The address is still loopback, so it is this flag that makes the server give the short answer.
  q.relayed = true;
  Answer a = answer(s.h, q);
  ASSERT_EQ(a.status, 200) << a.body;
  Json c = Json::parse(a.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "product", "auth"}));
  EXPECT_EQ(c["configured"], true);
  EXPECT_EQ(c["auth"]["remote"], true);
  EXPECT_TRUE(c["auth"]["me"].is_null());
}

TEST(Config, SignInModeAllShowsOnlyTheSignInScreenUntilSignedIn) {
  Shop s;
  ASSERT_EQ(s.call("POST", "/api/setup", setupBody("general")).status, 200);
  // The PIN is stored first; mode "all" then asks for a sign-in, which uses this same PIN below.
  testing::writeOn(*s.st, users::SetOwnerPIN, "4321");
  testing::writeOn(*s.st, users::SetLoginMode, "all");
  Json c = s.config();
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "company", "product", "auth"}));
  // On the shop's network the sign-in screen shows the shop, and nothing more
  // of its profile.
  std::vector<std::string> shop;
  for (auto& [k, v] : c["company"].items()) shop.push_back(k);
  EXPECT_EQ(shop, (std::vector<std::string>{"name", "logo", "lang", "currency"}));
  EXPECT_EQ(c["company"]["name"], "Asha Stores");
  EXPECT_EQ(c["company"]["currency"], "INR");
  EXPECT_EQ(c["auth"]["mode"], "all");
  ASSERT_EQ(c["auth"]["users"].size(), 1u);
  EXPECT_EQ(c["auth"]["users"][0]["id"], "admin");

  Answer in = s.call("POST", "/api/auth/login", R"({"user":"admin","pin":"4321","device":"Counter"})");
  ASSERT_EQ(in.status, 200) << in.body;
  std::string cookie = in.headers.get("Set-Cookie");
  Request q = s.request("GET", "/api/config");
  // Set-Cookie has the form "name=value; attributes", while a Cookie header carries only the pair,
  // so everything from the first semicolon on is cut off.
  q.headers.set("Cookie", cookie.substr(0, cookie.find(';')));
  Json full = Json::parse(answer(s.h, q).body);
  EXPECT_TRUE(full.contains("company"));
  EXPECT_EQ(full["auth"]["me"]["id"], "admin");
}

TEST(Config, CompanyFillsTheBusinessTypeDefaults) {
  Shop s;
  ASSERT_EQ(s.call("POST", "/api/setup", setupBody("pharmacy")).status, 200);
  masks::Registry all = masks::Load();
  const masks::Mask* m = all.Get("pharmacy");
  // -1 stands for a tax rate that was not chosen. It cannot be 0, which is a real rate, and the
  // view must replace it with the business type's own.
  s.st->PutSetting("default_tax_bp", "-1");
  s.st->PutSetting("price_mode", "");
  // Calls the function itself inside a read, so the filled-in values are checked before they are
  // turned into JSON.
  CompanyView v = s.srv->read([&](sqlite::Conn& c) { return readCompanyView(*s.srv, c); });
  // Stops the test if no business type was found, since both values expected below come from it.
  ASSERT_NE(v.mask, nullptr);
  EXPECT_EQ(v.company.DefaultTaxBP, m->DefaultTaxBP);
  EXPECT_EQ(v.company.PriceMode, m->PriceMode.empty() ? "inclusive" : m->PriceMode);
}

}  // namespace
}  // namespace zlm::api
