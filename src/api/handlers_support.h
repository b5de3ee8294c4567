#pragma once
// The support routes: each forwards one action on the shop's questions to
// the maker's account server and answers what it answered.
#include "api/route.h"

namespace zlm::api {

void supportList(Server& s, Request& r, ResponseWriter& w);
void supportGet(Server& s, Request& r, ResponseWriter& w);
void supportNew(Server& s, Request& r, ResponseWriter& w);
void supportReply(Server& s, Request& r, ResponseWriter& w);
void supportClose(Server& s, Request& r, ResponseWriter& w);
void supportCallback(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
