#pragma once
// The handlers of the route table: the LAN addresses and their QR codes.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void lan(Server& s, Request& r, ResponseWriter& w);
void lanAck(Server& s, Request& r, ResponseWriter& w);
void qrImage(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
