#include "print/png.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "print/pdf.h"

namespace zlm::print {
namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// libpng reports errors by a long jump; the functions it jumps across hold
// only plain values, so no destructor is ever skipped.
struct Input {
  const unsigned char* at;
  std::size_t left;
};

void readInput(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  if (n > in->left) png_error(png, "truncated");
  std::memcpy(out, in->at, n);
  in->at += n;
  in->left -= n;
}

[[noreturn]] void onError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void onWarning(png_structp, png_const_charp) {}

// Reads the header and asks libpng for red, green, blue and alpha at the
// file's own depth (8 bits, or 16 for a 16-bit file), with no gamma or colour
// correction: the channels are taken as the file holds them. Palettes,
// greys of fewer bits and transparency chunks are expanded as PNG defines.
// Returns false when the file does not read.
bool ReadHeaderFrom(png_structp png, png_infop info, uint32_t* w, uint32_t* h, int* depth) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  int type = png_get_color_type(png, info);
  *depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
  png_set_expand(png);
  if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!alpha) png_set_filler(png, *depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
  if (*depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == static_cast<std::size_t>(*w) * (*depth / 2);
}

bool readRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

PngSize PngHeader(std::string_view png, const std::string& msg) {
  static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || std::memcmp(png.data(), kSig, 8) != 0 || png.substr(12, 4) != "IHDR")
    throw InvalidJobError(msg);
  auto* p = reinterpret_cast<const unsigned char*>(png.data());
  return {be32(p + 16), be32(p + 20)};
}

platform::Image DecodePNG(std::string_view png, const std::string& msg) {
  PngSize size = PngHeader(png, msg);
  if (size.width <= 0 || size.height <= 0 || size.width * size.height > kPagePixels) throw InvalidJobError(msg);
  Reader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!r.png) throw std::bad_alloc();
  r.info = png_create_info_struct(r.png);
  if (!r.info) throw std::bad_alloc();
  Input in{reinterpret_cast<const unsigned char*>(png.data()), png.size()};
  png_set_read_fn(r.png, &in, readInput);
  uint32_t w = 0, h = 0;
  int depth = 8;
  if (!ReadHeaderFrom(r.png, r.info, &w, &h, &depth) || int64_t(w) != size.width || int64_t(h) != size.height)
    throw InvalidJobError(msg);

  platform::Image out;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  std::size_t rowBytes = static_cast<std::size_t>(w) * (depth / 2);
  unsigned char* base = nullptr;
  if (depth == 16) {
    out.rgba16.resize(static_cast<std::size_t>(w) * h * 4);
    base = reinterpret_cast<unsigned char*>(out.rgba16.data());
  } else {
    out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    base = out.rgba.data();
  }
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = base + y * rowBytes;
  if (!readRows(r.png, r.info, rows.data())) throw InvalidJobError(msg);
  return out;
}

}  // namespace zlm::print
