// The Linux spooler against real IPP printers: ippeveprinter processes
// started on a loopback port as a receipt printer and as a page printer.
#include "platform/cups_spooler.h"
#include "platform/image_pdf.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "support/png_pages.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zlm::platform {
namespace {

namespace fs = std::filesystem;

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs(extraEnv);
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// One IPP printer on a loopback port, with its own message bus (it will not
// start without one) and spool folder.
class IppPrinter {
 public:
  IppPrinter(const std::string& name, const std::string& formats, const std::vector<std::string>& options = {})
      : port_(freePort()) {
    fs::create_directories(dir_.path() + "/spool");
    std::string bus = "unix:path=" + dir_.path() + "/bus";
    dbus_ = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, {});
    waitFor([&] { return fs::exists(dir_.path() + "/bus"); });
    std::vector<std::string> args = {
        "ippeveprinter",        "-r", "off",  "-k", "-n", "localhost", "-p", std::to_string(port_), "-d",
        dir_.path() + "/spool", "-f", formats};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(name);
    printer_ = spawn(args, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus});
    waitFor([&] { return listening(); });
  }
  ~IppPrinter() {
    stop(printer_);
    stop(dbus_);
  }
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print"; }
  void halt() { stop(printer_); }

  // The documents that arrived, in job order, once want(last) holds or
  // after five seconds (the printer writes its spool file as it goes).
  std::vector<std::string> received(const std::function<bool(const std::string&)>& want) const {
    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
      got = received();
      if (!got.empty() && want(got.back())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }
  // The names of the spool files: the printer writes "<job id>-<job name>.<type>"
  // with the name in lower case and other characters than letters, digits
  // and "-" as "_".
  std::vector<std::string> fileNames() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() + "/spool"))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> received() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() + "/spool"))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }

 private:
  static void waitFor(const std::function<bool()>& ok) {
    for (int i = 0; i < 100 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ok()) throw std::runtime_error("IPP printer did not start");
  }
  bool listening() const {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }

  testing::TempDir dir_;
  int port_;
  pid_t dbus_ = 0, printer_ = 0;
};

class Pages : public PageSource {
 public:
  explicit Pages(std::vector<Image> p) : p_(std::move(p)) {}
  std::size_t count() const override { return p_.size(); }
  Image page(std::size_t i) const override { return p_[i]; }

 private:
  std::vector<Image> p_;
};

Image gray(int w, int h) { return Image{w, h, std::vector<uint8_t>(static_cast<std::size_t>(w) * h * 4, 0x80)}; }

int countPages(const std::string& pdf) {
  int n = 0;
  for (std::size_t at = 0; (at = pdf.find("/Type /Page ", at)) != std::string::npos; ++at) ++n;
  return n;
}

CupsSpooler spoolerFor(std::vector<CupsSpooler::Direct> d) {
  return CupsSpooler({false, std::move(d), std::chrono::milliseconds(2500)});
}

TEST(CupsSpooler, ListsAndClassifiesPrinters) {
  IppPrinter receipt("Counter POS", "application/vnd.cups-raw,application/pdf");
  IppPrinter laser("Office Laser", "application/pdf");
  auto sp = spoolerFor({{"Counter POS", receipt.uri()}, {"Office Laser", laser.uri()}});
  auto list = sp.Printers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Counter POS");
  EXPECT_EQ(list[0].kind, "thermal");
  EXPECT_EQ(list[0].dots, 576);
  EXPECT_FALSE(list[0].offline);
  EXPECT_EQ(list[1].kind, "page");
  laser.halt();
  list = sp.Printers();
  EXPECT_TRUE(list[1].offline);
}

TEST(CupsSpooler, RawBytesArriveUnchanged) {
  IppPrinter receipt("Counter POS", "application/vnd.cups-raw,application/pdf");
  auto sp = spoolerFor({{"Counter POS", receipt.uri()}});
  std::string bytes = "\x1b\x40" + std::string(100000, '\x55') + "\x1d\x56\x42\x03";
  sp.RawPrint("counter pos", "INV-12", bytes);
  auto got = receipt.received([&](const std::string& f) { return f.size() >= bytes.size(); });
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), bytes.size());
  EXPECT_TRUE(got[0] == bytes) << "the bytes changed on the way";
}

TEST(CupsSpooler, PagesArriveAsOnePdf) {
  IppPrinter laser("Office Laser", "application/pdf");
  auto sp = spoolerFor({{"Office Laser", laser.uri()}});
  Paper a4{210, 297, 9, false, {}};
  sp.PagePrint("Office Laser", "INV-12", Pages({gray(40, 56), gray(40, 56), gray(40, 56)}), a4);
  auto got = laser.received([](const std::string& f) { return f.ends_with("%%EOF\n"); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("%PDF-1.4"));
  EXPECT_EQ(countPages(got[0]), 3);
  EXPECT_NE(got[0].find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
}

TEST(CupsSpooler, JobsAreNamedAfterTheProductThenTheTitle) {
  IppPrinter receipt("Counter POS", "application/vnd.cups-raw"), laser("Office Laser", "application/pdf");
  CupsSpooler sp({false,
                  {{"Counter POS", receipt.uri()}, {"Office Laser", laser.uri()}},
                  std::chrono::milliseconds(2500),
                  "Zelmora"});
  sp.RawPrint("Counter POS", "SL-1", "abc");
  sp.PagePrint("Office Laser", "", Pages({gray(8, 8)}), Paper{210, 297, 9, false, {}});
  receipt.received([](const std::string& f) { return f == "abc"; });
  laser.received([](const std::string& f) { return f.ends_with("%%EOF\n"); });
  ASSERT_EQ(receipt.fileNames().size(), 1u);
  EXPECT_TRUE(receipt.fileNames()[0].starts_with("1-zelmora_sl-1.")) << receipt.fileNames()[0];
  ASSERT_EQ(laser.fileNames().size(), 1u);
  EXPECT_TRUE(laser.fileNames()[0].starts_with("1-zelmora.")) << laser.fileNames()[0];
}

// The page size and the picture's place on each page of a PDF: "w h" of
// the MediaBox and "width height x y" of the drawing.
std::vector<std::pair<std::string, std::string>> placements(const std::string& pdf) {
  std::vector<std::pair<std::string, std::string>> out;
  std::regex box(R"(/MediaBox \[0 0 ([-0-9.]+ [-0-9.]+)\])"),
      cm(R"(q ([-0-9.]+) 0 0 ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) cm)");
  auto b = std::sregex_iterator(pdf.begin(), pdf.end(), box);
  auto c = std::sregex_iterator(pdf.begin(), pdf.end(), cm);
  for (; b != std::sregex_iterator() && c != std::sregex_iterator(); ++b, ++c)
    out.push_back({(*b)[1], (*c)[1].str() + " " + (*c)[2].str() + " " + (*c)[3].str() + " " + (*c)[4].str()});
  return out;
}

TEST(CupsSpooler, ReceiptOnAPagePrinterIsCentredOnItsPaper) {
  // Two printers: each takes one job at a time and is still busy with it
  // when the watch ends.
  IppPrinter laser("Office Laser", "application/pdf"), back("Back Office", "application/pdf");
  auto sp = spoolerFor({{"Office Laser", laser.uri()}, {"Back Office", back.uri()}});
  // 72 mm wide: 204.09 points; 576 × 800 pixels is 283.46 points tall.
  sp.PagePrint("Office Laser", "SL-1", Pages({gray(576, 800)}), Paper{72, 0, 0, false, {}});
  // 48 mm, 6000 rows: 2125.98 points tall, over three sheets.
  sp.PagePrint("Back Office", "SL-2", Pages({gray(384, 6000)}), Paper{48, 0, 0, false, {}});
  auto isPDF = [](const std::string& f) { return f.ends_with("%%EOF\n"); };
  std::vector<std::string> got = laser.received(isPDF), more = back.received(isPDF);
  got.insert(got.end(), more.begin(), more.end());
  ASSERT_EQ(got.size(), 2u);
  auto one = placements(got[0]);
  ASSERT_EQ(one.size(), 1u);
  // The printer's own paper: A4 or US letter, whichever it takes by default.
  bool a4 = one[0].first == "595.28 841.89";
  ASSERT_TRUE(a4 || one[0].first == "612.00 792.00") << one[0].first;
  double pageW = a4 ? 595.2755905511812 : 612, pageH = a4 ? 841.8897637795276 : 792;
  auto num = [](double v) { return platform::PdfNum(v); };
  EXPECT_EQ(one[0].second,
            "204.09 283.46 " + num((pageW - 204.0944881889764) / 2) + " " + num(pageH - 283.46456692913387));

  auto two = placements(got[1]);
  ASSERT_EQ(two.size(), 3u);
  double drawW = 48 * 72 / 25.4, perRow = drawW / 384;
  for (std::size_t k = 0; k < two.size(); ++k) {
    EXPECT_EQ(two[k].first, one[0].first);
    // Sheet k shows the rows from k × pageH down; its picture starts at or
    // above the sheet's top edge and is as wide as the receipt.
    int from = static_cast<int>(k * pageH / perRow),
        to = std::min(6000, static_cast<int>(std::ceil((k + 1) * pageH / perRow)));
    EXPECT_EQ(two[k].second, num(drawW) + " " + num((to - from) * perRow) + " " + num((pageW - drawW) / 2) + " " +
                                 num(pageH + k * pageH - to * perRow))
        << "sheet " << k;
  }
}

TEST(CupsSpooler, PrinterThatTakesNoRawDataSaysSo) {
  IppPrinter laser("Office Laser", "application/pdf");
  auto sp = spoolerFor({{"Office Laser", laser.uri()}});
  EXPECT_THROW(sp.RawPrint("Office Laser", "INV-12", "abc"), RawNotAcceptedError);
  EXPECT_TRUE(laser.received().empty());
}

TEST(CupsSpooler, PrinterThatWantsAPasswordRefusesInThisSystemsWords) {
  // -A: the printer takes jobs only from users who sign in.
  IppPrinter locked("Locked Laser", "application/vnd.cups-raw,application/pdf", {"-A"});
  auto sp = spoolerFor({{"Locked Laser", locked.uri()}});
  try {
    sp.RawPrint("Locked Laser", "SL-1", "abc");
    FAIL() << "printed without signing in";
  } catch (const PrinterError& e) {
    EXPECT_EQ(e.code(), "access_denied");
    EXPECT_EQ(e.printer(), "Locked Laser");
    EXPECT_EQ(e.message(), "The printing service of the main computer did not allow printing to this printer.");
  }
  EXPECT_TRUE(locked.received().empty());
}

TEST(CupsSpooler, StoppedPrinterIsOffline) {
  IppPrinter receipt("Counter POS", "application/vnd.cups-raw");
  auto sp = spoolerFor({{"Counter POS", receipt.uri()}});
  receipt.halt();
  try {
    sp.RawPrint("Counter POS", "INV-12", "abc");
    FAIL() << "printed to a stopped printer";
  } catch (const PrinterError& e) {
    EXPECT_EQ(e.code(), "offline");
    EXPECT_EQ(e.printer(), "Counter POS");
  }
}

TEST(CupsSpooler, UnknownPrinterIsNotFound) {
  auto sp = spoolerFor({});
  try {
    sp.RawPrint("Nowhere", "INV-12", "abc");
    FAIL();
  } catch (const PrinterError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
}

TEST(CodeOfState, MapsStateReasons) {
  struct Case {
    int state;
    std::vector<std::string> reasons;
    bool accepting;
    const char* code;
  };
  const Case cases[] = {
      {3, {"none"}, true, ""},
      {3, {"media-empty-error", "door-open"}, true, "paper_out"},
      {3, {"media-needed"}, true, "paper_out"},
      {3, {"media-low-warning"}, true, ""},
      {4, {"media-jam-error"}, true, "paper_jam"},
      {3, {"cover-open-report"}, true, "door_open"},
      {3, {"toner-empty-error"}, true, "no_toner"},
      {3, {"offline-report"}, true, "offline"},
      {5, {"none"}, true, "paused"},
      {3, {"paused"}, true, "paused"},
      {3, {"none"}, false, "offline"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOfState(c.state, c.reasons, c.accepting), c.code) << c.reasons[0];
}

}  // namespace
}  // namespace zlm::platform
