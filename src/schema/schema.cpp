#include "schema/schema.h"

#include <string>
#include <vector>

#include "core/embed.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "schema/data_steps.h"

namespace zlm::schema {

namespace {

// Data steps, each after the schema step whose number it names: it needs the
// tables as that step leaves them.
struct Placed {
  int after;
  sqlite::MigrationStep step;
};

std::vector<Placed> dataSteps() {
  return {
      {37, sqlite::DataStep("0037_entry_gst_split", EntryGSTSplitDone, SplitOldEntryGST)},
  };
}

// The SQL files in the order of their numbers, which must run 1, 2, 3...
// without a gap; the data steps placed among them.
std::vector<sqlite::MigrationStep> load() {
  auto files = core::SubTreeOf(core::Embedded(), "schema/");
  std::vector<Placed> data = dataSteps();
  std::vector<sqlite::MigrationStep> out;
  int n = 0;
  for (const std::string& name : files->list("")) {
    ++n;
    if (name.size() < 10 || name.substr(0, 4) != core::Format("%04d", n) || name[4] != '_' || !name.ends_with(".sql"))
      throw core::Error(core::Format("schema: the file %q is not migration number %d", name, n));
    out.push_back(sqlite::SchemaStep(name.substr(0, name.size() - 4), std::string(*files->read(name))));
    for (auto& d : data)
      if (d.after == n) out.push_back(std::move(d.step));
  }
  if (n != kSchemaVersion)
    throw core::Error(core::Format("schema: %d migration files built in, %d expected", n, kSchemaVersion));
  return out;
}

}  // namespace

std::span<const sqlite::MigrationStep> Steps() {
  static const std::vector<sqlite::MigrationStep> steps = load();
  return steps;
}

void Migrate(sqlite::Db& w) { sqlite::Migrate(w, Steps(), kSchemaVersion); }

}  // namespace zlm::schema
