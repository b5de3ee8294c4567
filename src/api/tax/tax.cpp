// The tax-return routes and what the return handlers share.
#include <nlohmann/json.hpp>

#include <array>

#include "api/export.h"
#include "api/tax/handlers_tax.h"
#include "api/server.h"
#include "core/clock.h"
#include "core/errors.h"
#include "tax/tax.h"

namespace zlm::api {

using sqlite::Conn;

std::pair<std::string, std::string> gstPeriod(const Request& r) { return {r.queryValue("from"), r.queryValue("to")}; }

bool wantsPortal(const Request& r) { return r.queryValue("format") == "portal"; }

std::string gstDate(std::string_view s) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!core::IsDate(s)) return std::string(s);
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  return std::string(s.substr(8, 2)) + "-" + kMonths[month - 1] + "-" + std::string(s.substr(0, 4));
}

const std::map<std::string, std::string, std::less<>>& checkTexts() {
  static const std::map<std::string, std::string, std::less<>> texts{
      {"shop_state",
       "The shop's state is not set (Company settings \u203a Tax). Place of supply cannot be worked out."},
      {"shop_gstin", "The shop's GSTIN is missing or not valid (Company settings)."},
      {"shop_trn", "The shop's TRN is not set (Company settings)."},
      {"bad_gstin", "A customer's GSTIN fails the GSTIN check. The portal will reject it; correct it in the party."},
      {"old_interstate",
       "Bills saved before the IGST update to a buyer in another state or abroad were charged CGST + SGST and are "
       "reported that way. Check them with your CA."},
      {"no_hsn", "Items sold without an HSN code. GSTR-1 table 12 needs HSN for every line."},
      {"short_hsn", "HSN codes shorter than 4 digits."},
      {"supplier_gstin", "Tax paid to a supplier without a GSTIN. No input tax credit is taken on it."},
      {"no_ref", "Purchases without the supplier's bill number. GSTR-2B matches on it."},
      {"composition", "The shop is a composition dealer: file CMP-08 / GSTR-4 on turnover instead."},
      {"sez_gstin",
       "Bills to an SEZ unit without a valid GSTIN. SEZ supplies are reported in B2B; add the GSTIN to the party."},
      {"no_ship",
       "Exports without the shipping bill number or port code. Add them to the bill (Export chip) before filing."},
  };
  return texts;
}

sheet::Sheet checkSheet(const std::vector<tax::Warning>& warnings) {
  sheet::Sheet sh;
  sh.Name = "Check";
  sh.Rows.push_back({"Point to check", "Cases", "Example"});
  for (const tax::Warning& w : warnings) {
    auto it = checkTexts().find(w.Key);
    sh.Rows.push_back({it == checkTexts().end() ? "" : it->second, std::to_string(w.N), w.Example});
  }
  if (warnings.empty()) sh.Rows.push_back({"Nothing found to check.", "", ""});
  sh.Widths = {90, 8, 40};
  sh.HeadRows = 1;
  return sh;
}

std::string bookFileName(std::string_view title, std::string_view stamp) {
  std::string name;
  bool run = false;
  for (char ch : title) {
    const bool kept = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                      ch == '_' || ch == '-';
    if (kept) {
      name += ch;
      run = false;
    } else if (!run) {
      name += '-';
      run = true;
    }
  }
  const auto first = name.find_first_not_of('-');
  if (first == std::string::npos)
    name.clear();
  else
    name = name.substr(first, name.find_last_not_of('-') - first + 1);
  return name + "-" + std::string(stamp) + ".xlsx";
}

void sendBook(ResponseWriter& w, std::string_view title, const std::vector<sheet::Sheet>& sheets) {
  std::string stamp = core::LocalDate(core::ProgramClock().now());
  std::erase(stamp, '-');
  // The name holds only characters a URL path segment keeps as they are, so
  // its percent-encoded form is the name itself.
  const std::string name = bookFileName(title, stamp);
  w.header().set("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  w.header().set("Content-Disposition", "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name);
  w.header().set("Cache-Control", "no-store");
  try {
    sheet::WriteXLSX([&w](std::string_view piece) { return w.write(piece); }, sheets);
  } catch (const std::exception& e) {
    // The archive is finished before its first byte goes out, so a failure
    // to build it still gets a clean error answer.
    w.header().del("Content-Disposition");
    WriteErr(w, e);
  }
}

void sendPortal(ResponseWriter& w, const tax::PortalFile& f) {
  w.header().set("Content-Type", "application/json");
  w.header().set("Content-Disposition", "attachment; filename=\"" + f.Name + "\"");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(f.Data);
}

void gstr1(Server& s, Request& r, ResponseWriter& w) {
  const auto [from, to] = gstPeriod(r);
  if (wantsXLSX(r)) {
    // The invoices' rows go to spools on disk as the documents pass, in one
    // snapshot, so a long period holds neither its documents nor their rows.
    Gstr1DocRows docRows;
    const tax::GSTR1 g = s.read([&](Conn& q) {
      sqlite::BulkReading bulk(q);
      return tax::GSTR1Streamed(q, from, to,
                                [&docRows](tax::DocSection sec, tax::GSTRow& row) { docRows.add(sec, row); });
    });
    sendBook(w, "GSTR-1 " + g.From + " to " + g.To, gstr1Sheets(g, docRows));
    return;
  }
  // One snapshot: a bill saved meanwhile shows in every table or in none.
  // The return and its portal file come from one computation, as the file's
  // checks are the return's blockers.
  const tax::GSTR1Filing f = s.read([&](Conn& q) { return tax::GSTR1FilingOf(q, from, to); });
  if (wantsPortal(r)) {
    sendPortal(w, tax::UploadFile(f));
    return;
  }
  WriteJson(w, 200, tax::Gstr1Json(f.Return));
}

void gstr3b(Server& s, Request& r, ResponseWriter& w) {
  const auto [from, to] = gstPeriod(r);
  if (wantsPortal(r)) {
    sendPortal(w, s.read([&](Conn& q) { return tax::GSTR3BFile(q, from, to); }));
    return;
  }
  const tax::GSTR3B g = s.read([&](Conn& q) { return tax::GSTR3BOf(q, from, to); });
  if (wantsXLSX(r)) {
    sendBook(w, "GSTR-3B " + g.From + " to " + g.To, gstr3bSheets(g));
    return;
  }
  WriteJson(w, 200, tax::Gstr3bJson(g));
}

void purchaseRegister(Server& s, Request& r, ResponseWriter& w) {
  const auto [from, to] = gstPeriod(r);
  if (wantsXLSX(r)) {
    // The purchases' rows go to a spool on disk as the documents pass.
    sheet::RowSpool spool;
    const tax::PurchaseRegister reg = s.read([&](Conn& q) {
      sqlite::BulkReading bulk(q);
      return tax::PurchaseRegisterStreamed(q, from, to,
                                           [&spool](tax::PurchaseRow& row) { spool.add(purchaseCells(row)); });
    });
    sendBook(w, "Purchase register " + reg.From + " to " + reg.To,
             purchaseSheets(reg, [&spool](std::vector<std::string>& row) { return spool.next(row); }));
    return;
  }
  const tax::PurchaseRegister reg = s.read([&](Conn& q) { return tax::PurchaseRegisterOf(q, from, to); });
  WriteJson(w, 200, tax::PurchaseRegisterJson(reg));
}

void vatReturn(Server& s, Request& r, ResponseWriter& w) {
  const auto [from, to] = gstPeriod(r);
  const tax::VATReturn v = s.read([&](Conn& q) { return tax::VATReturnOf(q, from, to); });
  if (wantsXLSX(r)) {
    sendBook(w, vatSheetName(v) + " " + v.From + " to " + v.To, vatSheets(v));
    return;
  }
  WriteJson(w, 200, tax::VatReturnJson(v));
}

void taxReport(Server& s, Request& r, ResponseWriter& w) {
  const auto [from, to] = gstPeriod(r);
  const tax::TaxReport t = s.read([&](Conn& q) { return tax::TaxReportOf(q, from, to); });
  WriteJson(w, 200, tax::TaxReportJson(t));
}

}  // namespace zlm::api
