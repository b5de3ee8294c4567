#pragma once
// Configuration, first-run setup and the company profile as the handlers of
// every family read it.
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "masks/masks.h"
#include "company/company.h"
#include "api/http_names.h"

namespace zlm::api {

// The company profile with the business type's defaults filled in, and the
// mask of its sector (nullptr while the shop is not set up).
struct CompanyView {
  company::Company company;
  const masks::Mask* mask = nullptr;
};

// The sign-in facts of a request as the configuration answer carries them
// under "auth", and whether the request has a signed-in user.
struct AuthFacts {
  core::Json info;
  bool signedIn = false;
};

// The sample items of a mask as item records (their JSON form), in the
// mask's order, ready to be saved.
std::vector<core::Json> demoItems(const masks::Mask& m);

}  // namespace zlm::api
