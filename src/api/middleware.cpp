#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "http/hosts.h"
#include "http/respond.h"
#include "api/server.h"
#include "companies/companies.h"
#include "core/log.h"
#include "api/http_names.h"

namespace zlm::api {

api::Handler recoverer(api::Handler next) {
  return [next = std::move(next)](Request& r, ResponseWriter& w) {
    auto fault = [&](std::string_view what) {
      core::logf("panic serving %s %s: %v", r.method, r.path, what);
      if (w.status() == 0) writeJSON(w, 500, core::Json{{"error", "Unexpected error"}});
    };
    try {
      next(r, w);
    } catch (const core::Error& e) {
      // An error of ours that a handler let through is answered as returned.
      if (w.status() == 0) writeErr(w, e);
      else core::logf("error: %v", e);
    } catch (const std::exception& e) {
      fault(e.what());
    } catch (...) {
      fault("unknown exception");
    }
  };
}

bool fromThisComputer(const Request& r) {
  if (r.relayed) return false;
  std::string host, port;
  if (!splitHostPort(r.remoteAddr, host, port)) return false;
  return isLoopback(host);
}

api::Handler Server::sameCompany(api::Handler next) {
  return [this, next = std::move(next)](Request& r, ResponseWriter& w) {
    std::string want = r.headers.get("X-Company");
    if (!want.empty() && cos_ && cos_->Book && r.method != "GET" && r.method != "HEAD" &&
        want != cos_->Book->Active()) {
      writeDenied(w, 409, "company_changed",
                  "The main computer has opened another company. This screen is opening it now.");
      return;
    }
    next(r, w);
  };
}

api::Handler Server::hostGuard(api::Handler next) { return http::hostGuard(localName_, std::move(next)); }

}  // namespace zlm::api
