#pragma once
// The workbook downloads that are not one report's own: tables the browser
// built (export_table.cpp), and the party list and the stock report with
// their workbooks (export_lists.cpp). For routes.cpp and this library's tests.
//
// Thread safety: every function works on its request alone.
// Ownership: rows are only read.
// Errors: the handlers answer every outcome themselves; stockValue throws
// InvalidError for a value beyond 64 bits.
#include <cstdint>
#include <vector>

#include "api/route.h"

namespace zlm::accounts {
struct Party;
}
namespace zlm::items {
struct ItemQuery;
}
namespace zlm::stock {
struct StockRow;
}

namespace zlm::api {

// POST /api/export/table: the browser's finished tables as one titled
// workbook; any refusal is one 400 sentence.
void tableXLSX(Server& s, Request& r, ResponseWriter& w);

// GET /api/reports/stock: the stock rows of the item query, JSON or (format
// "xlsx") the stock workbook. itemsRight: the items right.
bool itemsRight(const users::Perms& p, const RuleRequest& r);
void stockReport(Server& s, Request& r, ResponseWriter& w);

// The filters of an item list from its query string (items.cpp).
items::ItemQuery itemQuery(const Request& r);

// The party list's workbook: type, city, tax id, opening and balance with
// their sides.
void exportParties(Server& s, ResponseWriter& w, const Request& r, const std::vector<accounts::Party>& parties);
// The stock workbook; costs (purchase rate and value) only when showCost.
void exportStock(Server& s, ResponseWriter& w, const Request& r, const std::vector<stock::StockRow>& rows,
                 bool showCost);
// The value of a row's stock in paise: a tracked item's positive stock at
// its purchase rate (its selling rate when that is 0), half away from zero.
int64_t stockValue(const stock::StockRow& row);

}  // namespace zlm::api
