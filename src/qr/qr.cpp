#include "qr/qr.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/fmt.h"

namespace zlm::qr {

namespace {

constexpr int kScale = 8;
constexpr int kQuiet = 4;

struct FreeCode {
  void operator()(QRcode* c) const { QRcode_free(c); }
};

void appendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

void noFlush(png_structp) {}

[[noreturn]] void pngError(png_structp png, png_const_charp msg) {
  // libpng's own way out of a failure: back to the setjmp of the writer.
  std::strncpy(static_cast<char*>(png_get_error_ptr(png)), msg, 255);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Writes rows of 1-bit pixels (1 = white) as a grayscale PNG. Nothing with a
// destructor may live between setjmp and the end of the writing.
bool writePNG(std::string& out, int side, const std::vector<std::vector<png_byte>>& rows, char* why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string PNG(std::string_view text) {
  std::string s(text);
  // Mixed modes give the smallest symbol; a text with a zero byte goes as
  // plain bytes, which that encoder would cut at the zero.
  std::unique_ptr<QRcode, FreeCode> code(
      s.find('\0') == std::string::npos
          ? QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
          : QRcode_encodeData(static_cast<int>(s.size()), reinterpret_cast<const unsigned char*>(s.data()), 0,
                              QR_ECLEVEL_M));
  if (!code) throw core::Error(core::Format("QR code: %s", std::strerror(errno)));

  const int modules = code->width;
  const int side = kScale * (modules + 2 * kQuiet);
  const std::size_t rowBytes = (static_cast<std::size_t>(side) + 7) / 8;
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(side), std::vector<png_byte>(rowBytes, 0xFF));
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x) {
      if (!(code->data[y * modules + x] & 1)) continue;
      for (int dy = 0; dy < kScale; ++dy) {
        auto& row = rows[static_cast<std::size_t>((y + kQuiet) * kScale + dy)];
        for (int dx = 0; dx < kScale; ++dx) {
          int px = (x + kQuiet) * kScale + dx;
          row[static_cast<std::size_t>(px / 8)] &= static_cast<png_byte>(~(0x80 >> (px % 8)));
        }
      }
    }

  std::string out;
  char why[256] = "cannot make the image";
  if (!writePNG(out, side, rows, why)) throw core::Error(core::Format("QR code image: %s", why));
  return out;
}

}  // namespace zlm::qr
