#pragma once
// Who may see and change which vouchers. Reading, printing, setting a status,
// editing and cancelling a voucher all take the same rights, so they are said
// once here.
#include <string_view>

#include "api/auth.h"
#include "api/http_names.h"

namespace zlm::sales {
struct Sale;
}

namespace zlm::api {

// The owner and users with the see-cost right see item costs and purchases.
bool seesCost(const UserRef& u);

// The owner may touch every voucher; anyone else only the voucher types they
// work with, and the purchase side only with the see-cost right. Throws
// DeniedError "not_allowed" otherwise.
void checkVoucherType(const UserRef& u, std::string_view vtype);

// Answers 200 with the voucher as a read shows it to u: item costs hidden
// without the see-cost right, also when u has just written it.
void writeSale(ResponseWriter& w, const UserRef& u, sales::Sale sale);

}  // namespace zlm::api
