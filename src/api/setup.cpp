// "POST /api/setup" (first-run setup) and "PUT /api/company" (the company
// profile), and the sample items of a business type.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "api/config.h"
#include "http/respond.h"
#include "api/server.h"
#include "core/clock.h"
#include "store/store.h"
#include "api/http_names.h"

namespace zlm::api {
namespace {

using core::Json;

// The mask of the business type a setup or save names.
const masks::Mask& businessType(const masks::Registry* all, std::string_view sector) {
  const masks::Mask* m = all ? all->Get(sector) : nullptr;
  if (!m) throw core::InvalidError("Please choose your business type");
  return *m;
}

// Today's month moved by months, as "YYYY-MM".
std::string monthFromToday(int months) {
  std::string today = core::localDate(core::clock().now());  // YYYY-MM-DD
  int year = std::stoi(today.substr(0, 4));
  int month = std::stoi(today.substr(5, 2)) - 1 + months;  // 0-based
  year += month >= 0 ? month / 12 : -((11 - month) / 12);
  month = ((month % 12) + 12) % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", year, month + 1);
  return buf;
}

}  // namespace

std::vector<Json> demoItems(const masks::Mask& m) {
  std::vector<Json> out;
  for (const masks::DemoItem& d : m.DemoItems) {
    Json it = Json::object();
    it["name"] = d.Name;
    it["group"] = d.Group;
    it["barcode"] = d.Barcode;
    it["price"] = d.Price;
    it["taxBp"] = d.TaxBP;
    it["cost"] = d.Cost;
    it["mrp"] = d.MRP;
    it["ownTax"] = true;
    it["stockable"] = d.Service ? false : (m.Stocked() ? true : d.Stock);
    it["unit"] = d.Unit.empty() ? m.ItemDefaults.Unit : d.Unit;
    it["hsn"] = d.HSN.empty() ? m.ItemDefaults.HSN : d.HSN;
    it["looseUnit"] = d.LooseUnit.empty() ? m.ItemDefaults.LooseUnit : d.LooseUnit;
    it["track"] = d.Track ? *d.Track : m.ItemDefaults.Track;
    it["loose"] = d.Loose ? *d.Loose : m.ItemDefaults.Loose;
    Json opening = Json::array();
    for (const masks::DemoBatch& b : d.Batches) {
      Json line = Json::object();
      line["qty"] = b.Qty;
      line["rate"] = b.Rate;
      line["batch"] = b.Batch;
      line["mfg"] = b.MfgMonths != 0 ? monthFromToday(-b.MfgMonths) : "";
      line["expiry"] = b.ExpMonths != 0 ? monthFromToday(b.ExpMonths) : "";
      line["mrp"] = b.MRP;
      opening.push_back(std::move(line));
    }
    if (!opening.empty()) it["opening"] = std::move(opening);
    if (!d.Sizes.empty() || !d.Colours.empty()) {
      std::vector<std::string> sizes = d.Sizes.empty() ? std::vector<std::string>{""} : d.Sizes;
      std::vector<std::string> colours = d.Colours.empty() ? std::vector<std::string>{""} : d.Colours;
      Json variants = Json::array();
      for (const auto& s : sizes)
        for (const auto& c : colours) variants.push_back(Json{{"name", s}, {"colour", c}, {"price", d.Price}});
      it["sizes"] = std::move(variants);
    }
    out.push_back(std::move(it));
  }
  return out;
}

// The demo items of a business type as the first save of it writes them.
// The item code supplies the writer of one item; until then the items are
// left out and no demo item is written.
company::DemoItems Server::demoWrites(const masks::Mask& m) { return {}; }

void Server::setup(Request& r, ResponseWriter& w) {
  try {
    company::SetupInput in;
    company::setupInputFromJson(readJSONValue(r), in);
    if (product_.Edition) in.Sector = product_.Edition->Sector;
    const masks::Mask& m = businessType(masks_.get(), in.Sector);
    in.ShopName = store::tidy(in.ShopName);
    if (in.ShopName.empty()) {
      auto en = m.Name.find("en");
      in.ShopName = en == m.Name.end() ? std::string() : en->second;
    }
    in.Columns = m.Columns;
    company::Setup(*st_, m.DefaultTaxBP, demoWrites(m), in);
    writeJSON(w, 200, configAnswer(r));
  } catch (...) {
    writeErr(w, std::current_exception());
  }
}

void Server::saveCompany(Request& r, ResponseWriter& w) {
  try {
    company::Company c;
    company::companyFromJson(readJSONValue(r), c);
    if (product_.Edition) c.Sector = product_.Edition->Sector;
    company::SaveCompany(*st_, demoWrites(businessType(masks_.get(), c.Sector)), c);
    writeJSON(w, 200, configAnswer(r));
  } catch (...) {
    writeErr(w, std::current_exception());
  }
}

}  // namespace zlm::api
