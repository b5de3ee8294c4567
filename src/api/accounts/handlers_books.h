#pragma once
// The handlers of the financial-year routes (years.cpp): the summary of a
// year, closing a year, undoing the last close and keeping the open year.
// For routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void yearSummary(Server& s, Request& r, ResponseWriter& w);
void closeYear(Server& s, Request& r, ResponseWriter& w);
void undoYear(Server& s, Request& r, ResponseWriter& w);
void keepYear(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
