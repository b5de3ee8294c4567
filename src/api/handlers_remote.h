#pragma once
// The owner's remote screen: the state of remote access, switching it on
// (at the main computer only) and off, and letting devices in and out.
#include "api/route.h"

namespace zlm::api {

void remoteScreen(Server& s, Request& r, ResponseWriter& w);
void switchRemote(Server& s, Request& r, ResponseWriter& w);
void approveRemoteDevice(Server& s, Request& r, ResponseWriter& w);
void removeRemoteDevice(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
