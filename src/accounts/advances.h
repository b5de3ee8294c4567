#pragma once
// GST paid on advance receipts, set off against the party's later tax
// invoices. The set-off is derived data (adv_adjust rows and the bills'
// adv_tax), rebuilt for the whole party inside the write transaction of every
// change that can move it: a bill saved, edited or cancelled, a receipt
// saved, changed or deleted.
//
// Thread safety: free functions on the caller's write transaction.
// Errors: SqliteError passes through.
#include <cstdint>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::accounts {

// Rebuilds the party's set-off (oldest advance first, each invoice from the
// oldest advance not dated after it) inside tx; nothing for an empty party.
void RematchAdvances(sqlite::WriteTx& tx, std::string_view partyID);

// The share of an advance's tax that a part of its value carries:
// tax × part ÷ value, rounded half up, exact however large the advance.
int64_t AdvanceShare(int64_t tax, int64_t part, int64_t value);

}  // namespace zlm::accounts
