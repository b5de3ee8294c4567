#pragma once
// The handlers of the route table, family by family; each family's handlers
// live in the file named beside it. For routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

// Health, live events, the JSON catch-all (health.cpp).
void health(Server& s, Request& r, ResponseWriter& w);
void events(Server& s, Request& r, ResponseWriter& w);
void apiNotFound(Server& s, Request& r, ResponseWriter& w);

// The icon and the web application (web.cpp).
void favicon(Server& s, Request& r, ResponseWriter& w);
void webApp(Server& s, Request& r, ResponseWriter& w);

// Configuration (config.cpp), first-run setup and the company profile (setup.cpp).
void config(Server& s, Request& r, ResponseWriter& w);
void setup(Server& s, Request& r, ResponseWriter& w);
void saveCompany(Server& s, Request& r, ResponseWriter& w);

// Signing in and out, the login mode and the users (auth.cpp).
void login(Server& s, Request& r, ResponseWriter& w);
void logout(Server& s, Request& r, ResponseWriter& w);
void resetOwnerPIN(Server& s, Request& r, ResponseWriter& w);
void setLoginMode(Server& s, Request& r, ResponseWriter& w);
void listUsers(Server& s, Request& r, ResponseWriter& w);
void createUser(Server& s, Request& r, ResponseWriter& w);
void updateUser(Server& s, Request& r, ResponseWriter& w);
void deleteUser(Server& s, Request& r, ResponseWriter& w);

// People lists (people.cpp).
void people(Server& s, Request& r, ResponseWriter& w);
void addPerson(Server& s, Request& r, ResponseWriter& w);
void updatePerson(Server& s, Request& r, ResponseWriter& w);

// The company book (companies.cpp).
void listCompanies(Server& s, Request& r, ResponseWriter& w);
void newCompany(Server& s, Request& r, ResponseWriter& w);
void openCompany(Server& s, Request& r, ResponseWriter& w);

// Vouchers and learnt tag values (sales.cpp).
void saveSale(Server& s, Request& r, ResponseWriter& w);
void getSale(Server& s, Request& r, ResponseWriter& w);
void tags(Server& s, Request& r, ResponseWriter& w);
void saveExchange(Server& s, Request& r, ResponseWriter& w);
// Editing a stored voucher (sales.cpp). editBillsRight: the edit-bills right.
bool editBillsRight(const users::Perms& p, const RuleRequest& r);
void updateSale(Server& s, Request& r, ResponseWriter& w);
// A voucher's status (sales_status.cpp).
void setSaleStatus(Server& s, Request& r, ResponseWriter& w);
// Cancelling a voucher (sales_cancel.cpp).
void cancelSale(Server& s, Request& r, ResponseWriter& w);

// The party of a mobile number, as the counter looks it up.
void lookupParty(Server& s, Request& r, ResponseWriter& w);

// Printers and printing pages (print.cpp). reportOut: users with the export right.
bool reportOut(const users::Perms& p, const RuleRequest& r);
void printers(Server& s, Request& r, ResponseWriter& w);
void printPages(Server& s, Request& r, ResponseWriter& w);
void pagesPDF(Server& s, Request& r, ResponseWriter& w);

// The LAN addresses and their QR codes (lan.cpp).
void lan(Server& s, Request& r, ResponseWriter& w);
void lanAck(Server& s, Request& r, ResponseWriter& w);
void qrImage(Server& s, Request& r, ResponseWriter& w);

// Data counts and clearing (clear.cpp).
void dataCounts(Server& s, Request& r, ResponseWriter& w);
void clearData(Server& s, Request& r, ResponseWriter& w);
// The bill list with its workbooks, and the day summary (sales_lists.cpp).
// billsRight: the bills right; todayRight: the today right.
bool billsRight(const users::Perms& p, const RuleRequest& r);
bool todayRight(const users::Perms& p, const RuleRequest& r);
void listSales(Server& s, Request& r, ResponseWriter& w);
void daySummary(Server& s, Request& r, ResponseWriter& w);
// A voucher as a bill page and on a printer, the print settings and a
// document over WhatsApp (print_bills.cpp).
void printHTML(Server& s, Request& r, ResponseWriter& w);
void printSale(Server& s, Request& r, ResponseWriter& w);
void printSettings(Server& s, Request& r, ResponseWriter& w);
void savePrintSettings(Server& s, Request& r, ResponseWriter& w);
void waSendDoc(Server& s, Request& r, ResponseWriter& w);
// Jobs: the work list, the report of a period and a job's status; the lens
// orders (jobs.cpp). jobsRight: the bills right or the sale voucher type;
// lensRight: the purchase-order voucher type.
bool jobsRight(const users::Perms& p, const RuleRequest& r);
bool lensRight(const users::Perms& p, const RuleRequest& r);
void listJobs(Server& s, Request& r, ResponseWriter& w);
void jobReport(Server& s, Request& r, ResponseWriter& w);
void setJobStatus(Server& s, Request& r, ResponseWriter& w);
void lensOrders(Server& s, Request& r, ResponseWriter& w);
// Items: search and read, create and change, variants, lots, groups,
// attributes, code owners and photos (items.cpp). itemEdits: the item-edit
// right; newItems: the item-edit or new-item right.
bool itemEdits(const users::Perms& p, const RuleRequest& r);
bool newItems(const users::Perms& p, const RuleRequest& r);
void searchItems(Server& s, Request& r, ResponseWriter& w);
void itemCode(Server& s, Request& r, ResponseWriter& w);
void createItem(Server& s, Request& r, ResponseWriter& w);
void getItem(Server& s, Request& r, ResponseWriter& w);
void updateItem(Server& s, Request& r, ResponseWriter& w);
void addVariants(Server& s, Request& r, ResponseWriter& w);
void itemLots(Server& s, Request& r, ResponseWriter& w);
void itemGroups(Server& s, Request& r, ResponseWriter& w);
void saveItemGroup(Server& s, Request& r, ResponseWriter& w);
void deleteItemGroup(Server& s, Request& r, ResponseWriter& w);
void itemAttrs(Server& s, Request& r, ResponseWriter& w);
void saveItemAttrs(Server& s, Request& r, ResponseWriter& w);
void itemPhoto(Server& s, Request& r, ResponseWriter& w);
void setItemPhoto(Server& s, Request& r, ResponseWriter& w);
void deleteItemPhoto(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
