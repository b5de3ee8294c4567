#pragma once
// Real JPEG and PNG bytes made in memory for the photo checks.
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace zlm::testing {

inline void appendTo(void* out, void* data, int size) { static_cast<std::string*>(out)->append(static_cast<char*>(data), size); }

// A w x h grey-and-colour JPEG of the given quality.
inline std::string jpegOf(int w, int h, int quality = 50) {
  std::string pixels(static_cast<std::size_t>(w) * h * 3, '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7) % 251);
  std::string out;
  stbi_write_jpg_to_func(appendTo, &out, w, h, 3, pixels.data(), quality);
  return out;
}

inline std::string pngOf(int w, int h) {
  std::string pixels(static_cast<std::size_t>(w) * h * 3, '\x40');
  std::string out;
  stbi_write_png_to_func(appendTo, &out, w, h, 3, pixels.data(), w * 3);
  return out;
}

// A JPEG whose frame header claims w x h pixels over the data of a small one:
// a picture that would take gigabytes to decode.
inline std::string claimedJpeg(int w, int h) {
  std::string j = jpegOf(8, 8);
  for (std::size_t i = 0; i + 8 < j.size(); ++i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(j[k]); };
    if (b(i) == 0xFF && (b(i + 1) == 0xC0 || b(i + 1) == 0xC2)) {
      j[i + 5] = static_cast<char>(h >> 8);
      j[i + 6] = static_cast<char>(h & 0xFF);
      j[i + 7] = static_cast<char>(w >> 8);
      j[i + 8] = static_cast<char>(w & 0xFF);
      break;
    }
  }
  return j;
}

}  // namespace zlm::testing
