#pragma once
#include <memory>
#include <string>

#include "api/http.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace zlm::api {

// A company database in a temporary folder, for a server's store.
struct TempStore {
  zlm::testing::TempDir dir;
  std::shared_ptr<store::Store> st{store::Store::Open(dir / "zelmora.db", "")};
  TempStore() = default;
  TempStore(const TempStore&) = delete;
  ~TempStore() { st->Close(); }
};

// What a handler answered.
struct Answer {
  int status = 0;
  Headers headers;
  std::string body;
};

inline Answer answer(const Handler& h, Request& q) {
  RecordingWriter w;
  h(q, w);
  return {w.status(), w.sentHeaders(), w.body()};
}

inline Answer answer(const Handler& h, const std::string& method, const std::string& target,
                     const std::string& body = "") {
  Request q = Request::make(method, target, body);
  return answer(h, q);
}


// A real company book in a folder of its own whose active company is "c2" (the book starts with "main").
struct TestBook {
  zlm::testing::TempDir dir;
  std::shared_ptr<companies::Book> book;
  TestBook() {
    book = std::shared_ptr<companies::Book>(companies::Book::Open(dir.path()).release());
    auto c = book->Add(core::clock().now());
    book->SetActive(c.ID);
  }
};

}  // namespace zlm::api
