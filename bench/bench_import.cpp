// Importing a workbook of 20,000 items, each in a two-level group and with
// opening stock, through the whole import (reading the sheet, finding the
// columns, reading every row, storing each under its own savepoint, the
// groups' finaliser) against one raw SQLite transaction writing the same
// rows (the items, their groups, their opening stock). Also the preview of
// the same file, which does all of it and rolls back. The rows are checked
// against the template's examples, as the route checks them, and each run
// prints the time of each step (workbook, columns, rows, storing).
//   figure import_20k_vs_raw <import time / raw time>   (goal: at most 3)
//   figure import_preview_20k_ms <ms>                    (goal: under 2000)
// A fresh company each time; the five-year company is not needed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "core/random.h"
#include "imports/columns.h"
#include "imports/rows.h"
#include "imports/save.h"
#include "imports/templates.h"
#include "sheet/read.h"
#include "sheet/xlsx.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kItems = 20000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string groupOf(int i) { return "Group " + std::to_string(i % 40) + " > Sub " + std::to_string(i % 7); }

std::string workbook() {
  zlm::sheet::Sheet s;
  s.Rows.push_back({"Item name", "Barcode", "Group", "Unit", "Sale price", "Purchase price", "GST %", "Opening stock"});
  for (int i = 0; i < kItems; ++i)
    s.Rows.push_back({(i % 2 ? "Item " : "वस्तु ") + std::to_string(i), "89" + std::to_string(1000000 + i), groupOf(i),
                      "PCS", std::to_string(10 + i % 900) + ".50", std::to_string(8 + i % 700), "18",
                      std::to_string(1 + i % 50)});
  std::string out;
  zlm::sheet::WriteXLSX(
      [&out](std::string_view p) {
        out.append(p);
        return true;
      },
      {s});
  return out;
}

// The whole import of the file; answers the number of items created.
// Each step's time goes to steps when given: reading the workbook, finding
// the columns, reading the rows, storing them.
int importFile(zlm::store::Store& st, const std::string& book, bool save, double* steps = nullptr) {
  auto at = Clock::now();
  auto step = [&](int i) {
    auto now = Clock::now();
    if (steps) steps[i] = ms(now - at);
    at = now;
  };
  zlm::imports::ImportKind kind = zlm::imports::ItemKind("gst", {});
  zlm::sheet::Rows sheetRows = zlm::sheet::Read("items.xlsx", book);
  step(0);
  zlm::imports::Found found = zlm::imports::FindColumns(sheetRows, "en", kind);
  sheetRows.clear();  // as the route lets them go
  step(1);
  zlm::imports::ItemOptions o;
  o.OpeningDate = "2026-04-01";
  // As the route does: every row is checked against the template's examples.
  o.Examples =
      zlm::imports::ExampleKeys(kind, zlm::imports::Examples("items", {"gst", "IN", nullptr, "2026-04-01"}, "en"));
  zlm::imports::ReadCounts counts;
  auto rows = zlm::imports::ReadItems(found.table, kind, o, counts);
  step(2);
  int created = zlm::imports::ImportItems(st.writer(), "general", rows, {false, save}).Created;
  step(3);
  return created;
}

// The same rows written as plainly as SQLite allows: groups made once each,
// then one insert per item and per opening line.
void raw(zlm::store::Store& st) {
  // With the temporary storage the import uses, so only the work differs.
  st.writer().with([](zlm::sqlite::Conn& c) { c.execScript("PRAGMA temp_store = MEMORY"); });
  zlm::sqlite::InTx(st.writer(), [&](zlm::sqlite::WriteTx& tx) {
    std::map<std::string, std::string> groups;
    auto group = [&](const std::string& name, const std::string& parent) {
      auto [it, fresh] = groups.try_emplace(parent + "/" + name);
      if (fresh) {
        it->second = zlm::core::NewID();
        tx.exec("INSERT INTO item_groups(id, sector, name, parent_id, created_at, updated_at)"
                " VALUES(?, 'general', ?, ?, '2026-01-01', '2026-01-01')",
                it->second, name, parent.empty() ? std::optional<std::string>() : std::optional<std::string>(parent));
      }
      return it->second;
    };
    for (int i = 0; i < kItems; ++i) {
      std::string top = group("Group " + std::to_string(i % 40), "");
      std::string sub = group("Sub " + std::to_string(i % 7), top);
      std::string id = zlm::core::NewID();
      tx.exec("INSERT INTO items(id, sector, barcode, name, grp, group_id, unit, price, cost, tax_bp, created_at,"
              " updated_at) VALUES(?, 'general', ?, ?, ?, ?, 'PCS', ?, ?, 1800, '2026-01-01', '2026-01-01')",
              id, "89" + std::to_string(1000000 + i), (i % 2 ? "Item " : "वस्तु ") + std::to_string(i),
              "Group " + std::to_string(i % 40) + " › Sub " + std::to_string(i % 7), sub,
              int64_t(1050 + (i % 900) * 100), int64_t((8 + i % 700) * 100));
      tx.exec("INSERT INTO opening_stock(item_id, qty, rate, batch, mfg, expiry, serials, date, mrp)"
              " VALUES(?, ?, ?, '', '', '', '', '2026-04-01', 0)",
              id, double(1 + i % 50), int64_t((8 + i % 700) * 100));
    }
  });
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-import-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string book = workbook();
  double importMs = 0, previewMs = 0, rawMs = 0;
  double previewSteps[4] = {}, importSteps[4] = {};
  int created = 0, previewed = 0;
  {
    auto st = zlm::store::Store::Open((dir / "preview.db").string(), zlm::core::RandomBytes(32));
    auto start = Clock::now();
    previewed = importFile(*st, book, false, previewSteps);
    previewMs = ms(Clock::now() - start);
    st->Close();
  }
  {
    auto st = zlm::store::Store::Open((dir / "import.db").string(), zlm::core::RandomBytes(32));
    auto start = Clock::now();
    created = importFile(*st, book, true, importSteps);
    importMs = ms(Clock::now() - start);
    st->Close();
  }
  {
    auto st = zlm::store::Store::Open((dir / "raw.db").string(), zlm::core::RandomBytes(32));
    auto start = Clock::now();
    raw(*st);
    rawMs = ms(Clock::now() - start);
    st->Close();
  }
  fs::remove_all(dir);
  std::printf("import of %d items (%d created, %d in the preview): %.0f ms; raw SQLite %.0f ms; preview %.0f ms\n",
              kItems, created, previewed, importMs, rawMs, previewMs);
  for (auto [what, steps] : {std::pair{"preview", previewSteps}, std::pair{"import", importSteps}})
    std::printf("%s: workbook %.0f ms, columns %.0f ms, rows %.0f ms, storing %.0f ms\n", what, steps[0], steps[1],
                steps[2], steps[3]);
  std::printf("figure import_20k_vs_raw %.2f\nfigure import_preview_20k_ms %.0f\n", importMs / rawMs, previewMs);
  return created == kItems && previewed == kItems ? 0 : 1;
}
