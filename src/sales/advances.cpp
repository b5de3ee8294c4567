// GST paid on advances: the set-off lives with the accounts, beside the
// receipts that carry the advances.
#include "accounts/advances.h"
#include "sales/internal.h"
#include "sales/sale.h"

namespace zlm::sales {

Money advanceShare(Money tax, Money part, Money value) { return accounts::AdvanceShare(tax, part, value); }

void RematchAdvances(sqlite::WriteTx& tx, std::string_view partyID) { accounts::RematchAdvances(tx, partyID); }

}  // namespace zlm::sales
