#pragma once
// The short name lists that bill fields pick from: salesmen, doctors, tailors
// and order sources. Names only; they never sign in.
#include <optional>
#include <string>
#include <vector>

#include "sqlite/db.h"
#include "core/json.h"

namespace zlm::store {
class Store;
}

namespace zlm::users {

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;


using store::Store;


struct Person {
  std::string id;
  std::string kind;
  std::string name;
  bool active = false;
  core::Json toJson() const;
};

// The kinds, in their order.
const std::vector<std::string>& personKinds();

std::vector<Person> People(Store& st, const std::string& kind);
Person AddPerson(Store& st, const std::string& kind, const std::string& name);
Person UpdatePerson(Store& st, const std::string& kind, const std::string& id, const std::string& name,
                    std::optional<bool> active);
// The tidied name, or its InvalidError.
std::string personName(const std::string& name);
// A Person from the columns id, kind, name, active starting at column first.
Person scanPerson(const Stmt& row, int first = 0);

}  // namespace zlm::users
