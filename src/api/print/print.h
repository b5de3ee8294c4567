#pragma once
// What the print route files share: reading page images, answering a print
// and naming a report document.
#include <functional>
#include <string>
#include <vector>

#include "api/route.h"
#include "print/service.h"

namespace zlm::company {
struct Company;
}

namespace zlm::api {

inline const std::string kPagesUnreadable = "The pages could not be read. Please try again.";
inline constexpr std::size_t kPagesBodyLimit = 96u << 20;

// The body of a report route.
struct PagesRequest {
  std::string key, printer, title;
  std::vector<std::string> pages;
  void read(const JsonIn& in) {
    in.get("key", key);
    in.get("printer", printer);
    in.get("title", title);
    in.get("pages", pages);
  }
};

// Decodes every page from standard base64 in place; InvalidError(unreadable)
// for the first page that does not decode.
void decodePages(std::vector<std::string>& pages, const std::string& unreadable);

// The body of a report route with its 1 to 300 pages decoded; every failure
// is InvalidError(kPagesUnreadable).
PagesRequest readPages(Request& r);

// Answers a print: 503 with the printer's code for a printer problem, the
// result on success; other errors are logged and passed on.
void writePrinted(ResponseWriter& w, const std::function<print::Result()>& job, const std::string& doc,
                  const std::string& layout);

// Runs the steps of a print that come before its job reaches the print
// service (reading the body and the pages); a failure is logged as
// writePrinted logs one, with doc and layout as they stand then, and passed on.
void logRefusedPrint(const std::function<void()>& steps, const std::string& doc, const std::string& layout);

// The name of a report document: the title made safe for a file name, cut
// to 80 letters, then the shop's name when co is given.
std::string docTitle(const std::string& title, const company::Company* co);

}  // namespace zlm::api
