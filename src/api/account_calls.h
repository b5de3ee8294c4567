#pragma once
// What the routes that call the maker's account server share: the end of a
// request as the signal that cancels its call, and the one answer for every
// error of the account client.
#include <exception>
#include <optional>

#include "api/http_names.h"
#include "core/clock.h"
#include "core/errors.h"

namespace zlm::api {

// A signal that closes when the request's context ends, for as long as this
// value lives.
class RequestSignal {
 public:
  explicit RequestSignal(Request& r);
  ~RequestSignal();
  RequestSignal(const RequestSignal&) = delete;
  const core::Signal& done() const { return sig_; }

 private:
  Request& r_;
  core::Signal sig_;
  int watch_ = 0;
};

// The answer to an error of the account client, as a StatusError: a
// refusal keeps 429, is 400 below 500 and 502 otherwise, with the server's
// sentence and code; could-not-reach is 502 "offline". Nothing for another
// error.
std::optional<core::StatusError> licAnswer(const std::exception& e);

// Answers an error of the account client: a refusal keeps 429, is 400 below
// 500 and 502 otherwise, with the server's sentence and code ("code" always
// written); could-not-reach is 502 "offline"; anything else goes to WriteErr.
void writeLicErr(ResponseWriter& w, const std::exception& e);

}  // namespace zlm::api
