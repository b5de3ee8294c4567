// The people lists' handlers: salesmen, doctors, tailors and order sources.
#include "users/people.h"

#include <nlohmann/json.hpp>

#include "api/people/handlers_people.h"
#include "api/server.h"

namespace zlm::api {
namespace {

using sqlite::Conn;

struct PersonInput {
  std::string name;
  std::optional<bool> active;
  void read(const JsonIn& in) {
    in.get("name", name);
    in.get("active", active);
  }
};

}  // namespace

void people(Server& s, Request& r, ResponseWriter& w) {
  core::Json list = core::Json::array();
  for (const auto& p : s.read([&](Conn& q) { return users::People(q, r.pathValue("kind")); }))
    list.push_back(p.toJson());
  WriteJson(w, 200, list);
}

void addPerson(Server& s, Request& r, ResponseWriter& w) {
  PersonInput in;
  ReadJson(r, in);
  // Adding always switches the name on; "active" is not looked at.
  users::Person p = s.write([&](sqlite::WriteTx& tx) { return users::AddPerson(tx, r.pathValue("kind"), in.name); });
  WriteJson(w, 200, p.toJson());
}

void updatePerson(Server& s, Request& r, ResponseWriter& w) {
  PersonInput in;
  ReadJson(r, in);
  users::Person p = s.write(
      [&](sqlite::WriteTx& tx) { return users::UpdatePerson(tx, r.pathValue("kind"), r.pathValue("id"), in.name, in.active); });
  WriteJson(w, 200, p.toJson());
}

}  // namespace zlm::api
