#pragma once
// PNG files for printing tests: solid or painted RGBA images encoded with
// libpng, and a header that claims any size.
#include <png.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zlm::testing {

// An image of w × h pixels whose colour comes from paint(x, y) as 0xRRGGBBAA.
inline std::string MakePNG(int w, int h, const std::function<uint32_t(int, int)>& paint) {
  std::vector<uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = paint(x, y);
      uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = c >> 24, p[1] = c >> 16, p[2] = c >> 8, p[3] = c;
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr)) throw std::runtime_error("png size");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr)) throw std::runtime_error("png");
  out.resize(size);
  return out;
}

inline std::string SolidPNG(int w, int h, uint32_t rgba = 0xffffffff) {
  return MakePNG(w, h, [rgba](int, int) { return rgba; });
}

// A real PNG whose header is rewritten to claim w × h pixels.
inline std::string LyingPNG(uint32_t w, uint32_t h) {
  std::string png = SolidPNG(4, 4, 0x000000ff);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  return png;
}

}  // namespace zlm::testing
