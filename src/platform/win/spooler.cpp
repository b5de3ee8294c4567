#include "platform/printer.h"

#include <windows.h>
#include <winspool.h>

#include <cstring>

#include "core/win/text.h"
#include "platform/win_spooler.h"

namespace zlm::platform {
namespace {

// The reason of the last failed call on this thread: set right after the
// call, before anything else could change Windows' own.
thread_local uint32_t spoolLastError = 0;

template <typename T>
T failWith(T result) {
  spoolLastError = ::GetLastError();
  return result;
}

// A text as Windows takes it: none at all for an empty text or one holding a
// zero character, else UTF-16 with its closing zero (kept alive by the holder).
class WideArg {
 public:
  explicit WideArg(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos) return;
    text_ = core::win::Wide(text);
    given_ = true;
  }
  wchar_t* get() { return given_ ? text_.data() : nullptr; }

 private:
  std::wstring text_;
  bool given_ = false;
};

std::string narrowOf(const wchar_t* text) { return text ? core::win::Narrow(std::wstring_view(text)) : ""; }

HANDLE printerOf(WinOps::Handle h) { return reinterpret_cast<HANDLE>(h); }
HDC dcOf(WinOps::Handle dc) { return reinterpret_cast<HDC>(dc); }

DevMode devModeOf(const DEVMODEW* dm, std::size_t size) {
  DevMode out;
  out.fields = dm->dmFields;
  out.orientation = dm->dmOrientation;
  out.paperSize = dm->dmPaperSize;
  out.paperLength = dm->dmPaperLength;
  out.paperWidth = dm->dmPaperWidth;
  wchar_t form[CCHFORMNAME + 1] = {};
  std::memcpy(form, dm->dmFormName, sizeof dm->dmFormName);
  out.formName = narrowOf(form);
  const auto* bytes = reinterpret_cast<const uint8_t*>(dm);
  out.driver.assign(bytes, bytes + size);
  return out;
}

// The driver's whole record with the fields the steps set written into it;
// empty when there is no record to write into.
std::vector<uint8_t> driverRecord(const DevMode& in) {
  std::vector<uint8_t> buf = in.driver;
  if (buf.size() < sizeof(DEVMODEW)) return {};
  auto* dm = reinterpret_cast<DEVMODEW*>(buf.data());
  dm->dmFields = in.fields;
  dm->dmOrientation = in.orientation;
  dm->dmPaperSize = in.paperSize;
  dm->dmPaperLength = in.paperLength;
  dm->dmPaperWidth = in.paperWidth;
  std::wstring form = core::win::Wide(in.formName).substr(0, CCHFORMNAME - 1);
  std::memset(dm->dmFormName, 0, sizeof dm->dmFormName);
  std::memcpy(dm->dmFormName, form.data(), form.size() * sizeof(wchar_t));
  return buf;
}

// PRINTER_INFO_2 of an open printer at level 2, size then record.
std::vector<uint8_t> printerRecord(HANDLE h) {
  DWORD needed = 0;
  ::GetPrinterW(h, 2, nullptr, 0, &needed);
  if (needed == 0) return failWith(std::vector<uint8_t>{});
  std::vector<uint8_t> buf(needed);
  if (!::GetPrinterW(h, 2, buf.data(), needed, &needed)) return failWith(std::vector<uint8_t>{});
  return buf;
}

PrinterInfo printerInfoOf(const PRINTER_INFO_2W& p) {
  PrinterInfo out;
  out.name = narrowOf(p.pPrinterName);
  out.port = narrowOf(p.pPortName);
  out.driver = narrowOf(p.pDriverName);
  if (p.pDevMode) out.devMode = devModeOf(p.pDevMode, p.pDevMode->dmSize + p.pDevMode->dmDriverExtra);
  out.attributes = p.Attributes;
  out.status = p.Status;
  return out;
}

// The operations over winspool, GDI and the system clock. Keeps nothing
// between calls but the last error of each thread, so any thread may call.
class SystemWinOps : public WinOps {
 public:
  uint32_t LastError() override { return spoolLastError; }

  uint32_t DefaultPrinterSize() override {
    DWORD size = 0;
    if (!::GetDefaultPrinterW(nullptr, &size)) spoolLastError = ::GetLastError();
    return size;
  }
  bool DefaultPrinterName(uint32_t size, std::string& name) override {
    std::wstring buf(size, L'\0');
    DWORD n = size;
    if (!::GetDefaultPrinterW(buf.data(), &n)) return failWith(false);
    name = narrowOf(buf.c_str());
    return true;
  }
  bool EnumPrinters(uint32_t size, uint32_t& needed, std::vector<PrinterInfo>& out) override {
    std::vector<uint8_t> buf(size);
    DWORD need = 0, count = 0;
    if (!::EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, size ? buf.data() : nullptr, size,
                       &need, &count)) {
      spoolLastError = ::GetLastError();
      needed = need;
      return false;
    }
    const auto* records = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) out.push_back(printerInfoOf(records[i]));
    return true;
  }
  Handle OpenPrinter(const std::string& name) override {
    WideArg wide(name);
    HANDLE h = nullptr;
    if (!::OpenPrinterW(wide.get(), &h, nullptr)) return failWith(Handle{0});
    return reinterpret_cast<Handle>(h);
  }
  void ClosePrinter(Handle h) override { ::ClosePrinter(printerOf(h)); }
  std::optional<PrinterInfo> GetPrinter(Handle h) override {
    std::vector<uint8_t> buf = printerRecord(printerOf(h));
    if (buf.empty()) return std::nullopt;
    return printerInfoOf(*reinterpret_cast<const PRINTER_INFO_2W*>(buf.data()));
  }
  uint32_t StartDocPrinter(Handle h, const std::string& docName, const std::string& dataType) override {
    WideArg doc(docName), type(dataType);
    DOC_INFO_1W info{doc.get(), nullptr, type.get()};
    DWORD job = ::StartDocPrinterW(printerOf(h), 1, reinterpret_cast<LPBYTE>(&info));
    return job ? job : failWith(DWORD{0});
  }
  bool StartPagePrinter(Handle h) override { return ::StartPagePrinter(printerOf(h)) || failWith(false); }
  bool WritePrinter(Handle h, const uint8_t* data, uint32_t size, uint32_t& written) override {
    DWORD n = 0;
    if (!::WritePrinter(printerOf(h), const_cast<uint8_t*>(data), size, &n)) return failWith(false);
    written = n;
    return true;
  }
  bool EndPagePrinter(Handle h) override { return ::EndPagePrinter(printerOf(h)) || failWith(false); }
  bool EndDocPrinter(Handle h) override { return ::EndDocPrinter(printerOf(h)) || failWith(false); }
  void AbortPrinter(Handle h) override { ::AbortPrinter(printerOf(h)); }
  std::optional<JobInfo> GetJob(Handle h, uint32_t job) override {
    DWORD needed = 0;
    ::GetJobW(printerOf(h), job, 1, nullptr, 0, &needed);
    if (needed == 0) return failWith(std::optional<JobInfo>{});
    std::vector<uint8_t> buf(needed);
    if (!::GetJobW(printerOf(h), job, 1, buf.data(), needed, &needed)) return failWith(std::optional<JobInfo>{});
    const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
    return JobInfo{info->Status, info->Position};
  }
  void DeleteJob(Handle h, uint32_t job) override { ::SetJobW(printerOf(h), job, 0, nullptr, JOB_CONTROL_DELETE); }
  int DevModeSize(Handle h, const std::string& printer) override {
    WideArg name(printer);
    return ::DocumentPropertiesW(nullptr, printerOf(h), name.get(), nullptr, nullptr, 0);
  }
  std::optional<DevMode> DriverDevMode(Handle h, const std::string& printer, int size) override {
    WideArg name(printer);
    std::vector<uint8_t> buf(static_cast<std::size_t>(size));
    auto* dm = reinterpret_cast<DEVMODEW*>(buf.data());
    if (size < static_cast<int>(sizeof(DEVMODEW)) ||
        ::DocumentPropertiesW(nullptr, printerOf(h), name.get(), dm, nullptr, DM_OUT_BUFFER) < 0)
      return failWith(std::optional<DevMode>{});
    return devModeOf(dm, buf.size());
  }
  std::optional<DevMode> MergeDevMode(Handle h, const std::string& printer, const DevMode& in) override {
    WideArg name(printer);
    std::vector<uint8_t> want = driverRecord(in);
    if (want.empty()) return std::nullopt;
    std::vector<uint8_t> out = in.driver;
    auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
    if (::DocumentPropertiesW(nullptr, printerOf(h), name.get(), dm, reinterpret_cast<DEVMODEW*>(want.data()),
                            DM_IN_BUFFER | DM_OUT_BUFFER) < 0)
      return failWith(std::optional<DevMode>{});
    return devModeOf(dm, out.size());
  }

  Handle CreateDC(const std::string& printer, const std::optional<DevMode>& dm) override {
    WideArg name(printer);
    std::vector<uint8_t> record = dm ? driverRecord(*dm) : std::vector<uint8_t>{};
    HDC dc = ::CreateDCW(nullptr, name.get(), nullptr,
                       record.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(record.data()));
    if (!dc) return failWith(Handle{0});
    return reinterpret_cast<Handle>(dc);
  }
  void DeleteDC(Handle dc) override { ::DeleteDC(dcOf(dc)); }
  int GetDeviceCaps(Handle dc, int index) override { return ::GetDeviceCaps(dcOf(dc), index); }
  int StartDoc(Handle dc, const std::string& docName, const std::string& output) override {
    WideArg doc(docName), file(output);
    DOCINFOW info{sizeof(DOCINFOW), doc.get(), file.get(), nullptr, 0};
    int job = ::StartDocW(dcOf(dc), &info);
    return job > 0 ? job : failWith(job);
  }
  int StartPage(Handle dc) override {
    int r = ::StartPage(dcOf(dc));
    return r > 0 ? r : failWith(r);
  }
  int EndPage(Handle dc) override {
    int r = ::EndPage(dcOf(dc));
    return r > 0 ? r : failWith(r);
  }
  int EndDoc(Handle dc) override {
    int r = ::EndDoc(dcOf(dc));
    return r > 0 ? r : failWith(r);
  }
  void AbortDoc(Handle dc) override { ::AbortDoc(dcOf(dc)); }
  void PrepareStretch(Handle dc) override {
    ::SetStretchBltMode(dcOf(dc), HALFTONE);
    ::SetBrushOrgEx(dcOf(dc), 0, 0, nullptr);
  }
  int StretchDIBits(Handle dc, int x, int y, int w, int h, int srcW, int srcH, const uint8_t* bgra) override {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = srcW;
    info.bmiHeader.biHeight = -srcH;  // rows stored from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    int lines = ::StretchDIBits(dcOf(dc), x, y, w, h, 0, 0, srcW, srcH, bgra, &info, DIB_RGB_COLORS, SRCCOPY);
    return lines == 0 || lines == -1 ? failWith(lines) : lines;
  }

  int64_t NowMillis() override { return static_cast<int64_t>(::GetTickCount64()); }
  void SleepMillis(int ms) override { Sleep(static_cast<DWORD>(ms)); }
};

}  // namespace

// Windows' own spooler: the steps of WinSpooler over the real calls.
std::shared_ptr<Spooler> System(const std::string& product) {
  return std::make_shared<WinSpooler>(std::make_shared<SystemWinOps>(), product);
}

}  // namespace zlm::platform
