// "GET /api/config": what the web application needs at start, and the
// company profile with the business type's defaults that other handlers use.
#include "api/config.h"

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/handlers_setup.h"
#include "api/lan.h"
#include "api/server.h"
#include "companies/companies.h"
#include "company/numbers.h"
#include "company/years.h"
#include "core/fields.h"

namespace zlm::api {

using core::Json;

CompanyView readCompanyView(Server& s, sqlite::Conn& q) {
  CompanyView v;
  v.company = company::LoadCompany(q);
  if (s.masks()) v.mask = s.masks()->Get(v.company.Sector);
  if (v.company.DefaultTaxBP < 0) v.company.DefaultTaxBP = v.mask ? v.mask->DefaultTaxBP : 0;
  if (v.company.PriceMode.empty())
    v.company.PriceMode = v.mask && !v.mask->PriceMode.empty() ? v.mask->PriceMode : "inclusive";
  return v;
}

namespace {

// What the sign-in screen shows of the shop before anyone signs in.
const core::FieldTable<company::Company>& signInShopFields() {
  using C = company::Company;
  static const core::FieldTable<C> table{
      core::Field("name", &C::Name),
      core::Field("logo", &C::Logo),
      core::Field("lang", &C::Lang),
      core::Field("currency", &C::Currency),
  };
  return table;
}

// The running program as the web application shows it.
struct ProductFacts {
  std::string Name;     // "name"
  std::string Edition;  // "edition": "" without one
  std::string Version;  // "version"
};

const core::FieldTable<ProductFacts>& productFields() {
  using R = ProductFacts;
  static const core::FieldTable<R> table{
      core::Field("name", &R::Name),
      core::Field("edition", &R::Edition),
      core::Field("version", &R::Version),
  };
  return table;
}

}  // namespace

Json configAnswer(Server& s, const Request& r) {
  return s.read([&](sqlite::Conn& q) {
    CompanyView v = readCompanyView(s, q);
    AuthInfo auth = readAuthInfo(s, r, q);

    Json product;
    productFields().Write({s.product().Name(), s.product().editionID(), s.product().Version}, product);

    // Without a signed-in user the answer holds only what the sign-in screen
    // needs: the profile, addresses and books are for users of the shop. On
    // the shop's own network that screen shows the shop (its name, logo,
    // language and currency); through the relay, only the sign-in facts.
    if (!auth.me) {
      Json out = Json::object();
      out["configured"] = v.mask != nullptr;
      if (!r.relayed) {
        signInShopFields().Write(v.company, out["company"]);
      }
      out["product"] = std::move(product);
      out["auth"] = auth.toJson();
      return out;
    }

    const CompaniesConfig* cos = s.companies();
    std::string companyID = cos && cos->Book ? cos->Book->Active() : "";
    int64_t companies = cos && cos->Book ? static_cast<int64_t>(cos->Book->List().size()) : 1;

    Json out = Json::object();
    out["configured"] = v.mask != nullptr;
    out["company"] = company::CompanyJson(v.company);
    out["vouchers"] = Json::array();
    out["nextBarcode"] = "";
    if (v.mask) {
      const company::BarcodeSettings& b = v.company.Barcode;
      out["nextBarcode"] = company::NextBarcode(q, b.Mode, b.Prefix, b.Digits);
      for (std::string_view type : company::voucherTypes) {
        company::VoucherSetting setting = v.company.Voucher(type).value_or(company::VoucherSetting{});
        Json e = Json::object();
        e["type"] = type;
        Json fields = company::VoucherSettingJson(setting);
        for (auto& [k, val] : fields.items()) e[k] = val;
        e["next"] = company::NextBillNo(q, setting.Series);
        out["vouchers"].push_back(std::move(e));
      }
      if (!v.mask->Client.empty()) out["mask"] = Json::parse(v.mask->Client);
    }
    out["masks"] = s.masks() ? masks::ToJson(s.masks()->Summaries()) : Json::array();
    out["lanUrls"] = LanURLsOf(s.lanCards(), s.port());
    out["localUrl"] = LocalURL(s.localName(), s.port());
    out["payNames"] = Json::object();
    for (const auto& [id, name] : company::PayNames(q)) out["payNames"][id] = name;
    out["product"] = std::move(product);
    out["auth"] = auth.toJson();
    out["companyId"] = companyID;
    out["companies"] = companies;
    if (v.mask) out["books"] = company::BooksJson(company::LoadBooks(q));
    return out;
  });
}

void config(Server& s, Request& r, ResponseWriter& w) { WriteJson(w, 200, configAnswer(s, r)); }

}  // namespace zlm::api
