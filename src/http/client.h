#pragma once
// A small HTTP/1.1 client over one new connection per request: the start-up
// probe of a copy that already runs, and the tests that speak to a server.
#include <functional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "core/clock.h"

namespace zlm::http {

struct ClientRequest {
  std::string method = "GET";
  std::string target = "/";
  Headers headers;
  std::string body;
};

struct ClientAnswer {
  int status = 0;
  Headers headers;
  std::string body;
};

// Sends q to host:port and reads the answer; the whole exchange may take at
// most limit. With onBody the body goes to it piece by piece as it arrives
// (reading stops when it answers false) instead of into the answer. Throws
// core::Error when there is no complete answer in time.
ClientAnswer Fetch(const std::string& host, int port, const ClientRequest& q, core::Duration limit,
                   const std::function<bool(std::string_view)>& onBody = {});

}  // namespace zlm::http
