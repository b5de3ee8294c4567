#include <nlohmann/json.hpp>

#include "http/respond.h"
#include "api/server.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "api/http_names.h"

namespace zlm::api {

void Server::health(Request& r, ResponseWriter& w) {
  try {
    if (ping_) ping_();
  } catch (const std::exception& e) {
    writeErr(w, e);
    return;
  }
  core::Json out = core::Json::object();
  out["ok"] = true;
  out["time"] = core::rfc3339Local(core::clock().now());
  out["product"] = product_.Name();
  out["edition"] = product_.Edition ? product_.Edition->ID : "";
  out["version"] = product_.Version;
  out["ui"] = uiBuild_;
  out["company"] = cos_ && cos_->Book ? cos_->Book->Active() : "";
  writeJSON(w, 200, out);
}

}  // namespace zlm::api
