// The company facts a bill, an item search or a stock report is worked out
// under, built per request from the company profile.
#include "company/sale_context.h"

#include "api/config.h"
#include "api/server.h"
#include "core/errors.h"
#include "api/http_names.h"

namespace zlm::api {

company::SaleContext Server::saleContext(Request& r, std::string_view vtype) {
  CompanyView v = company(r);
  if (!v.mask) throw core::InvalidError("The shop is not set up yet. Please reload the page.");
  const company::Company& c = v.company;
  std::string type = vtype.empty() ? "sale" : std::string(vtype);
  std::optional<company::VoucherSetting> setting = c.Voucher(type);
  if (!setting) throw core::InvalidError("Unknown voucher type. Please reload the page.");

  company::SaleContext s;
  s.Sector = v.mask->Sector;
  s.PriceMode = c.PriceMode;
  s.VType = std::move(type);
  s.Voucher = *setting;
  s.TaxSystem = c.Composition() ? "gst_comp" : c.TaxSystem;
  s.Currency = c.Currency;
  s.RoundTo = c.RoundTo;
  s.Barcode = c.Barcode;
  s.Indian = c.Currency == "INR";
  s.Statuses = c.StatusIDs();
  s.Country = c.Country;
  s.ShopState = c.StateCode();
  s.LUT = c.LUT;
  return s;
}

}  // namespace zlm::api
