#pragma once
// The handlers of the route table: signing in and out, the login mode and the users.
// Declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

void login(Server& s, Request& r, ResponseWriter& w);
void logout(Server& s, Request& r, ResponseWriter& w);
void resetOwnerPIN(Server& s, Request& r, ResponseWriter& w);
void setLoginMode(Server& s, Request& r, ResponseWriter& w);
void listUsers(Server& s, Request& r, ResponseWriter& w);
void createUser(Server& s, Request& r, ResponseWriter& w);
void updateUser(Server& s, Request& r, ResponseWriter& w);
void deleteUser(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
