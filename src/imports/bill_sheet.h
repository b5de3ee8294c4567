#pragma once
// Reading a supplier's bill out of whatever sheet the supplier sent: the
// head (supplier, tax id, bill number, bill date) found by its labels, the
// header row of the item lines found by its headings in English, Hindi or
// Arabic, the item lines below it as text, and every row of the sheet as
// plain text for the browser's own reader. Also the words of the blank
// sample sheet.
//
// Thread safety: pure functions; the heading, skip and word tables are
// built once on first use and only read afterwards.
// Ownership: values in, values out.
// Errors: none thrown.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "imports/text.h"

namespace zlm::imports {

// One item line of a bill, every member as text ("" when the sheet has none).
struct BillFileLine {
  std::string Name;    // "name"
  std::string Code;    // "code", as written
  std::string HSN;     // "hsn", digits of any script as ASCII
  std::string Qty;     // "qty", a number text
  std::string Unit;    // "unit", as written
  std::string Rate;    // "rate", a number text
  std::string Disc;    // "disc", per cent
  std::string GST;     // "gst", per cent
  std::string MRP;     // "mrp", a number text
  std::string Amount;  // "amount", a number text
};

// A bill sheet in text form.
struct BillFile {
  std::vector<BillFileLine> Lines;          // "lines", in sheet order
  std::map<std::string, std::string> Head;  // "head", only the fields found; written in field order
  std::vector<std::string> Rows;            // "rows", each row with any text
};

// The answer of the read route: {"lines", "head", "rows"}.
core::Json BillFileJson(const BillFile& f);

// The ten column fields in the order of the sample sheet, then the four
// head fields.
const std::vector<std::string>& BillColumnFields();
const std::vector<std::string>& BillHeadFields();

// Every (field, heading key) of the heading table, in table order.
std::vector<std::pair<std::string, std::string>> BillHeadingsForTest();

// The field a heading names ("name", "qty", "billDate", ...), or "".
std::string BillHeadKey(std::string_view cell);

// The text with every run of white space made one blank and the ends trimmed.
std::string Plain(std::string_view text);

// A cell read as a number and written as the shortest plain decimal text,
// rounded to 3 decimals; "" when it is empty or no number. With percent, a
// fraction written without "%" (0.18) is read as per cent (18).
std::string NumText(std::string_view text, bool percent);

// The lines, head and text rows of a sheet's rows.
BillFile ReadBillSheet(const std::vector<std::vector<std::string>>& rows);

// The words of the sample sheet and of the read route's refusal: each field
// key, "sheet", "how", "how1" to "how4" and "no_lines".
const std::map<std::string, Lt, std::less<>>& BillTexts();
// The text of key in lang; the key itself when the table lacks it.
std::string BillText(std::string_view key, std::string_view lang);

}  // namespace zlm::imports
