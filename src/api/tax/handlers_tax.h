#pragma once
// The tax-return routes (tax.cpp): GSTR-1, GSTR-3B and the tax report, and
// what the return handlers share: the period of a request, the portal-file
// test, the return workbooks' date form, the "Check" sheet and sending a
// return workbook. For routes.cpp and this library's tests.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/export.h"
#include "api/route.h"
#include "sheet/xlsx.h"

namespace zlm::tax {
enum class DocSection;
struct GSTR1;
struct GSTRow;
struct GSTR3B;
struct PortalFile;
struct PurchaseRegister;
struct PurchaseRow;
struct VATReturn;
struct Warning;
}  // namespace zlm::tax

namespace zlm::api {

// The first values of "from" and "to", empty when absent; the returns
// settle and check them.
std::pair<std::string, std::string> gstPeriod(const Request& r);
// Whether the request asks for the portal upload file ("format" exactly "portal").
bool wantsPortal(const Request& r);
// A YYYY-MM-DD date as "05-Apr-2024"; any other text unchanged.
std::string gstDate(std::string_view s);
// The sentence of each check key the returns raise.
const std::map<std::string, std::string, std::less<>>& checkTexts();
// The "Check" sheet that ends every return workbook: one row per warning.
sheet::Sheet checkSheet(const std::vector<tax::Warning>& warnings);
// The file name of a return workbook fetched on the day stamp (YYYYMMDD):
// every run of characters other than ASCII letters, digits, ".", "_" and "-"
// in the title becomes one "-", the ends lose their "-".
std::string bookFileName(std::string_view title, std::string_view stamp);
// Sends the sheets as one workbook named after the title and today's date.
void sendBook(ResponseWriter& w, std::string_view title, const std::vector<sheet::Sheet>& sheets);

// Sends a portal upload file as a JSON download.
void sendPortal(ResponseWriter& w, const tax::PortalFile& f);
// The rows of GSTR-1's per-document sheets (b2b, b2cl, cdnr, cdnur, exp):
// each row's cells are made as the return hands the row out and kept in a
// spool on disk until the workbook is written, so a long period holds none
// of them in memory.
class Gstr1DocRows {
 public:
  void add(tax::DocSection sec, const tax::GSTRow& row);
  std::size_t count(tax::DocSection sec) const;
  // The section's rows for its sheet, from the first; valid while this lives.
  RowSource rows(tax::DocSection sec);

 private:
  sheet::RowSpool spools_[5];  // by section
};

// The GSTR-1 workbook's fourteen sheets, the per-document ones from docRows
// (which must outlive the writing), and the GSTR-3B workbook's two, the
// "Check" sheet last.
std::vector<sheet::Sheet> gstr1Sheets(const tax::GSTR1& g, Gstr1DocRows& docRows);
std::vector<sheet::Sheet> gstr3bSheets(const tax::GSTR3B& g);
// The purchase register's cells of one purchase, and its workbook with the
// cells of its purchases from rows; the VAT return's workbook, whose sheet
// is "VAT 201" in the Emirates, else "VAT return".
std::vector<std::string> purchaseCells(const tax::PurchaseRow& r);
std::vector<sheet::Sheet> purchaseSheets(const tax::PurchaseRegister& reg, RowSource rows);
std::string vatSheetName(const tax::VATReturn& v);
std::vector<sheet::Sheet> vatSheets(const tax::VATReturn& v);

// GET /api/reports/gstr1, /api/reports/gstr3b: the returns as JSON, as a
// workbook ("format" "xlsx") or as the portal upload file ("portal").
void gstr1(Server& s, Request& r, ResponseWriter& w);
void gstr3b(Server& s, Request& r, ResponseWriter& w);
// GET /api/reports/purchase-register, /api/reports/vat-return: as JSON or as
// a workbook.
void purchaseRegister(Server& s, Request& r, ResponseWriter& w);
void vatReturn(Server& s, Request& r, ResponseWriter& w);
// GET /api/reports/tax: the tax report as JSON.
void taxReport(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
