// The route table: every route of the API, declared once, with its handler,
// who may call it, the live topics it publishes and its lock policy.
//
// A new family of routes adds its folder under api/ (a library of its own,
// named in api/CMakeLists.txt) with its handlers' header,
// handlers_<family>.h, and one block here. A route under /api/ states its access:
// kPublic, kSignedIn, kOwnerOnly or staffIf(rule); a write states the topics
// the browsers reload after it. Only routes whose feature exists are here.
#include "api/export.h"
#include "api/accounts/handlers_accounts.h"
#include "api/handlers_auth.h"
#include "api/backup/handlers_backup.h"
#include "api/items/handlers_bills.h"
#include "api/accounts/handlers_books.h"
#include "api/setup/handlers_clear.h"
#include "api/setup/handlers_companies.h"
#include "api/accounts/handlers_entries.h"
#include "api/export/handlers_export.h"
#include "api/backup/handlers_gdrive.h"
#include "api/handlers_health.h"
#include "api/items/handlers_imports.h"
#include "api/items/handlers_items.h"
#include "api/sales/handlers_jobs.h"
#include "api/handlers_lan.h"
#include "api/accounts/handlers_ledgers.h"
#include "api/accounts/handlers_parties.h"
#include "api/people/handlers_people.h"
#include "api/print/handlers_print.h"
#include "api/restaurant/handlers_restaurant.h"
#include "api/sales/handlers_sales.h"
#include "api/handlers_setup.h"
#include "api/stock/handlers_stock.h"
#include "api/stock/handlers_stock_reports.h"
#include "api/tax/handlers_tax.h"
#include "api/profit/handlers_profit.h"
#include "api/handlers_remote.h"
#include "api/handlers_support.h"
#include "api/handlers_update.h"
#include "api/handlers_web.h"
#include "api/whatsapp/handlers_whatsapp.h"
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
    // The company's backups: the owner's, on the main computer.
    {"GET /api/backup", backupStatus, kOwnerOnly},
    {"POST /api/backup/make", makeBackup, kOwnerOnly, {"backup"}},
    {"GET /api/backup/file/{name}", downloadBackup, kOwnerOnly},
    {"POST /api/backup/drive", driveBackup, kOwnerOnly, {"backup"}},
    {"GET /api/backup/found", foundBackups, kOwnerOnly},
    {"GET /api/backup/recovery", recoveryFile, kOwnerOnly},
    {"GET /api/backup/restore", restoreNow, kOwnerOnly},
    {"POST /api/backup/restore/upload", uploadRestore, kOwnerOnly, {"backup"}},
    {"POST /api/backup/restore/pick", pickRestore, kOwnerOnly, {"backup"}},
    {"POST /api/backup/restore/key", recoveryKeyRestore, kOwnerOnly, {"backup"}},
    {"POST /api/backup/restore/code", restoreCode, kOwnerOnly, {"backup"}},
    {"POST /api/backup/restore/verify", verifyRestoreCode, kOwnerOnly, {"backup"}},
    // Free of the switcher's shared lock: the restore takes its exclusive one
    // while this request is still being answered.
    {"POST /api/backup/restore/confirm", confirmRestore, kOwnerOnly, {"backup"}, Lock::kNone},
    {"POST /api/backup/restore/cancel", cancelRestore, kOwnerOnly, {"backup"}},
    // The Google Drive link: the owner's, on the main computer; Google sends
    // the browser back to the result page without a session.
    {"POST /api/backup/gdrive/start", gdriveStart, kOwnerOnly, {"backup"}},
    {"GET /api/backup/gdrive/done", gdriveDone, kPublic},
    {"POST /api/backup/gdrive/now", gdriveNow, kOwnerOnly, {"backup"}},
    {"POST /api/backup/gdrive/off", gdriveOff, kOwnerOnly, {"backup"}},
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
    {"DELETE /api/items/{id}", retireItem, staffIf(itemEdits), {"items"}},
    {"POST /api/items/{id}/variants", addVariants, staffIf(itemEdits), {"items"}},
    {"POST /api/items/{id}/barcodes", addItemBarcode, staffIf(itemEdits), {"items"}},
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

    // Stock audits: staff with the items right count; starting, finishing,
    // discarding and reopening are the owner's. The reorder report and the
    // racks the audit and the report choose from.
    {"GET /api/audits", listAudits, staffIf(itemsRight)},
    {"POST /api/audits", startAudit, kOwnerOnly, {"audits"}},
    {"GET /api/audits/{id}", getAudit, staffIf(exportable<itemsRight>)},
    {"POST /api/audits/{id}/scan", auditScan, staffIf(itemsRight), {"audits"}},
    {"PUT /api/audits/{id}/items/{item}", auditCount, staffIf(itemsRight), {"audits"}},
    {"GET /api/audits/{id}/items/{item}/serials", auditSerials, staffIf(itemsRight)},
    {"POST /api/audits/{id}/undo", auditUndo, staffIf(itemsRight), {"audits"}},
    {"POST /api/audits/{id}/finish", finishAudit, kOwnerOnly, {"audits", "sales"}},
    {"POST /api/audits/{id}/cancel", cancelAudit, kOwnerOnly, {"audits"}},
    {"POST /api/audits/{id}/reopen", reopenAudit, kOwnerOnly, {"audits", "sales"}},
    {"GET /api/reports/reorder", reorderReport, staffIf(exportable<itemsRight>)},
    {"GET /api/item-locations", itemLocations, kSignedIn},

    // The stock reports: the items right (a workbook also the export right);
    // the stock value also the see-cost right.
    {"GET /api/ledger/item", itemLedger, staffIf(exportable<itemsRight>)},
    {"GET /api/ledger/stock", stockSummary, staffIf(exportable<itemsRight>)},
    {"GET /api/reports/stock-value", stockValueReport, staffIf(exportable<stockValueRight>)},
    {"GET /api/lots/count", lotCount, staffIf(itemsRight)},
    {"GET /api/lots/batches", batchReport, staffIf(exportable<itemsRight>)},
    {"GET /api/lots/batch", batchHistory, staffIf(exportable<itemsRight>)},
    {"GET /api/lots/serials", serialReport, staffIf(exportable<itemsRight>)},
    {"GET /api/lots/serial", serialHistory, staffIf(exportable<itemsRight>)},
    {"GET /api/lots/attrs", attrStock, staffIf(exportable<itemsRight>)},
    {"GET /api/reports/variants", variantReport, staffIf(itemsRight)},
    {"GET /api/barcodes", barcodeReport, staffIf(exportable<itemsRight>)},
    {"GET /api/barcodes/history", barcodeHistory, staffIf(exportable<itemsRight>)},

    // The restaurant: floor, menu, tables, tickets, the order screen, ticket
    // printing, kitchens and the kitchen display. Outside a restaurant each
    // answers 404. A ticket print publishes "dine" itself, after the paper.
    {"GET /api/dine/floor", dineFloor, staffIf(dineTaker)},
    {"GET /api/dine/menu", dineMenu, staffIf(dineCook)},
    {"PUT /api/dine/tables", saveDineTables, kOwnerOnly, {"dine"}},
    {"POST /api/dine/kots", sendKOT, staffIf(dineTaker), {"dine"}},
    {"GET /api/dine/orders/{id}", dineOrder, staffIf(dineTaker)},
    {"PUT /api/dine/orders/{id}", updateDineOrder, staffIf(dineTaker), {"dine"}},
    {"POST /api/dine/orders/{id}/cancel-items", cancelDishes, staffIf(editBillsRight), {"dine"}},
    {"POST /api/dine/orders/{id}/cancel", cancelDineOrder, staffIf(editBillsRight), {"dine"}},
    {"POST /api/dine/orders/{id}/shift", shiftDineOrder, staffIf(dineTaker), {"dine"}},
    {"POST /api/dine/orders/{id}/merge", mergeDineOrders, staffIf(dineTaker), {"dine"}},
    {"POST /api/dine/orders/{id}/billing", dineBilling, staffIf(dineTaker), {"dine"}},
    {"GET /api/dine/kots/{id}/print", kotHTML, staffIf(dineTaker)},
    {"POST /api/dine/kots/{id}/print", printKOT, staffIf(dineTaker)},
    {"POST /api/dine/kots/{id}/printed", kotPrinted, staffIf(dineTaker), {"dine"}},
    {"PUT /api/dine/kitchens", saveKitchens, kOwnerOnly, {"dine"}},
    {"GET /api/dine/kitchen", kitchen, staffIf(dineCook)},
    {"POST /api/dine/kitchen/bump", bumpKitchen, staffIf(dineCook), {"dine"}},
    {"POST /api/dine/orders/{id}/served", serveDishes, staffIf(dineTaker), {"dine"}},
    // The setup saves dishes and groups: its handler publishes "items" and
    // "item-groups" before the route's "dine".
    {"GET /api/dine/setup", dineSetup, kOwnerOnly},
    {"POST /api/dine/setup/menu", saveDineMenu, kOwnerOnly, {"dine"}},
    {"POST /api/dine/setup/done", finishDineSetup, kOwnerOnly, {"dine"}},
    {"GET /api/dine/setup/template", menuTemplate, kOwnerOnly},
    {"POST /api/dine/setup/read", readMenuFile, kOwnerOnly, {"dine"}},
    {"POST /api/items/{id}/off", dishOff, staffIf(dishOffRight), {"items"}},

    // The accounts: the chart, its groups and accounts, the financial statements.
    {"GET /api/accounts", chart, kSignedIn},
    {"POST /api/accounts", saveAccount, staffIf(accountsRight), {"accounts"}},
    {"PUT /api/accounts/{id}", saveAccount, staffIf(accountsRight), {"accounts"}},
    {"DELETE /api/accounts/{id}", deleteAccount, staffIf(accountsRight), {"accounts"}},
    {"POST /api/account-groups", saveAccountGroup, staffIf(accountsRight), {"account-groups"}},
    {"PUT /api/account-groups/{id}", saveAccountGroup, staffIf(accountsRight), {"account-groups"}},
    {"GET /api/reports/financials", financials, staffIf(accountsRight)},
    {"GET /api/parties", listParties, staffIf(exportable<partyListRule>)},
    {"POST /api/parties", saveParty, kSignedIn, {"parties"}},
    {"GET /api/parties/{id}", getParty, kSignedIn},
    {"PUT /api/parties/{id}", saveParty, staffIf(partiesRight), {"parties"}},
    {"GET /api/parties/{id}/history", partyHistory, kSignedIn},

    // The tax returns and the tax report: the accounts right; a return's
    // workbook or portal file also the export right.
    {"GET /api/reports/gstr1", gstr1, staffIf(exportable<accountsRight>)},
    {"GET /api/reports/gstr3b", gstr3b, staffIf(exportable<accountsRight>)},
    {"GET /api/reports/purchase-register", purchaseRegister, staffIf(exportable<accountsRight>)},
    {"GET /api/reports/vat-return", vatReturn, staffIf(exportable<accountsRight>)},
    {"GET /api/reports/tax", taxReport, staffIf(accountsRight)},

    // Profit: the accounts right and the right to see costs; a workbook
    // also the export right.
    {"GET /api/reports/profit", profitReport, staffIf(profitRight)},
    {"GET /api/reports/profit/lines", profitLines, staffIf(profitRight)},
    // The business report: the owner's alone.
    {"GET /api/reports/business", businessReport, kOwnerOnly},

    // Money vouchers and bill-wise dues. Who may make, see or delete which
    // voucher is judged on the voucher itself in the handler.
    {"GET /api/entries", listEntries, staffIf(exportable<entryListRule>)},
    {"POST /api/entries", saveEntry, kSignedIn, {"entries"}},
    {"GET /api/entries/{id}", getEntry, kSignedIn},
    {"PUT /api/entries/{id}", updateEntry, staffIf(editBillsRight), {"entries"}},
    {"DELETE /api/entries/{id}", deleteEntry, staffIf(editBillsRight), {"entries"}},
    {"GET /api/parties/{id}/dues", partyDues, staffIf(duesRule)},
    {"POST /api/parties/{id}/dues/link", linkPartyDues, staffIf(editBillsRight), {"parties"}},

    // Ledgers and books: a ledger, a group summary, the day book, the day's
    // vouchers and the cash book.
    {"GET /api/ledger", ledger, staffIf(exportable<ledgerRule>)},
    {"GET /api/ledger/group", ledgerGroup, staffIf(exportable<accountsRight>)},
    {"GET /api/reports/day", dayBook, staffIf(exportable<todayRight>)},
    {"GET /api/reports/day/vouchers", dayEntries, staffIf(dayVouchersRule)},
    {"GET /api/reports/cash", cashBook, staffIf(exportable<accountsRight>)},

    // Importing items, item groups, parties and accounts from a spreadsheet,
    // and the blank templates. Who may import depends on the kind in the path.
    {"POST /api/import/{kind}", importFile, staffIf(importRule), {"import"}},
    {"GET /api/import/{kind}/template", importTemplate, staffIf(importRule)},

    // Supplier bills: the blank sample sheet, reading a supplier's bill sheet,
    // matching its lines to items and learning the confirmed pairs; staff
    // who may buy.
    {"GET /api/bills/template", billTemplate, staffIf(buyer)},
    {"POST /api/bills/read", readBillFile, staffIf(buyer), {"bills"}},
    {"POST /api/bills/match", matchBill, staffIf(buyer), {"bills"}},
    {"POST /api/bills/learn", learnBill, staffIf(buyer), {"bills"}},

    // Financial years: closing a year, undoing the last close and keeping
    // the open year change every voucher type's numbering, so they are the
    // owner's alone, and so is the summary that prepares a close.
    {"GET /api/books/summary", yearSummary, kOwnerOnly},
    {"POST /api/books/close", closeYear, kOwnerOnly, {"books"}},
    {"POST /api/books/undo", undoYear, kOwnerOnly, {"books"}},
    {"POST /api/books/keep", keepYear, kOwnerOnly, {"books"}},

    // WhatsApp: the link's status, linking by QR or pairing code, and the
    // outbox. A bill document goes through POST /api/whatsapp/doc above.
    {"GET /api/whatsapp", waInfo, kSignedIn},
    {"PUT /api/whatsapp/settings", waSaveSettings, kOwnerOnly, {"whatsapp"}},
    {"POST /api/whatsapp/test", waTest, kOwnerOnly, {"whatsapp"}},
    {"GET /api/whatsapp/compose", waCompose, kSignedIn},
    {"POST /api/whatsapp/send", waSend, kSignedIn, {"whatsapp"}},
    {"POST /api/whatsapp/link", waLink, kOwnerOnly, {"whatsapp"}},
    {"POST /api/whatsapp/link/cancel", waCancelLink, kOwnerOnly, {"whatsapp"}},
    {"POST /api/whatsapp/unlink", waUnlink, kOwnerOnly, {"whatsapp"}},
    {"GET /api/whatsapp/qr", waQR, kOwnerOnly},
    {"GET /api/whatsapp/messages", waMessages, kSignedIn},
    {"POST /api/whatsapp/messages/{id}/retry", waRetry, staffIf(waOutboxRule), {"whatsapp"}},
    {"POST /api/whatsapp/messages/{id}/cancel", waCancel, staffIf(waOutboxRule), {"whatsapp"}},

    // Updates: the status, a check, the notice, applying, going back, and
    // the hand-over of a newer program file by another copy on this computer.
    {"GET /api/update", updateStatus, kOwnerOnly},
    {"POST /api/update/check", updateCheck, kOwnerOnly, {"update"}},
    {"POST /api/update/seen", updateSeen, kOwnerOnly, {"update"}},
    {"POST /api/update/apply", updateApply, kOwnerOnly, {"update"}},
    {"POST /api/update/rollback", updateRollback, kOwnerOnly, {"update"}},
    {"POST /api/update/local", updateLocal, kPublic, {"update"}},

    // Remote access: the owner's screen, switching it on (at the main
    // computer) and off, and letting phones in and out.
    {"GET /api/remote", remoteScreen, kOwnerOnly},
    {"PUT /api/remote", switchRemote, kOwnerOnly, {"remote"}},
    {"POST /api/remote/devices/{id}/approve", approveRemoteDevice, kOwnerOnly, {"remote"}},
    {"DELETE /api/remote/devices/{id}", removeRemoteDevice, kOwnerOnly, {"remote"}},

    // Support questions, forwarded to the maker's account server.
    {"GET /api/support", supportList, kOwnerOnly},
    {"GET /api/support/{id}", supportGet, kOwnerOnly},
    {"POST /api/support", supportNew, kOwnerOnly, {"support"}},
    {"POST /api/support/{id}/reply", supportReply, kOwnerOnly, {"support"}},
    {"POST /api/support/{id}/close", supportClose, kOwnerOnly, {"support"}},
    {"POST /api/support/{id}/callback", supportCallback, kOwnerOnly, {"support"}},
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
