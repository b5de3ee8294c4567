#pragma once
// PNG files for printing tests: solid or painted RGBA images encoded with
// libpng, files of any colour type and depth written chunk by chunk, and a
// header that claims any size.
#include <png.h>
#include <zlib.h>

#include <algorithm>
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

// A PNG file written chunk by chunk, without libpng, so a test of the reader
// does not rest on the library it reads with.
struct RawPNG {
  int type = 6;   // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int depth = 8;  // bits per sample: 1, 2, 4, 8 or 16
  int width = 1, height = 1;
  std::vector<uint16_t> samples;  // row by row, each pixel's samples in file order
  std::vector<uint8_t> plte;      // palette: red, green, blue per entry
  std::vector<uint8_t> trns;      // the tRNS chunk's bytes, when not empty
  uint32_t gamma = 0;             // a gAMA chunk (gamma × 100000) when not 0
  int filter = 0;                 // each row's filter: 0 to 4, or 5 for the five in turn
};

// A row of a PNG filtered with filter type `type` (0 to 4), bpp bytes a pixel.
inline std::string filterPngRow(int type, const std::string& row, const std::string& prior, std::size_t bpp) {
  std::string out(1, static_cast<char>(type));
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int x = static_cast<uint8_t>(row[i]);
    const int a = i >= bpp ? static_cast<uint8_t>(row[i - bpp]) : 0;
    const int b = prior.empty() ? 0 : static_cast<uint8_t>(prior[i]);
    const int c = i >= bpp && !prior.empty() ? static_cast<uint8_t>(prior[i - bpp]) : 0;
    int pred = 0;
    if (type == 1) pred = a;
    if (type == 2) pred = b;
    if (type == 3) pred = (a + b) / 2;
    if (type == 4) {
      const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
      pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    }
    out += static_cast<char>(static_cast<uint8_t>(x - pred));
  }
  return out;
}

inline std::string EncodePNG(const RawPNG& p) {
  auto be = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  };
  std::string out = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const char* name, const std::string& data) {
    be(out, static_cast<uint32_t>(data.size()));
    std::string body = name + data;
    out += body;
    be(out,
       static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  be(ihdr, static_cast<uint32_t>(p.width));
  be(ihdr, static_cast<uint32_t>(p.height));
  ihdr += {static_cast<char>(p.depth), static_cast<char>(p.type), 0, 0, 0};
  chunk("IHDR", ihdr);
  if (p.gamma) {
    std::string g;
    be(g, p.gamma);
    chunk("gAMA", g);
  }
  if (!p.plte.empty()) chunk("PLTE", std::string(p.plte.begin(), p.plte.end()));
  if (!p.trns.empty()) chunk("tRNS", std::string(p.trns.begin(), p.trns.end()));
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  std::size_t perRow = static_cast<std::size_t>(p.width) * channels[p.type];
  const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(channels[p.type] * p.depth) / 8);
  std::string raw, prior;
  for (int y = 0; y < p.height; ++y) {
    std::string line;
    uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < perRow; ++i) {
      uint16_t v = p.samples.at(y * perRow + i);
      if (p.depth == 16) {
        line += {static_cast<char>(v >> 8), static_cast<char>(v)};
        continue;
      }
      bits = (bits << p.depth) | v;
      held += p.depth;
      if (held == 8) line += static_cast<char>(bits), bits = 0, held = 0;
    }
    if (held) line += static_cast<char>(bits << (8 - held));
    raw += filterPngRow(p.filter == 5 ? y % 5 : p.filter, line, prior, bpp);
    prior = std::move(line);
  }
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  if (compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size()) !=
      Z_OK)
    throw std::runtime_error("compress");
  z.resize(len);
  chunk("IDAT", z);
  chunk("IEND", "");
  return out;
}

}  // namespace zlm::testing
