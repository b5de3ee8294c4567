// The bill print routes: a stored voucher as an HTML page, the pages the
// browser drew of it on a printer and the print settings.
#include <charconv>

#include <nlohmann/json.hpp>

#include "accounts/parties.h"
#include "api/auth.h"
#include "api/print/handlers_print.h"
#include "api/voucher_rights.h"
#include "api/print/print.h"
#include "api/server.h"
#include "company/company.h"
#include "company/years.h"
#include "masks/masks.h"
#include "print/document.h"
#include "print/generator.h"
#include "print/settings.h"
#include "sales/sale.h"

namespace zlm::api {
namespace {

using sqlite::Conn;

const std::string kBillUnreadable = "The bill pages could not be read. Please print again.";
constexpr std::size_t kBillBodyLimit = 64u << 20;

sales::Sale readableSale(Conn& q, Request& r) {
  sales::Sale sale = sales::GetSale(q, r.pathValue("id"));
  // Printing a voucher shows what reading it shows, so it takes the same rights.
  checkVoucherType(userOf(r), sale.VType);
  return sale;
}

// The printable bill of the voucher named by the path, in lang.
print::Invoice invoice(Server& s, Request& r, const std::string& lang) {
  return s.read([&](Conn& q) {
    company::Company co = company::LoadCompany(q);
    const masks::Mask* mask = s.masks() ? s.masks()->Get(co.Sector) : nullptr;
    sales::Sale sale = readableSale(q, r);
    std::optional<print::PartyRecord> party;
    if (!sale.PartyID.empty()) {
      // A party that cannot be read only leaves the bill without its details.
      try {
        accounts::Party p = accounts::GetParty(q, sale.PartyID);
        party = print::PartyRecord{p.Attrs, p.Balance};
      } catch (const core::Error&) {
      }
    }
    print::Settings settings = print::ReadSettings(q);
    print::Invoice inv = print::FromSale(co, sale, party ? &*party : nullptr, mask, lang, settings.TermsText);
    std::map<std::string, std::string> names = company::PayNames(q);
    for (auto& p : inv.Payments)
      if (auto it = names.find(p.Mode); it != names.end()) p.Name = it->second;
    return inv;
  });
}

// The bill page's options from the query: switches are on only for "1",
// parts are hidden only for "0".
print::Options printOptions(const Request& r) {
  auto on = [&](std::string_view k) { return r.queryValue(k) == "1"; };
  auto hidden = [&](std::string_view k) { return r.queryValue(k) == "0"; };
  print::Options o;
  o.Layout = r.queryValue("layout");
  o.Landscape = on("landscape");
  o.Logo = on("logo");
  o.TaxSummary = on("tax");
  o.Due = on("due");
  o.Terms = on("terms");
  o.Lang = r.queryValue("lang");
  std::string dots = r.queryValue("dots");
  int n = 0;
  auto [end, ec] = std::from_chars(dots.data(), dots.data() + dots.size(), n);
  o.Dots = ec == std::errc() && end == dots.data() + dots.size() ? n : 0;
  o.Hide = {hidden("shopAddr"),  hidden("shopContact"), hidden("shopTax"), hidden("partyAddr"),
            hidden("partyMobile"), hidden("partyTax"),  hidden("details"), hidden("notes")};
  return o;
}

struct PrintJobRequest {
  std::string key, layout, printer;
  bool landscape = false;
  std::vector<std::string> pages;
  void read(const JsonIn& in) {
    in.get("key", key);
    in.get("layout", layout);
    in.get("landscape", landscape);
    in.get("printer", printer);
    in.get("pages", pages);
  }
};

}  // namespace

void printHTML(Server& s, Request& r, ResponseWriter& w) {
  print::Options o = printOptions(r);
  print::Invoice inv = invoice(s, r, o.Lang);
  std::string html = s.bills().Render(inv, o);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  // The page loads nothing: images only from data URLs, styles only inline.
  w.header().set("Content-Security-Policy", "default-src 'none'; img-src data:; style-src 'unsafe-inline'");
  w.writeHeader(200);
  w.write(html);
}

void printSale(Server& s, Request& r, ResponseWriter& w) {
  PrintJobRequest in;
  // The bill's number names it in the log once the sale is read; until then its id.
  std::string doc = "sale " + r.pathValue("id");
  logRefusedPrint(
      [&] {
        try {
          ReadJson(r, in, kBillBodyLimit);
        } catch (const core::InvalidError&) {
          throw core::InvalidError(kBillUnreadable);
        }
        sales::Sale sale = s.read([&](Conn& q) { return readableSale(q, r); });
        doc = sale.Series + "-" + std::to_string(sale.BillNo);
        decodePages(in.pages, kBillUnreadable);
      },
      doc, in.layout);
  print::Job job{in.key, doc, in.layout, in.landscape, in.printer, std::move(in.pages)};
  writePrinted(
      w, [&] { return s.printService().Print([&r] { return r.ctx.done(); }, job); }, job.doc, job.layout);
}

void printSettings(Server& s, Request&, ResponseWriter& w) {
  WriteJson(w, 200, s.read([](Conn& q) { return print::ReadSettings(q); }).json());
}

void savePrintSettings(Server& s, Request& r, ResponseWriter& w) {
  // Keys the body lacks take their defaults, not the values stored before.
  print::Settings in = print::DefaultSettings();
  ReadJson(r, in);
  WriteJson(w, 200, s.write([&](sqlite::WriteTx& tx) { return print::WriteSettings(tx, std::move(in)); }).json());
}

}  // namespace zlm::api
