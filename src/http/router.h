#pragma once
// The route table's router, with the pattern rules of Go's ServeMux (1.22):
//   "[METHOD ]/path/{name}/{rest...}"
// a literal segment beats a wildcard, the most specific pattern wins, a GET
// pattern also answers HEAD, a pattern ending in "/" matches its subtree and
// "{$}" matches only the path ending in that slash. Two patterns that overlap
// without one being more specific are refused when registered.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace zlm::http {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;

  // Registers handler for pattern. Throws std::logic_error for a malformed
  // pattern or one that conflicts with a registered one.
  void handle(std::string_view pattern, Handler handler);

  // Finds the route for the request: sets its pattern and path values and
  // answers the handler, or nothing when no pattern matches.
  const Handler* match(Request& r) const;

  // Serves the request: the matched handler; a redirect for unclean paths
  // and for subtree roots asked without their slash; 405 with Allow when
  // only other methods take the path; else 404 "404 page not found".
  void serve(Request& r, ResponseWriter& w) const;

  // The router as a handler (it must outlive the handler).
  Handler handler() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Cleans an absolute URL path as Go's path.Clean does, keeping a trailing
// slash: "//a/./b/../c/" -> "/a/c/".
std::string cleanPath(std::string_view p);

}  // namespace zlm::http
