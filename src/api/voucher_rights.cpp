#include "api/voucher_rights.h"

#include "core/errors.h"
#include "sales/sale.h"

namespace zlm::api {

bool seesCost(const UserRef& u) { return u && (u->Admin() || u->perms.seeCost); }

void checkVoucherType(const UserRef& u, std::string_view vtype) {
  if (u && u->Admin()) return;
  if (!u || !u->perms.Can(vtype) || (sales::AtCost(vtype) && !u->perms.seeCost))
    throw core::DeniedError("not_allowed", "You are not allowed to do this. Ask the owner.");
}

void writeSale(ResponseWriter& w, const UserRef& u, sales::Sale sale) {
  if (!seesCost(u)) sales::HideCost(sale);
  WriteJson(w, 200, sales::SaleJson(sale));
}

}  // namespace zlm::api
