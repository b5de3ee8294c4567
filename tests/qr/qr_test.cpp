// QR code images: the size the symbol's version gives, the quiet zone, the
// module scale and the error-correction level the symbol states.
#include "qr/qr.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace zlm::qr {
namespace {

// A decoded 1-bit grayscale PNG: true where a pixel is black.
struct Image {
  int width = 0, height = 0, depth = 0, colour = 0;
  std::vector<std::vector<bool>> black;
  bool dark(int moduleX, int moduleY) const { return black[(moduleY + 4) * 8 + 4][(moduleX + 4) * 8 + 4]; }
};

Image decode(const std::string& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  img.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
  out.black.assign(out.height, std::vector<bool>(out.width));
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.black[y][x] = px[y * out.width + x] < 128;
  // The header's own bit depth and colour type.
  out.depth = static_cast<unsigned char>(bytes[24]);
  out.colour = static_cast<unsigned char>(bytes[25]);
  return out;
}

TEST(QR, DrawsTheSmallestLevelMSymbolEightPixelsAModuleWithAFourModuleQuietZone) {
  struct Case {
    std::string text;
    int modules;  // 21 for version 1, 4 more per version
  } cases[] = {
      {"http://", 21},                                   // 7 bytes: version 1 holds 14 at level M
      {"http://192.168.1.20:8080", 25},                  // version 2
      {"http://" + std::string(193, 'a'), 57},           // 200 bytes: version 10 holds 213, version 9 only 180
      {"http://" + std::string(166, 'a'), 53},           // 173 bytes: version 9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    Image img = decode(PNG(c.text));
    int side = 8 * (c.modules + 8);
    ASSERT_EQ(img.width, side);
    ASSERT_EQ(img.height, side);
    EXPECT_EQ(img.depth, 1);
    EXPECT_EQ(img.colour, PNG_COLOR_TYPE_GRAY);
    // The quiet zone is white on every side.
    for (int i = 0; i < side; ++i)
      for (int q = 0; q < 32; ++q) {
        ASSERT_FALSE(img.black[q][i]);
        ASSERT_FALSE(img.black[side - 1 - q][i]);
        ASSERT_FALSE(img.black[i][q]);
        ASSERT_FALSE(img.black[i][side - 1 - q]);
      }
    // Finder patterns in three corners: a dark ring, a light ring, a dark
    // centre, each module a whole 8 × 8 block.
    int m = c.modules;
    for (auto [fx, fy] : {std::pair{0, 0}, std::pair{m - 7, 0}, std::pair{0, m - 7}}) {
      EXPECT_TRUE(img.dark(fx, fy));
      EXPECT_TRUE(img.dark(fx + 6, fy + 6));
      EXPECT_FALSE(img.dark(fx + 1, fy + 1));
      EXPECT_FALSE(img.dark(fx + 5, fy + 1));
      EXPECT_TRUE(img.dark(fx + 3, fy + 3));
      EXPECT_FALSE(img.dark(fx + 7 == m ? fx - 1 : fx + 7, fy + 3));  // the separator
    }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_TRUE(img.black[32 + y][32 + x]);
    // The format bits beside the first finder state the level: its two
    // highest bits, masked with 1 and 0, read dark and light for M (L would
    // read dark and dark).
    EXPECT_TRUE(img.dark(0, 8));
    EXPECT_FALSE(img.dark(1, 8));
  }
}

TEST(QR, ATextTooLongForAnySymbolIsAnError) {
  EXPECT_THROW(PNG("http://" + std::string(3000, 'a')), core::Error);
}

}  // namespace
}  // namespace zlm::qr
