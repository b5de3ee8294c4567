#pragma once
// The short name lists that bill fields pick from: salesmen, doctors, tailors
// and order sources. Names only; they never sign in.
//
// Thread safety and connections as in users.h: reads take any connection,
// writes the connection of the caller's write transaction, in which the
// name checks run. Errors: InvalidError, NotFoundError (an unknown kind or
// id); database errors pass on.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::users {

struct Person {
  std::string id;
  std::string kind;
  std::string name;
  bool active = false;
  core::Json toJson() const;
};

std::vector<Person> People(sqlite::Conn& q, const std::string& kind);
// Adds a name, or switches on the one already there under another case.
Person AddPerson(sqlite::WriteTx& tx, const std::string& kind, const std::string& name);
Person UpdatePerson(sqlite::WriteTx& tx, const std::string& kind, const std::string& id, const std::string& name,
                    std::optional<bool> active);

}  // namespace zlm::users
