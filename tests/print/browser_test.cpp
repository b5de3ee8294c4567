// Bills laid out by a real browser: Debian's chromium, headless. Skipped
// when chromium is not installed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "bill_fixtures.h"
#include "print/generator.h"
#include "print/money.h"
#include "support/temp_dir.h"

namespace zlm::print {
namespace {

// Measures the laid-out bill and writes the findings onto <body>.
constexpr const char* kProbe = R"(<script>
window.addEventListener('load', () => {
  const pages = [...document.querySelectorAll('.page')];
  const inside = (el, page) => {
    if (!el) return false;
    const a = el.getBoundingClientRect(), p = page.getBoundingClientRect();
    return a.height > 0 && a.top >= p.top - 0.5 && a.bottom <= p.bottom + 0.5 &&
           a.left >= p.left - 0.5 && a.right <= p.right + 0.5;
  };
  const last = pages[pages.length - 1];
  const grand = last.querySelector('.totals__grand td, .t-total bdi');
  const brand = document.querySelector('.hd__brand'), doc = document.querySelector('.hd__doc');
  document.body.setAttribute('data-check', JSON.stringify({
    pages: pages.length,
    overflow: pages.filter(p => p.scrollHeight > p.clientHeight + 1).length,
    grand: grand ? grand.textContent : '',
    grandOnLast: inside(grand, last),
    signOnLast: inside(last.querySelector('.sign'), last) || !!last.querySelector('.t-thanks'),
    rowsOutside: pages.reduce((n, p) => n + [...p.querySelectorAll('.items tbody tr')].filter(r => !inside(r, p)).length, 0),
    dir: getComputedStyle(pages[0]).direction,
    brandRightOfDoc: brand && doc ? brand.getBoundingClientRect().left > doc.getBoundingClientRect().left : null,
  }));
});
</script>)";

// The tests reach the browser through chromium(), which writes the HTML to the temporary directory
// and returns what the browser prints. check() reads layout findings out of the dumped DOM, and
// pdfPages() counts the sheets of the printed PDF.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  }

  // Runs chromium on the page with the given arguments, bounded in time.
  std::string chromium(const std::string& html, const std::string& args) {
    const std::string page = dir / ("bill" + std::to_string(++n_) + ".html");
    // The unnamed stream closes at the end of this statement, so the page is written out before
    // the browser starts.
    std::ofstream(page) << html;
    const std::string out = dir / "out.txt";
    const std::string cmd = "timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                            "--user-data-dir=" + (dir / "profile") + " " + args + " file://" + page + " > " + out +
                            " 2> " + (dir / "err.txt");
    // A non-zero status, which timeout also gives when the 90 seconds run out, is recorded as a
    // failure, but the output is still read and returned.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    return s.str();
  }

  // Takes the HTML by value because the probe goes into this copy, before the last closing body
  // tag. Without that tag rfind gives npos and insert throws. The probe runs on load and leaves
  // its JSON in the data-check attribute.
  nlohmann::json check(std::string html) {
    html.insert(html.rfind("</body>"), kProbe);
    std::string dom = chromium(html, "--dump-dom");
    std::smatch m;
    const std::regex attr("data-check=\"([^\"]*)\"");
    if (!std::regex_search(dom, m, attr)) {
      ADD_FAILURE() << "no findings in the page";
      // Lookups in an empty object yield null, so the caller's expectations fail without an
      // exception.
      return nlohmann::json::object();
    }
    std::string text = m[1];
    // Quotes are restored before ampersands. A literal &quot; in the bill's text is dumped as
    // &amp;quot; and the other order would turn it into a bare quote that breaks the JSON.
    for (std::size_t at; (at = text.find("&quot;")) != std::string::npos;) text.replace(at, 6, "\"");
    for (std::size_t at; (at = text.find("&amp;")) != std::string::npos;) text.replace(at, 5, "&");
    return nlohmann::json::parse(text);
  }

  int pdfPages(const std::string& html) {
    const std::string pdf = dir / "bill.pdf";
    chromium(html, "--no-pdf-header-footer --print-to-pdf=" + pdf);
    std::stringstream s;
    s << std::ifstream(pdf, std::ios::binary).rdbuf();
    std::smatch m;
    const std::string bytes = s.str();
    // [^>]* keeps the match inside the page tree's dictionary, where /Count is the number of
    // pages; -1 reports that no such entry was found.
    const std::regex count("/Type /Pages[^>]*/Count ([0-9]+)");
    if (!std::regex_search(bytes, m, count)) return -1;
    return std::stoi(m[1]);
  }

  Options options(const char* layout, const char* lang) {
    Options o;
    o.Layout = layout, o.Lang = lang, o.TaxSummary = true, o.Terms = true, o.Due = true;
    return o;
  }

  zlm::testing::TempDir dir;
  std::shared_ptr<Generator> gen = NewGenerator();
  // gtest makes a new fixture for each test, so numbering starts again at bill1.html.
  int n_ = 0;
};

TEST_F(Browser, PageBillsFillWholeSheetsAndEndWithTheFoot) {
  for (const char* layout : {"a4", "a5"}) {
    SCOPED_TRACE(layout);
    Invoice inv = testing::sampleBill(90);
    const std::string html = gen->Render(inv, options(layout, "en"));
    // Build gives the expected page count, which both the PDF and the DOM must match.
    const auto pages = Build(inv, options(layout, "en").normalized()).Pages.size();
    // With a single page the checks on the last page would prove nothing about page breaks.
    ASSERT_GE(pages, 2u);
    EXPECT_EQ(pdfPages(html), int(pages));
    auto c = check(html);
    EXPECT_EQ(c["pages"], pages);
    EXPECT_EQ(c["overflow"], 0);
    EXPECT_EQ(c["rowsOutside"], 0);
    EXPECT_EQ(c["grand"], NewMoney("INR").full(inv.Total));
    EXPECT_EQ(c["grandOnLast"], true);
    EXPECT_EQ(c["signOnLast"], true);
  }
}

TEST_F(Browser, FootMovedToItsOwnPageStaysVisible) {
  Invoice inv = testing::sampleBill(1);
  // One unbroken word of 62 * 55 = 3410 letters fills the first sheet, so the foot has to move to
  // a second.
  inv.Lines[0].Name = std::string(62 * 55, 'x');
  const std::string html = gen->Render(inv, options("a4", "en"));
  auto c = check(html);
  EXPECT_EQ(c["pages"], 2);
  EXPECT_EQ(c["grandOnLast"], true);
  EXPECT_EQ(c["signOnLast"], true);
  EXPECT_EQ(pdfPages(html), 2);
}

TEST_F(Browser, ArabicLaysOutRightToLeft) {
  Invoice inv = testing::sampleBill(40);
  auto ar = check(gen->Render(inv, options("a4", "ar")));
  EXPECT_EQ(ar["dir"], "rtl");
  // The probe gives null when either head block is absent, which equals neither true nor false, so
  // this also proves that both blocks are there.
  EXPECT_EQ(ar["brandRightOfDoc"], true);
  EXPECT_EQ(ar["grandOnLast"], true);
  EXPECT_EQ(ar["overflow"], 0);
  auto en = check(gen->Render(inv, options("a4", "en")));
  EXPECT_EQ(en["dir"], "ltr");
  EXPECT_EQ(en["brandRightOfDoc"], false);
}

TEST_F(Browser, ReceiptIsOneLongPage) {
  Invoice inv = testing::sampleBill(30);
  auto c = check(gen->Render(inv, options("thermal", "hi")));
  EXPECT_EQ(c["pages"], 1);
  EXPECT_EQ(c["grand"], NewMoney("INR").full(inv.Total));
  EXPECT_EQ(c["grandOnLast"], true);
}

}  // namespace
}  // namespace zlm::print
