#pragma once
// Handlers of the route table, declared for routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::items {
struct Item;
}

namespace zlm::api {

// Clears an item's cost and the rates of its opening stock, as users
// without the see-cost right are shown it.
void hideCost(items::Item& it);

// Items: search and read, create and change, variants, lots, groups,
// attributes, code owners and photos (items.cpp). itemEdits: the item-edit
// right; newItems: the item-edit or new-item right.
bool itemEdits(const users::Perms& p, const RuleRequest& r);
bool newItems(const users::Perms& p, const RuleRequest& r);
void searchItems(Server& s, Request& r, ResponseWriter& w);
void itemCode(Server& s, Request& r, ResponseWriter& w);
void createItem(Server& s, Request& r, ResponseWriter& w);
void getItem(Server& s, Request& r, ResponseWriter& w);
void updateItem(Server& s, Request& r, ResponseWriter& w);
void retireItem(Server& s, Request& r, ResponseWriter& w);
void addVariants(Server& s, Request& r, ResponseWriter& w);
void itemLots(Server& s, Request& r, ResponseWriter& w);
void itemGroups(Server& s, Request& r, ResponseWriter& w);
void saveItemGroup(Server& s, Request& r, ResponseWriter& w);
void deleteItemGroup(Server& s, Request& r, ResponseWriter& w);
void itemAttrs(Server& s, Request& r, ResponseWriter& w);
void saveItemAttrs(Server& s, Request& r, ResponseWriter& w);
void itemPhoto(Server& s, Request& r, ResponseWriter& w);
void setItemPhoto(Server& s, Request& r, ResponseWriter& w);
void deleteItemPhoto(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
