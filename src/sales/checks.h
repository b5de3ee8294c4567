#pragma once
// What a user may put inside a bill: its voucher type, its date, its
// discounts, its rates, and the item prices its lines would write back. Runs
// inside the save's write transaction, before anything is written, so the
// prices and codes it compares are the ones the save reads.
//
// Errors thrown: core::DeniedError with its machine code ("max" on
// "discount_limit"); database errors unchanged.
#include <string_view>

#include "sales/sale.h"
#include "sqlite/db.h"
#include "users/users.h"

namespace zlm::sales {

// The voucher types whose discounts and rates are checked.
bool CounterVoucher(std::string_view vtype);

// Checks the bill in as u may send it under vtype ("" is "sale"), stamps
// the user's name (an edit keeps stored's), and drops line price updates u
// may not make. stored is the bill being edited, or null. today is ISO.
// priceMode is the one the voucher takes when it names none (its context's):
// without the price-edit right a bill keeps it, and each line its item's
// tax rate.
void CheckSale(sqlite::Conn& tx, const users::User* u, SaleInput& in, std::string_view vtype, const Sale* stored,
               std::string_view today, std::string_view priceMode);

}  // namespace zlm::sales
