#pragma once
// A company database and a company book in temporary folders.
#include <memory>

#include "companies/companies.h"
#include "core/clock.h"
#include "store/store.h"
#include "support/new_company.h"
#include "support/temp_dir.h"

namespace zlm::testing {

// A company database in a temporary folder, for a server's store.
struct TempStore {
  zlm::testing::TempDir dir;
  std::shared_ptr<store::Store> st{store::Store::Open(CopyOfNewCompany(dir / "zelmora.db"), "")};
  TempStore() = default;
  TempStore(const TempStore&) = delete;
  ~TempStore() { st->Close(); }
};

// A real company book in a folder of its own whose active company is "c2" (the book starts with "main").
struct TestBook {
  zlm::testing::TempDir dir;
  std::shared_ptr<companies::Book> book;
  TestBook() {
    book = std::shared_ptr<companies::Book>(companies::Book::Open(dir.path()).release());
    auto c = book->Add(core::ProgramClock().now());
    book->SetActive(c.ID);
  }
};

}  // namespace zlm::testing
