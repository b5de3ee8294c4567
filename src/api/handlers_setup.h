#pragma once
// The handlers of the route table: configuration (config.cpp), first-run setup and the company profile (setup.cpp).
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void config(Server& s, Request& r, ResponseWriter& w);
void setup(Server& s, Request& r, ResponseWriter& w);
void saveCompany(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
