#pragma once
// The handlers of the route table: health, live events and the JSON catch-all.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void health(Server& s, Request& r, ResponseWriter& w);
void events(Server& s, Request& r, ResponseWriter& w);
void apiNotFound(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
