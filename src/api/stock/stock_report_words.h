#pragma once
// What the stock report handlers share: the words of the batch and serial
// reports (also read by the barcode and attribute reports), the party text
// of a stock history row and the cells every stock workbook writes alike.
// For the stock_reports*.cpp files of this library and its tests.
//
// Thread safety: the tables are built on first use and only read afterwards.
// Ownership: the tables live for the whole program. Errors: none.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/export.h"
#include "api/export_labels.h"
#include "sheet/xlsx.h"
#include "stock/reports_ledger.h"

namespace zlm::api {

// The words of the batch and serial reports.
const LabelTable& lotLabels();
// key of the export labels in lang.
std::string exportWord(std::string_view key, std::string_view lang);
// key of the batch and serial labels in lang.
std::string lotWord(std::string_view key, std::string_view lang);
// A voucher type's name in lang; a type without one (a stock audit) as it is.
std::string voucherName(std::string_view type, std::string_view lang);
// The voucher cell of a history row: "Opening stock" for an opening row,
// else the type's name.
std::string movementName(std::string_view type, std::string_view lang);
// The party of a stock history row: its name, nothing for opening stock,
// else the cash buyer or supplier word by the voucher type.
std::string partyOr(std::string_view lang, std::string_view party, std::string_view type);
// Whether a voucher type is of the purchase side (returns, orders and challans too).
bool purchaseType(std::string_view type);
// Whether a history row's rate is a cost that users without the see-cost
// right may not see: purchase-side vouchers, opening stock and stock audits
// (an audit line is valued at cost).
bool costRate(std::string_view type);
// Quantity and money cells that stay blank unless above 0.
std::string qtyIfAbove0(double v);
std::string moneyIfAbove0(int64_t v);
// The cells of a stock history's row (a batch's or a code's).
std::vector<std::string> historyCells(const stock::ItemLedgerRow& h, std::string_view lang);
// The rows of a stock history in spool (made by historyCells), then a total
// row of in, out and stock added to it here; spool must outlive the rows.
RowSource historyRows(sheet::RowSpool& spool, std::string_view lang, double in, double out, double stock);

}  // namespace zlm::api
