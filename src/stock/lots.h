#pragma once
// Stock of serial numbers, batches and item codes as voucher lines move it.
// Stock itself is never stored: it is the opening stock plus the signed
// stock quantities of the voucher lines, so every check here reads those
// rows through the caller's connection (inside the write transaction of the
// voucher being saved, so the check and the write see the same stock).
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "company/company.h"
#include "sqlite/db.h"

namespace zlm::stock {

// One batch of an item as its stock movements give it.
struct BatchStock {
  std::string Batch;
  double Qty = 0;      // in the item's own unit, rounded to 3 decimals; 0 or below once used up
  std::string Mfg;     // the latest manufacturing date recorded for it
  std::string Expiry;  // the latest expiry recorded for it
  int64_t MRP = 0;     // of the latest stock-in line in the main unit that had one, else of an opening row
};

// Every batch the item's stock movements name, used up ones included, first
// expiry first (undated batches last, ties by batch number). MRP is 0.
std::vector<BatchStock> BatchQty(sqlite::Conn& q, std::string_view itemID);
// The same batches in the same order with their MRP.
std::vector<BatchStock> BatchStockOf(sqlite::Conn& q, std::string_view itemID);

// Each serial number the item's stock movements name, with the pieces in
// stock under it (ins less outs; above 0 means in stock). Case-sensitive.
std::map<std::string, int64_t> SerialStock(sqlite::Conn& q, std::string_view itemID);

// What the serial check keeps over one voucher's lines: the serial numbers
// already named on it, by item (a serial may move once per voucher whatever
// the stored stock says), and each item's stored serial stock, read once for
// all its lines (nothing of the voucher is written while its lines are
// checked, so the stored stock stays as read).
struct VoucherSerials {
  std::map<std::string, std::set<std::string>, std::less<>> Used;
  std::map<std::string, std::map<std::string, int64_t>, std::less<>> Stock;
};

// Judges the serial numbers of a line that moves stock (stockEffect -1 goes
// out, 1 comes in); serials is the joined list ("A1, A2"). InvalidError with
// the first fault. Adds the line's serials to seen once it passes.
void CheckSerials(sqlite::Conn& tx, std::string_view itemID, std::string_view name, int stockEffect,
                  double qty, double free, std::string_view serials, VoucherSerials& seen);

// A moving line of a batch-tracked item, pointing into the voucher's line.
struct BatchLine {
  std::string ItemID;
  std::string Name;
  double Units = 0;  // the line's stock units: (quantity + free) × per
  std::string* Batch = nullptr;
  std::string* Mfg = nullptr;
  std::string* Expiry = nullptr;
};

// What the batch check needs of the voucher.
struct BatchRules {
  int StockEffect = 0;
  bool SaleSide = true;  // the voucher type is no purchase type (a purchase return may send back expired goods)
  std::string Date;    // the voucher date
  std::string Sector;  // business type ("pharmacy" wants an expiry on every batch coming in)
};

// The batches of each item a check read, as BatchStockOf gave them.
using BatchLists = std::map<std::string, std::vector<BatchStock>, std::less<>>;

// Judges the batches of the moving batch-tracked lines together: lines of one
// batch share its stock. Outgoing lines take the batch's dates; incoming
// lines take the existing batch's dates where theirs are empty. Answers the
// batches it read, each item's once.
BatchLists CheckBatches(sqlite::Conn& tx, std::vector<BatchLine>& lines, const BatchRules& rules);

// What LineCode needs of the voucher.
struct CodeRules {
  std::string SaleID;
  bool Buying = false;  // a purchase-side voucher that is not a return
  int StockEffect = 0;
  company::BarcodeSettings Barcode;
  bool PurchaseSide = false;  // any purchase type, returns included: several codes never ask for a choice
};

// What LineCode needs of the line.
struct CodeLine {
  std::string ItemID;
  std::string Name;  // the item's name, for the messages
  bool Stockable = false;
  std::string Code;  // the code typed or scanned on the line
  bool NewCode = false;
  std::string Batch;
  std::string Serials;  // joined by ", "
  // The item's codes (main barcode first) when the caller has just read
  // them in this transaction; LineCode reads them itself otherwise.
  std::optional<std::vector<std::string>> Codes;
};

// The code recorded on the line, giving the item a new code where the rules
// say so (recorded with the voucher id).
std::string LineCode(sqlite::WriteTx& tx, const CodeRules& rules, const CodeLine& line);

// An item's codes: the main barcode first when not empty, then the extra
// codes of the JSON array text in order (a text that does not decode adds none).
std::vector<std::string> JoinCodes(std::string_view main, std::string_view extraJson);

}  // namespace zlm::stock
