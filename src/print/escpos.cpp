#include "print/escpos.h"

#include <algorithm>

namespace zlm::print {
namespace {

constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr int kBand = 128;

}  // namespace

uint8_t Luma(const platform::Image& img, int x, int y) {
  platform::Pixel64 p = img.at(static_cast<std::size_t>(y) * img.width + x);
  // BT.601 luma over white, 16 bits down to 8; at most 65535 × 2000: 32 bits hold it.
  uint32_t sum = 299 * p.r + 587 * p.g + 114 * p.b + 1000 * (65535 - p.a);
  return static_cast<uint8_t>(sum / 256000);
}

GrayRaster GrayAtWidth(const platform::Image& img, int width) {
  int w = img.width, h = img.height;
  if (w <= 0 || h <= 0 || width <= 0) return {};
  std::vector<uint8_t> src(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[static_cast<std::size_t>(y) * w + x] = Luma(img, x, y);
  if (width == w) return {w, h, std::move(src)};
  int h2 = std::max<int>(1, static_cast<int>(int64_t(h) * width / w));
  GrayRaster out{width, h2, std::vector<uint8_t>(static_cast<std::size_t>(width) * h2)};
  for (int i = 0; i < h2; ++i) {
    int y0 = static_cast<int>(int64_t(i) * h / h2);
    int y1 = std::min(h, std::max(static_cast<int>(int64_t(i + 1) * h / h2), y0 + 1));
    for (int j = 0; j < width; ++j) {
      int x0 = static_cast<int>(int64_t(j) * w / width);
      int x1 = std::min(w, std::max(static_cast<int>(int64_t(j + 1) * w / width), x0 + 1));
      uint64_t sum = 0, n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) sum += src[static_cast<std::size_t>(y) * w + x];
      out.px[static_cast<std::size_t>(i) * width + j] = static_cast<uint8_t>(n ? sum / n : 255);
    }
  }
  return out;
}

int TrimBlank(const GrayRaster& g) {
  int r = 0;
  for (int y = g.rows - 1; y >= 0 && r == 0; --y) {
    const uint8_t* row = g.px.data() + static_cast<std::size_t>(y) * g.width;
    if (std::any_of(row, row + g.width, [](uint8_t v) { return v <= 200; })) r = y + 1;
  }
  return std::min(g.rows, r + 16);
}

bool Ink(uint8_t g, int x, int y) {
  if (g < 110) return true;
  if (g > 200) return false;
  return g < 110 + (kBayer[y % 4][x % 4] * 90 + 45) / 16;
}

std::string ESCPOS(const platform::Image& img, int dots) {
  if (dots <= 0) dots = 576;
  int rowBytes = dots / 8;
  GrayRaster g = GrayAtWidth(img, rowBytes * 8);
  int rows = g.rows ? TrimBlank(g) : 0;
  std::string out;
  out.reserve(static_cast<std::size_t>(rowBytes) * rows + 8 * (rows / kBand) + 16);
  out += "\x1b\x40";
  for (int top = 0; top < rows; top += kBand) {
    int n = std::min(kBand, rows - top);
    const char head[] = {0x1d, 0x76, 0x30, 0x00, static_cast<char>(rowBytes & 0xff),
                         static_cast<char>(rowBytes >> 8), static_cast<char>(n & 0xff), static_cast<char>(n >> 8)};
    out.append(head, sizeof head);
    for (int y = top; y < top + n; ++y) {
      const uint8_t* row = g.px.data() + static_cast<std::size_t>(y) * g.width;
      for (int b = 0; b < rowBytes; ++b) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
          int x = b * 8 + bit;
          if (Ink(row[x], x, y)) byte |= static_cast<uint8_t>(0x80 >> bit);
        }
        out += static_cast<char>(byte);
      }
    }
  }
  out += "\x1d\x56\x42\x03";
  return out;
}

}  // namespace zlm::print
