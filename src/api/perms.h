#pragma once
// The permission rule table: which routes a staff user may call at all.
// The owner passes every route without it; a route without a rule is the
// owner's alone.
#include <cstddef>
#include <string>
#include <string_view>

namespace zlm::users {
struct Perms;
}

#include "api/http_names.h"

namespace zlm::api {

class ResponseWriter;

// What a rule may look at of a request: its path and the first values of the
// query parameters "format" and "id".
struct RuleRequest {
  std::string_view path;
  std::string_view format;
  std::string_view id;
};

using RuleTest = bool (*)(const users::Perms&, const RuleRequest&);

struct Rule {
  RuleTest test = nullptr;
  // The route can answer a workbook or a portal file, which also needs "export".
  bool exportable = false;
  bool allows(const users::Perms& p, const RuleRequest& r) const;
};

// The rule of a matched route pattern ("GET /api/sales/{id}", or "/api/"),
// or nullptr when the route has none.
const Rule* findRule(std::string_view pattern);
std::size_t ruleCount();

// Whether a staff user with these rights may call the route matched by pattern.
bool staffMayCall(std::string_view pattern, const users::Perms& p, const RuleRequest& r);

// The refusal of a route the user may not call: 403 "not_allowed".
void notAllowed(ResponseWriter& w);

}  // namespace zlm::api
