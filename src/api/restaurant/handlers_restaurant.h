#pragma once
// The restaurant's routes: the floor, the menu, tables, kitchen order
// tickets, the order screen's changes, ticket pages and printing, kitchens,
// the kitchen display, dishes finished for today and the first-run setup
// with its menu files. Every handler answers 404 outside a restaurant.
#include "api/route.h"

namespace zlm::users {
struct Perms;
}

namespace zlm::api {

// Staff rules: who takes orders, who cooks, who may mark a dish finished.
bool dineTaker(const users::Perms& p, const RuleRequest& r);
bool dineCook(const users::Perms& p, const RuleRequest& r);
bool dishOffRight(const users::Perms& p, const RuleRequest& r);

void dineFloor(Server& s, Request& r, ResponseWriter& w);
void dineMenu(Server& s, Request& r, ResponseWriter& w);
void saveDineTables(Server& s, Request& r, ResponseWriter& w);
void sendKOT(Server& s, Request& r, ResponseWriter& w);
void dineOrder(Server& s, Request& r, ResponseWriter& w);
void updateDineOrder(Server& s, Request& r, ResponseWriter& w);
void cancelDishes(Server& s, Request& r, ResponseWriter& w);
void cancelDineOrder(Server& s, Request& r, ResponseWriter& w);
void shiftDineOrder(Server& s, Request& r, ResponseWriter& w);
void mergeDineOrders(Server& s, Request& r, ResponseWriter& w);
void dineBilling(Server& s, Request& r, ResponseWriter& w);
void kotHTML(Server& s, Request& r, ResponseWriter& w);
void printKOT(Server& s, Request& r, ResponseWriter& w);
void kotPrinted(Server& s, Request& r, ResponseWriter& w);
void saveKitchens(Server& s, Request& r, ResponseWriter& w);
void kitchen(Server& s, Request& r, ResponseWriter& w);
void bumpKitchen(Server& s, Request& r, ResponseWriter& w);
void serveDishes(Server& s, Request& r, ResponseWriter& w);
void dishOff(Server& s, Request& r, ResponseWriter& w);

// The first-run setup, the owner's alone.
void dineSetup(Server& s, Request& r, ResponseWriter& w);
void saveDineMenu(Server& s, Request& r, ResponseWriter& w);
void finishDineSetup(Server& s, Request& r, ResponseWriter& w);
void menuTemplate(Server& s, Request& r, ResponseWriter& w);
void readMenuFile(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
