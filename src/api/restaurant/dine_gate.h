#pragma once
// The gate of every restaurant route, for the restaurant's handler files:
// the open company's profile when it is a restaurant, else NotFoundError
// (404), and the tax flags its order totals are worked out with.
//
// Thread safety: reads on the caller's connection or a reader of the server.
// Ownership: plain values.
// Errors: NotFoundError outside a restaurant; database errors as they come.
#include <string>

#include "company/company.h"
#include "restaurant/restaurant.h"
#include "sqlite/db.h"

namespace zlm::masks {
struct Mask;
}

namespace zlm::api {

class Server;

struct DineShop {
  company::Company company;
  const masks::Mask* mask = nullptr;  // never null once through the gate
  std::string sector;
  restaurant::DineTax tax;
};

DineShop dineShop(Server& s, sqlite::Conn& q);
DineShop dineShop(Server& s);

}  // namespace zlm::api
