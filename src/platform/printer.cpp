#include "platform/printer.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace zlm::platform {
namespace {

const std::map<std::string, std::string, std::less<>>& messages() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"offline", "Printer disconnected. Please check cable."},
      {"paper_out", "Paper finished. Load paper and print again."},
      {"paper_jam", "Paper is stuck. Open the printer, remove it and print again."},
      {"door_open", "Printer cover is open. Close it and print again."},
      {"no_toner", "Ink or toner is finished."},
      {"paused", "Printing is paused on the main computer. Resume the printer and print again."},
      {"no_printer", "No printer found on the main computer. Connect the printer and switch it on."},
      {"not_found", "That printer is not available any more. Choose another printer."},
      {"access_denied", "The printing service of the main computer did not allow printing to this printer."},
      {"queue_stuck", "An older print is stuck. Switch the printer off and on, then print again."},
      {"unsupported", "Direct printing needs the printing service (CUPS) running on the main computer."},
      {"failed", "Printer did not respond. Switch it off and on, then print again."},
  };
  return m;
}

const RE2& virtualPattern() {
  static const RE2 re(R"((?i)\bpdf\b|\bxps\b|onenote|\bfax\b|send to|snagit|image writer)");
  return re;
}
const RE2& thermalPattern() {
  static const RE2 re(
      R"((?i)\b(pos|thermal|receipt)\b|\btm-?[tmuh]?\d|\btsp\s?\d|\bxp-?\d|\brp-?\d|\bsrp-?\d|\b(58|80)\s?mm\b|bixolon|xprinter|rongta|gprinter|hoin|zjiang|sewoo|posiflex|citizen ct|star mc|epson tm|tvs rp)");
  return re;
}
const RE2& rollPattern() {
  static const RE2 re("(?i)roll|receipt|^\\s*(58|72|76|80)\\s*(\\(\\s*\\d+\\s*\\))?\\s*(mm)?\\s*[x\u00d7*]");
  return re;
}

bool found(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

std::string trimUpper(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  std::string out(s.substr(b, e - b + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

}  // namespace

std::string PrinterMessage(std::string_view code) {
  const auto& m = messages();
  auto it = m.find(code);
  return it != m.end() ? it->second : m.find("failed")->second;
}

PrinterError::PrinterError(std::string code, std::string printer, std::string cause)
    : StatusKind(503, code, PrinterMessage(code)), printer_(std::move(printer)), cause_(std::move(cause)) {
  with("printer", printer_);
}

std::string PrinterError::detail() const {
  if (cause_.empty()) return message();
  return message() + " (" + printer_ + ": " + cause_ + ")";
}

namespace {

class NoSpooler : public Spooler {
 public:
  void PagePrint(const std::string&, const std::string&, const PageSource&, const Paper&) override { fail(); }
  std::vector<Printer> Printers() override { fail(); }
  void RawPrint(const std::string&, const std::string&, std::string_view) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw PrinterError("unsupported", ""); }
};

}  // namespace

std::shared_ptr<Spooler> Unsupported() { return std::make_shared<NoSpooler>(); }

std::string JobName(const std::string& product, const std::string& title) {
  return title.empty() ? product : product + " " + title;
}

Classified Classify(std::string_view name, std::string_view driver, std::string_view port,
                    std::string_view form, double paperWidthMM) {
  std::string p = trimUpper(port);
  bool isVirtual = p == "PORTPROMPT:" || p == "NUL:" || p == "FILE:" || p == "SHRFAX:" || p.starts_with("XPS");
  if (!isVirtual) isVirtual = found(virtualPattern(), driver) || found(virtualPattern(), name);
  if (isVirtual) return {std::string(kVirtual), 0};
  bool thermal = (paperWidthMM >= 45 && paperWidthMM <= 82) || found(thermalPattern(), name) ||
                 found(thermalPattern(), driver) || found(rollPattern(), form);
  if (!thermal) return {std::string(kPage), 0};
  if (paperWidthMM > 0 && paperWidthMM < 65) return {std::string(kThermal), 384};
  std::string joined = std::string(name) + " " + std::string(form);
  bool narrow = joined.find("58") != std::string::npos && joined.find("80") == std::string::npos;
  return {std::string(kThermal), narrow ? 384 : 576};
}

}  // namespace zlm::platform
