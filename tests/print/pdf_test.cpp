/*
 * Checks PagesPDF, which takes one PNG per page and returns a PDF with one picture on each page.
 * The tests look at the page sizes, the exact bytes of the file structure, the refusal of
 * unreadable pages and the pixels, read back both by a test helper and by poppler's pdfimages. The
 * last test measures peak memory while requests run side by side under set bounds. PNGs are made
 * in memory with known pixels, so the expected result can be worked out separately.
 */
#include "print/pdf.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include "platform/image_pdf.h"
#include "print/budget.h"
#include "support/pdf_images.h"
#include "support/peak_memory.h"
#include "support/png_pages.h"
#include "support/temp_dir.h"

namespace zlm::print {
namespace {

using testing::LyingPNG;
using testing::SolidPNG;

// Returns the width and height of each page as text, in file order, so the rounding to two
// decimals is compared too.
std::vector<std::string> mediaBoxes(const std::string& pdf) {
  std::vector<std::string> out;
  std::regex re(R"(/MediaBox \[0 0 ([0-9.]+ [0-9.]+)\])");
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// The layout sets the width in points and the picture's shape sets the height: 595.28 × 1754 /
// 1240 = 842.03. Landscape widens a5 but changes nothing for a4, and an unknown layout gets the a4
// width.
TEST(PagesPDF, PageWidthsFollowTheLayout) {
  struct Case {
    int w, h;
    const char* layout;
    bool landscape;
    const char* box;
  };
  const Case cases[] = {
      {1240, 1754, "a4", false, "595.28 842.03"}, {1240, 1754, "a4", true, "595.28 842.03"},
      {100, 100, "a5", false, "419.53 419.53"},   {100, 100, "a5", true, "595.28 595.28"},
      {1152, 16, "thermal", false, "204.09 2.83"}, {100, 100, "letter", false, "595.28 595.28"},
  };
  for (const auto& c : cases) {
    std::string pdf = PagesPDF({SolidPNG(c.w, c.h)}, c.layout, c.landscape);
    EXPECT_EQ(mediaBoxes(pdf), std::vector<std::string>{c.box}) << c.layout << c.landscape;
  }
}

TEST(PagesPDF, LayoutIsByteExactAndOffsetsPointAtObjects) {
  // Each page takes three objects after the catalog and the page list: page, picture and content.
  // The first page is therefore objects 3 to 5 and the second 6 to 8.
  std::string pdf = PagesPDF({SolidPNG(4, 2), SolidPNG(4, 2, 0x000000ff)}, "a4", false);
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_NE(pdf.find("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"), std::string::npos);
  EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>\nendobj\n"), std::string::npos);
  EXPECT_NE(pdf.find("/Resources << /XObject << /Im1 7 0 R >> >> /Contents 8 0 R >>"), std::string::npos);
  // A 4 by 2 picture at full width is half as high, 297.64. The stated length must equal the
  // drawing command's 36 bytes, or a reader would look for the end of the stream in the wrong
  // place.
  EXPECT_NE(pdf.find("<< /Length 36 >>\nstream\nq 595.28 0 0 297.64 0 0 cm /Im0 Do Q\nendstream"), std::string::npos);
  auto xref = pdf.rfind("xref\n0 9\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int obj = 1; obj <= 8; ++obj) {
    std::size_t off = std::stoul(pdf.substr(xref + 30 + (obj - 1) * 20, 10));
    // Each offset in the table must land on the first byte of its own object; a reader uses these
    // to jump through the file, so any change in the bytes written before an object has to show up
    // here.
    EXPECT_EQ(pdf.substr(off, std::to_string(obj).size() + 6), std::to_string(obj) + " 0 obj") << obj;
  }
  EXPECT_TRUE(pdf.ends_with("trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"));
}

TEST(PagesPDF, EmptyPagesAreLeftOutAndBadPagesRefused) {
  // The page without width is skipped, and the page after it takes the next free object numbers, 6
  // and up, leaving no gap.
  std::string pdf = PagesPDF({SolidPNG(4, 4), LyingPNG(0, 5), SolidPNG(4, 4)}, "a4", false);
  EXPECT_NE(pdf.find("/Kids [3 0 R 6 0 R] /Count 2"), std::string::npos);
  // A PDF needs at least one page, so an empty list and a list with only empty pages are both
  // refused.
  EXPECT_THROW(PagesPDF({}, "a4", false), core::InvalidError);
  EXPECT_THROW(PagesPDF({LyingPNG(0, 0)}, "a4", false), core::InvalidError);
  for (const std::string& bad : {std::string("not a png"), SolidPNG(4, 4).substr(0, 40), LyingPNG(100000, 100000),
                                 LyingPNG(8, 8)}) {
    try {
      // The good page in front shows that one bad page fails the whole job instead of yielding a
      // shorter bill.
      PagesPDF({SolidPNG(2, 2), bad}, "a4", false);
      FAIL() << "accepted a bad page";
    } catch (const InvalidJobError& e) {
      EXPECT_STREQ(e.what(), "The bill pages could not be read. Please try again.");
    }
  }
}

// The pictures of a PDF as a reader sees them, in page order.
std::vector<std::string> pictures(const std::string& pdf) {
  std::vector<std::string> out;
  for (auto& img : testing::PdfImages(pdf)) out.push_back(std::move(img.rgb));
  return out;
}

// Pages are made ready side by side and in bands of rows: each picture is
// still its own page's pixels, whole and in order.
TEST(PagesPDF, EveryPictureIsItsOwnPageWholeAndInOrder) {
  std::vector<std::string> pngs;
  for (int p = 0; p < 7; ++p) {
    // Each page has its own size and colours, so a swapped page or a misplaced band of rows
    // changes the pixels. Red follows x, green follows y and blue is the page number times 30, at
    // most 180, which fits in a byte.
    pngs.push_back(testing::MakePNG(30 + p, 200 + 13 * p, [p](int x, int y) {
      return uint32_t((x * 7 + p) & 0xff) << 24 | uint32_t((y + p) & 0xff) << 16 | uint32_t(p * 30) << 8 | 0xffu;
    }));
  }
  const auto pics = pictures(PagesPDF(pngs, "a4", false));
  ASSERT_EQ(pics.size(), pngs.size());
  for (int p = 0; p < 7; ++p) {
    const int w = 30 + p, h = 200 + 13 * p;
    ASSERT_EQ(pics[p].size(), std::size_t(w) * h * 3) << p;
    bool same = true;
    // Both loops stop at the first wrong pixel, so a bad page gives one failure and not thousands.
    for (int y = 0; y < h && same; ++y)
      for (int x = 0; x < w && same; ++x) {
        const auto* px = reinterpret_cast<const uint8_t*>(pics[p].data()) + (std::size_t(y) * w + x) * 3;
        same = px[0] == ((x * 7 + p) & 0xff) && px[1] == ((y + p) & 0xff) && px[2] == p * 30;
      }
    EXPECT_TRUE(same) << "page " << p;
  }
}

// The pictures of a PDF as poppler's pdfimages extracts them (P6 files: a
// text header, then the RGB bytes).
std::vector<testing::PdfImage> popplerImages(const std::string& pdf) {
  testing::TempDir dir;
  {
    // The inner block closes the stream, which writes the file out in full before pdfimages opens
    // it.
    std::ofstream f(dir / "bill.pdf", std::ios::binary);
    f << pdf;
  }
  // Error output is joined to the normal output, so a warning about the PDF is caught even when
  // the tool exits with success.
  const std::string cmd = "/usr/bin/pdfimages '" + (dir / "bill.pdf") + "' '" + (dir / "img") + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string said;
  char buf[4096];
  // Reads until the tool closes its end, so it can't get stuck on a full pipe before pclose waits
  // for it.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) said.append(buf, n);
  // release hands over the pipe, so it is closed once, here, where the exit status can be checked.
  EXPECT_EQ(pclose(p.release()), 0) << said;
  EXPECT_EQ(said, "") << "pdfimages complained";
  std::vector<testing::PdfImage> out;
  // Files are numbered from 000 without gaps, so the first one that won't open marks the end.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img-%03d.ppm", i);
    std::ifstream f(dir / name, std::ios::binary);
    if (!f) break;
    std::string magic;
    testing::PdfImage img;
    int most = 0;
    f >> magic >> img.width >> img.height >> most;
    // Takes the single white space after the header. Left in, it would shift each pixel byte by
    // one.
    f.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(most, 255);
    img.rgb.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    out.push_back(std::move(img));
  }
  return out;
}

// A real PDF reader shows every page's own pixels, whether the page kept
// its PNG rows (an RGB page, an opaque RGBA page, each row with another
// filter) or was decoded (a translucent page).
TEST(PagesPDF, APdfReaderSeesEveryPagesPixels) {
  // Neighbouring pixels and channels get different values, so a shift by a column, row or channel
  // shows up.
  auto sample = [](int x, int y, int c) { return static_cast<uint8_t>((x * 31 + y * 17 + c * 89) % 256); };
  std::vector<std::string> pngs;
  std::vector<std::string> want;
  {
    // Colour type 2 is RGB and 6, used further down, is RGBA, both with 8 bits per channel.
    testing::RawPNG rgb{2, 8, 19, 11};
    rgb.filter = 5;
    std::string px;
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x)
        for (int c = 0; c < 3; ++c) {
          rgb.samples.push_back(sample(x, y, c));
          px += static_cast<char>(sample(x, y, c));
        }
    pngs.push_back(testing::EncodePNG(rgb));
    want.push_back(px);
  }
  {
    testing::RawPNG rgba{6, 8, 13, 7};
    rgba.filter = 5;
    std::string px;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        for (int c = 0; c < 3; ++c) {
          rgba.samples.push_back(sample(x, y, c));
          px += static_cast<char>(sample(x, y, c));
        }
        // The alpha value goes into the PNG but not into the expected bytes, because the PDF
        // picture holds only RGB.
        rgba.samples.push_back(255);
      }
    pngs.push_back(testing::EncodePNG(rgba));
    want.push_back(px);
  }
  for (bool translucent : {false, true}) {
    std::string px;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 21; ++x) {
        // The expected colour is worked out in 16 bits, and 257 stretches 0..255 to 0..65535. With
        // sample 200 and alpha 100, 51400 × 25700 / 65535 gives 20156; adding 39835 of white makes
        // 59991, and dividing by 256 gives 234. The largest product, 65535 × 65535, still fits in
        // 32 bits.
        const uint32_t a16 = (translucent && (x + y) % 3 == 0 ? 100 : 255) * 257;
        for (int c = 0; c < 3; ++c) {
          const uint32_t premultiplied = sample(x, y, c) * 257 * a16 / 65535;
          px += static_cast<char>((premultiplied + 65535 - a16) / 256);
        }
      }
    pngs.push_back(testing::MakePNG(21, 9, [&](int x, int y) {
      // The choice of translucent pixels must match the one in the loop above, or the expected
      // colours belong to another picture.
      const uint32_t a = translucent && (x + y) % 3 == 0 ? 100 : 255;
      return uint32_t(sample(x, y, 0)) << 24 | uint32_t(sample(x, y, 1)) << 16 | uint32_t(sample(x, y, 2)) << 8 | a;
    }));
    want.push_back(px);
  }
  const auto seen = popplerImages(PagesPDF(pngs, "a4", false));
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seen[i].rgb, want[i]) << "page " << i;
}

TEST(RGBOverWhite, TransparentIsWhiteOpaqueKeepsColour) {
  // Three pixels: opaque keeps its colour, fully transparent turns white whatever its colour, and
  // black at alpha 128 lets through 255 - 128 = 127 of the white.
  platform::Image img{3, 1, {10, 20, 30, 255, 10, 20, 30, 0, 0, 0, 0, 128}};
  EXPECT_EQ(platform::RGBOverWhite(img), (std::vector<uint8_t>{10, 20, 30, 255, 255, 255, 127, 127, 127}));
}

// Pages that decompress hugely: a small file of 16-bit pixels, 35 MB once
// decoded (past what the allocator keeps for reuse, so each page is its own
// mapping). Each case runs requests of such pages side by side under bounds
// of a page or two, and its peak stays within what the bounds let be held.
TEST(PagesPDF, DecodedPagesStayWithinTheBoundsOfARequestAndOfAllRequests) {
  if (!testing::kPeaksMeasurable) GTEST_SKIP() << "the sanitizers hold freed memory";
  testing::RawPNG raw;
  raw.depth = 16;
  raw.width = raw.height = 2100;
  // 2100 × 2100 pixels with four channels of two bytes make 35,280,000 bytes. Equal samples
  // compress to under 1 MB, so the file itself hardly counts in the peak.
  raw.samples.assign(std::size_t{2100} * 2100 * 4, 0xffff);
  const std::string page = testing::EncodePNG(raw);
  raw.samples = {};
  const int64_t decoded = DecodedBytes(page);
  ASSERT_EQ(decoded, 35'280'000);
  ASSERT_LT(page.size(), 1u << 20);
  const std::vector<std::string> pages(4, page);
  // The first bound limits the decoded bytes one request may hold, the second those of all
  // requests together. In the second case each request could take two pages, but the shared bound
  // allows only one at a time.
  struct Case {
    const char* name;
    int64_t request, all;
    int requests;
  } cases[] = {
      {"one request, one page at a time", decoded, 4 * decoded, 1},
      {"two requests, two pages at a time each, one page at a time in all", 2 * decoded, decoded, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t grown = testing::PeakGrowthOf([&] {
      SetDecodeBoundsForTest(c.request, c.all);
      std::vector<std::thread> requests;
      // Each thread borrows the page list by reference, so all of them are joined before the
      // measured block ends.
      for (int i = 0; i < c.requests; ++i) requests.emplace_back([&] { PagesPDF(pages, "a4", false); });
      for (auto& t : requests) t.join();
    });
    // One page's pixels, what compressing it holds, and the PDF; four
    // pages at a time, as the page threads would take, are far past it.
    EXPECT_LT(grown, static_cast<std::size_t>(2 * decoded));
  }
}

}  // namespace
}  // namespace zlm::print
