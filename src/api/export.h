#pragma once
// What every list and report handler shares to answer either JSON for the
// screen or a titled workbook to download: the choice between them, paging,
// language, dates, periods and quantities as cell text, titled sheets, the
// download itself and the export right. For this library's handlers and tests.
//
// Thread safety: every function works on its arguments alone.
// Ownership: sheets and rows are moved into the workbook.
// Errors: sendXLSX and sendSheets answer every outcome themselves.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_names.h"
#include "api/route.h"
#include "core/json.h"
#include "sheet/xlsx.h"
#include "store/page.h"
#include "users/users.h"

namespace zlm::api {

class Server;

using Rows = std::vector<std::vector<std::string>>;

// Whether the request asks for a workbook ("format" exactly "xlsx").
bool wantsXLSX(const Request& r);
// The paging of a list request: all rows for a workbook or "all" "1", else
// "offset" and "limit" (1 to 1000, else 100).
store::Page pageOf(const Request& r);
// The report language: "lang" when it is "en", "hi" or "ar", else "en".
std::string langOf(const Request& r);
// A valid YYYY-MM-DD date as DD-MM-YYYY; any other text unchanged.
std::string showDate(std::string_view s);
// The period line of a report title: "from – to", or "As on to" without from.
std::string periodText(std::string_view lang, std::string_view from, std::string_view to);
// A quantity rounded half away from zero to 3 decimals, in its shortest plain form.
std::string qty(double q);
// Paise as rupees with exactly two decimals, no grouping: 150 gives "1.50".
std::string moneyCell(int64_t paise);

// The paged answer of a list as JSON text: "rows" (the rows' array, given as
// its JSON text), "total" (-1 when not counted) and "sums" (left out when
// empty).
std::string pagedText(std::string_view rows, int64_t total, const std::map<std::string, int64_t>& sums);

// One sheet: the company's line, the title lines and the heading row form its
// frozen heading block above the data rows; right to left for Arabic.
sheet::Sheet titled(Server& s, const Request& r, std::string name, const std::vector<std::string>& titles,
                    std::set<int> textCols, std::vector<std::string> heading, Rows rows, std::vector<double> widths);
// The data rows of a sheet made one at a time while it is written: each
// call fills row and answers true, or answers false after the last.
using RowSource = std::function<bool(std::vector<std::string>& row)>;

// Rows made from each record of list in turn by cells(record), then the rows
// of tail: only the list's records are held, never all their cells as text.
// The list must outlive the workbook's writing.
template <class T, class Cells>
RowSource rowsOf(const std::vector<T>& list, Cells cells, Rows tail = {}) {
  return [&list, cells = std::move(cells), tail = std::move(tail),
          at = std::size_t{0}](std::vector<std::string>& row) mutable {
    if (at < list.size()) {
      row = cells(list[at++]);
      return true;
    }
    if (at - list.size() < tail.size()) {
      row = std::move(tail[at++ - list.size()]);
      return true;
    }
    return false;
  };
}

// The rows of head, then those of spool in order, then those of tail; spool
// must outlive the rows.
RowSource spooled(Rows head, sheet::RowSpool& spool, Rows tail);

// titled, with the data rows coming from more while the sheet is written.
sheet::Sheet titledFrom(Server& s, const Request& r, std::string name, const std::vector<std::string>& titles,
                        std::set<int> textCols, std::vector<std::string> heading, RowSource more,
                        std::vector<double> widths);
// Sends a workbook of sheets as a download named after title.
void sendSheets(Server& s, ResponseWriter& w, const Request& r, std::string_view title,
                std::vector<sheet::Sheet> sheets);
// titled, then sendSheets: the title names both the sheet and the download.
void sendXLSX(Server& s, ResponseWriter& w, const Request& r, const std::string& title,
              const std::vector<std::string>& titles, std::vector<std::string> heading, Rows rows,
              std::vector<double> widths, std::set<int> textCols = {});

// sendXLSX with the data rows coming from more while the sheet is written.
void sendXLSXFrom(Server& s, ResponseWriter& w, const Request& r, const std::string& title,
                  const std::vector<std::string>& titles, std::vector<std::string> heading, RowSource more,
                  std::vector<double> widths, std::set<int> textCols = {});

// The Content-Disposition of a download named after title on the day stamp (YYYYMMDD).
std::string downloadDisposition(std::string_view title, std::string_view stamp);

// The staff rule of the account ledger: a party's ledger ("p:" ids) needs the
// parties right, any other the accounts right.
bool ledgerRule(const users::Perms& p, const RuleRequest& r);
// inner, and for a download (a workbook or a portal file) also the export right.
template <StaffRule inner>
bool exportable(const users::Perms& p, const RuleRequest& r) {
  if (!inner(p, r)) return false;
  if (r.format == "xlsx" || r.format == "portal") return p.exportData;
  return true;
}

}  // namespace zlm::api
