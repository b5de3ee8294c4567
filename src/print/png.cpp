#include "print/png.h"

#include <png.h>

#include <cstring>

#include "print/pdf.h"

namespace zlm::print {
namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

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
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) throw InvalidJobError(msg);
  if (int64_t(img.width) != size.width || int64_t(img.height) != size.height) {
    png_image_free(&img);
    throw InvalidJobError(msg);
  }
  img.format = PNG_FORMAT_RGBA;
  platform::Image out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    throw InvalidJobError(msg);
  }
  return out;
}

}  // namespace zlm::print
