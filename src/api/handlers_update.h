#pragma once
// The update routes: the status of the update service, a check on demand,
// closing a notice, applying the ready update, going back to the earlier
// version, and the hand-over of a newer program file by another copy of the
// program on this computer. Every route answers 404 while the server holds
// no update service.
//
// Thread safety: every handler works on its request alone; the service
// guards its own state.
// Errors: the five refusals of the service answer 409 {"error","code"};
// apply and rollback from another computer 403 "main_only"; a hand-over not
// from this computer's program 403 "not_allowed".
#include "api/route.h"

namespace zlm::api {

void updateStatus(Server& s, Request& r, ResponseWriter& w);
void updateCheck(Server& s, Request& r, ResponseWriter& w);
void updateSeen(Server& s, Request& r, ResponseWriter& w);
void updateApply(Server& s, Request& r, ResponseWriter& w);
void updateRollback(Server& s, Request& r, ResponseWriter& w);
void updateLocal(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
