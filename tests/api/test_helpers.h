#pragma once
#include <memory>
#include <string>

#include "api/http.h"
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

}  // namespace zlm::api
