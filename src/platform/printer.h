#pragma once
// The printer model shared by the print service and the print routes: the
// installed printers, their kinds, the paper of a page job, the printer
// errors with the sentences the user reads, the rule that sorts a printer
// into receipt, page or virtual, and the Spooler through which printing
// reaches the operating system.
//
// Thread safety: the tables and patterns are made once and only read; a
// Spooler is called from many request threads at once.
// Errors thrown: PrinterError, RawNotAcceptedError (see each operation).
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace zlm::platform {

// "thermal" (a receipt roll printer), "page" (sheets) or "virtual" (writes a
// file, a fax or a picture instead of paper).
using Kind = std::string;
inline constexpr std::string_view kThermal = "thermal";
inline constexpr std::string_view kPage = "page";
inline constexpr std::string_view kVirtual = "virtual";

struct Printer {
  std::string name;  // compared without regard to letter case
  bool isDefault = false;
  Kind kind;
  int dots = 0;  // raster width of a receipt printer: 384 or 576; 0 otherwise
  bool offline = false;
  std::string port;    // never sent to the browser
  std::string driver;  // never sent to the browser
};

// The paper of one page job.
struct Paper {
  double widthMM = 0;   // width of the picture on the paper
  double heightMM = 0;  // 0 for roll paper
  int size = 0;         // 0: the driver's own paper; 9 A4; 11 A5
  bool landscape = false;
  std::string outputFile;  // the file a print-to-file printer writes
};

// A printer failure: a code from the table below, the printer involved and
// the cause. Answered 503 {"error": the code's sentence, "code", "printer"}.
//   offline paper_out paper_jam door_open no_toner paused no_printer
//   not_found access_denied queue_stuck unsupported failed
class PrinterError : public core::StatusKind<PrinterError> {
 public:
  PrinterError(std::string code, std::string printer, std::string cause = {});
  const std::string& printer() const { return printer_; }
  const std::string& cause() const { return cause_; }
  // The sentence, then " (printer: cause)" when there is a cause: for logs.
  std::string detail() const;

 private:
  std::string printer_;
  std::string cause_;
};

// The sentence the user reads for a code; "failed"'s for a code outside the table.
std::string PrinterMessage(std::string_view code);

// The printer's driver does not take raw data: the job should go out as a
// page job on the same printer instead.
class RawNotAcceptedError : public core::ErrorKind<RawNotAcceptedError> {
 public:
  RawNotAcceptedError() : ErrorKind("printer driver does not accept RAW data") {}
};

struct Classified {
  Kind kind;
  int dots = 0;
};

// Sorts a printer by its names, port and default paper (form name and width
// in millimetres, 0 when unknown).
Classified Classify(std::string_view name, std::string_view driver, std::string_view port,
                    std::string_view form, double paperWidthMM);

// One pixel as 16-bit red, green, blue and alpha, the colours premultiplied
// by alpha: the form every reader of a page takes its colours in.
struct Pixel64 {
  uint32_t r, g, b, a;
};

// One decoded page, rows from the top, each row from the left. A page of 8
// bits or fewer per channel holds 8-bit red, green, blue and alpha per pixel
// in rgba; a 16-bit page holds 16-bit ones in rgba16 (rgba then empty), so
// its colours are never cut to 8 bits before they are read. Neither is
// premultiplied.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  std::vector<uint16_t> rgba16;

  // Pixel i, counted row by row from the top left.
  Pixel64 at(std::size_t i) const {
    if (!rgba16.empty()) {
      const uint16_t* p = rgba16.data() + i * 4;
      uint32_t a = p[3];
      return {p[0] * a / 0xffff, p[1] * a / 0xffff, p[2] * a / 0xffff, a};
    }
    const uint8_t* p = rgba.data() + i * 4;
    uint32_t a = p[3];
    return {p[0] * 0x101u * a / 0xff, p[1] * 0x101u * a / 0xff, p[2] * 0x101u * a / 0xff, a * 0x101u};
  }
};

// Gives the pages of a page job one at a time, so that a job never holds
// more than one decoded page.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual std::size_t count() const = 0;
  virtual Image page(std::size_t i) const = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // Prints the pages as a page job on the printer (empty: the default one).
  // Returns once the spooler took the job and watching it found no problem.
  virtual void PagePrint(const std::string& printer, const std::string& title,
                         const PageSource& pages, const Paper& paper) = 0;
  // The installed printers in the spooler's order.
  virtual std::vector<Printer> Printers() = 0;
  // Sends the bytes unchanged as a raw job. Throws RawNotAcceptedError when
  // the printer takes no raw data.
  virtual void RawPrint(const std::string& printer, const std::string& title,
                        std::string_view bytes) = 0;
};

// The name a spooler gives a job: the product name, then a blank and the
// title when there is one ("Zelmora INV-12").
std::string JobName(const std::string& product, const std::string& title);

// The spooler of this host, naming jobs after product: CUPS on Linux,
// Windows' own spooler on Windows.
std::shared_ptr<Spooler> System(const std::string& product);

// A spooler of a host that cannot print directly: every operation throws
// PrinterError "unsupported".
std::shared_ptr<Spooler> Unsupported();

}  // namespace zlm::platform
