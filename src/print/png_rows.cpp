// Page pictures straight from a PNG's compressed rows. A PDF reader undoes
// PNG row filters itself (the PNG predictors of FlateDecode), and every PNG
// filter works on each sample from the same sample of the pixel to the left
// and of the row above, so RGBA rows without their alpha bytes are still
// correctly filtered RGB rows. What is left is checking the file as strictly
// as the full decoder does; anything unusual goes to the full decoder.
#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/errors.h"
#include "print/png.h"

namespace zlm::print {
namespace {

uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct Inflater {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Inflater() { libdeflate_free_decompressor(d); }
};

struct Deflater {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kPageRowsLevel);
  ~Deflater() { libdeflate_free_compressor(c); }
};

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Whether every alpha sample of the filtered RGBA rows is 255: the alpha
// channel alone is unfiltered, a row at a time.
bool everyPixelOpaque(const uint8_t* rows, std::size_t width, std::size_t height) {
  std::vector<uint8_t> above(width, 0), here(width);
  const std::size_t stride = 1 + 4 * width;
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t* row = rows + y * stride;
    const uint8_t filter = row[0];
    const uint8_t* f = row + 1 + 3;  // the first alpha sample
    for (std::size_t x = 0; x < width; ++x) {
      const int left = x ? here[x - 1] : 0, up = above[x], corner = x ? above[x - 1] : 0;
      int base = 0;
      switch (filter) {
        case 1:
          base = left;
          break;
        case 2:
          base = up;
          break;
        case 3:
          base = (left + up) / 2;
          break;
        case 4:
          base = paeth(left, up, corner);
          break;
        default:
          break;
      }
      here[x] = static_cast<uint8_t>(f[4 * x] + base);
      if (here[x] != 255) return false;
    }
    above.swap(here);
  }
  return true;
}

}  // namespace

std::optional<platform::ImagePdf::Picture> PictureFromRows(std::string_view png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  const unsigned char* end = p + png.size();
  if (png.size() < 8 + 25 || std::memcmp(p, kSignature, 8) != 0) return std::nullopt;
  p += 8;
  // The header: 8-bit RGB (2) or RGBA (6), standard compression and
  // filtering, not interlaced.
  if (bigEndian32(p) != 13 || std::memcmp(p + 4, "IHDR", 4) != 0) return std::nullopt;
  const unsigned char* h = p + 8;
  const uint32_t width = bigEndian32(h), height = bigEndian32(h + 4);
  const int depth = h[8], type = h[9];
  if (depth != 8 || (type != 2 && type != 6) || h[10] != 0 || h[11] != 0 || h[12] != 0) return std::nullopt;
  if (width == 0 || height == 0 || int64_t(width) * int64_t(height) > kPagePixels) return std::nullopt;

  // The chunks to IEND, each with its checksum; the IDAT chunks in one run.
  std::string idat;
  bool idatDone = false, ended = false;
  while (!ended) {
    if (end - p < 12) return std::nullopt;
    const uint32_t n = bigEndian32(p);
    if (n > 0x7fffffffu || static_cast<std::size_t>(end - p - 12) < n) return std::nullopt;
    if (libdeflate_crc32(0, p + 4, n + 4) != bigEndian32(p + 8 + n)) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(p + 4), 4);
    const bool critical = (p[4] & 0x20) == 0;
    if (name == "IDAT") {
      if (idatDone) return std::nullopt;
      idat.append(reinterpret_cast<const char*>(p + 8), n);
    } else {
      if (!idat.empty()) idatDone = true;
      if (name == "IEND") {
        ended = true;
      } else if (name == "tRNS" || (critical && name != "IHDR" && name != "PLTE")) {
        // A transparent colour, or a chunk the full decoder judges.
        return std::nullopt;
      } else if (name == "IHDR" && p != reinterpret_cast<const unsigned char*>(png.data()) + 8) {
        return std::nullopt;
      }
    }
    p += 12 + n;
  }
  if (idat.empty()) return std::nullopt;

  const std::size_t bytesPerPixel = type == 6 ? 4 : 3;
  const std::size_t stride = 1 + bytesPerPixel * width;
  const std::size_t size = stride * height;
  auto rows = std::make_unique_for_overwrite<uint8_t[]>(size);
  Inflater in;
  if (!in.d) throw std::bad_alloc();
  std::size_t read = 0;
  if (libdeflate_zlib_decompress_ex(in.d, idat.data(), idat.size(), rows.get(), size, &read, nullptr) !=
      LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }
  for (std::size_t y = 0; y < height; ++y)
    if (rows[y * stride] > 4) return std::nullopt;

  platform::ImagePdf::Picture pic;
  pic.width = static_cast<int>(width);
  pic.height = static_cast<int>(height);
  pic.pngRows = true;
  if (type == 2) {
    // Nothing after the compressed rows, so the stream goes into the PDF as it is.
    if (read != idat.size()) return std::nullopt;
    pic.data = std::move(idat);
    return pic;
  }
  if (!everyPixelOpaque(rows.get(), width, height)) return std::nullopt;
  // Each row's filter byte and its red, green and blue, moved down in place:
  // a byte is written at or before where it is read.
  uint8_t* out = rows.get();
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t* from = rows.get() + y * stride;
    *out++ = *from++;
    for (std::size_t x = 0; x < width; ++x, from += 4, out += 3) {
      out[0] = from[0];
      out[1] = from[1];
      out[2] = from[2];
    }
  }
  const std::size_t rgb = static_cast<std::size_t>(out - rows.get());
  Deflater z;
  if (!z.c) throw std::bad_alloc();
  // Pages are mostly paper and shrink far below a sixteenth; a page that
  // does not is compressed again into room for the worst case.
  pic.data.resize(rgb / 16 + 65536);
  std::size_t len = libdeflate_zlib_compress(z.c, rows.get(), rgb, pic.data.data(), pic.data.size());
  if (len == 0) {
    pic.data.resize(libdeflate_zlib_compress_bound(z.c, rgb));
    len = libdeflate_zlib_compress(z.c, rows.get(), rgb, pic.data.data(), pic.data.size());
    if (len == 0) throw core::InternalError("compress page image");
  }
  pic.data.resize(len);
  pic.data.shrink_to_fit();
  return pic;
}

}  // namespace zlm::print
