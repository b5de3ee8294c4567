#pragma once
// The spooler of a Linux host: the printers of the local CUPS server, and
// IPP printers reached directly by their address, printed through IPP.
// Receipt printers get the bytes as a raw job; page printers get the page
// images as a PDF at the paper's width (a receipt centred on a page of the
// printer's own paper). Each job is watched for a few
// seconds and the printer's state reasons become PrinterError codes.
//
// Thread safety: every call opens its own connection; safe from many threads.
// Errors thrown: PrinterError; RawNotAcceptedError from RawPrint.
#include <chrono>
#include <string>
#include <vector>

#include "platform/printer.h"

namespace zlm::platform {

class CupsSpooler : public Spooler {
 public:
  struct Direct {
    std::string name;  // the name the program shows
    std::string uri;   // ipp://host:port/resource
  };
  struct Options {
    bool useServer = true;        // list the printers of the CUPS server
    std::vector<Direct> direct;   // IPP printers reached without the server
    std::chrono::milliseconds watch{2500};  // how long a job is watched
    std::string product = "Zelmora";        // every job is named after it (JobName)
  };
  explicit CupsSpooler(Options o) : o_(std::move(o)) {}

  void PagePrint(const std::string& printer, const std::string& title, const PageSource& pages,
                 const Paper& paper) override;
  std::vector<Printer> Printers() override;
  void RawPrint(const std::string& printer, const std::string& title, std::string_view bytes) override;

 private:
  struct Target {
    std::string name, uri;
  };
  Target target(const std::string& printer);
  // The printer's default sheet in millimetres; 0 × 0 for roll paper; A4
  // when the printer does not say.
  struct Sheet {
    double widthMM = 0, heightMM = 0;
  };
  Sheet sheet(const Target& t);
  void send(const Target& t, const std::string& title, const std::string& format, std::string_view data,
            const Paper* paper);

  Options o_;
};

// The printer error of a printer's IPP state and reasons; code "" when the
// printer reports no problem.
std::string CodeOfState(int state, const std::vector<std::string>& reasons, bool accepting);

}  // namespace zlm::platform
