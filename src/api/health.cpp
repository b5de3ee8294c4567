// "GET /api/health", the live-event stream and the JSON catch-all of "/api/".
#include <nlohmann/json.hpp>

#include "api/handlers_health.h"
#include "api/server.h"
#include "companies/companies.h"
#include "core/clock.h"

namespace zlm::api {

void health(Server& s, Request&, ResponseWriter& w) {
  s.ping();
  const CompaniesConfig* cos = s.companies();
  core::Json out = core::Json::object();
  out["ok"] = true;
  out["time"] = core::Rfc3339Local(core::ProgramClock().now());
  out["product"] = s.product().Name();
  out["edition"] = s.product().Edition ? s.product().Edition->ID : "";
  out["version"] = s.product().Version;
  out["ui"] = s.uiBuild();
  out["company"] = cos && cos->Book ? cos->Book->Active() : "";
  WriteJSON(w, 200, out);
}

void events(Server& s, Request& r, ResponseWriter& w) { ServeEvents(s.hub(), r, w); }

void apiNotFound(Server&, Request&, ResponseWriter& w) { WriteJSON(w, 404, core::Json{{"error", "Not found"}}); }

}  // namespace zlm::api
