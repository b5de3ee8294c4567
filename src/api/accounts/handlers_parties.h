#pragma once
// The handlers of the route table: the party of a mobile number, as the counter looks it up.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void lookupParty(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
