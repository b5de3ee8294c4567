// The route table: every route of the API, declared once, with its handler,
// who may call it, the live topics it publishes and its lock policy.
//
// A new family of routes adds its handlers' file (or folder), declares them in
// handlers.h and adds one block here. A route under /api/ states its access:
// kPublic, kSignedIn, kOwnerOnly or staffIf(rule); a write states the topics
// the browsers reload after it. Only routes whose feature exists are here.
#include "api/export.h"
#include "api/handlers.h"
#include "api/handlers_export.h"
#include "api/handlers_update.h"
#include "api/route.h"
#include "api/server.h"

namespace zlm::api {
namespace {

const Route kRoutes[] = {
    // Health, live events, the JSON catch-all, the icon and the web application.
    {"GET /api/health", health, kPublic},
    {"GET /api/events", events, kSignedIn, {}, Lock::kNone},
    {"/api/", apiNotFound, kSignedIn},
    {"GET /favicon.svg", favicon, kPublic},
    {"/", webApp, kPublic},

    // Configuration, first-run setup and the company profile.
    {"GET /api/config", config, kPublic},
    {"POST /api/setup", setup, kOwnerOnly, {"setup"}},
    {"PUT /api/company", saveCompany, kOwnerOnly, {"company"}},

    // Signing in and out, the login mode and the users.
    {"POST /api/auth/login", login, kPublic, {"auth"}},
    {"POST /api/auth/logout", logout, kPublic, {"auth"}},
    {"POST /api/auth/reset", resetOwnerPIN, kPublic, {"auth"}},
    {"PUT /api/auth/mode", setLoginMode, kOwnerOnly, {"auth"}},
    {"GET /api/users", listUsers, kOwnerOnly},
    {"POST /api/users", createUser, kOwnerOnly, {"users"}},
    {"PUT /api/users/{id}", updateUser, kOwnerOnly, {"users"}},
    {"DELETE /api/users/{id}", deleteUser, kOwnerOnly, {"users"}},

    // People lists.
    {"GET /api/people/{kind}", people, kSignedIn},
    {"POST /api/people/{kind}", addPerson, kSignedIn, {"people"}},
    {"PUT /api/people/{kind}/{id}", updatePerson, kOwnerOnly, {"people"}},

    // The company book. Making and opening a company switch the open
    // company, which waits for every request under the lock.
    {"GET /api/companies", listCompanies, kOwnerOnly},
    {"POST /api/companies", newCompany, kOwnerOnly, {"companies"}, Lock::kNone},
    {"POST /api/companies/{id}/open", openCompany, kOwnerOnly, {"companies"}, Lock::kNone},

    // Vouchers and learnt tag values. Who may save which voucher is decided
    // per voucher inside the save.
    {"POST /api/sales", saveSale, kSignedIn, {"sales", "dine"}},
    {"GET /api/sales/{id}", getSale, kSignedIn},
    {"PUT /api/sales/{id}/status", setSaleStatus, staffIf(billsRight), {"sales"}},
    // Cancelling a voucher: the edit-bills right, and the voucher type's rights
    // judged in the handler.
    {"POST /api/sales/{id}/cancel", cancelSale, staffIf(editBillsRight), {"sales", "dine"}},
    // Editing a stored voucher: the edit-bills right, then the rights of its type.
    {"PUT /api/sales/{id}", updateSale, staffIf(editBillsRight), {"sales"}},
    {"GET /api/tags/{field}", tags, kSignedIn},
    // The party of a typed mobile, for the counter.
    {"GET /api/parties/lookup", lookupParty, kSignedIn},
    {"POST /api/exchanges", saveExchange, kSignedIn, {"exchanges"}},
    // Printers and printing pages drawn by the browser.
    {"GET /api/printers", printers, kSignedIn},
    {"POST /api/print/pages", printPages, staffIf(reportOut), {"print"}},
    {"POST /api/print/pdf", pagesPDF, staffIf(reportOut), {"print"}},

    // The LAN addresses and their QR codes.
    {"GET /api/lan", lan, kSignedIn},
    {"POST /api/lan/ack", lanAck, kSignedIn, {"lan"}},
    {"GET /api/qr", qrImage, kSignedIn},
    // How much the company holds, and clearing it: the owner's, on the main computer.
    {"GET /api/data/counts", dataCounts, kOwnerOnly},
    {"POST /api/data/clear", clearData, kOwnerOnly, {"data"}},
    // The bill list (a download also needs the export right) and the day summary.
    {"GET /api/sales", listSales, staffIf(exportable<billsRight>)},
    {"GET /api/sales/day", daySummary, staffIf(todayRight)},
    // Bill pages and their printing. Reading a voucher's bill takes the rights
    // of reading the voucher, checked in the handler; a print changes nothing.
    {"GET /api/sales/{id}/print", printHTML, kSignedIn},
    {"POST /api/sales/{id}/print", printSale, kSignedIn},
    {"GET /api/print/settings", printSettings, kSignedIn},
    {"PUT /api/print/settings", savePrintSettings, kOwnerOnly, {"print"}},
    {"POST /api/whatsapp/doc", waSendDoc, staffIf(reportOut), {"whatsapp"}},
    // Jobs and lens orders.
    {"GET /api/jobs", listJobs, staffIf(jobsRight)},
    {"GET /api/reports/jobs", jobReport, staffIf(jobsRight)},
    {"PUT /api/jobs/{id}/status", setJobStatus, staffIf(jobsRight), {"jobs"}},
    {"GET /api/lens-orders", lensOrders, staffIf(lensRight)},
    // Items, their groups, attributes and photos.
    {"GET /api/items", searchItems, kSignedIn},
    {"GET /api/item-code", itemCode, kSignedIn},
    {"POST /api/items", createItem, staffIf(newItems), {"items"}},
    {"GET /api/items/{id}", getItem, kSignedIn},
    {"PUT /api/items/{id}", updateItem, staffIf(itemEdits), {"items"}},
    {"POST /api/items/{id}/variants", addVariants, staffIf(itemEdits), {"items"}},
    {"GET /api/items/{id}/lots", itemLots, kSignedIn},
    {"GET /api/item-groups", itemGroups, kSignedIn},
    {"POST /api/item-groups", saveItemGroup, staffIf(itemEdits), {"item-groups"}},
    {"PUT /api/item-groups/{id}", saveItemGroup, staffIf(itemEdits), {"item-groups"}},
    {"DELETE /api/item-groups/{id}", deleteItemGroup, staffIf(itemEdits), {"item-groups"}},
    {"GET /api/item-attrs", itemAttrs, kSignedIn},
    {"PUT /api/item-attrs", saveItemAttrs, staffIf(newItems), {"item-attrs"}},
    {"GET /api/items/{id}/photo", itemPhoto, kSignedIn},
    {"PUT /api/items/{id}/photo", setItemPhoto, staffIf(newItems), {"items"}},
    {"DELETE /api/items/{id}/photo", deleteItemPhoto, staffIf(itemEdits), {"items"}},

    // Downloads: tables the browser built (the export right), and the stock
    // report (the items right; its workbook also the export right).
    {"POST /api/export/table", tableXLSX, staffIf(reportOut), {"export"}},
    {"GET /api/reports/stock", stockReport, staffIf(exportable<itemsRight>)},

    // Updates: the status, a check, the notice, applying, going back, and
    // the hand-over of a newer program file by another copy on this computer.
    {"GET /api/update", updateStatus, kOwnerOnly},
    {"POST /api/update/check", updateCheck, kOwnerOnly, {"update"}},
    {"POST /api/update/seen", updateSeen, kOwnerOnly, {"update"}},
    {"POST /api/update/apply", updateApply, kOwnerOnly, {"update"}},
    {"POST /api/update/rollback", updateRollback, kOwnerOnly, {"update"}},
    {"POST /api/update/local", updateLocal, kPublic, {"update"}},
};

}  // namespace

std::span<const Route> programRoutes() { return kRoutes; }

RouteTable::RouteTable(std::span<const Route> routes) : routes_(routes.begin(), routes.end()) {
  // The router only matches: serve hands the request to the route's handler.
  for (const Route& route : routes_) router_.handle(route.pattern, nullptr, &route);
}

const RouteTable& RouteTable::program() {
  static const RouteTable table(programRoutes());
  return table;
}

const Route* RouteTable::match(Request& r) const {
  if (!router_.match(r)) return nullptr;
  return routeOf(r);
}

void RouteTable::serve(Server& s, Request& r, ResponseWriter& w) const {
  router_.serve(r, w, [&s](Request& q, ResponseWriter& qw) { routeOf(q)->handler(s, q, qw); });
}

const Route* routeOf(const Request& r) {
  const Route* const* route = std::any_cast<const Route*>(&r.route);
  return route ? *route : nullptr;
}

}  // namespace zlm::api
