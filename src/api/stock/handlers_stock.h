#pragma once
// Handlers of the route table, declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

// Stock audits (stock_audits.cpp): the list with the racks to choose from,
// start, the detail with its listing or workbook, counting, the book serial
// numbers, undo, finish, discard and reopen. Book figures are hidden from
// staff in a blind audit, money figures from users without the see-cost right.
void listAudits(Server& s, Request& r, ResponseWriter& w);
void startAudit(Server& s, Request& r, ResponseWriter& w);
void getAudit(Server& s, Request& r, ResponseWriter& w);
void auditScan(Server& s, Request& r, ResponseWriter& w);
void auditCount(Server& s, Request& r, ResponseWriter& w);
void auditSerials(Server& s, Request& r, ResponseWriter& w);
void auditUndo(Server& s, Request& r, ResponseWriter& w);
void finishAudit(Server& s, Request& r, ResponseWriter& w);
void cancelAudit(Server& s, Request& r, ResponseWriter& w);
void reopenAudit(Server& s, Request& r, ResponseWriter& w);

// The reorder report with its workbook, and the racks of the sector
// (stock_reorder.cpp).
void reorderReport(Server& s, Request& r, ResponseWriter& w);
void itemLocations(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
