#pragma once
// The configuration answer and the company profile as the handlers of every
// family read it.
#include "api/http_names.h"
#include "company/company.h"
#include "core/json.h"
#include "masks/masks.h"
#include "sqlite/db.h"

namespace zlm::api {

class Server;

// The company profile with the business type's defaults filled in, and the
// mask of its sector (nullptr while the shop is not set up).
struct CompanyView {
  company::Company company;
  const masks::Mask* mask = nullptr;
};
CompanyView readCompanyView(Server& s, sqlite::Conn& q);

// The answer of "GET /api/config", also the answer of setup and of the
// company save: read on one snapshot of the company.
core::Json configAnswer(Server& s, const Request& r);

}  // namespace zlm::api
