#pragma once
// The handlers of the import routes (imports.cpp): a file of items, item
// groups, parties or accounts previewed or saved, and the blank templates.
// For routes.cpp and this library's tests.
#include <string>

#include "api/route.h"
#include "sheet/read.h"

namespace zlm::api {

// Parties need the parties right, accounts the accounts right, items and
// groups the right to edit items; a template needs the right of its import.
bool importRule(const users::Perms& p, const RuleRequest& r);

void importFile(Server& s, Request& r, ResponseWriter& w);
void importTemplate(Server& s, Request& r, ResponseWriter& w);

// Answers a template as CSV when the request asks for "format=csv" (true
// then); the supplier-bill template shares it.
bool sendTemplateCSV(Request& r, ResponseWriter& w, const std::string& file, const sheet::Rows& rows);

}  // namespace zlm::api
