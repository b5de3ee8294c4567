#pragma once
// Document and barcode numbers: the named counters of table `counters`, the
// look-ahead of the next bill number, and new item codes made from the
// company's barcode settings.
//
// A number is taken inside the write transaction that stores its document, so
// two documents never share a number and a document that fails to save gives
// its number back. The functions that take numbers want the Conn of the
// caller's open write transaction.
#include <cstdint>
#include <string>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::company {

// Counter names. "sale:<series>" numbers the documents of the voucher type
// with that series and "barcode" item codes of the counting modes.
inline constexpr std::string_view kBarcodeCounter = "barcode";
std::string SaleCounter(std::string_view series);

// Takes the next number of the named counter: 1 for a counter never used,
// else one more than the last. tx must be inside the caller's write
// transaction (a core::InternalError otherwise); a rollback gives the number
// back.
int64_t NextCounter(sqlite::WriteTx& tx, std::string_view name);

// The number the next document of the series will get (nothing is reserved):
// one more than the "sale:<series>" counter, 1 when it does not exist.
int64_t NextBillNo(sqlite::Conn& reader, std::string_view series);

// Item barcode modes: "seq", "serial", "ean13", "random" and "manual".

// The code the next new item would get, for showing only; nothing is
// reserved. Empty for "manual"; a fresh random code for "random" (not checked
// against codes in use); otherwise the "barcode" counter plus 1 formatted.
// Any error, a used-up EAN-13 prefix included, gives empty text.
std::string NextBarcode(sqlite::Conn& reader, std::string_view mode, std::string_view prefix, int digits);

// A code no item uses yet (neither a primary barcode nor an extra code), made
// inside the caller's write transaction; empty for "manual". Tries up to 1000
// candidates; in the counting modes each one advances the "barcode" counter.
// Throws InvalidError when all 1000 are in use or the EAN-13 prefix is used
// up; database errors pass on.
std::string NewBarcode(sqlite::WriteTx& tx, std::string_view mode, std::string_view prefix, int digits);

// One candidate code: random for "random", else the next "barcode" number
// formatted.
std::string NextCode(sqlite::WriteTx& tx, std::string_view mode, std::string_view prefix, int digits);

// The code of running number n:
//   "seq", "serial": the prefix and n zero-padded to digits characters;
//   "ean13": the prefix and n zero-padded to 12 digits in all, then the check
//            digit; InvalidError when they do not fit 12 digits;
//   any other mode: empty text.
std::string FormatBarcode(std::string_view mode, std::string_view prefix, int digits, int64_t n);

// The prefix and digits random decimal digits, the first of them 1 to 9, from
// the secure random source. The mode is not used.
std::string RandomBarcode(std::string_view mode, std::string_view prefix, int digits);

// The EAN-13 check digit ('0' to '9') of the 12 leading digits.
char EAN13CheckDigit(std::string_view twelve);

}  // namespace zlm::company
