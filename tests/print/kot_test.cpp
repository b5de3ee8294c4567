/*
 * Checks the kitchen ticket: RenderKOT turns a KotDoc into HTML for a printer width and language,
 * and KotTime turns a time stamp into the short local form. Most tests start from the full sample
 * ticket, change it and look for text that must or must not be in the HTML. The time tests change
 * the time zone of the whole process, so their fixture restores it afterwards.
 */
#include "print/kot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zlm::print {
namespace {

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

KotDoc ticket() {
  KotDoc k;
  k.Shop = "Spice Hub";
  k.No = 17;
  k.Station = "Tandoor";
  k.Where = "Table 4";
  k.At = "05 Mar 14:07";
  k.By = "Ravi";
  k.Guests = 3;
  k.Note = "Less oil";
  k.Lines = {{2, "Paneer tikka", "no onion"}, {1, "Naan", ""}};
  return k;
}

// Half of 384 dots is 192px; the other values tried, even 512 and 0, get the 288px of a 576-dot
// printer.
TEST(Kot, WidthByPrinterDots) {
  struct Case {
    int dots, width;
  } cases[] = {{384, 192}, {576, 288}, {512, 288}, {0, 288}};
  for (const Case& c : cases)
    EXPECT_TRUE(has(RenderKOT(c.dots, "en", ticket()), "style=\"width: " + std::to_string(c.width) + "px\"")) << c.dots;
}

TEST(Kot, LanguageDirectionAndLabels) {
  std::string ar = RenderKOT(576, "ar", ticket());
  EXPECT_TRUE(has(ar, "<html lang=\"ar\" dir=\"rtl\">"));
  EXPECT_TRUE(has(ar, "طلب مطبخ 17"));
  // An unknown language falls back to English in the labels, the lang attribute and the direction.
  std::string fr = RenderKOT(576, "fr", ticket());
  EXPECT_TRUE(has(fr, "<html lang=\"en\" dir=\"ltr\">"));
  EXPECT_TRUE(has(fr, "<title>KOT 17</title>"));
  EXPECT_TRUE(has(fr, "NEW ORDER"));
  EXPECT_TRUE(has(fr, "Guests: 3"));
  EXPECT_TRUE(has(fr, "» no onion"));
  EXPECT_EQ(KotLabel("hi", "table"), "टेबल");
  EXPECT_EQ(KotLabel("de", "takeaway"), "Parcel");
  // An unknown key gives an empty text, not an error.
  EXPECT_EQ(KotLabel("en", "nothing"), "");
}

TEST(Kot, OneBannerCancelBeforeRunning) {
  KotDoc k = ticket();
  // Both flags are set on purpose: a cancelled order must not also tell the kitchen to serve it
  // first.
  k.Cancel = k.Running = true;
  k.Reason = "Guest left";
  std::string html = RenderKOT(576, "en", k);
  EXPECT_TRUE(has(html, "✖ CANCELLED"));
  EXPECT_FALSE(has(html, "RUNNING ORDER"));
  EXPECT_FALSE(has(html, "NEW ORDER"));
  EXPECT_TRUE(has(html, "<b>Reason</b>: Guest left"));
  k.Cancel = false;
  html = RenderKOT(576, "en", k);
  EXPECT_TRUE(has(html, "⚡ RUNNING ORDER · SERVE FIRST"));
  EXPECT_FALSE(has(html, "CANCELLED"));
}

TEST(Kot, BareTicketShowsOnlyWhatItHas) {
  KotDoc k;
  k.No = 3;
  k.Where = "Parcel #12";
  k.At = "05 Mar 14:07";
  k.Lines = {{1, "Tea", ""}};
  std::string html = RenderKOT(384, "en", k);
  // The closing quote ties the search to a class attribute, so a style rule of the same name
  // doesn't count as a match.
  for (const char* absent : {"kot__shop\"", "kot__station\"", "Guests", "Reason", "kot__foot\"", "kot__note\""})
    EXPECT_FALSE(has(html, absent)) << absent;
  EXPECT_TRUE(has(html, "Parcel #12"));
  EXPECT_TRUE(has(html, "NEW ORDER"));
}

TEST(Kot, TextNeverBecomesMarkup) {
  KotDoc k = ticket();
  k.Shop = "<b>Shop</b>";
  k.Lines = {{1, "<script>alert(1)</script>", "\"quoted\" & <i>"}};
  std::string html = RenderKOT(576, "en", k);
  EXPECT_FALSE(has(html, "<script>"));
  // The ticket's own markup uses bold tags, so the search takes in the word after the tag.
  EXPECT_FALSE(has(html, "<b>Shop"));
  EXPECT_TRUE(has(html, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(has(html, "&lt;i&gt;"));
}

// Runs with the local time zone set to India (UTC+5:30) and puts it back.
class KotTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // had_ tells an unset TZ from an empty one, so TearDown can put back either.
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
    // POSIX writes the offset the other way round: -5:30 here means ahead of UTC. The C library
    // takes up the change at tzset.
    setenv("TZ", "IST-5:30", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// 08:37 UTC plus 5:30 is 14:07. 20:00 at -02:00 is 22:00 UTC, so it lands on 03:30 the next day,
// in the new year. Text without a zone, with month 13 or in another form comes back as it was.
TEST_F(KotTimeTest, LocalDayMonthAndTime) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2026-03-05T08:37:00Z", "05 Mar 14:07"},
      {"2026-03-05T14:07:59.123+05:30", "05 Mar 14:07"},
      {"2026-12-31T20:00:00-02:00", "01 Jan 03:30"},
      {"2026-03-05 14:07", "2026-03-05 14:07"},
      {"2026-03-05T14:07:00", "2026-03-05T14:07:00"},
      {"2026-13-05T14:07:00Z", "2026-13-05T14:07:00Z"},
      {"soon", "soon"},
  };
  for (const Case& c : cases) EXPECT_EQ(KotTime(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zlm::print
