/*
 * Turns a posted job of PNG pages into one spooler job. Print joins posts that share a key and
 * content, then hands the work to run, which checks and trial-decodes the pages, resolves a
 * printer, waits for its slot and sends either raw ESC/POS or a page job. The single mutex mu_
 * guards the printer list, the slots and the flights, and is not held while pages are decoded or
 * printed. Waiting jobs poll their request every 100 ms, so an ended request leaves the wait.
 */
#include "print/service.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>

#include "print/budget.h"
#include "print/escpos.h"
#include "print/png.h"
#include "print/print.h"

namespace zlm::print {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kListFor = std::chrono::seconds(20);
// Counted from the moment a job finished, not from its start, so a slow job can still be joined
// for as long as it runs.
constexpr auto kFlightFor = std::chrono::seconds(30);
constexpr std::size_t kMaxPages = 40;
constexpr int kMaxFileNumber = 1000;
const std::string kUnreadable = "The bill pages could not be read. Please print again.";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The word must stand alone in any letter case: "Print to PDF" matches, "PDFs" does not.
bool isPDFPrinter(const platform::Printer& p) {
  static const RE2 re(R"((?i)\bpdf\b)");
  return p.kind == platform::kVirtual && RE2::PartialMatch(p.name, re);
}

// The pages of a job decoded one at a time, when the spooler asks; the job
// holds a lease on the decoded bytes of its largest page meanwhile.
class PngPages : public platform::PageSource {
 public:
  explicit PngPages(const std::vector<std::string>& pages) : pages_(pages) {}
  std::size_t count() const override { return pages_.size(); }
  platform::Image page(std::size_t i) const override { return DecodePNG(pages_[i], kUnreadable); }

 private:
  // A reference, not a copy: the job's pages must outlive this object, which holds in run because
  // PagePrint is called while the job is still in scope.
  const std::vector<std::string>& pages_;
};

// Landscape turns only A5; A4 ignores the flag. For the remaining layout, 384 dots give a width of
// 48 and any other count gives 72.
platform::Paper paperFor(const std::string& layout, bool landscape, int dots) {
  if (layout == "a4") return {210, 297, 9, false, {}};
  if (layout == "a5") return landscape ? platform::Paper{210, 148, 11, true, {}} : platform::Paper{148, 210, 11, false, {}};
  return {dots == 384 ? 48.0 : 72.0, 0, 0, false, {}};
}

// What makes two posts under one key the same print.
std::size_t fingerprint(const Job& j) {
  // The printer name is lowered because resolve and queue also ignore its case, so two spellings
  // of one printer count as the same print.
  std::size_t h = std::hash<std::string>{}(j.doc + '\n' + j.layout + '\n' + lower(j.printer) + '\n' +
                                            (j.landscape ? "1" : "0"));
  // Multiplying before mixing in each page makes the order of the pages count, not just their
  // contents.
  for (const auto& p : j.pages) h = h * 1000003u ^ std::hash<std::string>{}(p);
  return h;
}

}  // namespace

// One keyed print that later posts can join. It is shared by pointer, so a waiter can still read
// the outcome after the entry has left flights_. The fields are read and written under mu_, and at
// stays empty until the job is done.
struct Service::Flight {
  std::size_t print = 0;
  bool done = false;
  Result res;
  std::exception_ptr err;
  std::optional<Clock::time_point> at;
  std::condition_variable cv;
};

// The turn at one printer, with busy guarded by mu_. Slots are never removed from queues_, so a
// reference to one stays good as long as the service lives.
struct Service::Slot {
  bool busy = false;
  std::condition_variable cv;
};

Service::Service(std::shared_ptr<platform::Spooler> sp, Options o) : sp_(std::move(sp)), o_(std::move(o)) {
  // Options written as {home, {}} leave the clock empty: the steady clock then.
  if (!o_.now) o_.now = [] { return Clock::now(); };
}

std::size_t Service::queues() const {
  std::lock_guard lock(mu_);
  return queues_.size();
}

// The lock is held across the spooler call, so callers arriving together share one read instead of
// starting several. A failure is kept like a good list: for 20 seconds callers get the same error
// unless they ask for a refresh.
PrinterList Service::Printers(bool refresh) {
  std::lock_guard lock(mu_);
  if (refresh || !listAt_ || o_.now() - *listAt_ > kListFor) {
    list_ = {};
    try {
      list_.printers = sp_->Printers();
    } catch (...) {
      list_.err = std::current_exception();
    }
    // Taken after the read, so a slow spooler does not use up the list's lifetime.
    listAt_ = o_.now();
  }
  return list_;
}

// The kind of printer outranks its state, because kinds are the outer loop. For a thermal layout
// an offline thermal printer therefore wins over an online page printer. Within a kind the order
// is online default, online, default, then whichever comes first in the list.
std::optional<platform::Printer> Choose(const std::vector<platform::Printer>& list, const std::string& layout) {
  using Test = std::function<bool(const platform::Printer&)>;
  auto kind = [](std::string_view k) { return Test([k](const platform::Printer& p) { return p.kind == k; }); };
  std::vector<Test> kinds;
  if (layout == "thermal") kinds = {kind(platform::kThermal), kind(platform::kPage), isPDFPrinter};
  else kinds = {kind(platform::kPage), isPDFPrinter, kind(platform::kVirtual)};
  // Last resort: a printer of a kind not named above is still better than none.
  kinds.push_back([](const platform::Printer&) { return true; });
  const std::vector<Test> prefs = {[](const platform::Printer& p) { return p.isDefault && !p.offline; },
                                   [](const platform::Printer& p) { return !p.offline; },
                                   [](const platform::Printer& p) { return p.isDefault; },
                                   [](const platform::Printer&) { return true; }};
  for (const auto& k : kinds)
    for (const auto& pref : prefs)
      for (const auto& p : list)
        if (k(p) && pref(p)) return p;
  return std::nullopt;
}

// Finds the named printer, or chooses one by layout when the name is empty. A name missing from
// the kept list forces one fresh read, since the printer may have been added in the last 20
// seconds. If that read fails too, the answer is still not_found.
platform::Printer Service::resolve(const std::string& layout, const std::string& name) {
  auto listOrThrow = [](const PrinterList& l) {
    if (!l.err) return;
    try {
      std::rethrow_exception(l.err);
    } catch (const platform::PrinterError&) {
      // The spooler's own errors keep their code; other standard exceptions are wrapped as
      // "failed", so callers handle one type.
      throw;
    } catch (const std::exception& e) {
      throw platform::PrinterError("failed", "", e.what());
    }
  };
  PrinterList l = Printers(false);
  listOrThrow(l);
  if (!name.empty()) {
    auto find = [&](const PrinterList& pl) -> std::optional<platform::Printer> {
      for (const auto& p : pl.printers)
        if (lower(p.name) == lower(name)) return p;
      return std::nullopt;
    };
    if (auto p = find(l)) return *p;
    PrinterList fresh = Printers(true);
    if (!fresh.err)
      if (auto p = find(fresh)) return *p;
    throw platform::PrinterError("not_found", name);
  }
  if (auto p = Choose(l.printers, layout)) return *p;
  throw platform::PrinterError("no_printer", "");
}

// Keyed by the lowered name, so one printer never gets two slots through different spellings.
Service::Slot& Service::queue(const std::string& printer) {
  std::lock_guard lock(mu_);
  auto& slot = queues_[lower(printer)];
  if (!slot) slot = std::make_unique<Slot>();
  return *slot;
}

Result Service::Print(const Ended& ended, const Job& job) {
  if (job.key.empty()) return run(ended, job);
  std::size_t print = fingerprint(job);
  std::shared_ptr<Flight> f;
  {
    std::unique_lock lock(mu_);
    auto now = o_.now();
    // Flights still running have no finish time and are never swept, however long they take.
    std::erase_if(flights_, [&](const auto& kv) { return kv.second->at && now - *kv.second->at > kFlightFor; });
    auto it = flights_.find(job.key);
    if (it != flights_.end() && it->second->print == print) {
      std::shared_ptr<Flight> other = it->second;
      while (!other->done) {
        if (ended && ended()) throw RequestEndedError();
        // The wait gives up mu_, which the printing thread needs to record its result. The timeout
        // is there because nothing signals cv when a request ends.
        other->cv.wait_for(lock, std::chrono::milliseconds(100));
      }
      if (other->err) std::rethrow_exception(other->err);
      return other->res;
    }
    // A key reused for another document or printer is printed on its own,
    // never answered with the earlier job's result.
    if (it != flights_.end()) {
      // run takes mu_ itself, and the mutex is not recursive, so it must be free before the call.
      lock.unlock();
      return run(ended, job);
    }
    f = std::make_shared<Flight>();
    f->print = print;
    // Registered under the same lock as the lookup, so two equal posts cannot both find the key
    // free and print twice.
    flights_[job.key] = f;
  }
  Result res;
  std::exception_ptr err;
  try {
    res = run(ended, job);
  } catch (...) {
    err = std::current_exception();
  }
  {
    std::lock_guard lock(mu_);
    f->res = res;
    f->err = err;
    f->at = o_.now();
    f->done = true;
    // Posts already waiting share the failure through their own pointer, but the entry goes, so
    // the next post with this key prints anew instead of getting the old error.
    if (err) {
      auto it = flights_.find(job.key);
      if (it != flights_.end() && it->second == f) flights_.erase(it);
    }
  }
  f->cv.notify_all();
  if (err) std::rethrow_exception(err);
  return res;
}

Result Service::run(const Ended& ended, const Job& job) {
  const std::string& layout = job.layout;
  if (layout != "thermal" && layout != "a4" && layout != "a5") throw InvalidJobError("Choose a print layout");
  if (job.pages.empty() || job.pages.size() > kMaxPages || (layout == "thermal" && job.pages.size() != 1))
    throw InvalidJobError(kUnreadable);
  // Every header is checked before any page is decoded; pages are then
  // decoded one at a time by whoever prints them.
  int firstWidth = 0;
  int64_t total = 0;
  for (const std::string& png : job.pages) {
    PngSize s = PngHeader(png, kUnreadable);
    if (s.width <= 0 || s.height <= 0 || s.width * s.height > kPagePixels) throw InvalidJobError(kUnreadable);
    total += s.width * s.height;
    // With the default of 400,000,000, ten pages of 40,000,000 pixels pass and an eleventh page is
    // refused.
    if (total > o_.jobPixels) throw InvalidJobError(kUnreadable);
    if (!firstWidth) firstWidth = static_cast<int>(s.width);
  }
  // Every page is decoded now, one at a time, each within the bound of all
  // print requests: a page that fails to decode must never reach a printer.
  // The job decodes its pages again as it prints them, once it holds its
  // printer: nothing decoded is held while it waits for one.
  int64_t largest = 0;
  for (const std::string& png : job.pages) {
    const int64_t bytes = DecodedBytes(png);
    largest = std::max(largest, bytes);
    const DecodeBudget::Lease lease = SharedDecodeBudget().Take(bytes, ended);
    if (!lease.held()) throw RequestEndedError();
    (void)DecodePNG(png, kUnreadable).width;
  }

  platform::Printer p = resolve(layout, job.printer);

  Slot& slot = queue(p.name);
  {
    std::unique_lock lock(mu_);
    // The loop checks busy again after every wake, since a timeout or another job may have come
    // first.
    while (slot.busy) {
      if (ended && ended()) throw RequestEndedError();
      slot.cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    slot.busy = true;
  }
  // Frees the slot on every way out of run, exceptions included. The lease below is declared later
  // and so destroyed earlier: the decoded bytes are given back before the next job wakes.
  struct Release {
    Service* s;
    Slot& slot;
    ~Release() {
      {
        std::lock_guard lock(s->mu_);
        slot.busy = false;
      }
      slot.cv.notify_one();
    }
  } release{this, slot};

  const DecodeBudget::Lease lease = SharedDecodeBudget().Take(largest, ended);
  if (!lease.held()) throw RequestEndedError();
  Result res{p.name, {}};
  if (layout == "thermal" && p.kind == platform::kThermal) {
    try {
      sp_->RawPrint(p.name, job.doc, ESCPOS(DecodePNG(job.pages[0], kUnreadable), p.dots));
      return res;
    } catch (const platform::RawNotAcceptedError&) {
      // The driver takes no raw data: the same printer gets a page job.
    }
  }
  // Rounded down to a multiple of 8: a first page 390 pixels wide gives 48 * 8 = 384 dots, and so
  // the narrow paper. A thermal printer's own dot count replaces this when it is known.
  int dots = firstWidth / 8 * 8;
  if (p.kind == platform::kThermal && p.dots > 0) dots = p.dots;
  platform::Paper paper = paperFor(layout, job.landscape, dots);
  std::string port = p.port;
  port.erase(0, port.find_first_not_of(" \t"));
  port.erase(port.find_last_not_of(" \t") + 1);
  // Only this port needs a file name chosen here; for others savedTo and the paper's outputFile
  // stay empty.
  if (lower(port) == "portprompt:") res.savedTo = paper.outputFile = outputFile(job.doc, p.driver);
  PngPages pages(job.pages);
  sp_->PagePrint(p.name, job.doc, pages, paper);
  return res;
}

std::string Service::outputFile(const std::string& doc, const std::string& driver) {
  if (o_.home.empty()) throw core::IOError("print to file: no home folder");
  std::filesystem::path dir = o_.home / "Documents" / (ProductName() + " Bills");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw core::IOError("print to file: make " + dir.string() + ": " + ec.message());
  std::string base;
  bool run = false;
  // Each run of other bytes becomes one underscore, so "Bill #12/A" gives "Bill _12_A" and a slash
  // cannot add a folder. The bytes of a non-ASCII letter count as one run.
  for (unsigned char c : doc) {
    bool keep = std::isalnum(c) && c < 0x80;
    keep = keep || c == '.' || c == '_' || c == ' ' || c == '-';
    if (keep) base += static_cast<char>(c);
    else if (!run) base += '_';
    run = !keep;
  }
  auto b = base.find_first_not_of(" \t\r\n");
  base = b == std::string::npos ? "" : base.substr(b, base.find_last_not_of(" \t\r\n") - b + 1);
  if (base.empty()) base = "Bill";
  std::string ext = lower(driver).find("xps") != std::string::npos ? ".oxps" : ".pdf";
  // Tries "Bill.pdf", then "Bill (2).pdf" and so on up to 1000.
  for (int n = 1; n <= kMaxFileNumber; ++n) {
    std::filesystem::path f = dir / (n == 1 ? base + ext : base + " (" + std::to_string(n) + ")" + ext);
    auto st = std::filesystem::symlink_status(f, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw core::IOError("print to file: look at " + f.string() + ": " + ec.message());
    // The status is that of the entry itself, so a link whose target is missing still counts as a
    // taken name.
    if (!std::filesystem::exists(st)) return f.string();
  }
  throw core::IOError("print to file: no free file name for " + base + ext);
}

std::shared_ptr<Service> NewService(std::shared_ptr<platform::Spooler> sp, Service::Options o) {
  return std::make_shared<Service>(std::move(sp), std::move(o));
}

// The spooler gets the product name as it is now, so SetProductName must run first. Without HOME
// the service still starts, and only print-to-file jobs fail.
std::shared_ptr<Service> NewService() {
  const char* home = std::getenv("HOME");
  return NewService(platform::System(ProductName()), Service::Options{home ? home : "", {}});
}

}  // namespace zlm::print
