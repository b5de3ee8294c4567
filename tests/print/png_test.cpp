// Page images of every PNG colour type and depth, read as 16-bit
// premultiplied channels, then laid over white for the PDF and turned to
// grey for the receipt raster.
#include "print/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/image_pdf.h"
#include "print/escpos.h"
#include "print/pdf.h"
#include "support/pdf_images.h"
#include "support/png_pages.h"

namespace zlm::print {
namespace {

using testing::EncodePNG;
using testing::RawPNG;

struct Channels {
  uint32_t r, g, b, a;
  bool operator==(const Channels&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Channels& c) {
  return o << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// What PNG defines a pixel to be, from the file's samples: each sample
// stretched to 16 bits (v × 65535 ÷ (2^depth − 1)), palettes looked up,
// transparency from the alpha sample or the tRNS chunk, the colours then
// multiplied by alpha.
std::vector<Channels> expectedPixels(const RawPNG& p) {
  const int perPixel[] = {1, 0, 3, 1, 2, 0, 4};
  int n = perPixel[p.type];
  uint32_t top = (1u << p.depth) - 1;
  auto wide = [&](uint32_t v, uint32_t max) { return v * 65535 / max; };
  auto trnsAt = [&](int i) { return (uint32_t(p.trns[2 * i]) << 8) | p.trns[2 * i + 1]; };
  std::vector<Channels> out;
  for (std::size_t at = 0; at < p.samples.size(); at += n) {
    const uint16_t* s = &p.samples[at];
    Channels c{};
    switch (p.type) {
      case 0:
        c = {wide(s[0], top), wide(s[0], top), wide(s[0], top), 65535};
        if (!p.trns.empty() && s[0] == trnsAt(0)) c.a = 0;
        break;
      case 2:
        c = {wide(s[0], top), wide(s[1], top), wide(s[2], top), 65535};
        if (!p.trns.empty() && s[0] == trnsAt(0) && s[1] == trnsAt(1) && s[2] == trnsAt(2)) c.a = 0;
        break;
      case 3:
        c = {wide(p.plte[3 * s[0]], 255), wide(p.plte[3 * s[0] + 1], 255), wide(p.plte[3 * s[0] + 2], 255),
             s[0] < p.trns.size() ? wide(p.trns[s[0]], 255) : 65535};
        break;
      case 4:
        c = {wide(s[0], top), wide(s[0], top), wide(s[0], top), wide(s[1], top)};
        break;
      case 6:
        c = {wide(s[0], top), wide(s[1], top), wide(s[2], top), wide(s[3], top)};
        break;
    }
    c.r = c.r * c.a / 65535, c.g = c.g * c.a / 65535, c.b = c.b * c.a / 65535;
    out.push_back(c);
  }
  return out;
}

struct PngCase {
  const char* name;
  RawPNG png;
};

std::vector<PngCase> everyKindOfPng() {
  std::vector<uint8_t> plte = {255, 0, 0, 0, 128, 255, 10, 20, 30, 250, 250, 250};
  // The same 16-bit RGB samples with and without a gAMA chunk: colours are
  // read as stored whatever gamma the file claims.
  return {
      {"grey 1-bit", {0, 1, 8, 1, {0, 1, 1, 0, 1, 0, 0, 1}}},
      {"grey 2-bit", {0, 2, 4, 1, {0, 1, 2, 3}}},
      {"grey 4-bit", {0, 4, 3, 1, {0, 5, 15}}},
      {"grey 8-bit", {0, 8, 3, 1, {0, 77, 255}}},
      {"grey 8-bit, one grey transparent", {0, 8, 3, 1, {0, 77, 255}, {}, {0, 77}}},
      {"grey 2-bit, one grey transparent", {0, 2, 4, 1, {0, 1, 2, 3}, {}, {0, 2}}},
      {"grey 16-bit", {0, 16, 3, 1, {0, 1000, 65535}}},
      {"grey 16-bit, one grey transparent", {0, 16, 3, 1, {0, 1000, 65535}, {}, {0x03, 0xE8}}},
      {"grey and alpha 8-bit", {4, 8, 3, 1, {77, 128, 255, 0, 0, 255}}},
      {"grey and alpha 16-bit", {4, 16, 3, 1, {1000, 40000, 65535, 1, 30000, 65535}}},
      {"RGB 8-bit", {2, 8, 2, 1, {255, 0, 10, 1, 2, 3}}},
      {"RGB 8-bit, one colour transparent", {2, 8, 2, 1, {255, 0, 10, 1, 2, 3}, {}, {0, 1, 0, 2, 0, 3}}},
      {"RGB 16-bit", {2, 16, 2, 1, {65535, 0, 1000, 1, 2, 3}}},
      {"RGB 16-bit with gAMA 1.0", {2, 16, 2, 1, {65535, 0, 1000, 30000, 2, 3}, {}, {}, 100000}},
      {"RGB 8-bit with gAMA 1.0", {2, 8, 2, 1, {255, 0, 10, 128, 64, 3}, {}, {}, 100000}},
      {"RGB 16-bit, one colour transparent", {2, 16, 2, 1, {65535, 0, 1000, 1, 2, 3}, {}, {0, 1, 0, 2, 0, 3}}},
      {"RGBA 8-bit", {6, 8, 3, 1, {10, 20, 30, 128, 255, 255, 255, 0, 200, 100, 50, 255}}},
      {"RGBA 16-bit", {6, 16, 3, 1, {65535, 0, 1000, 40000, 1, 2, 3, 0, 50000, 25000, 12500, 65535}}},
      {"palette 1-bit", {3, 1, 2, 1, {0, 1}, {255, 0, 0, 0, 128, 255}}},
      {"palette 2-bit with alpha", {3, 2, 4, 1, {0, 1, 2, 3}, plte, {0, 128}}},
      {"palette 4-bit", {3, 4, 4, 1, {3, 2, 1, 0}, plte}},
      {"palette 8-bit with alpha", {3, 8, 4, 1, {0, 1, 2, 3}, plte, {255, 77, 0}}},
  };
}

TEST(PagePixels, EveryColourTypeAndDepthReadsAsPremultiplied16Bit) {
  for (const PngCase& c : everyKindOfPng()) {
    platform::Image img = DecodePNG(EncodePNG(c.png), "unreadable");
    ASSERT_EQ(img.width, c.png.width) << c.name;
    std::vector<Channels> want = expectedPixels(c.png);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(img.width) * img.height) << c.name;
    std::vector<uint8_t> rgb = platform::RGBOverWhite(img);
    for (std::size_t i = 0; i < want.size(); ++i) {
      platform::Pixel64 px = img.at(i);
      EXPECT_EQ((Channels{px.r, px.g, px.b, px.a}), want[i]) << c.name << ", pixel " << i;
      // Over white: (C + 65535 − A) ÷ 256.
      const Channels& w = want[i];
      uint32_t paper = 65535 - w.a;
      EXPECT_EQ(rgb[3 * i], (w.r + paper) / 256) << c.name << ", pixel " << i;
      EXPECT_EQ(rgb[3 * i + 1], (w.g + paper) / 256) << c.name << ", pixel " << i;
      EXPECT_EQ(rgb[3 * i + 2], (w.b + paper) / 256) << c.name << ", pixel " << i;
      // The receipt's grey: BT.601 luma over white, 16 bits down to 8.
      uint64_t grey = (299ull * w.r + 587ull * w.g + 114ull * w.b + 1000ull * paper) / 256000;
      EXPECT_EQ(Luma(img, static_cast<int>(i), 0), grey) << c.name << ", pixel " << i;
    }
  }
}

// The pixels of the first page's picture as a PDF reader sees them.
std::string firstImagePixels(const std::string& pdf) { return testing::PdfImages(pdf).at(0).rgb; }

// What a page should show: the expected pixels over white paper, 8 bits a
// sample ((C + 65535 − A) ÷ 256 of the premultiplied 16-bit channels).
std::string overWhite(const std::vector<Channels>& px) {
  std::string out;
  for (const Channels& c : px) {
    const uint32_t paper = 65535 - c.a;
    out += {static_cast<char>((c.r + paper) / 256), static_cast<char>((c.g + paper) / 256),
            static_cast<char>((c.b + paper) / 256)};
  }
  return out;
}

// Pictures of several rows, so that every row filter has a row above and
// pixels to the left to work from.
std::vector<PngCase> tallPngs() {
  auto samples = [](int w, int h, int n, bool opaque) {
    std::vector<uint16_t> out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c)
          out.push_back(c == 3 ? (opaque || (x + y) % 4 ? 255 : 90)
                               : static_cast<uint16_t>((x * 37 + y * 11 + c * 101) % 256));
    return out;
  };
  RawPNG rgb{2, 8, 9, 6, samples(9, 6, 3, true)};
  RawPNG rgbTrns = rgb;
  for (int c = 0; c < 3; ++c) rgbTrns.trns.insert(rgbTrns.trns.end(), {0, static_cast<uint8_t>(rgb.samples[c])});
  return {
      {"RGBA 8-bit opaque", {6, 8, 9, 6, samples(9, 6, 4, true)}},
      {"RGBA 8-bit, some translucent", {6, 8, 9, 6, samples(9, 6, 4, false)}},
      {"RGB 8-bit", rgb},
      {"RGB 8-bit, one colour transparent", rgbTrns},
      {"RGBA 16-bit opaque", {6, 16, 3, 4, std::vector<uint16_t>(48, 65535)}},
  };
}

// Every kind of file, each with every row filter, prints its own pixels:
// whether the PDF keeps the file's rows or the file is decoded.
TEST(PagePixels, EveryKindAndFilterPrintsItsPixelsInThePdf) {
  std::vector<PngCase> cases = everyKindOfPng();
  for (auto& c : tallPngs()) cases.push_back(std::move(c));
  for (const PngCase& c : cases) {
    for (int filter = 0; filter <= 5; ++filter) {
      RawPNG png = c.png;
      png.filter = filter;
      const auto pics = testing::PdfImages(PagesPDF({EncodePNG(png)}, "a4", false));
      ASSERT_EQ(pics.size(), 1u) << c.name;
      EXPECT_EQ(pics[0].width, png.width) << c.name;
      EXPECT_EQ(pics[0].height, png.height) << c.name;
      EXPECT_EQ(pics[0].rgb, overWhite(expectedPixels(png))) << c.name << ", filter " << filter;
    }
  }
}

// The compressed data of a PNG's IDAT chunks, joined.
std::string idatOf(const std::string& png) {
  std::string out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    if (png.compare(at + 4, 4, "IDAT") == 0) out += png.substr(at + 8, n);
    at += 12 + n;
  }
  return out;
}

// An RGB page goes into the PDF as the very bytes the browser compressed; an
// opaque RGBA page keeps its row filters; a translucent one is decoded.
TEST(PagePixels, BrowserPagesKeepTheirRows) {
  const auto tall = tallPngs();
  const std::string rgb = EncodePNG(tall[2].png);
  std::string pdf = PagesPDF({rgb}, "a4", false);
  EXPECT_NE(pdf.find("/DecodeParms << /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns 9 >>"), std::string::npos);
  EXPECT_NE(pdf.find("stream\n" + idatOf(rgb) + "\nendstream"), std::string::npos);
  RawPNG opaque = tall[0].png;
  opaque.filter = 5;
  pdf = PagesPDF({EncodePNG(opaque)}, "a4", false);
  EXPECT_NE(pdf.find("/DecodeParms << /Predictor 15"), std::string::npos);
  pdf = PagesPDF({EncodePNG(tall[1].png)}, "a4", false);
  EXPECT_EQ(pdf.find("/DecodeParms"), std::string::npos);
}

// A PNG with data z in place of its IDAT chunks' (the file's one IDAT).
std::string withIdat(const std::string& png, const std::string& z) {
  const std::size_t at = png.find("IDAT") - 4;
  const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
  const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
  std::string chunk;
  for (int i = 3; i >= 0; --i) chunk += static_cast<char>(z.size() >> (8 * i));
  chunk += "IDAT" + z;
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  for (int i = 3; i >= 0; --i) chunk += static_cast<char>(crc >> (8 * i));
  return png.substr(0, at) + chunk + png.substr(at + 12 + n);
}

// A PNG whose IDAT holds the rows given, compressed, in place of its own.
std::string withRows(const std::string& png, const std::string& rows) {
  uLongf len = compressBound(rows.size());
  std::string z(len, '\0');
  if (compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(rows.data()), rows.size()) !=
      Z_OK)
    throw std::runtime_error("compress");
  z.resize(len);
  return withIdat(png, z);
}

// A damaged page is refused as the full decoder refuses it, or prints the
// same pixels the full decoder reads from it.
TEST(PagePixels, DamagedPagesAreJudgedAsTheDecoderJudgesThem) {
  const std::string msg = "The bill pages could not be read. Please try again.";
  for (const PngCase& c : tallPngs()) {
    if (c.png.depth != 8) continue;
    const std::string file = EncodePNG(c.png);
    const std::size_t stride = 1 + static_cast<std::size_t>(c.png.width) * (c.png.type == 6 ? 4 : 3);
    std::string rows(stride * c.png.height, '\0');
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (i % stride) rows[i] = static_cast<char>(0xff - i % 7);
    std::string badFilter = rows;
    badFilter[stride] = 5;
    std::string badCRC = file;
    badCRC[file.find("IDAT") + 6] ^= 1;
    const std::string z = idatOf(file);
    struct Damage {
      const char* name;
      std::string png;
      bool refused;  // whether the decoder surely refuses it
    };
    const Damage damages[] = {
        {"no IEND", file.substr(0, file.size() - 12), true},
        {"IDAT checksum wrong", badCRC, true},
        {"filter type 5", withRows(file, badFilter), true},
        {"compressed rows cut short", withIdat(file, z.substr(0, z.size() - 6)), true},
        {"checksum of the rows wrong", withIdat(file, z.substr(0, z.size() - 1) + static_cast<char>(z.back() ^ 1)),
         true},
        {"a row short", withRows(file, rows.substr(0, rows.size() - stride)), true},
        {"a byte short", withRows(file, rows.substr(0, rows.size() - 1)), true},
        {"a row too many", withRows(file, rows + rows.substr(0, stride)), false},
        {"sound rows of our own", withRows(file, rows), false},
    };
    for (const Damage& d : damages) {
      std::string decoded, printed;
      bool decoderRefused = false, printRefused = false;
      try {
        decoded = overWhite([&] {
          std::vector<Channels> px;
          platform::Image img = DecodePNG(d.png, msg);
          for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * img.height; ++i) {
            platform::Pixel64 p = img.at(i);
            px.push_back({p.r, p.g, p.b, p.a});
          }
          return px;
        }());
      } catch (const InvalidJobError&) {
        decoderRefused = true;
      }
      try {
        printed = testing::PdfImages(PagesPDF({d.png}, "a4", false)).at(0).rgb;
      } catch (const InvalidJobError& e) {
        EXPECT_EQ(e.what(), msg) << c.name << ", " << d.name;
        printRefused = true;
      }
      EXPECT_EQ(printRefused, decoderRefused) << c.name << ", " << d.name;
      if (d.refused) {
        EXPECT_TRUE(printRefused) << c.name << ", " << d.name;
      }
      EXPECT_EQ(printed, decoded) << c.name << ", " << d.name;
    }
  }
}

TEST(PagePixels, SixteenBitTranslucentColourInThePdf) {
  RawPNG png{6, 16, 2, 1, {65535, 0, 1000, 40000, 0, 0, 0, 0}};
  std::string pdf = PagesPDF({EncodePNG(png)}, "a4", false);
  EXPECT_EQ(firstImagePixels(pdf), std::string("\xff\x63\x66\xff\xff\xff", 6)) << "(255, 99, 102) then white";
}

TEST(PagePixels, SixteenBitReceiptPrintsItsInk) {
  // 16 columns: black, a 50 % grey, then transparent, on 8 rows.
  RawPNG png{6, 16, 16, 8, {}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      uint16_t v = x < 8 ? 0 : 32896;
      uint16_t a = x < 12 ? 65535 : 0;
      png.samples.insert(png.samples.end(), {v, v, v, a});
    }
  std::string bytes = ESCPOS(DecodePNG(EncodePNG(png), "unreadable"), 16);
  // Reset, one band of 8 rows of 2 bytes, cut.
  ASSERT_EQ(bytes.size(), 2u + 8 + 16 + 4);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(static_cast<uint8_t>(bytes[10 + 2 * y]), 0xff) << "row " << y;
    // Grey 128 prints where the dither matrix entry is 3 or more.
    uint8_t grey = 0;
    for (int x = 8; x < 12; ++x)
      if (Ink(128, x, y)) grey |= static_cast<uint8_t>(0x80 >> (x - 8));
    EXPECT_EQ(static_cast<uint8_t>(bytes[11 + 2 * y]), grey) << "row " << y;
  }
}

TEST(PagePixels, BrokenFilesAreRefused) {
  RawPNG good{6, 16, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  std::string file = EncodePNG(good);
  std::string noEnd = file.substr(0, file.size() - 12);
  std::string badCRC = file;
  badCRC[file.find("IDAT") + 6] ^= 1;
  for (const std::string& bad : {noEnd, badCRC, file.substr(0, 60)})
    EXPECT_THROW(DecodePNG(bad, "unreadable"), InvalidJobError);
  EXPECT_EQ(DecodePNG(file, "unreadable").rgba16.size(), 16u);
}

}  // namespace
}  // namespace zlm::print
