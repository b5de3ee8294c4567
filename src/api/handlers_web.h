#pragma once
// The handlers of the route table: the icon and the web application.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void favicon(Server& s, Request& r, ResponseWriter& w);
void webApp(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
