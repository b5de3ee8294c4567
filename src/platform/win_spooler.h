#pragma once
// The Windows spooler and page driver as step logic over the operations of
// winspool and GDI: listing and classifying printers, a raw job of ESC/POS
// bytes, page images drawn in bands at a given width, watching the job and
// turning the spooler's status bits into printer errors. The operations sit
// behind WinOps, so that the steps run (and are tested) with a fake; a
// Windows build hands in the real calls.
//
// Thread safety: a WinSpooler keeps no state between calls; it is as safe
// as its WinOps. Ownership: shares its WinOps.
// Errors thrown: PrinterError, RawNotAcceptedError, core::InvalidError
// ("nothing to print"), core::IOError ("list printers: ...").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/printer.h"

namespace zlm::platform {

// The fields of a DEVMODE the steps read and set. driver holds the whole
// record as the driver gave it (its own data after the public fields), which
// the operations hand back with the fields above written into it; the steps
// only copy it along.
struct DevMode {
  uint32_t fields = 0;
  int16_t orientation = 0, paperSize = 0, paperLength = 0, paperWidth = 0;  // widths in tenths of a millimetre
  std::string formName;
  std::vector<uint8_t> driver;
  bool operator==(const DevMode&) const = default;
};

// DEVMODE field bits.
inline constexpr uint32_t kDmOrientation = 0x1, kDmPaperSize = 0x2, kDmPaperLength = 0x4, kDmPaperWidth = 0x8,
                          kDmFormName = 0x10000;

// PRINTER_INFO_2 as far as the steps read it.
struct PrinterInfo {
  std::string name, port, driver;
  std::optional<DevMode> devMode;
  uint32_t attributes = 0, status = 0;
};

// JOB_INFO_1 as far as the steps read it.
struct JobInfo {
  uint32_t status = 0;
  uint32_t position = 0;
};

// The platform operations. Calls report failure as Windows does (false, 0
// or a negative number) and leave the reason in LastError.
class WinOps {
 public:
  using Handle = uintptr_t;
  virtual ~WinOps() = default;
  virtual uint32_t LastError() = 0;

  // GetDefaultPrinterW: the characters needed (0 when it fails), then the name.
  virtual uint32_t DefaultPrinterSize() = 0;
  virtual bool DefaultPrinterName(uint32_t size, std::string& name) = 0;
  // EnumPrintersW at level 2 with flags 6 and a buffer of size bytes (0: none).
  virtual bool EnumPrinters(uint32_t size, uint32_t& needed, std::vector<PrinterInfo>& out) = 0;
  virtual Handle OpenPrinter(const std::string& name) = 0;  // 0 on failure
  virtual void ClosePrinter(Handle h) = 0;
  virtual std::optional<PrinterInfo> GetPrinter(Handle h) = 0;
  // StartDocPrinterW at level 1: the job id, 0 on failure.
  virtual uint32_t StartDocPrinter(Handle h, const std::string& docName, const std::string& dataType) = 0;
  virtual bool StartPagePrinter(Handle h) = 0;
  // WritePrinter: the bytes taken, which may be fewer than given; false on failure.
  virtual bool WritePrinter(Handle h, const uint8_t* data, uint32_t size, uint32_t& written) = 0;
  virtual bool EndPagePrinter(Handle h) = 0;
  virtual bool EndDocPrinter(Handle h) = 0;
  virtual void AbortPrinter(Handle h) = 0;
  virtual std::optional<JobInfo> GetJob(Handle h, uint32_t job) = 0;  // none once the job is gone
  virtual void DeleteJob(Handle h, uint32_t job) = 0;                 // SetJobW with command 5
  // DocumentPropertiesW: mode 0 (the size), 2 (the driver's), 10 (merge in).
  virtual int DevModeSize(Handle h, const std::string& printer) = 0;
  virtual std::optional<DevMode> DriverDevMode(Handle h, const std::string& printer, int size) = 0;
  virtual std::optional<DevMode> MergeDevMode(Handle h, const std::string& printer, const DevMode& in) = 0;

  virtual Handle CreateDC(const std::string& printer, const std::optional<DevMode>& dm) = 0;  // 0 on failure
  virtual void DeleteDC(Handle dc) = 0;
  virtual int GetDeviceCaps(Handle dc, int index) = 0;
  virtual int StartDoc(Handle dc, const std::string& docName, const std::string& output) = 0;
  virtual int StartPage(Handle dc) = 0;
  virtual int EndPage(Handle dc) = 0;
  virtual int EndDoc(Handle dc) = 0;
  virtual void AbortDoc(Handle dc) = 0;
  virtual void PrepareStretch(Handle dc) = 0;  // halftone mode, brush origin 0, 0
  // StretchDIBits of 32-bit top-down rows (blue, green, red, alpha): the
  // lines drawn, 0 or -1 on failure.
  virtual int StretchDIBits(Handle dc, int x, int y, int w, int h, int srcW, int srcH, const uint8_t* bgra) = 0;

  // The job watch's clock: milliseconds from any fixed point, and a pause.
  virtual int64_t NowMillis() = 0;
  virtual void SleepMillis(int ms) = 0;
};

// Device capability indexes.
inline constexpr int kLogPixelsX = 88, kLogPixelsY = 90, kPhysicalWidth = 110, kPhysicalHeight = 111,
                     kPhysicalOffsetX = 112, kPhysicalOffsetY = 113;

// A Spooler over the operations; ProductName names every document.
class WinSpooler : public Spooler {
 public:
  WinSpooler(std::shared_ptr<WinOps> ops, std::string productName);

  // The default printer's name; empty when none is set.
  std::string DefaultPrinter();
  std::vector<Printer> Printers() override;
  void RawPrint(const std::string& printer, const std::string& title, std::string_view bytes) override;
  void PagePrint(const std::string& printer, const std::string& title, const PageSource& pages,
                 const Paper& paper) override;

 private:
  std::string resolve(const std::string& name);
  // Opens the printer and checks that it takes jobs; the caller closes it.
  WinOps::Handle openPrinter(const std::string& name);
  std::string docName(const std::string& title) const;
  void watchJob(WinOps::Handle h, const std::string& printer, uint32_t job);

  std::shared_ptr<WinOps> ops_;
  std::string product_;
};

// The printer error of a failed call: the OS error number gives the code.
PrinterError SpoolError(uint32_t osError, const std::string& printer, const std::string& cause);

// The printer's code from its status and attributes; empty for none.
std::string PrinterCode(uint32_t status, uint32_t attributes);

}  // namespace zlm::platform
