#pragma once
// The records of this library as their JSON is written, shared by its files
// only.
#include "accounts/chart.h"
#include "accounts/daybook.h"
#include "accounts/statements.h"
#include "core/fields.h"

namespace zlm::accounts {

const core::FieldTable<AccountGroup>& accountGroupFields();
// "open", "dr" and "cr" are left out when 0.
const core::FieldTable<FinRow>& finRowFields();
const core::FieldTable<DayLedger>& dayLedgerFields();

}  // namespace zlm::accounts
