// The route table. Each family of routes registers itself through one
// function of Server, called from registerRoutes; a family's handlers live
// in the file named for it (items.cpp, sales.cpp, ...).
#include <nlohmann/json.hpp>

#include "http/respond.h"
#include "api/server.h"
#include "api/http_names.h"

namespace zlm::api {

void Server::registerRoutes(Router& r) {
  coreRoutes(r);
  companyRoutes(r);
  configRoutes(r);
  authRoutes(r);
  peopleRoutes(r);
}

void Server::coreRoutes(Router& r) {
  r.handle("GET /api/health", [this](Request& q, ResponseWriter& w) { health(q, w); });
  r.handle("GET /api/events", [this](Request& q, ResponseWriter& w) { events(q, w); });
  r.handle("/api/", [](Request&, ResponseWriter& w) { writeJSON(w, 404, core::Json{{"error", "Not found"}}); });
  r.handle("GET /favicon.svg", [this](Request& q, ResponseWriter& w) { favicon(q, w); });
  r.handle("/", [this](Request& q, ResponseWriter& w) { webApp(q, w); });
}

void Server::events(Request& r, ResponseWriter& w) {
  std::shared_ptr<Hub> hub = hub_;
  serveEvents(*hub, r, w);
}

api::Handler Server::live(api::Handler next) { return liveLayer(*hub_, std::move(next)); }

}  // namespace zlm::api
