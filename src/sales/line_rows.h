#pragma once
// The stored columns of a bill line over "sale_lines l" as one field table,
// so a bill and the bill lists read lines the same way.
#include "core/fields.h"
#include "sales/sale.h"

namespace zlm::sales {

// The line's stored fields: Columns() is their SELECT list, ReadColumns
// reads them back.
const core::FieldTable<SaleLine>& storedLineFields();

}  // namespace zlm::sales
