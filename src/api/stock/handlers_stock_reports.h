#pragma once
// The stock reports: the item ledger and stock summary, the stock value
// with the bank's stock statement, the batch and serial reports and
// histories, the barcode report and history, the variant report and stock by
// size, colour or attribute. Each answers JSON for the screen or, with
// "format" "xlsx", its workbook. For routes.cpp and this library's tests.
//
// Thread safety: every handler works on its request alone.
// Ownership: answers are built per request.
// Errors: the handlers answer every outcome themselves (400, 404, 500).
#include "api/route.h"

namespace zlm::api {

// Staff rules: the items right; the stock value also needs the see-cost right.
bool stockValueRight(const users::Perms& p, const RuleRequest& r);

// GET /api/ledger/item: one item's movements in a period.
void itemLedger(Server& s, Request& r, ResponseWriter& w);
// GET /api/ledger/stock: opening, in, out and closing per item.
void stockSummary(Server& s, Request& r, ResponseWriter& w);
// GET /api/reports/stock-value: the valuation and, with "bank" "1", the
// bank's stock statement.
void stockValueReport(Server& s, Request& r, ResponseWriter& w);

// GET /api/lots/count: how many items keep batches and serial numbers.
void lotCount(Server& s, Request& r, ResponseWriter& w);
// GET /api/lots/batches: the batch and expiry report.
void batchReport(Server& s, Request& r, ResponseWriter& w);
// GET /api/lots/batch: one batch's history.
void batchHistory(Server& s, Request& r, ResponseWriter& w);
// GET /api/lots/serials: the serial-number report.
void serialReport(Server& s, Request& r, ResponseWriter& w);
// GET /api/lots/serial: one serial number's history.
void serialHistory(Server& s, Request& r, ResponseWriter& w);

// GET /api/barcodes: every code of every item with its stock.
void barcodeReport(Server& s, Request& r, ResponseWriter& w);
// GET /api/barcodes/history: one code's movements.
void barcodeHistory(Server& s, Request& r, ResponseWriter& w);
// POST /api/items/{id}/barcodes: a scanned code given to an item.
void addItemBarcode(Server& s, Request& r, ResponseWriter& w);

// GET /api/reports/variants: sizes and colours sold, bought and in stock.
void variantReport(Server& s, Request& r, ResponseWriter& w);
// GET /api/lots/attrs: stock by size, colour, group or attribute.
void attrStock(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
