#pragma once
// The handlers of the route table: the party of a mobile number, as the counter looks it up.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::accounts {
struct Party;
}

namespace zlm::api {

// A party as the party routes answer it, with its balance.
core::Json partyJson(const accounts::Party& p);

void lookupParty(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
