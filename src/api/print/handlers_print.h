#pragma once
// The handlers of the route table: printers and printing pages (print.cpp); a voucher as a bill page and on a
// printer and the print settings (print_bills.cpp).
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

// reportOut: users with the export right.
bool reportOut(const users::Perms& p, const RuleRequest& r);
void printers(Server& s, Request& r, ResponseWriter& w);
void printPages(Server& s, Request& r, ResponseWriter& w);
void pagesPDF(Server& s, Request& r, ResponseWriter& w);
void printHTML(Server& s, Request& r, ResponseWriter& w);
void printSale(Server& s, Request& r, ResponseWriter& w);
void printSettings(Server& s, Request& r, ResponseWriter& w);
void savePrintSettings(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
