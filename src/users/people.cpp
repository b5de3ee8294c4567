#include "users/people.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"

namespace zlm::users {

using core::InvalidError;
using core::NotFoundError;
using sqlite::Conn;
using sqlite::Stmt;

namespace {

constexpr std::size_t kNameLetters = 60;

// The kinds, in their order.
const std::vector<std::string>& personKinds() {
  static const std::vector<std::string> kinds = {"salesman", "doctor", "tailor", "source"};
  return kinds;
}

void checkKind(const std::string& kind) {
  const auto& kinds = personKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) throw NotFoundError();
}

// The tidied name, or its InvalidError.
std::string personName(const std::string& name) {
  std::string n = core::TidyName(name);
  if (n.empty()) throw InvalidError("Please type a name.");
  core::CheckName(n);
  if (core::LetterCount(n) > kNameLetters)
    throw InvalidError(core::Format("The name is too long (%d letters at most).", kNameLetters));
  return n;
}

// A person's answer and the columns of a people row it is read from.
const core::FieldTable<Person>& personFields() {
  using core::Field;
  static const core::FieldTable<Person> table{
      Field("id", &Person::id).column("id"),
      Field("kind", &Person::kind).column("kind"),
      Field("name", &Person::name).column("name"),
      Field("active", &Person::active).column("active IS 1"),
  };
  return table;
}

std::string selectPeople(const std::string& where) {
  return "SELECT " + personFields().Columns() + " FROM people WHERE " + where;
}

Person scanPerson(const Stmt& row) {
  Person p;
  personFields().ReadColumns(sqlite::StmtRow(row), p);
  return p;
}

Person readPerson(Conn& q, const std::string& id) {
  auto row = q.query(selectPeople("id = ?"), id);
  if (!row.next()) throw NotFoundError();
  return scanPerson(row);
}

}  // namespace

core::Json Person::toJson() const {
  core::Json j;
  personFields().Write(*this, j);
  return j;
}

std::vector<Person> People(Conn& q, const std::string& kind) {
  checkKind(kind);
  std::vector<Person> out;
  auto row = q.query(selectPeople("kind = ? ORDER BY active = 1 DESC, name COLLATE NOCASE"), kind);
  while (row.next()) out.push_back(scanPerson(row));
  return out;
}

Person AddPerson(sqlite::WriteTx& tx, const std::string& kind, const std::string& name) {
  checkKind(kind);
  std::string n = personName(name);
  auto found = tx.query(selectPeople("kind = ? AND name = ? COLLATE NOCASE"), kind, n);
  if (found.next()) {
    Person p = scanPerson(found);
    if (!p.active) {
      tx.exec("UPDATE people SET active = 1 WHERE id = ?", p.id);
      p.active = true;
    }
    return p;
  }
  Person p{core::NewID(), kind, n, true};
  tx.exec("INSERT INTO people(id, kind, name, active, created_at) VALUES(?, ?, ?, 1, ?)", p.id, kind, n,
          core::Timestamp());
  return p;
}

Person UpdatePerson(sqlite::WriteTx& tx, const std::string& kind, const std::string& id, const std::string& name,
                    std::optional<bool> active) {
  checkKind(kind);
  std::string n = personName(name);
  Person p = readPerson(tx, id);
  if (p.kind != kind) throw NotFoundError();
  auto other = tx.oneText("SELECT id FROM people WHERE kind = ? AND name = ? COLLATE NOCASE AND id <> ?", kind, n, id);
  if (other) throw InvalidError(core::Format("%s is already in the list.", n));
  p.name = n;
  if (active) p.active = *active;
  tx.exec("UPDATE people SET name = ?, active = ? WHERE id = ?", p.name, p.active ? 1 : 0, id);
  return p;
}

}  // namespace zlm::users
