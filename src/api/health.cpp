// "GET /api/health", the live-event stream and the JSON catch-all of "/api/".
#include <nlohmann/json.hpp>

#include "api/handlers_health.h"
#include "api/server.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "core/fields.h"

namespace zlm::api {

namespace {

// The health answer: that the program and its store answer, and what runs.
struct Health {
  bool OK = true;       // "ok"
  std::string Time;     // "time" now, in local time
  std::string Product;  // "product" the product name
  std::string Edition;  // "edition": "" without one
  std::string Version;  // "version"
  std::string UI;       // "ui" the web application's build
  std::string Company;  // "company" the open company's id
};

const core::FieldTable<Health>& healthFields() {
  using core::Field;
  using R = Health;
  static const core::FieldTable<R> table{
      Field("ok", &R::OK),           Field("time", &R::Time),       Field("product", &R::Product),
      Field("edition", &R::Edition), Field("version", &R::Version), Field("ui", &R::UI),
      Field("company", &R::Company),
  };
  return table;
}

}  // namespace

void health(Server& s, Request&, ResponseWriter& w) {
  s.ping();
  const CompaniesConfig* cos = s.companies();
  Health h;
  h.Time = core::Rfc3339Local(core::ProgramClock().now());
  h.Product = s.product().Name();
  h.Edition = s.product().editionID();
  h.Version = s.product().Version;
  h.UI = s.uiBuild();
  h.Company = cos && cos->Book ? cos->Book->Active() : "";
  core::Json out;
  healthFields().Write(h, out);
  WriteJson(w, 200, out);
}

void events(Server& s, Request& r, ResponseWriter& w) { ServeEvents(s.hub(), r, w); }

void apiNotFound(Server&, Request&, ResponseWriter& w) { WriteJson(w, 404, core::Json{{"error", "Not found"}}); }

}  // namespace zlm::api
