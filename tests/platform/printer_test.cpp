#include "platform/printer.h"

#include <gtest/gtest.h>

namespace zlm::platform {
namespace {

struct ClassifyCase {
  const char *name, *driver, *port, *form;
  double width;
  const char* kind;
  int dots;
};

TEST(Classify, SortsPrinters) {
  const ClassifyCase cases[] = {
      {"Star TSP100", "Star", "USB001", "", 0, "thermal", 576},
      {"Thermal", "Star", "  portprompt: ", "", 80, "virtual", 0},
      {"Shop", "Generic", "XPSPort:", "", 0, "virtual", 0},
      {"Shop", "Microsoft Print To PDF", "USB001", "", 0, "virtual", 0},
      {"POS-58", "Generic", "USB001", "", 0, "thermal", 384},
      {"Receipt 58/80", "Generic", "USB001", "", 0, "thermal", 576},
      {"Counter", "Generic", "USB001", "", 45, "thermal", 384},
      {"Counter", "Generic", "USB001", "", 82, "thermal", 576},
      {"Counter", "Generic", "USB001", "", 44.9, "page", 0},
      {"Counter", "Generic", "USB001", "", 82.1, "page", 0},
      {"Counter", "Generic", "USB001", "", 72, "thermal", 576},
      {"Counter 80", "Generic", "USB001", "", 60, "thermal", 384},
      {"Counter", "Generic", "USB001", "80(72) x 3276 mm", 0, "thermal", 576},
      {"Counter", "Generic", "USB001", "58 \u00d7 210", 0, "thermal", 384},
      {"Office Laser", "HP LaserJet", "USB001", "A4", 210, "page", 0},
  };
  for (const auto& c : cases) {
    Classified got = Classify(c.name, c.driver, c.port, c.form, c.width);
    EXPECT_EQ(got.kind, c.kind) << c.name << " / " << c.port << " / " << c.width;
    EXPECT_EQ(got.dots, c.dots) << c.name << " / " << c.width;
  }
}

TEST(PrinterError, SentencesAndDetail) {
  PrinterError paused("paused", "");
  EXPECT_STREQ(paused.what(), "Printing is paused on the main computer. Resume the printer and print again.");
  PrinterError unknown("melted", "Counter");
  EXPECT_EQ(unknown.message(), "Printer did not respond. Switch it off and on, then print again.");
  EXPECT_EQ(unknown.code(), "melted");
  EXPECT_EQ(unknown.status(), 503);
  PrinterError caused("offline", "Counter", "connection refused");
  EXPECT_EQ(caused.detail(), "Printer disconnected. Please check cable. (Counter: connection refused)");
  ASSERT_EQ(caused.extras().size(), 1u);
  EXPECT_EQ(caused.extras()[0].key, "printer");
}

}  // namespace
}  // namespace zlm::platform
