// zlm_seed_items: fills the open company of a stopped program's data folder
// with many items at once, for test runs that time the program against a
// large catalogue. Making them one request at a time over HTTP costs minutes;
// here they go in through the items domain's own create function in a few
// large write transactions, so codes, checks and the search index kept by the
// triggers come out as the item route would leave them.
//
// Usage: zlm_seed_items <data folder> <items.jsonl>
// Each line of the file is one item body as POST /api/items takes it. The
// machine secret is found the way the program finds it
// ($ZLM_MACHINE_SECRET_DIR), so run it with the program's environment. The
// data folder's lock is held while it works: a running program refuses it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/process.h"
#include "companies/companies.h"
#include "company/company.h"
#include "core/errors.h"
#include "core/json.h"
#include "items/items.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "vault/vault.h"

namespace {

using namespace zlm;

// Items written per transaction: large enough that commits cost nothing next
// to the rows, small enough to keep the write-ahead log modest. The first
// ones are small: the planner's statistics were taken on the few items the
// company had, and with them each insert's look-ups scan the table, so they
// are taken again after every transaction, as the program's maintenance
// does while items are made over time.
constexpr std::size_t kFirstBatch = 1000;
constexpr std::size_t kMaxBatch = 20000;

std::vector<core::Json> readBodies(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw core::Error("cannot read " + path);
  std::vector<core::Json> out;
  std::string line;
  std::size_t no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (line.empty()) continue;
    try {
      out.push_back(core::Json::parse(line));
    } catch (const std::exception& e) {
      throw core::Error(path + " line " + std::to_string(no) + ": " + e.what());
    }
  }
  if (in.bad()) throw core::Error("cannot read " + path);
  return out;
}

int run(const std::string& dataDir, const std::string& listPath) {
  std::vector<core::Json> bodies = readBodies(listPath);
  auto lock = app::FolderLock::take(dataDir, "zlm_seed_items");
  auto book = companies::Book::Open(dataDir);
  const std::string dir = book->Dir(book->Active());
  // The company's existing key only: a folder without one was never opened
  // by the program, and making a key here would hide that.
  vault::Loaded key = vault::Load(dir);
  std::unique_ptr<store::Store> st = store::Store::Open(dir + "/" + app::dbFiles[0], key.key.bytes());

  const auto t0 = std::chrono::steady_clock::now();
  std::size_t made = 0;
  std::size_t batch = kFirstBatch;
  while (made < bodies.size()) {
    const std::size_t end = std::min(bodies.size(), made + batch);
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
      const std::string sector = company::LoadCompany(tx).Sector;
      if (sector.empty()) throw core::Error("the shop is not set up yet");
      for (std::size_t i = made; i < end; ++i) {
        // A fresh record read from the body, as the item route reads it.
        items::Item it;
        it.OwnTax = true;
        it.Stockable = true;
        if (!bodies[i].is_object()) throw core::Error("line " + std::to_string(i + 1) + " is not an object");
        try {
          items::ReadItem(bodies[i], it);
          items::CreateItem(tx, sector, std::nullopt, std::move(it));
        } catch (const std::exception& e) {
          throw core::Error("item on line " + std::to_string(i + 1) + ": " + e.what());
        }
      }
    });
    made = end;
    batch = std::min(kMaxBatch, batch * 2);
    st->writer().with([](sqlite::Conn& c) { c.execScript("PRAGMA analysis_limit = 400; ANALYZE"); });
  }
  st->Close();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("made %zu items in %.1f s\n", made, secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zlm_seed_items <data folder> <items.jsonl>\n");
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zlm_seed_items: %s\n", e.what());
    return 1;
  }
}
