#pragma once
// The handlers of the route table: the company book.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void listCompanies(Server& s, Request& r, ResponseWriter& w);
void newCompany(Server& s, Request& r, ResponseWriter& w);
void openCompany(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
