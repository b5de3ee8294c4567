#pragma once
// Calling a handler without sockets and reading what it answered.
#include <memory>
#include <string>

#include "http/http.h"
#include "core/clock.h"

namespace zlm::http {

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


}  // namespace zlm::http
