/*
 * Sends bills through the print service against a spooler that records jobs, and checks which
 * printer each one reaches, as raw bytes or as pages, on what paper and under what file name. A
 * test first sets the fake's printers or errors, then prints. The service is built on first use
 * and shares with the test the fake, a temporary home directory and a clock that the test moves by
 * hand, so waiting periods pass at once. The last test picks from printer lists with no service
 * involved.
 */
#include "print/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "print/print.h"
#include "support/png_pages.h"
#include "support/temp_dir.h"

namespace zlm::print {
namespace {

using platform::Printer;
using testing::LyingPNG;
using testing::SolidPNG;

// A spooler that records what reaches it.
class FakeSpooler : public platform::Spooler {
 public:
  // One job as it arrived. A raw job is entered with 1 page and default paper, so paper figures
  // mean something only for a page job.
  struct Sent {
    std::string how, printer, title;
    std::size_t pages = 0;
    platform::Paper paper;
  };
  std::vector<Printer> printers;
  // Null means success. Both stay set until the test clears them, so a failure repeats on each
  // call.
  std::exception_ptr listErr, printErr;
  bool rawRefused = false;
  int listReads = 0;
  std::vector<Sent> sent;

  void PagePrint(const std::string& printer, const std::string& title, const platform::PageSource& pages,
                 const platform::Paper& paper) override {
    // Asks for every page while the call lasts, so the page source has to deliver each one and not
    // just a count.
    for (std::size_t i = 0; i < pages.count(); ++i) EXPECT_GT(pages.page(i).width, 0);
    // Leaves a real file behind, so that the next job with the same name finds that name taken.
    if (!paper.outputFile.empty()) std::ofstream(paper.outputFile) << "x";
    sent.push_back({"page", printer, title, pages.count(), paper});
    // Thrown after the job is recorded: a failed print still counts in sent.
    if (printErr) std::rethrow_exception(printErr);
  }
  std::vector<Printer> Printers() override {
    // Counted before the throw, so failed reads show up as well.
    ++listReads;
    if (listErr) std::rethrow_exception(listErr);
    return printers;
  }
  void RawPrint(const std::string& printer, const std::string& title, std::string_view bytes) override {
    // Thrown before anything is recorded, so a refused raw attempt leaves no entry.
    if (rawRefused) throw platform::RawNotAcceptedError();
    // ESC @, the ESC/POS reset, has to open each raw job.
    EXPECT_TRUE(bytes.starts_with("\x1b\x40"));
    sent.push_back({"raw", printer, title, 1, {}});
    if (printErr) std::rethrow_exception(printErr);
  }
};

// The default port is an ordinary one; the print-to-file tests pass PORTPROMPT: instead.
Printer printer(std::string name, std::string kind, bool isDefault = false, int dots = 0, std::string port = "USB001",
                std::string driver = "Generic") {
  return Printer{std::move(name), isDefault, std::move(kind), dots, false, std::move(port), std::move(driver)};
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    sp_->printers = {printer("Counter", "thermal", false, 576), printer("Laser", "page", true)};
  }
  // Because it is built late, a test can change the printers or set svc_ itself beforehand; after
  // svc_.reset() the next call starts a service that remembers nothing. The clock reads now_
  // through this, so a change to now_ takes effect at once.
  Service& service() {
    if (!svc_) svc_ = NewService(sp_, {home_.path(), [this] { return now_; }});
    return *svc_;
  }
  Result print(Job j) { return service().Print([] { return false; }, j); }

  testing::TempDir home_;
  std::shared_ptr<FakeSpooler> sp_ = std::make_shared<FakeSpooler>();
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  // Declared last and so destroyed first among the members, before the clock value its callback
  // reads.
  std::shared_ptr<Service> svc_;
};

// An empty key is not matched against earlier jobs: the same bill sent three times with "" prints
// three times.
Job bill(std::string key, std::string layout = "a4", std::string printer = "") {
  return Job{std::move(key), "INV-12", std::move(layout), false, std::move(printer), {SolidPNG(16, 8)}};
}

TEST_F(ServiceTest, SameKeyPrintsOnceWithin30Seconds) {
  Result first = print(bill("k1"));
  now_ += std::chrono::seconds(5);
  EXPECT_EQ(print(bill("k1")), first);
  EXPECT_EQ(sp_->sent.size(), 1u);
  // Now 36 seconds after the print and 31 after the repeat, so the key has lapsed whichever of the
  // two the 30 seconds run from.
  now_ += std::chrono::seconds(31);
  print(bill("k1"));
  EXPECT_EQ(sp_->sent.size(), 2u);
}

TEST_F(ServiceTest, ReusedKeyForAnotherDocumentStillPrints) {
  print(bill("k1"));
  // Differs from the first job only in the printer; the third job changes the page, 9 rows in
  // place of 8. Either difference must be enough to print under a used key.
  Job other = bill("k1", "a4", "Counter");
  EXPECT_EQ(print(other).printer, "Counter");
  Job otherDoc = bill("k1");
  otherDoc.pages = {SolidPNG(16, 9)};
  print(otherDoc);
  EXPECT_EQ(sp_->sent.size(), 3u);
}

TEST_F(ServiceTest, FailedKeyPrintsAgain) {
  sp_->printErr = std::make_exception_ptr(platform::PrinterError("paper_out", "Laser"));
  EXPECT_THROW(print(bill("k1")), platform::PrinterError);
  sp_->printErr = nullptr;
  // The clock has not moved, so a remembered failure would still be within the 30 seconds. The two
  // entries in sent are the failed try and this one.
  EXPECT_EQ(print(bill("k1")).printer, "Laser");
  EXPECT_EQ(sp_->sent.size(), 2u);
}

TEST_F(ServiceTest, BadJobsAreRefusedBeforeAnyPrinter) {
  std::vector<Job> bad;
  Job twoThermal = bill("", "thermal");
  twoThermal.pages.push_back(SolidPNG(8, 8));
  bad.push_back(twoThermal);
  Job many = bill("");
  // 41 pages of 4 × 4 are only 656 pixels, so the number of pages has to be the ground for
  // refusal.
  many.pages.assign(41, SolidPNG(4, 4));
  bad.push_back(many);
  // 8000 × 5001 is 40,008,000 pixels, just above 40 million. The others include a zero width,
  // bytes that are no PNG and a file cut at 60 bytes.
  for (const std::string& page : {LyingPNG(100000, 100000), LyingPNG(8000, 5001), LyingPNG(0, 10),
                                  std::string("garbage"), SolidPNG(40, 40).substr(0, 60), LyingPNG(4, 5)}) {
    Job j = bill("");
    // The sound page comes first, so checking the first page alone would let these through.
    j.pages = {SolidPNG(4, 4), page};
    bad.push_back(j);
  }
  for (const Job& j : bad) {
    try {
      print(j);
      ADD_FAILURE() << "accepted " << j.pages.size() << " pages";
    } catch (const InvalidJobError& e) {
      EXPECT_STREQ(e.what(), "The bill pages could not be read. Please print again.");
    }
  }
  try {
    // Layout names are matched with their case; the page is sound, so the message must be about
    // the layout.
    print(bill("", "A4"));
    ADD_FAILURE();
  } catch (const InvalidJobError& e) {
    EXPECT_STREQ(e.what(), "Choose a print layout");
  }
  // Refusal comes before the printer list is even read.
  EXPECT_EQ(sp_->listReads, 0);
  EXPECT_TRUE(sp_->sent.empty());
}

TEST_F(ServiceTest, ThermalBillGoesRawOrAsAPageJob) {
  print(bill("", "thermal"));
  ASSERT_EQ(sp_->sent.back().how, "raw");
  EXPECT_EQ(sp_->sent.back().printer, "Counter");

  sp_->rawRefused = true;
  print(bill("", "thermal"));
  EXPECT_EQ(sp_->sent.back().how, "page");
  EXPECT_EQ(sp_->sent.back().printer, "Counter");
  // The printer's 576 dots at 8 to the millimetre make 72; the page, 16 pixels wide, would give 2.
  EXPECT_EQ(sp_->sent.back().paper.widthMM, 72);
}

TEST_F(ServiceTest, ThermalBillWithoutReceiptPrinterGoesToTheLaser) {
  sp_->printers = {printer("Laser", "page", true)};
  Job j = bill("", "thermal");
  // This printer states no dots, so the paper follows the picture: 384 ÷ 8 = 48 mm, and 576 ÷ 8 =
  // 72 mm below.
  j.pages = {SolidPNG(384, 20)};
  print(j);
  EXPECT_EQ(sp_->sent.back().paper.widthMM, 48);
  j.pages = {SolidPNG(576, 20)};
  print(j);
  EXPECT_EQ(sp_->sent.back().paper.widthMM, 72);
  EXPECT_EQ(sp_->sent.back().paper.heightMM, 0);
}

TEST_F(ServiceTest, FindsPrintersByNameAnyCaseAndAfterRefresh) {
  EXPECT_EQ(print(bill("", "a4", "LASER")).printer, "Laser");
  sp_->printers.push_back(printer("New One", "page"));
  // The list was already read for the job before and the clock stands still, so finding this
  // printer takes a fresh read when the name is unknown.
  EXPECT_EQ(print(bill("", "a4", "new one")).printer, "New One");
  try {
    print(bill("", "a4", "Gone"));
    ADD_FAILURE();
  } catch (const platform::PrinterError& e) {
    EXPECT_EQ(e.code(), "not_found");
    EXPECT_EQ(e.printer(), "Gone");
  }
  // Laser and New One; the name that was not found adds none.
  EXPECT_EQ(service().queues(), 2u);
}

TEST_F(ServiceTest, NoPrintersAndFailedListsAreCached) {
  sp_->printers = {};
  try {
    print(bill(""));
    ADD_FAILURE();
  } catch (const platform::PrinterError& e) {
    EXPECT_EQ(e.code(), "no_printer");
  }
  // A new service drops the empty list kept by the old one.
  svc_.reset();
  sp_->listErr = std::make_exception_ptr(std::runtime_error("spooler down"));
  int reads = sp_->listReads;
  EXPECT_TRUE(service().Printers(false).err);
  sp_->listErr = nullptr;
  // The spooler works again, but the kept failure is still the answer; the read count below proves
  // that it was not asked.
  EXPECT_TRUE(service().Printers(false).err);
  EXPECT_EQ(sp_->listReads, reads + 1);
  try {
    print(bill(""));
    ADD_FAILURE();
  } catch (const platform::PrinterError& e) {
    EXPECT_EQ(e.code(), "failed");
  }
  // Past the time for which a failed list is kept.
  now_ += std::chrono::seconds(21);
  EXPECT_FALSE(service().Printers(false).err);
}

TEST_F(ServiceTest, PrintToFileNumbersItsFiles) {
  // The spaces around the port name must not hide that this printer asks for a file.
  sp_->printers = {printer("Save as PDF", "virtual", true, 0, " PORTPROMPT: ", "Microsoft Print To PDF"),
                   printer("XPS", "virtual", false, 0, "PORTPROMPT:", "Microsoft XPS Document Writer")};
  std::string dir = home_.path() + "/Documents/" + ProductName() + " Bills/";
  EXPECT_EQ(print(bill("")).savedTo, dir + "INV-12.pdf");
  EXPECT_EQ(print(bill("")).savedTo, dir + "INV-12 (2).pdf");
  EXPECT_EQ(print(bill("")).savedTo, dir + "INV-12 (3).pdf");
  EXPECT_EQ(sp_->sent.back().paper.outputFile, dir + "INV-12 (3).pdf");
  // No number here: only the .pdf names are taken.
  EXPECT_EQ(print(bill("", "a4", "xps")).savedTo, dir + "INV-12.oxps");
  Job hindi = bill("");
  hindi.doc = "\u092c\u093f\u0932";
  // Three Devanagari characters shrink to a single underscore, so the name is never empty.
  EXPECT_EQ(print(hindi).savedTo, dir + "_.pdf");
}

TEST_F(ServiceTest, JobPixelBudgetCountsEveryPage) {
  // A budget of 1200 pixels: three pages of 400 fill it exactly and pass, one more pixel makes
  // 1201 and is refused.
  svc_ = NewService(sp_, {home_.path(), [this] { return now_; }, 3 * 20 * 20});
  Job j = bill("");
  j.pages.assign(3, SolidPNG(20, 20));
  EXPECT_EQ(print(j).printer, "Laser");
  j.pages.push_back(SolidPNG(1, 1));
  EXPECT_THROW(print(j), InvalidJobError);
  EXPECT_EQ(sp_->sent.size(), 1u);
}

TEST_F(ServiceTest, PrintToFileNeverLoopsAndFailsOnOddErrors) {
  sp_->printers = {printer("Save as PDF", "virtual", true, 0, "PORTPROMPT:", "Microsoft Print To PDF")};
  std::string dir = home_.path() + "/Documents/" + ProductName() + " Bills/";
  // A name the file system refuses is an error, not a free name.
  Job longName = bill("");
  // Longer than the 255 characters that common file systems allow for a name.
  longName.doc = std::string(300, 'x');
  EXPECT_THROW(print(longName), core::IOError);
  // Every numbered name taken: the job fails instead of searching on.
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "INV-12.pdf") << "x";
  // With the plain name this takes 1000 names, up to the number (1000).
  for (int n = 2; n <= 1000; ++n) std::ofstream(dir + "INV-12 (" + std::to_string(n) + ").pdf") << "x";
  EXPECT_THROW(print(bill("")), core::IOError);
  EXPECT_TRUE(sp_->sent.empty());
}

TEST(Service, OptionsWithoutAClockUseTheSteadyClock) {
  auto sp = std::make_shared<FakeSpooler>();
  sp->printers = {printer("Laser", "page", true)};
  // No home directory and no clock given. Both prints below run within moments, so the second is
  // answered from the first.
  auto svc = NewService(sp, Service::Options{"", {}});
  EXPECT_EQ(svc->Printers(false).printers.size(), 1u);
  EXPECT_EQ(svc->Print([] { return false; }, bill("k")).printer, "Laser");
  EXPECT_EQ(svc->Print([] { return false; }, bill("k")).printer, "Laser");
  EXPECT_EQ(sp->sent.size(), 1u);
}

TEST(Choose, PrefersKindThenOnlineDefault) {
  auto off = [](Printer p) {
    p.offline = true;
    return p;
  };
  std::vector<Printer> list = {printer("Laser", "page", true), off(printer("Counter", "thermal", false, 576)),
                               printer("Microsoft Print to PDF", "virtual"), printer("Fax", "virtual")};
  // The right kind wins although it is offline and the laser is the online default.
  EXPECT_EQ(Choose(list, "thermal")->name, "Counter");
  EXPECT_EQ(Choose(list, "a4")->name, "Laser");
  // With no page printer, the PDF printer is taken ahead of the offline receipt printer and of the
  // fax listed before it.
  EXPECT_EQ(Choose({list[1], list[3], list[2]}, "a5")->name, "Microsoft Print to PDF");
  // An offline printer of the wrong kind is still better than none.
  EXPECT_EQ(Choose({list[1]}, "a4")->name, "Counter");
  EXPECT_FALSE(Choose({}, "a4"));
}

}  // namespace
}  // namespace zlm::print
