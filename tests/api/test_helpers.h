#pragma once
#include <string>

#include "api/http.h"

namespace zlm::api {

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
