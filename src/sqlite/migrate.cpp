#include "sqlite/migrate.h"

#include <algorithm>
#include <string>

#include "core/errors.h"

namespace zlm::sqlite {

namespace {

int64_t schemaNumberOf(Conn& c) {
  int64_t v = c.oneInt("PRAGMA user_version").value_or(0);
  // A schema number below zero was never written by any version of the program.
  if (v < 0) throw core::Error("database schema number " + std::to_string(v) + " is not valid");
  return v;
}

// The first step the database at schema number v lacks on the way to target,
// or null when it lacks none.
const MigrationStep* nextStep(Conn& c, std::span<const MigrationStep> steps, int64_t v, int64_t target) {
  int64_t place = 0;  // schema steps before this one
  for (const MigrationStep& s : steps) {
    if (!s.isData()) {
      if (place == v && place < target) return &s;
      ++place;
    } else if (place <= v && place <= target && !s.done(c)) {
      return &s;
    }
  }
  return nullptr;
}

}  // namespace

MigrationStep SchemaStep(std::string name, std::string sql) {
  MigrationStep s;
  s.name = std::move(name);
  s.sql = std::move(sql);
  return s;
}

MigrationStep DataStep(std::string name, std::function<bool(Conn&)> done, std::function<void(Conn&)> apply) {
  MigrationStep s;
  s.name = std::move(name);
  s.done = std::move(done);
  s.apply = std::move(apply);
  return s;
}

int64_t SchemaNumber(std::span<const MigrationStep> steps) {
  return std::count_if(steps.begin(), steps.end(), [](const MigrationStep& s) { return !s.isData(); });
}

void Migrate(Db& w, std::span<const MigrationStep> steps, int64_t target) {
  target = std::min(target, SchemaNumber(steps));
  // Looked at first without a transaction: an up-to-date file is left alone.
  bool behind = w.with([&](Conn& c) { return nextStep(c, steps, schemaNumberOf(c), target) != nullptr; });
  if (!behind) return;
  for (;;) {
    // The number is read again inside the transaction that applies the next
    // step, so it cannot change between the read and the write.
    Tx tx(w);
    int64_t v = schemaNumberOf(tx.conn());
    const MigrationStep* s = nextStep(tx.conn(), steps, v, target);
    if (!s) return;  // rolled back: nothing was written
    try {
      if (s->isData()) {
        s->apply(tx.conn());
      } else {
        tx->execScript(s->sql);
        tx->execScript("PRAGMA user_version = " + std::to_string(v + 1));
      }
      tx.commit();
    } catch (...) {
      core::rethrowWrapped(s->name + ": ");
    }
  }
}

}  // namespace zlm::sqlite
