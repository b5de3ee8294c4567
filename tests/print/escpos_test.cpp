/*
 * Checks the path from an RGBA image to the printer's byte stream: Luma greys a pixel, GrayAtWidth
 * scales to the paper, Ink chooses the dots and ESCPOS packs them into bands. The helpers paint
 * simple images and take the stream apart again.
 */
#include "print/escpos.h"

#include <gtest/gtest.h>

namespace zlm::print {
namespace {

platform::Image fill(int w, int h, uint8_t grey) {
  platform::Image img{w, h, std::vector<uint8_t>(static_cast<std::size_t>(w) * h * 4, grey)};
  // Makes every pixel opaque; otherwise alpha would equal the grey and the pixel would be blended
  // with white.
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

void paintRow(platform::Image& img, int y, uint8_t grey) {
  for (int x = 0; x < img.width; ++x)
    for (int c = 0; c < 3; ++c) img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4 + c] = grey;
}

// The band headers of a stream: rows per band, after checking bytes per row.
std::vector<int> bands(const std::string& s, int rowBytes) {
  std::vector<int> out;
  // Skips the two start bytes. Each band is an 8-byte header, with bytes per row and row count low
  // byte first, followed by rows * rowBytes of data.
  std::size_t at = 2;
  while (at + 8 <= s.size() && s.compare(at, 4, "\x1d\x76\x30\x00", 4) == 0) {
    EXPECT_EQ(uint8_t(s[at + 4]) | uint8_t(s[at + 5]) << 8, rowBytes);
    int rows = uint8_t(s[at + 6]) | uint8_t(s[at + 7]) << 8;
    out.push_back(rows);
    at += 8 + static_cast<std::size_t>(rows) * rowBytes;
  }
  // Only the cut command may remain, so a wrong band length fails here too.
  EXPECT_EQ(s.substr(at), "\x1d\x56\x42\x03");
  return out;
}

TEST(ESCPOS, TrimsBlankPaperAndCutsIntoBands) {
  platform::Image img = fill(576, 400, 255);
  paintRow(img, 299, 0);
  std::string s = ESCPOS(img, 576);
  EXPECT_EQ(s.substr(0, 2), "\x1b\x40");
  // The last inked row is 299, and 16 blank rows stay below it: 300 + 16 = 316 = 128 + 128 + 60.
  EXPECT_EQ(bands(s, 72), (std::vector<int>{128, 128, 60}));
  EXPECT_EQ(bands(ESCPOS(fill(384, 1000, 255), 384), 48), std::vector<int>{16});
  // The margin never goes past the image, so 10 blank rows stay 10.
  EXPECT_EQ(bands(ESCPOS(fill(576, 10, 255), 0), 72), std::vector<int>{10});
  EXPECT_EQ(ESCPOS(platform::Image{}, 576), "\x1b\x40\x1d\x56\x42\x03");
}

TEST(ESCPOS, GreyAt200CountsAsInkButPrintsWhite) {
  platform::Image img = fill(8, 100, 255);
  paintRow(img, 10, 200);
  std::string s = ESCPOS(img, 8);
  // Row 10 counts as ink, so 11 + 16 = 27 rows remain.
  EXPECT_EQ(bands(s, 1), std::vector<int>{27});
  // Data starts at 2 + 8 = 10, and the first non-zero byte must be the cut command.
  EXPECT_EQ(s.find_first_not_of('\0', 10), s.size() - 4);  // every dot white
}

TEST(GrayAtWidth, AveragesBlocksAndRepeatsPixels) {
  platform::Image img = fill(4, 2, 255);
  for (int c = 0; c < 3; ++c) img.rgba[c] = 0;  // pixel (0,0) black
  GrayRaster half = GrayAtWidth(img, 2);
  EXPECT_EQ(half.rows, 1);
  EXPECT_EQ(half.px, (std::vector<uint8_t>{191, 255}));  // (0+255*3)/4
  GrayRaster twice = GrayAtWidth(img, 8);
  EXPECT_EQ(twice.rows, 4);
  EXPECT_EQ(twice.px[0], 0);
  EXPECT_EQ(twice.px[1], 0);
  EXPECT_EQ(twice.px[2], 255);
  EXPECT_EQ(GrayAtWidth(fill(1152, 200, 9), 576).rows, 100);
}

TEST(Luma, OverWhite) {
  platform::Image img{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  EXPECT_EQ(Luma(img, 0, 0), 76);
  // Transparent black shows the white paper.
  EXPECT_EQ(Luma(img, 1, 0), 255);
}

TEST(Ink, DitherPattern) {
  // Counts the dots printed in one 4 by 4 tile, from 16 for dark grey down to 0 for light.
  auto dotsOf = [](uint8_t g) {
    int n = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) n += Ink(g, x, y);
    return n;
  };
  EXPECT_EQ(dotsOf(128), 13);
  EXPECT_EQ(dotsOf(196), 1);
  EXPECT_TRUE(Ink(196, 0, 3));  // matrix entry 15
  EXPECT_EQ(dotsOf(109), 16);
  EXPECT_EQ(dotsOf(201), 0);
}

}  // namespace
}  // namespace zlm::print
