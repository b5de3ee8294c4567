#pragma once
// The company facts a voucher is worked out under, per request.
#include <string_view>

#include "company/sale_context.h"
#include "sqlite/db.h"

namespace zlm::masks {
struct Mask;
}

namespace zlm::api {

class Server;

// The sale context of the voucher type (empty means "sale"), read through q.
// InvalidError "The shop is not set up yet. Please reload the page." before
// setup, "Unknown voucher type. Please reload the page." for a type the
// company has no setting for. mask, when given, receives the sector's mask.
company::SaleContext saleContext(Server& s, sqlite::Conn& q, std::string_view vtype,
                                 const masks::Mask** mask = nullptr);

}  // namespace zlm::api
