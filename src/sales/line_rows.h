#pragma once
// The stored columns of a bill line as one SELECT list over "sale_lines l",
// and their reading from a row, so a bill and the bill lists read lines the
// same way.
#include "sales/sale.h"
#include "sqlite/db.h"

namespace zlm::sales {

// The columns, in the order ReadStoredLine takes them.
extern const char* const kStoredLineColumns;

// Reads the stored columns from st starting at column c, leaving c after them.
void ReadStoredLine(sqlite::Stmt& st, int& c, SaleLine& l);

}  // namespace zlm::sales
