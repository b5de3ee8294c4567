// "POST /api/setup" (first-run setup) and "PUT /api/company" (the company
// profile).
#include <nlohmann/json.hpp>

#include "api/config.h"
#include "api/handlers.h"
#include "api/server.h"
#include "core/utf8.h"

namespace zlm::api {
namespace {

// The mask of the business type a setup or save names.
const masks::Mask& businessType(const masks::Registry* all, std::string_view sector) {
  const masks::Mask* m = all ? all->Get(sector) : nullptr;
  if (!m) throw core::InvalidError("Please choose your business type");
  return *m;
}

}  // namespace

void setup(Server& s, Request& r, ResponseWriter& w) {
  company::SetupInput in;
  company::setupInputFromJson(readJSONValue(r), in);
  if (s.product().Edition) in.Sector = s.product().Edition->Sector;
  const masks::Mask& m = businessType(s.masks(), in.Sector);
  in.ShopName = core::Tidy(in.ShopName);
  if (in.ShopName.empty()) {
    auto en = m.Name.find("en");
    in.ShopName = en == m.Name.end() ? std::string() : en->second;
  }
  in.Columns = m.Columns;
  s.write([&](sqlite::Conn& tx) { company::Setup(tx, m.DefaultTaxBP, in); });
  writeJSON(w, 200, configAnswer(s, r));
}

void saveCompany(Server& s, Request& r, ResponseWriter& w) {
  company::Company c;
  company::companyFromJson(readJSONValue(r), c);
  if (s.product().Edition) c.Sector = s.product().Edition->Sector;
  businessType(s.masks(), c.Sector);
  s.write([&](sqlite::Conn& tx) { company::SaveCompany(tx, c); });
  writeJSON(w, 200, configAnswer(s, r));
}

}  // namespace zlm::api
