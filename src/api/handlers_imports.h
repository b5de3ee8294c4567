#pragma once
// The handlers of the import routes (imports.cpp): a file of items, item
// groups, parties or accounts previewed or saved, and the blank templates.
// For routes.cpp and this library's tests.
#include "api/route.h"

namespace zlm::api {

// Parties need the parties right, accounts the accounts right, items and
// groups the right to edit items; a template needs the right of its import.
bool importRule(const users::Perms& p, const RuleRequest& r);

void importFile(Server& s, Request& r, ResponseWriter& w);
void importTemplate(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
