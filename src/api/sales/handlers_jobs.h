#pragma once
// Handlers of the route table, declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

// Jobs: the work list, the report of a period and a job's status; the lens
// orders (jobs.cpp). jobsRight: the bills right or the sale voucher type;
// lensRight: the purchase-order voucher type.
bool jobsRight(const users::Perms& p, const RuleRequest& r);
bool lensRight(const users::Perms& p, const RuleRequest& r);
void listJobs(Server& s, Request& r, ResponseWriter& w);
void jobReport(Server& s, Request& r, ResponseWriter& w);
void setJobStatus(Server& s, Request& r, ResponseWriter& w);
void lensOrders(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
