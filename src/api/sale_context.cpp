// The company facts a bill is worked out under, built per request from the
// company profile.
#include "api/sale_context.h"

#include "api/config.h"
#include "api/server.h"
#include "core/errors.h"

namespace zlm::api {

// An empty vtype means "sale". Throws InvalidError when the profile yields no mask or has no
// setting for the type.
company::SaleContext saleContext(Server& s, sqlite::Conn& q, std::string_view vtype, const masks::Mask** mask) {
  CompanyView v = readCompanyView(s, q);
  if (!v.mask) throw core::InvalidError("The shop is not set up yet. Please reload the page.");
  const company::Company& c = v.company;
  std::string type = vtype.empty() ? "sale" : std::string(vtype);
  std::optional<company::VoucherSetting> setting = c.Voucher(type);
  if (!setting) throw core::InvalidError("Unknown voucher type. Please reload the page.");
  // Written only after both checks, so a throw leaves the caller's pointer untouched; callers that
  // don't need the mask pass nullptr.
  if (mask) *mask = v.mask;

  company::SaleContext ctx;
  ctx.Sector = v.mask->Sector;
  ctx.PriceMode = c.PriceMode;
  ctx.VType = std::move(type);
  ctx.Voucher = *setting;
  // Composition overrides the stored tax system: such a company gets "gst_comp" whatever TaxSystem
  // holds.
  ctx.TaxSystem = c.Composition() ? "gst_comp" : c.TaxSystem;
  ctx.Currency = c.Currency;
  ctx.RoundTo = c.RoundTo;
  ctx.Barcode = c.Barcode;
  // Judged by the currency alone, not by Country.
  ctx.Indian = c.Currency == "INR";
  ctx.Statuses = c.StatusIDs();
  ctx.Country = c.Country;
  ctx.ShopState = c.StateCode();
  ctx.LUT = c.LUT;
  return ctx;
}

std::optional<company::SaleContext> SaleMemo::get(uint64_t commits) const {
  std::lock_guard lk(mu_);
  // Equality, not order: a context stored at commit count 7 is a miss at 8, so the caller must
  // build it again.
  if (at_ != commits) return std::nullopt;
  return ctx_;
}

// Keeps one context, replacing the last; count and context change under the same lock, so get
// never pairs one with the other's predecessor.
void SaleMemo::put(uint64_t commits, company::SaleContext ctx) {
  std::lock_guard lk(mu_);
  at_ = commits;
  ctx_ = std::move(ctx);
}

}  // namespace zlm::api
