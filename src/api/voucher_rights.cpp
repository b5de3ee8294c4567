#include "api/voucher_rights.h"

#include "core/errors.h"
#include "sales/sale.h"

namespace zlm::api {

bool seesCost(const UserRef& u) { return u && (u->Admin() || u->perms.seeCost); }

void checkVoucherType(const UserRef& u, std::string_view vtype) {
  if (u && u->Admin()) return;
  if (!u || !u->perms.Can(vtype) || (sales::purchaseSide(vtype) && !u->perms.seeCost))
    throw core::DeniedError("not_allowed", "You are not allowed to do this. Ask the owner.");
}

}  // namespace zlm::api
