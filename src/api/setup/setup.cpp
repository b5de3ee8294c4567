// "POST /api/setup" (first-run setup) and "PUT /api/company" (the company
// profile).
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/config.h"
#include "api/handlers_setup.h"
#include "api/server.h"
#include "core/clock.h"
#include "core/utf8.h"
#include "items/demo.h"

namespace zlm::api {
namespace {

// The mask of the business type a setup or save names.
const masks::Mask& businessType(const masks::Registry* all, std::string_view sector) {
  const masks::Mask* m = all ? all->Get(sector) : nullptr;
  if (!m) throw core::InvalidError("Please choose your business type");
  return *m;
}

// The business type's sample items, written by the first save of a business
// type that has no items, in the save's own transaction.
void writeDemoItems(sqlite::WriteTx& tx, const masks::Mask& m) {
  items::WriteDemoItems(tx, company::LoadCompany(tx), items::DemoItems(m, core::LocalDate(core::ProgramClock().now())));
}

// A phone must not set up a company the owner has just made while sign-in
// is off: it could then choose the shop for the owner.
constexpr std::string_view kSetUpHereOnly = "The shop can be set up only on the main computer.";

}  // namespace

void setup(Server& s, Request& r, ResponseWriter& w) {
  company::SetupInput in;
  company::SetupInputFromJson(ReadJsonValue(r), in);
  if (s.product().Edition) in.Sector = s.product().Edition->Sector;
  const masks::Mask& m = businessType(s.masks(), in.Sector);
  in.ShopName = core::Tidy(in.ShopName);
  if (in.ShopName.empty()) {
    auto en = m.Name.find("en");
    in.ShopName = en == m.Name.end() ? std::string() : en->second;
  }
  in.Columns = m.Columns;
  s.write([&](sqlite::WriteTx& tx) {
    mainWhileSignInOff(r, tx, kSetUpHereOnly);
    company::Setup(tx, m.DefaultTaxBP, in);
    writeDemoItems(tx, m);
  });
  WriteJson(w, 200, configAnswer(s, r));
}

void saveCompany(Server& s, Request& r, ResponseWriter& w) {
  company::Company c;
  company::CompanyFromJson(ReadJsonValue(r), c);
  if (s.product().Edition) c.Sector = s.product().Edition->Sector;
  const masks::Mask& m = businessType(s.masks(), c.Sector);
  s.write([&](sqlite::WriteTx& tx) {
    // Saving the profile of a shop not yet set up sets it up.
    const masks::Registry* all = s.masks();
    if (!all || !all->Get(company::LoadCompany(tx).Sector)) mainWhileSignInOff(r, tx, kSetUpHereOnly);
    company::SaveCompany(tx, c);
    writeDemoItems(tx, m);
  });
  WriteJson(w, 200, configAnswer(s, r));
}

}  // namespace zlm::api
