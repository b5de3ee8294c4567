#pragma once
// The print service: keeps the printer list for 20 seconds, chooses a
// printer by layout, joins repeated posts of one job (30 seconds), lets one
// job at a time reach each printer, decodes the pages and prints a receipt
// as ESC/POS raster or anything else as a page job.
//
// Jobs run on the thread of the request that asked; a request that ends
// stops its waiting (for a printer's slot or for a joined job).
//
// Thread safety: every method may be called from many threads at once.
// Errors thrown by Print: InvalidJobError, platform::PrinterError,
// RequestEndedError, core::IOError (print-to-file name), or the spooler's.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/printer.h"
#include "print/pdf.h"

namespace zlm::print {

struct Job {
  std::string key;  // empty: never joined with another job
  std::string doc;  // the document name
  std::string layout;
  bool landscape = false;
  std::string printer;  // empty: the service chooses
  std::vector<std::string> pages;  // PNG files in print order
};

struct Result {
  std::string printer;
  std::string savedTo;  // the file a print-to-file printer writes; empty for none
  bool operator==(const Result&) const = default;
};

// The request went away while its job waited.
class RequestEndedError : public core::ErrorKind<RequestEndedError> {
 public:
  RequestEndedError() : ErrorKind("request ended") {}
};

// Tells whether the request that waits has ended.
using Ended = std::function<bool()>;

struct PrinterList {
  std::vector<platform::Printer> printers;
  std::exception_ptr err;
};

// The printer the automatic choice takes for a layout, if any.
std::optional<platform::Printer> Choose(const std::vector<platform::Printer>& list, const std::string& layout);

class Service {
 public:
  struct Options {
    std::filesystem::path home;  // print-to-file output goes under home/Documents
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // The pixels one job may hold in all its pages: bounds the work of a
    // request whatever its pages claim.
    int64_t jobPixels = 400'000'000;
  };
  Service(std::shared_ptr<platform::Spooler> sp, Options o);

  // The printer list and the error of the spooler's last read (kept 20 s).
  PrinterList Printers(bool refresh);
  Result Print(const Ended& ended, const Job& job);
  // The number of printer slots made so far.
  std::size_t queues() const;

 private:
  struct Flight;
  struct Slot;
  platform::Printer resolve(const std::string& layout, const std::string& name);
  Slot& queue(const std::string& printer);
  Result run(const Ended& ended, const Job& job);
  std::string outputFile(const std::string& doc, const std::string& driver);

  std::shared_ptr<platform::Spooler> sp_;
  Options o_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Slot>> queues_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  PrinterList list_;
  std::optional<std::chrono::steady_clock::time_point> listAt_;
};

// A service over the system's spooler with the user's home folder.
std::shared_ptr<Service> NewService();
std::shared_ptr<Service> NewService(std::shared_ptr<platform::Spooler> sp, Service::Options o);

}  // namespace zlm::print
