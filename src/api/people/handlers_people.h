#pragma once
// The handlers of the route table: people lists.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void people(Server& s, Request& r, ResponseWriter& w);
void addPerson(Server& s, Request& r, ResponseWriter& w);
void updatePerson(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
