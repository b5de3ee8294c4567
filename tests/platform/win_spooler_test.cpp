#include "platform/win_spooler.h"

#include <gtest/gtest.h>

#include <map>

namespace zlm::platform {
namespace {

// Windows as the steps see it: a few printers, one job, a clock that moves
// only when the steps sleep, and a log of the calls that change anything.
class FakeWin : public WinOps {
 public:
  std::string defaultName = "Laser";
  uint32_t defaultErr = 0;
  std::vector<PrinterInfo> printers = {{"Laser", "USB001", "HP LaserJet", DevMode{kDmPaperSize, 1, 9, 0, 0, "A4"}, 0, 0}};
  uint32_t enumNeed = 100;  // bytes the list needs; grows once when growBy is set
  uint32_t growBy = 0;
  bool growsAlways = false;  // every answer asks for more room
  uint32_t enumErr = 0;     // another failure of the list
  uint32_t printerStatus = 0, printerAttrs = 0;
  bool openFails = false;
  uint32_t openErr = 1801;
  uint32_t startDocErr = 0;
  uint32_t takeAtMost = 1u << 30;  // bytes one WritePrinter call takes
  // The job's status, by read: the last entry holds from then on; empty: gone.
  std::vector<std::optional<JobInfo>> jobReads = {std::nullopt};
  std::map<int, int> caps = {{kLogPixelsX, 600}, {kLogPixelsY, 600}, {kPhysicalWidth, 4960},
                             {kPhysicalHeight, 7016}, {kPhysicalOffsetX, 100}, {kPhysicalOffsetY, 120}};
  int stretchFailsAt = -1;
  uint32_t lastErr = 0;
  int64_t now = 0;
  int sleeps = 0, jobRead = 0;
  std::vector<std::string> log;
  std::vector<uint32_t> writes;
  struct Band {
    int x, y, w, h, srcW, srcH;
    uint8_t firstBlue;
  };
  std::vector<Band> bands;
  std::optional<DevMode> dcMode;
  DevMode merged;

  uint32_t LastError() override { return lastErr; }
  uint32_t DefaultPrinterSize() override {
    if (defaultName.empty() && !defaultErr) return 0;
    return static_cast<uint32_t>(defaultName.size() + 1);
  }
  bool DefaultPrinterName(uint32_t, std::string& name) override {
    if (defaultErr) return lastErr = defaultErr, false;
    name = defaultName;
    return true;
  }
  bool EnumPrinters(uint32_t size, uint32_t& needed, std::vector<PrinterInfo>& out) override {
    log.push_back("enum " + std::to_string(size));
    if (enumErr) {
      needed = 0;
      lastErr = enumErr;
      return false;
    }
    if (size < enumNeed) {
      needed = enumNeed;
      enumNeed += growsAlways ? 1 : growBy;
      growBy = 0;
      return lastErr = 122, false;
    }
    out = printers;
    return true;
  }
  Handle OpenPrinter(const std::string& name) override {
    log.push_back("open " + name);
    if (openFails) return lastErr = openErr, 0;
    return 7;
  }
  void ClosePrinter(Handle) override { log.push_back("close"); }
  std::optional<PrinterInfo> GetPrinter(Handle) override {
    PrinterInfo p;
    p.status = printerStatus;
    p.attributes = printerAttrs;
    return p;
  }
  uint32_t StartDocPrinter(Handle, const std::string& docName, const std::string& type) override {
    log.push_back("doc " + docName + " " + type);
    if (startDocErr) return lastErr = startDocErr, 0;
    return 42;
  }
  bool StartPagePrinter(Handle) override { return true; }
  bool WritePrinter(Handle, const uint8_t*, uint32_t size, uint32_t& written) override {
    written = std::min(size, takeAtMost);
    writes.push_back(written);
    return true;
  }
  bool EndPagePrinter(Handle) override { return true; }
  bool EndDocPrinter(Handle) override { return true; }
  void AbortPrinter(Handle) override { log.push_back("abort raw"); }
  std::optional<JobInfo> GetJob(Handle, uint32_t) override {
    std::size_t i = std::min<std::size_t>(jobRead++, jobReads.size() - 1);
    return jobReads[i];
  }
  void DeleteJob(Handle, uint32_t job) override { log.push_back("delete " + std::to_string(job)); }
  int DevModeSize(Handle, const std::string&) override { return 220; }
  std::optional<DevMode> DriverDevMode(Handle, const std::string&, int) override {
    return DevMode{kDmPaperWidth | kDmPaperLength | kDmFormName, 1, 0, 1000, 800, "Roll", {0xd1, 0xd2}};
  }
  std::optional<DevMode> MergeDevMode(Handle, const std::string&, const DevMode& in) override {
    merged = in;
    return in;
  }
  Handle CreateDC(const std::string&, const std::optional<DevMode>& dm) override {
    dcMode = dm;
    return 9;
  }
  void DeleteDC(Handle) override { log.push_back("delete dc"); }
  int GetDeviceCaps(Handle, int index) override { return caps[index]; }
  int StartDoc(Handle, const std::string& docName, const std::string& output) override {
    log.push_back("page doc " + docName + (output.empty() ? "" : " to " + output));
    return 43;
  }
  int StartPage(Handle) override {
    log.push_back("page");
    return 1;
  }
  int EndPage(Handle) override { return 1; }
  int EndDoc(Handle) override {
    log.push_back("end doc");
    return 1;
  }
  void AbortDoc(Handle) override { log.push_back("abort doc"); }
  void PrepareStretch(Handle) override {}
  int StretchDIBits(Handle, int x, int y, int w, int h, int srcW, int srcH, const uint8_t* bgra) override {
    if (static_cast<int>(bands.size()) == stretchFailsAt) return lastErr = 21, 0;
    bands.push_back({x, y, w, h, srcW, srcH, bgra[0]});
    return srcH;
  }
  int64_t NowMillis() override { return now; }
  void SleepMillis(int ms) override {
    now += ms;
    ++sleeps;
  }
};

class ImagePages : public PageSource {
 public:
  std::vector<Image> images;
  std::size_t count() const override { return images.size(); }
  Image page(std::size_t i) const override { return images[i]; }
};

Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Image img{w, h, {}};
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = r, img.rgba[i + 1] = g, img.rgba[i + 2] = b, img.rgba[i + 3] = a;
  return img;
}

std::string codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PrinterError& e) {
    return e.code();
  }
  return "";
}

struct WinTest : ::testing::Test {
  std::shared_ptr<FakeWin> win = std::make_shared<FakeWin>();
  WinSpooler sp{win, "Zelmora"};
  void raw(std::string_view bytes = "\x1b@x", const std::string& printer = "Counter") { sp.RawPrint(printer, "A-12", bytes); }
};

TEST(SpoolError, OsErrorNumbersGiveCodes) {
  struct Case {
    uint32_t err;
    const char* code;
  } cases[] = {{5, "access_denied"}, {21, "offline"}, {28, "paper_out"}, {1801, "not_found"},
               {1905, "not_found"}, {0, "failed"}, {87, "failed"}};
  for (const Case& c : cases) {
    PrinterError e = SpoolError(c.err, "Laser", "cause");
    EXPECT_EQ(e.code(), c.code) << c.err;
    EXPECT_EQ(e.printer(), "Laser");
  }
}

TEST(PrinterCode, FirstRuleThatHolds) {
  struct Case {
    uint32_t status, attrs;
    const char* code;
  } cases[] = {
      {0x1, 0x400, "offline"},          {0x400000 | 0x10, 0, "paper_out"}, {0x8 | 0x400000, 0, "paper_jam"},
      {0x400000 | 0x40000, 0, "door_open"}, {0x40000 | 0x80, 0, "no_toner"}, {0x1000, 0, "offline"},
      {0x800000 | 0x1, 0, "offline"},   {0x1 | 0x2, 0, "paused"},          {0x40, 0, "failed"},
      {0x800, 0, "failed"},             {0x100000, 0, "failed"},           {0x4, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrinterCode(c.status, c.attrs), c.code) << std::hex << c.status;
}

TEST_F(WinTest, PrinterListGrowsItsBufferAndClassifies) {
  win->defaultName = "LASER";
  win->growBy = 50;
  win->printers.push_back({"POS-80", "USB002", "Generic / Text Only", std::nullopt, 0x400, 0});
  win->printers.push_back({"Slip", "USB003", "Receipt", DevMode{kDmPaperWidth | kDmFormName, 1, 0, 0, 580, "Roll 58"}, 0, 0x1000});
  std::vector<Printer> list = sp.Printers();
  EXPECT_EQ(win->log, (std::vector<std::string>{"enum 0", "enum 100", "enum 150"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].isDefault);
  EXPECT_EQ(list[0].kind, Classify("Laser", "HP LaserJet", "USB001", "", 0).kind);
  EXPECT_FALSE(list[0].offline);
  EXPECT_TRUE(list[1].offline);
  EXPECT_TRUE(list[2].offline);
  Classified slip = Classify("Slip", "Receipt", "USB003", "Roll 58", 58);
  EXPECT_EQ(list[2].kind, slip.kind);
  EXPECT_EQ(list[2].dots, slip.dots);

  // A list that keeps asking for more after three calls is empty.
  win->log.clear();
  win->enumNeed = 100;
  win->growsAlways = true;
  EXPECT_TRUE(sp.Printers().empty());
  EXPECT_EQ(win->log.size(), 3u);
  // Another failure before any buffer: no printers, no error.
  win->enumErr = 1722;
  EXPECT_TRUE(sp.Printers().empty());
}

TEST_F(WinTest, NoPrinterNamedAndNoDefault) {
  win->defaultName = "";
  EXPECT_EQ(codeOf([&] { raw("x", ""); }), "no_printer");
  EXPECT_TRUE(win->log.empty()) << "nothing opened";
  win->defaultErr = 1722;
  win->defaultName = "x";
  try {
    raw("x", "");
    ADD_FAILURE();
  } catch (const PrinterError& e) {
    EXPECT_EQ(e.code(), "no_printer");
    EXPECT_FALSE(e.cause().empty());
  }
}

TEST_F(WinTest, PrinterStateBeforeTheJob) {
  struct Case {
    uint32_t status, attrs;
    const char* code;
  } cases[] = {{0x1, 0x400, "offline"}, {0x1, 0, "paused"}};
  for (const Case& c : cases) {
    win->printerStatus = c.status;
    win->printerAttrs = c.attrs;
    win->log.clear();
    EXPECT_EQ(codeOf([&] { raw(); }), c.code);
    EXPECT_EQ(win->log, (std::vector<std::string>{"open Counter", "close"})) << "no job started";
  }
  win->printerStatus = win->printerAttrs = 0;
  win->openFails = true;
  EXPECT_EQ(codeOf([&] { raw(); }), "not_found");
}

TEST_F(WinTest, RawDataGoesOutInPieces) {
  std::string data(100000, 'x');
  raw(data);
  EXPECT_EQ(win->writes, (std::vector<uint32_t>{65536, 34464}));
  EXPECT_EQ(win->log.front(), "open Counter");
  EXPECT_EQ(win->log[1], "doc Zelmora A-12 RAW");
  EXPECT_EQ(win->log.back(), "close");
  EXPECT_EQ(win->sleeps, 0) << "a job gone at the first read needs no wait";

  win->writes.clear();
  win->takeAtMost = 40000;
  raw(data);
  EXPECT_EQ(win->writes, (std::vector<uint32_t>{40000, 40000, 20000}));

  win->takeAtMost = 0;
  win->log.clear();
  EXPECT_EQ(codeOf([&] { raw(data); }), "failed");
  EXPECT_NE(std::find(win->log.begin(), win->log.end(), "abort raw"), win->log.end());

  EXPECT_THROW(raw(""), core::InvalidError);
  win->startDocErr = 1804;
  EXPECT_THROW(raw(), RawNotAcceptedError);
  win->startDocErr = 5;
  EXPECT_EQ(codeOf([&] { raw(); }), "access_denied");
}

TEST_F(WinTest, JobWatch) {
  struct Case {
    const char* name;
    std::vector<std::optional<JobInfo>> reads;
    uint32_t printerStatus;
    const char* code;
    bool deleted;
  } cases[] = {
      {"printed", {JobInfo{0x80, 1}}, 0, "", false},
      {"queued first after 2.5 s", {JobInfo{0, 1}}, 0, "", false},
      {"queued third after 2.5 s", {JobInfo{0, 3}}, 0, "queue_stuck", true},
      {"still printing", {JobInfo{0x10, 4}}, 0, "", false},
      {"error, door open and paper out", {JobInfo{0x2, 1}}, 0x400000 | 0x10, "paper_out", true},
      {"job says paper out", {JobInfo{0x2 | 0x40, 1}}, 0, "paper_out", true},
      {"job says offline", {JobInfo{0x20, 1}}, 0, "offline", true},
      {"job blocked", {JobInfo{0x200, 1}}, 0, "failed", true},
      {"printer jams at the deadline", {JobInfo{0, 1}}, 0x8, "paper_jam", true},
      {"leaves the queue later", {JobInfo{0, 2}, JobInfo{0, 2}, std::nullopt}, 0, "", false},
  };
  for (const Case& c : cases) {
    win->jobReads = c.reads;
    win->jobRead = 0;
    win->printerStatus = c.printerStatus;
    win->log.clear();
    win->now = 0;
    EXPECT_EQ(codeOf([&] { sp.RawPrint("Counter", "", "x"); }), c.code) << c.name;
    bool deleted = std::find(win->log.begin(), win->log.end(), "delete 42") != win->log.end();
    EXPECT_EQ(deleted, c.deleted) << c.name;
    EXPECT_LE(win->now, 2600) << c.name;
  }
  // The deadline is 2.5 s of polls every 200 ms.
  win->jobReads = {JobInfo{0, 1}};
  win->jobRead = 0;
  win->printerStatus = 0;
  win->sleeps = 0;
  win->now = 0;
  sp.RawPrint("Counter", "", "x");
  EXPECT_EQ(win->sleeps, 13);
}

TEST_F(WinTest, LongReceiptRunsOverSheetsInBands) {
  ImagePages pages;
  pages.images.push_back(solid(576, 6000, 0, 0, 255, 255));
  Paper paper{72, 297, 9, false, {}};
  sp.PagePrint("Laser", "A-12", pages, paper);
  EXPECT_EQ(std::count(win->log.begin(), win->log.end(), "page"), 3);
  ASSERT_FALSE(win->bands.empty());
  int rows = 0;
  for (const auto& b : win->bands) {
    EXPECT_EQ(b.w, 1701);
    EXPECT_EQ(b.x, (4960 - 1701) / 2 - 100);
    EXPECT_EQ(b.srcW, 576);
    EXPECT_LE(b.srcH, 256);
    EXPECT_EQ(b.firstBlue, 255) << "blue byte first";
    rows += b.srcH;
  }
  EXPECT_EQ(rows, 6000) << "every source row drawn once";
  EXPECT_EQ(win->bands.front().y, -120);
  // The destination rows of all sheets add up to the picture's height, 17,719.
  int dest = 0;
  for (const auto& b : win->bands) dest += b.h;
  EXPECT_EQ(dest, 17719);
  // A4 asked for: the driver's paper merged with the size, portrait, no custom size.
  ASSERT_TRUE(win->dcMode);
  EXPECT_EQ(win->merged.paperSize, 9);
  EXPECT_EQ(win->merged.orientation, 1);
  EXPECT_EQ(win->merged.paperWidth, 0);
  EXPECT_EQ(win->merged.fields, static_cast<uint32_t>(kDmOrientation | kDmPaperSize));
  EXPECT_EQ(win->merged.driver, (std::vector<uint8_t>{0xd1, 0xd2})) << "the driver's own record goes to the merge";
  EXPECT_EQ(win->log.back(), "close");
  EXPECT_NE(std::find(win->log.begin(), win->log.end(), "page doc Zelmora A-12"), win->log.end());
}

TEST_F(WinTest, PictureWiderThanTheSheetAndTransparentPixels) {
  ImagePages pages;
  pages.images.push_back(solid(100, 10, 0, 0, 0, 0));
  sp.PagePrint("Laser", "", pages, Paper{500, 0, 0, false, "C:\\out.pdf"});
  ASSERT_EQ(win->bands.size(), 1u);
  EXPECT_EQ(win->bands[0].w, 4960);
  EXPECT_EQ(win->bands[0].x, -100);
  EXPECT_EQ(win->bands[0].firstBlue, 255) << "transparent pixels print white";
  EXPECT_FALSE(win->dcMode) << "no paper size: the driver's own";
  EXPECT_NE(std::find(win->log.begin(), win->log.end(), "page doc Zelmora to C:\\out.pdf"), win->log.end());
}

TEST_F(WinTest, PageJobFailures) {
  ImagePages none;
  EXPECT_THROW(sp.PagePrint("Laser", "", none, Paper{72, 0, 0, false, {}}), core::InvalidError);
  ImagePages pages;
  pages.images.push_back(solid(100, 600, 0, 0, 0, 255));
  EXPECT_THROW(sp.PagePrint("Laser", "", pages, Paper{0, 0, 0, false, {}}), core::InvalidError);

  win->stretchFailsAt = 1;
  try {
    sp.PagePrint("Laser", "", pages, Paper{72, 0, 0, false, {}});
    ADD_FAILURE();
  } catch (const PrinterError& e) {
    EXPECT_EQ(e.code(), "offline") << "the wrapped error number 21";
    EXPECT_NE(e.cause().find("draw page rows 256-412 of 600 at 1701x"), std::string::npos) << e.cause();
  }
  EXPECT_NE(std::find(win->log.begin(), win->log.end(), "abort doc"), win->log.end());
  EXPECT_EQ(std::find(win->log.begin(), win->log.end(), "end doc"), win->log.end());

  win->caps[kPhysicalHeight] = 0;
  try {
    sp.PagePrint("Laser", "", pages, Paper{72, 0, 0, false, {}});
    ADD_FAILURE();
  } catch (const PrinterError& e) {
    EXPECT_EQ(e.code(), "failed");
    EXPECT_EQ(e.cause(), "driver reported no page size");
  }
}

}  // namespace
}  // namespace zlm::platform
