// "GET /api/config": what the web application needs at start, and the
// company profile with the business type's defaults that other handlers use.
#include "api/config.h"

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "http/respond.h"
#include "api/server.h"
#include "companies/companies.h"
#include "company/numbers.h"
#include "store/store.h"
#include "company/years.h"
#include "api/http_names.h"

namespace zlm::api {

using core::Json;

void Server::configRoutes(Router& r) {
  r.handle("GET /api/config", [this](Request& q, ResponseWriter& w) { config(q, w); });
  r.handle("POST /api/setup", [this](Request& q, ResponseWriter& w) { setup(q, w); });
  r.handle("PUT /api/company", [this](Request& q, ResponseWriter& w) { saveCompany(q, w); });
}

CompanyView Server::company(Request&) {
  CompanyView v;
  v.company = company::LoadCompany(*st_);
  if (masks_) v.mask = masks_->Get(v.company.Sector);
  if (v.company.DefaultTaxBP < 0) v.company.DefaultTaxBP = v.mask ? v.mask->DefaultTaxBP : 0;
  if (v.company.PriceMode.empty())
    v.company.PriceMode = v.mask && !v.mask->PriceMode.empty() ? v.mask->PriceMode : "inclusive";
  return v;
}

// The sign-in facts of the request; a signed-in user sees the whole answer.
AuthFacts Server::configAuth(Request& r) {
  AuthInfo info = authInfo(r);
  AuthFacts f;
  f.signedIn = info.me != nullptr;
  f.info = info.toJson();
  return f;
}

// The shop's addresses on the local network and by its LAN name. Filled by
// the LAN address code; none until then.
std::pair<std::vector<std::string>, std::string> Server::lanAddresses() { return {{}, {}}; }

Json Server::configAnswer(Request& r) {
  CompanyView v = company(r);
  AuthFacts auth = configAuth(r);

  Json product = Json::object();
  product["name"] = product_.Name();
  product["edition"] = product_.Edition ? product_.Edition->ID : "";
  product["version"] = product_.Version;

  // Without a signed-in user the answer holds only what the sign-in screen
  // needs: the profile, addresses and books are for users of the shop.
  if (!auth.signedIn) {
    Json out = Json::object();
    out["configured"] = v.mask != nullptr;
    out["product"] = std::move(product);
    out["auth"] = std::move(auth.info);
    return out;
  }

  auto [lan, local] = lanAddresses();
  std::string companyID = cos_ && cos_->Book ? cos_->Book->Active() : "";
  int64_t companies = cos_ && cos_->Book ? static_cast<int64_t>(cos_->Book->List().size()) : 1;
  std::map<std::string, std::string> payNames = company::PayNames(*st_);

  Json out = Json::object();
  out["configured"] = v.mask != nullptr;
  out["company"] = company::companyJson(v.company);
  out["vouchers"] = Json::array();
  out["nextBarcode"] = "";
  if (v.mask) {
    const company::BarcodeSettings& b = v.company.Barcode;
    out["nextBarcode"] = company::NextBarcode(*st_, b.Mode, b.Prefix, b.Digits);
    for (std::string_view type : company::voucherTypes) {
      company::VoucherSetting s = v.company.Voucher(type).value_or(company::VoucherSetting{});
      Json e = Json::object();
      e["type"] = type;
      Json setting = company::voucherSettingJson(s);
      for (auto& [k, val] : setting.items()) e[k] = val;
      e["next"] = company::NextBillNo(*st_, s.Series);
      out["vouchers"].push_back(std::move(e));
    }
    if (!v.mask->Client.empty()) out["mask"] = Json::parse(v.mask->Client);
  }
  out["masks"] = masks_ ? masks::toJson(masks_->Summaries()) : Json::array();
  out["lanUrls"] = Json(lan);
  out["localUrl"] = local;
  if (r.relayed && auth.info.value("me", Json()).is_null()) {
    out["lanUrls"] = Json::array();
    out["localUrl"] = "";
  }
  out["payNames"] = Json::object();
  for (const auto& [id, name] : payNames) out["payNames"][id] = name;
  out["product"] = std::move(product);
  out["auth"] = std::move(auth.info);
  out["companyId"] = companyID;
  out["companies"] = companies;
  if (v.mask) out["books"] = company::booksJson(company::LoadBooks(*st_));
  return out;
}

void Server::config(Request& r, ResponseWriter& w) {
  Json out;
  try {
    out = configAnswer(r);
  } catch (...) {
    writeErr(w, std::current_exception());
    return;
  }
  writeJSON(w, 200, out);
}

}  // namespace zlm::api
