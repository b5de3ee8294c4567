#pragma once
// The handlers of the money voucher routes (entries.cpp): the voucher list
// and its workbook, saving, reading, changing and deleting a voucher, and a
// party's bill-wise dues with the linking of its free money. For routes.cpp
// and this library's tests.
#include "api/route.h"

namespace zlm::api {

// entryListRule: every signed-in user; the route wraps it in exportable, so a
// download (a workbook, or the list asked as "portal") needs the export right.
bool entryListRule(const users::Perms& p, const RuleRequest& r);
// duesRule: a user who may make receipts or payments.
bool duesRule(const users::Perms& p, const RuleRequest& r);

void listEntries(Server& s, Request& r, ResponseWriter& w);
void saveEntry(Server& s, Request& r, ResponseWriter& w);
void getEntry(Server& s, Request& r, ResponseWriter& w);
void updateEntry(Server& s, Request& r, ResponseWriter& w);
void deleteEntry(Server& s, Request& r, ResponseWriter& w);
void partyDues(Server& s, Request& r, ResponseWriter& w);
void linkPartyDues(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
