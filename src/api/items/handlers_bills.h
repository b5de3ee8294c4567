#pragma once
// The handlers of the supplier-bill routes (bills.cpp): the blank sample
// sheet, reading a supplier's bill sheet into text, matching its lines to
// the shop's items and learning the pairs the user confirmed. For
// routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

// Staff who may make a purchase, a purchase challan or a purchase order.
bool buyer(const users::Perms& p, const RuleRequest& r);

void billTemplate(Server& s, Request& r, ResponseWriter& w);
void readBillFile(Server& s, Request& r, ResponseWriter& w);
void matchBill(Server& s, Request& r, ResponseWriter& w);
void learnBill(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
