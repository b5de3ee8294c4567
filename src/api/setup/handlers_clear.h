#pragma once
// The handlers of the route table: data counts and clearing.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void dataCounts(Server& s, Request& r, ResponseWriter& w);
void clearData(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
