#include "users/people.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/fmt.h"
#include "core/utf8.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace zlm::users {

using core::InvalidError;
using core::NotFoundError;
using store::newID;
using store::tidy;

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;

namespace {

constexpr std::size_t kNameLetters = 60;

void checkKind(const std::string& kind) {
  const auto& kinds = personKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) throw NotFoundError();
}

Person readPerson(Conn& c, const std::string& id) {
  auto q = c.query("SELECT id, kind, name, active FROM people WHERE id = ?", id);
  if (!q.next()) throw NotFoundError();
  return scanPerson(q);
}

}  // namespace

core::Json Person::toJson() const {
  core::Json j = core::Json::object();
  j["id"] = id;
  j["kind"] = kind;
  j["name"] = name;
  j["active"] = active;
  return j;
}

const std::vector<std::string>& personKinds() {
  static const std::vector<std::string> kinds = {"salesman", "doctor", "tailor", "source"};
  return kinds;
}

std::string personName(const std::string& name) {
  std::string n = tidy(name);
  if (n.empty()) throw InvalidError("Please type a name.");
  if (core::letterCount(n) > kNameLetters)
    throw InvalidError(core::format("The name is too long (%d letters at most).", kNameLetters));
  return n;
}

Person scanPerson(const Stmt& row, int first) {
  Person p;
  p.id = row.text(first);
  p.kind = row.text(first + 1);
  p.name = row.text(first + 2);
  p.active = !row.isNull(first + 3) && row.int64(first + 3) == 1;
  return p;
}

std::vector<Person> People(Store& st, const std::string& kind) {
  checkKind(kind);
  return st.reader().with([&](Conn& c) {
    std::vector<Person> out;
    auto q = c.query(
        "SELECT id, kind, name, active FROM people WHERE kind = ? ORDER BY active = 1 DESC, name COLLATE NOCASE",
        kind);
    while (q.next()) out.push_back(scanPerson(q));
    return out;
  });
}

Person AddPerson(Store& st, const std::string& kind, const std::string& name) {
  checkKind(kind);
  std::string n = personName(name);
  return inTx(st.writer(), [&](Conn& c) {
    auto found = c.query("SELECT id, kind, name, active FROM people WHERE kind = ? AND name = ? COLLATE NOCASE", kind, n);
    if (found.next()) {
      Person p = scanPerson(found);
      if (!p.active) {
        c.exec("UPDATE people SET active = 1 WHERE id = ?", p.id);
        p.active = true;
      }
      return p;
    }
    Person p{newID(), kind, n, true};
    c.exec("INSERT INTO people(id, kind, name, active, created_at) VALUES(?, ?, ?, 1, ?)", p.id, kind, n, store::now());
    return p;
  });
}

Person UpdatePerson(Store& st, const std::string& kind, const std::string& id, const std::string& name,
                    std::optional<bool> active) {
  checkKind(kind);
  std::string n = personName(name);
  return inTx(st.writer(), [&](Conn& c) {
    Person p = readPerson(c, id);
    if (p.kind != kind) throw NotFoundError();
    auto other = c.oneText("SELECT id FROM people WHERE kind = ? AND name = ? COLLATE NOCASE AND id <> ?", kind, n, id);
    if (other) throw InvalidError(core::format("%s is already in the list.", n));
    p.name = n;
    if (active) p.active = *active;
    c.exec("UPDATE people SET name = ?, active = ? WHERE id = ?", p.name, p.active ? 1 : 0, id);
    return p;
  });
}

}  // namespace zlm::users
