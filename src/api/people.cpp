// The people lists' routes: salesmen, doctors, tailors and order sources.
#include "users/people.h"

#include <nlohmann/json.hpp>

#include "http/respond.h"
#include "api/server.h"
#include "api/http_names.h"

namespace zlm::api {
namespace {

struct PersonInput {
  std::string name;
  std::optional<bool> active;
  void read(const JsonIn& in) {
    in.get("name", name);
    in.get("active", active);
  }
};

}  // namespace

void Server::peopleRoutes(Router& r) {
  r.handle("GET /api/people/{kind}", [this](Request& q, ResponseWriter& w) { people(q, w); });
  r.handle("POST /api/people/{kind}", [this](Request& q, ResponseWriter& w) { addPerson(q, w); });
  r.handle("PUT /api/people/{kind}/{id}", [this](Request& q, ResponseWriter& w) { updatePerson(q, w); });
}

void Server::people(Request& r, ResponseWriter& w) {
  core::Json list = core::Json::array();
  for (const auto& p : users::People(*st_, r.pathValue("kind"))) list.push_back(p.toJson());
  writeJSON(w, 200, list);
}

void Server::addPerson(Request& r, ResponseWriter& w) {
  PersonInput in;
  readJSON(r, in);
  // Adding always switches the name on; "active" is not looked at.
  writeJSON(w, 200, users::AddPerson(*st_, r.pathValue("kind"), in.name).toJson());
}

void Server::updatePerson(Request& r, ResponseWriter& w) {
  PersonInput in;
  readJSON(r, in);
  writeJSON(w, 200, users::UpdatePerson(*st_, r.pathValue("kind"), r.pathValue("id"), in.name, in.active).toJson());
}

}  // namespace zlm::api
