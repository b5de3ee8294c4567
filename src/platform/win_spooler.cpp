#include "platform/win_spooler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "core/errors.h"
#include "core/utf8.h"

namespace zlm::platform {
namespace {

using Handle = WinOps::Handle;

constexpr uint32_t kErrNoDefault = 2, kErrAccessDenied = 5, kErrNotReady = 21, kErrPaperOut = 28,
                   kErrInsufficientBuffer = 122, kErrInvalidPrinterName = 1801, kErrInvalidDataType = 1804,
                   kErrPrinterDeleted = 1905;

constexpr uint32_t kAttrWorkOffline = 0x400;

constexpr uint32_t kStPaused = 0x1, kStError = 0x2, kStPaperJam = 0x8, kStPaperOut = 0x10, kStPaperProblem = 0x40,
                   kStOffline = 0x80, kStOutputBinFull = 0x800, kStNotAvailable = 0x1000, kStNoToner = 0x40000,
                   kStUserIntervention = 0x100000, kStDoorOpen = 0x400000, kStServerUnknown = 0x800000;

constexpr uint32_t kJobError = 0x2, kJobDeleting = 0x4, kJobSpooling = 0x8, kJobPrinting = 0x10, kJobOffline = 0x20,
                   kJobPaperOut = 0x40, kJobPrinted = 0x80, kJobDeleted = 0x100, kJobBlocked = 0x200,
                   kJobUserIntervention = 0x400, kJobComplete = 0x1000;

constexpr uint32_t kRawPiece = 65536;
constexpr int kBandRows = 256;
constexpr int64_t kWatchFor = 2500, kWatchEvery = 200;

// A failed call with the OS error number it left.
struct CallError {
  uint32_t code;
  std::string what;
};

CallError failed(WinOps& ops, std::string what) {
  uint32_t code = ops.LastError();
  return {code, what + ": Windows error " + std::to_string(code)};
}

// Closes a printer handle or deletes a device context on every path.
struct Closer {
  std::function<void()> f;
  ~Closer() {
    if (f) f();
  }
};

// The image drawn over opaque white, rows from the top as blue, green, red, alpha.
std::vector<uint8_t> toBGRA(const Image& img) {
  std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::vector<uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    Pixel64 px = img.at(i);
    uint32_t white = 65535 - px.a;
    out[i * 4] = static_cast<uint8_t>((px.b + white) / 256);
    out[i * 4 + 1] = static_cast<uint8_t>((px.g + white) / 256);
    out[i * 4 + 2] = static_cast<uint8_t>((px.r + white) / 256);
    out[i * 4 + 3] = 255;
  }
  return out;
}

}  // namespace

PrinterError SpoolError(uint32_t osError, const std::string& printer, const std::string& cause) {
  std::string code = "failed";
  if (osError == kErrAccessDenied) code = "access_denied";
  else if (osError == kErrNotReady) code = "offline";
  else if (osError == kErrPaperOut) code = "paper_out";
  else if (osError == kErrInvalidPrinterName || osError == kErrPrinterDeleted) code = "not_found";
  return PrinterError(code, printer, cause);
}

std::string PrinterCode(uint32_t status, uint32_t attributes) {
  if (attributes & kAttrWorkOffline) return "offline";
  if (status & kStPaperOut) return "paper_out";
  if (status & kStPaperJam) return "paper_jam";
  if (status & kStDoorOpen) return "door_open";
  if (status & kStNoToner) return "no_toner";
  if (status & (kStOffline | kStNotAvailable | kStServerUnknown)) return "offline";
  if (status & kStPaused) return "paused";
  if (status & (kStError | kStPaperProblem | kStOutputBinFull | kStUserIntervention)) return "failed";
  return "";
}

WinSpooler::WinSpooler(std::shared_ptr<WinOps> ops, std::string productName)
    : ops_(std::move(ops)), product_(std::move(productName)) {}

std::string WinSpooler::DefaultPrinter() {
  uint32_t size = ops_->DefaultPrinterSize();
  if (size == 0) return "";
  std::string name;
  if (ops_->DefaultPrinterName(size, name)) return name;
  uint32_t code = ops_->LastError();
  if (code == kErrNoDefault) return "";
  throw core::IOError("default printer: Windows error " + std::to_string(code));
}

std::vector<Printer> WinSpooler::Printers() {
  std::string def;
  try {
    def = DefaultPrinter();
  } catch (const core::Error&) {
    // Only means that no printer is marked default.
  }
  std::vector<PrinterInfo> infos;
  uint32_t size = 0;
  bool listed = false;
  for (int call = 0; call < 3 && !listed; ++call) {
    uint32_t needed = 0;
    infos.clear();
    if (ops_->EnumPrinters(size, needed, infos)) {
      listed = true;
      break;
    }
    uint32_t code = ops_->LastError();
    if (code == kErrInsufficientBuffer && needed > 0) {
      size = needed;
      continue;
    }
    if (needed == 0 && size == 0) return {};
    throw core::IOError("list printers: Windows error " + std::to_string(code));
  }
  if (!listed) return {};
  std::vector<Printer> out;
  for (const PrinterInfo& p : infos) {
    double widthMM = 0;
    std::string form;
    if (p.devMode) {
      if ((p.devMode->fields & kDmPaperWidth) && p.devMode->paperWidth > 0) widthMM = p.devMode->paperWidth / 10.0;
      if (p.devMode->fields & kDmFormName) form = p.devMode->formName;
    }
    Classified c = Classify(p.name, p.driver, p.port, form, widthMM);
    Printer pr;
    pr.name = p.name;
    pr.isDefault = !def.empty() && core::EqualFold(p.name, def);
    pr.kind = c.kind;
    pr.dots = c.dots;
    pr.offline = (p.attributes & kAttrWorkOffline) || (p.status & (kStOffline | kStNotAvailable));
    pr.port = p.port;
    pr.driver = p.driver;
    out.push_back(std::move(pr));
  }
  return out;
}

std::string WinSpooler::resolve(const std::string& name) {
  if (!name.empty()) return name;
  std::string def;
  try {
    def = DefaultPrinter();
  } catch (const core::Error& e) {
    throw PrinterError("no_printer", "", e.what());
  }
  if (def.empty()) throw PrinterError("no_printer", "");
  return def;
}

WinOps::Handle WinSpooler::openPrinter(const std::string& name) {
  Handle h = ops_->OpenPrinter(name);
  if (!h) {
    CallError e = failed(*ops_, "open printer");
    throw SpoolError(e.code, name, e.what);
  }
  // Checked before any job starts; a printer that is not ready gets none.
  std::optional<PrinterInfo> state = ops_->GetPrinter(h);
  uint32_t status = state ? state->status : 0, attrs = state ? state->attributes : 0;
  std::string refusal = (attrs & kAttrWorkOffline) ? "offline" : (status & kStPaused) ? "paused" : "";
  if (!refusal.empty()) {
    ops_->ClosePrinter(h);
    throw PrinterError(refusal, name);
  }
  return h;
}

std::string WinSpooler::docName(const std::string& title) const { return JobName(product_, title); }

void WinSpooler::RawPrint(const std::string& printer, const std::string& title, std::string_view bytes) {
  if (bytes.empty()) throw core::InvalidError("nothing to print");
  const std::string name = resolve(printer);
  Handle h = openPrinter(name);
  Closer close{[&] { ops_->ClosePrinter(h); }};

  uint32_t job = ops_->StartDocPrinter(h, docName(title), "RAW");
  if (!job) {
    CallError e = failed(*ops_, "start document");
    if (e.code == kErrInvalidDataType) throw RawNotAcceptedError();
    throw SpoolError(e.code, name, e.what);
  }
  try {
    if (!ops_->StartPagePrinter(h)) throw failed(*ops_, "start page");
    std::size_t at = 0;
    while (at < bytes.size()) {
      uint32_t piece = static_cast<uint32_t>(std::min<std::size_t>(kRawPiece, bytes.size() - at));
      uint32_t written = 0;
      if (!ops_->WritePrinter(h, reinterpret_cast<const uint8_t*>(bytes.data() + at), piece, written))
        throw failed(*ops_, "write");
      if (written == 0) throw CallError{0, "printer accepted no data"};
      at += written;
    }
    if (!ops_->EndPagePrinter(h)) throw failed(*ops_, "end page");
  } catch (const CallError& e) {
    ops_->AbortPrinter(h);
    throw SpoolError(e.code, name, e.what);
  }
  if (!ops_->EndDocPrinter(h)) {
    CallError e = failed(*ops_, "end document");
    throw SpoolError(e.code, name, e.what);
  }
  watchJob(h, name, job);
}

void WinSpooler::PagePrint(const std::string& printer, const std::string& title, const PageSource& pages,
                           const Paper& paper) {
  if (pages.count() == 0 || paper.widthMM <= 0) throw core::InvalidError("nothing to print");
  const std::string name = resolve(printer);
  Handle h = openPrinter(name);
  Closer close{[&] { ops_->ClosePrinter(h); }};

  // The driver's own paper unless a size is asked for and the driver takes it.
  std::optional<DevMode> dm;
  if (paper.size != 0) {
    int size = ops_->DevModeSize(h, name);
    if (size > 0)
      if (std::optional<DevMode> base = ops_->DriverDevMode(h, name, size)) {
        DevMode want = *base;
        want.paperSize = static_cast<int16_t>(paper.size);
        want.paperLength = want.paperWidth = 0;
        want.orientation = paper.landscape ? 2 : 1;
        want.fields &= ~(kDmPaperLength | kDmPaperWidth | kDmFormName);
        want.fields |= kDmOrientation | kDmPaperSize;
        dm = ops_->MergeDevMode(h, name, want);
      }
  }
  Handle dc = ops_->CreateDC(name, dm);
  if (!dc) {
    CallError e = failed(*ops_, "create device context");
    throw SpoolError(e.code, name, e.what);
  }
  Closer deleteDC{[&] { ops_->DeleteDC(dc); }};
  const int dpiX = ops_->GetDeviceCaps(dc, kLogPixelsX), dpiY = ops_->GetDeviceCaps(dc, kLogPixelsY);
  const int pageW = ops_->GetDeviceCaps(dc, kPhysicalWidth), pageH = ops_->GetDeviceCaps(dc, kPhysicalHeight);
  const int offX = ops_->GetDeviceCaps(dc, kPhysicalOffsetX), offY = ops_->GetDeviceCaps(dc, kPhysicalOffsetY);
  if (dpiX <= 0 || dpiY <= 0 || pageW <= 0 || pageH <= 0) throw PrinterError("failed", name, "driver reported no page size");

  int job = ops_->StartDoc(dc, docName(title), paper.outputFile);
  if (job <= 0) {
    CallError e = failed(*ops_, "start document");
    throw SpoolError(e.code, name, e.what);
  }
  bool finished = false;
  Closer abort{[&] {
    if (!finished) ops_->AbortDoc(dc);
  }};
  ops_->PrepareStretch(dc);
  try {
    for (std::size_t i = 0; i < pages.count(); ++i) {
      Image img = pages.page(i);
      const int64_t imgW = img.width, imgH = img.height;
      if (imgW <= 0 || imgH <= 0) continue;
      const int64_t drawW = std::min<int64_t>(std::llround(paper.widthMM / 25.4 * dpiX), pageW);
      const int64_t drawH = std::llround(dpiY * (static_cast<double>(imgH) * drawW / imgW) / dpiX);
      const int64_t left = (pageW - drawW) / 2 - offX;
      const std::vector<uint8_t> px = toBGRA(img);
      for (int64_t top = 0; top < drawH; top += pageH) {
        if (ops_->StartPage(dc) <= 0) throw failed(*ops_, "start page");
        const int64_t firstRow = top * imgH / drawH;
        const int64_t endRow = std::min<int64_t>(imgH, (top + std::min<int64_t>(pageH, drawH - top)) * imgH / drawH);
        for (int64_t start = firstRow; start < endRow;) {
          const int64_t bandEnd = std::min<int64_t>(endRow, start + kBandRows);
          const int64_t y0 = drawH * start / imgH - top, y1 = drawH * bandEnd / imgH - top;
          if (y1 > y0) {
            int drawn = ops_->StretchDIBits(dc, static_cast<int>(left), static_cast<int>(y0 - offY), static_cast<int>(drawW),
                                            static_cast<int>(y1 - y0), static_cast<int>(imgW),
                                            static_cast<int>(bandEnd - start), px.data() + start * imgW * 4);
            if (drawn == 0 || drawn == -1) {
              CallError e = failed(*ops_, "draw");
              char buf[160];
              std::snprintf(buf, sizeof buf, "draw page rows %lld-%lld of %lld at %lldx%lld: ",
                            static_cast<long long>(start), static_cast<long long>(bandEnd), static_cast<long long>(imgH),
                            static_cast<long long>(drawW), static_cast<long long>(y1 - y0));
              throw CallError{e.code, buf + e.what};
            }
          }
          start = bandEnd;
        }
        if (ops_->EndPage(dc) <= 0) throw failed(*ops_, "end page");
      }
    }
  } catch (const CallError& e) {
    throw SpoolError(e.code, name, e.what);
  }
  if (ops_->EndDoc(dc) <= 0) {
    CallError e = failed(*ops_, "end document");
    throw SpoolError(e.code, name, e.what);
  }
  finished = true;
  watchJob(h, name, static_cast<uint32_t>(job));
}

void WinSpooler::watchJob(Handle h, const std::string& printer, uint32_t job) {
  const int64_t deadline = ops_->NowMillis() + kWatchFor;
  auto printerState = [&] {
    std::optional<PrinterInfo> p = ops_->GetPrinter(h);
    return p ? std::make_pair(p->status, p->attributes) : std::make_pair(0u, 0u);
  };
  auto fail = [&](const std::string& code) {
    ops_->DeleteJob(h, job);
    throw PrinterError(code, printer);
  };
  for (;;) {
    std::optional<JobInfo> j = ops_->GetJob(h, job);
    if (!j || (j->status & (kJobPrinted | kJobDeleting | kJobDeleted | kJobComplete))) return;
    auto [status, attrs] = printerState();
    if (j->status & (kJobError | kJobOffline | kJobPaperOut | kJobBlocked | kJobUserIntervention)) {
      std::string code = PrinterCode(status, attrs);
      if (code.empty()) code = (j->status & kJobPaperOut) ? "paper_out" : (j->status & kJobOffline) ? "offline" : "failed";
      fail(code);
    }
    if (ops_->NowMillis() < deadline) {
      ops_->SleepMillis(static_cast<int>(kWatchEvery));
      continue;
    }
    if (j->status & (kJobSpooling | kJobPrinting)) return;
    if (std::string code = PrinterCode(status, attrs); !code.empty()) fail(code);
    if (j->position <= 1) return;
    fail("queue_stuck");
  }
}

}  // namespace zlm::platform
