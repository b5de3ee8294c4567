// Creating items through the domain against plain inserts of the same rows:
// 100,000 items, each with a primary code, an extra code, and one in ten
// with three size variants, created in write transactions of 1,000 items;
// then one item update on that database. Prints items per second of each
// way, their ratio (the cost of the checks, group and code lookups), and
// the time of the update.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/random.h"
#include "items/items.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zlm::items::Item;
using zlm::items::ItemSize;
constexpr int kItems = 100000;
constexpr int kBatch = 1000;

Item itemNo(int i) {
  Item it;
  it.Name = (i % 2 ? "Item " : "वस्तु ") + std::to_string(i);
  it.Barcode = "B" + std::to_string(i);
  it.Extra = std::vector<std::string>{"X" + std::to_string(i)};
  it.Price = 100 + i % 5000;
  it.Group = i % 3 ? "Grocery › Dry" : "Garments";
  if (i % 10 == 0) {
    it.Sizes = std::vector<ItemSize>{};
    for (const char* s : {"S", "M", "L"}) {
      ItemSize v;
      v.Name = s;
      v.Price = it.Price;
      v.Barcode = it.Barcode + s;
      it.Sizes->push_back(v);
    }
  }
  return it;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-items-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  double domainRate = 0, rawRate = 0, updateMs = 0;
  {
    auto st = zlm::store::Store::Open((dir / "items.db").string(), zlm::core::RandomBytes(32));
    auto start = Clock::now();
    std::string lastID;
    for (int b = 0; b < kItems; b += kBatch)
      zlm::sqlite::InTx(st->writer(), [&](zlm::sqlite::WriteTx& tx) {
        for (int i = b; i < b + kBatch; ++i) lastID = zlm::items::CreateItem(tx, "general", std::nullopt, itemNo(i)).ID;
      });
    domainRate = kItems / seconds(Clock::now() - start);

    Item edit = zlm::sqlite::InTx(st->writer(), [&](zlm::sqlite::WriteTx& tx) { return zlm::items::GetItem(tx, lastID); });
    edit.Name += " new";
    edit.Extra->push_back("Y1");
    start = Clock::now();
    zlm::sqlite::InTx(st->writer(), [&](zlm::sqlite::WriteTx& tx) { zlm::items::UpdateItem(tx, "general", edit); });
    updateMs = seconds(Clock::now() - start) * 1000;
    st->Close();
  }
  {
    auto st = zlm::store::Store::Open((dir / "raw.db").string(), zlm::core::RandomBytes(32));
    auto start = Clock::now();
    for (int b = 0; b < kItems; b += kBatch)
      zlm::sqlite::InTx(st->writer(), [&](zlm::sqlite::WriteTx& tx) {
        for (int i = b; i < b + kBatch; ++i) {
          Item it = itemNo(i);
          std::string id = zlm::core::NewID();
          tx.exec(
              "INSERT INTO items(id, sector, barcode, name, grp, price, created_at, updated_at)"
              " VALUES(?, 'general', ?, ?, ?, ?, '2026-01-01', '2026-01-01')",
              id, it.Barcode, it.Name, it.Group, it.Price);
          tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES(?, ?, '2026-01-01')", id, (*it.Extra)[0]);
          if (it.Sizes)
            for (const auto& v : *it.Sizes)
              tx.exec(
                  "INSERT INTO items(id, sector, barcode, name, price, parent_id, size, created_at, updated_at)"
                  " VALUES(?, 'general', ?, ?, ?, ?, ?, '2026-01-01', '2026-01-01')",
                  zlm::core::NewID(), v.Barcode, it.Name, v.Price, id, v.Name);
        }
      });
    rawRate = kItems / seconds(Clock::now() - start);
    st->Close();
  }
  fs::remove_all(dir);
  std::printf("items created: domain %.0f/s, raw SQLite %.0f/s, ratio raw/domain %.2f\n", domainRate, rawRate,
              rawRate / domainRate);
  std::printf("one item update on %d items: %.3f ms\n", kItems, updateMs);
  return 0;
}
