#pragma once
// The route table's router, with the pattern rules of Go's ServeMux (1.22):
//   "[METHOD ]/path/{name}/{rest...}"
// a literal segment beats a wildcard, the most specific pattern wins, a GET
// pattern also answers HEAD, a pattern ending in "/" matches its subtree and
// "{$}" matches only the path ending in that slash. Two patterns that overlap
// without one being more specific are refused when registered.
#include <any>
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

  // Registers handler for pattern; route is what the caller's route table
  // knows of it, set on every request the pattern matches (Request::route).
  // Throws std::logic_error for a malformed pattern or one that conflicts
  // with a registered one.
  void handle(std::string_view pattern, Handler handler, std::any route = {});

  // Finds the route for the request: sets its pattern, path values and route;
  // false when no pattern matches.
  bool match(Request& r) const;

  // Serves the request: the matched handler; a redirect for unclean paths
  // and for subtree roots asked without their slash; 405 with Allow when
  // only other methods take the path; else 404 "404 page not found".
  void serve(Request& r, ResponseWriter& w) const;
  // The same, but a matched request goes to dispatch (its route set) instead
  // of the registered handler.
  void serve(Request& r, ResponseWriter& w, const Handler& dispatch) const;

  // The router as a handler (it must outlive the handler).
  Handler handler() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Cleans an absolute URL path as Go's path.Clean does, keeping a trailing
// slash: "//a/./b/../c/" -> "/a/c/".
std::string CleanPath(std::string_view p);

}  // namespace zlm::http
