// The print routes: the printer list, printing report pages on a printer of
// the main computer and turning them into a PDF file.
#include "print/pdf.h"
#include "print/service.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "api/print/handlers_print.h"
#include "api/print/print.h"
#include "api/server.h"
#include "company/company.h"
#include "core/base64.h"
#include "core/log.h"
#include "users/users.h"

namespace zlm::api {
namespace {

constexpr std::size_t kMaxReportPages = 300;

// Bytes from 0x80 up pass, so titles in any UTF-8 script keep their letters.
bool unsafeInName(unsigned char c) { return c < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos; }

// A run of unsafe bytes becomes one space: "A/:B" gives "A B". A real space beside it stays, so
// "A: B" gives two spaces, which collapseSpace merges afterwards.
std::string cleanName(std::string_view s) {
  std::string out;
  bool run = false;
  for (unsigned char c : s) {
    bool bad = unsafeInName(c);
    if (!bad) out += static_cast<char>(c);
    else if (!run) out += ' ';
    run = bad;
  }
  return out;
}

std::string collapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (unsigned char c : s) {
    if (std::isspace(c)) {
      // A gap is only remembered here and written before the next visible byte. Leading and
      // trailing space therefore vanish: "  a  b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

// The first n letters (code points) of a UTF-8 text.
std::string FirstLetters(const std::string& s, std::size_t n) {
  // Bytes of the form 10xxxxxx continue a letter, all others start one. For "aéb" and n = 2 the
  // third starting byte is at index 3, so the cut leaves "aé" and never splits a letter.
  std::size_t letters = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && letters++ == n) return s.substr(0, i);
  return s;
}

// Works byte by byte, as the UTF-8 form of a file name needs: a space becomes %20 and "é" becomes
// %C3%A9. The test for c < 0x80 keeps a locale from letting other bytes through as letters.
std::string percentPath(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    else if (std::string_view("-_.~$&+=:@").find(c) != std::string_view::npos) out += static_cast<char>(c);
    else out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

}  // namespace

void decodePages(std::vector<std::string>& pages, const std::string& unreadable) {
  for (std::string& p : pages) {
    std::string png;
    // A failure leaves the pages before it decoded and the rest as they were, so the list is of no
    // use after a throw.
    if (!core::Base64Decode(p, png)) throw core::InvalidError(unreadable);
    p = std::move(png);
  }
}

PagesRequest readPages(Request& r) {
  PagesRequest in;
  try {
    ReadJson(r, in, kPagesBodyLimit);
  } catch (const core::InvalidError&) {
    throw core::InvalidError(kPagesUnreadable);
  }
  // The count is tested before decoding, so a body with too many pages costs no decoding work.
  if (in.pages.empty() || in.pages.size() > kMaxReportPages) throw core::InvalidError(kPagesUnreadable);
  decodePages(in.pages, kPagesUnreadable);
  return in;
}

// Answers a print: 503 with the printer's code for a printer problem, 400
// for a job that cannot be printed, the result on success.
void writePrinted(ResponseWriter& w, const std::function<print::Result()>& job, const std::string& doc,
                  const std::string& layout) {
  try {
    print::Result res = job();
    core::Json out = {{"printer", res.printer}};
    if (!res.savedTo.empty()) out["savedTo"] = res.savedTo;
    WriteJson(w, 200, out);
  } catch (const platform::PrinterError& e) {
    // The log gets the detail, the client only the message, code and printer name.
    core::Logf("print %s (%s): %s", doc, layout, e.detail());
    WriteJson(w, 503, {{"error", e.message()}, {"code", e.code()}, {"printer", e.printer()}});
  } catch (const std::exception& e) {
    core::Logf("print %s (%s): %s", doc, layout, e.what());
    throw;
  }
}

// doc and layout are references on purpose: the steps may change them while they run, as printSale
// does, and the log line then shows the newer value.
void logRefusedPrint(const std::function<void()>& steps, const std::string& doc, const std::string& layout) {
  try {
    steps();
  } catch (const std::exception& e) {
    core::Logf("print %s (%s): %s", doc, layout, e.what());
    throw;
  }
}

// The name of a report document: the title made safe for a file name, cut
// to 80 letters, then the shop's name when co is given.
std::string docTitle(const std::string& title, const company::Company* co) {
  // Cleaning goes first because it adds spaces for collapseSpace to merge. A title of only unsafe
  // characters, such as "///", ends up empty and becomes "Report".
  std::string t = collapseSpace(cleanName(title));
  if (t.empty()) t = "Report";
  t = FirstLetters(t, 80);
  if (co) {
    std::string shop = collapseSpace(cleanName(co->PrintName.empty() ? co->Name : co->PrintName));
    if (!shop.empty()) t += " " + shop;
  }
  // The cut to 80 letters can leave a space at the end, which this removes. The shop's name is
  // added after the cut, so the whole may be longer than 80 letters.
  return collapseSpace(t);
}

bool reportOut(const users::Perms& p, const RuleRequest&) { return p.exportData; }

void printers(Server& s, Request& r, ResponseWriter& w) {
  print::PrinterList l = s.printService().Printers(r.queryValue("refresh") == "1");
  // The list carries its failure as a stored exception, thrown again here to sort it by type. Only
  // the code "unsupported" becomes a normal answer with supported false; other failures go on to
  // the caller.
  if (l.err) {
    try {
      std::rethrow_exception(l.err);
    } catch (const platform::PrinterError& e) {
      if (e.code() != "unsupported") throw;
      WriteJson(w, 200, {{"supported", false}, {"printers", core::Json::array()}, {"auto", core::Json::object()}});
      return;
    }
  }
  core::Json list = core::Json::array();
  for (const auto& p : l.printers)
    list.push_back({{"name", p.name}, {"default", p.isDefault}, {"kind", p.kind}, {"dots", p.dots}, {"offline", p.offline}});
  // A layout for which no printer is chosen has no key here.
  core::Json autoChoice = core::Json::object();
  for (const char* layout : {"thermal", "a4", "a5"})
    if (auto p = print::Choose(l.printers, layout)) autoChoice[layout] = p->name;
  WriteJson(w, 200, {{"supported", true}, {"printers", list}, {"auto", autoChoice}});
}

void printPages(Server& s, Request& r, ResponseWriter& w) {
  PagesRequest in;
  // A body that does not read has no title yet: the report is then logged as "Report".
  logRefusedPrint([&] { in = readPages(r); }, "Report", "a4");
  print::Job job{in.key, docTitle(in.title, nullptr), "a4", false, in.printer, std::move(in.pages)};
  // The lambda borrows r and job, which is fine because writePrinted runs it before returning.
  writePrinted(
      w, [&] { return s.printService().Print([&r] { return r.ctx.done(); }, job); }, job.doc, job.layout);
}

void pagesPDF(Server& s, Request& r, ResponseWriter& w) {
  PagesRequest in = readPages(r);
  std::string pdf;
  try {
    pdf = print::PagesPDF(in.pages, "a4", false);
  } catch (const core::InvalidError&) {
    throw core::InvalidError(kPagesUnreadable);
  }
  std::optional<company::Company> co;
  try {
    co = s.read([](sqlite::Conn& q) { return company::LoadCompany(q); });
  } catch (const core::Error&) {
    // The file is then named by the title alone.
  }
  std::string name = docTitle(in.title, co ? &*co : nullptr) + ".pdf";
  // Everything that may fail, the PDF included, comes before the first header, so an error can
  // still be answered as one.
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", "attachment; filename*=UTF-8''" + percentPath(name));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(pdf);
}

}  // namespace zlm::api
