#pragma once
// Reading the PNG pages the browser draws. The size in the header is checked
// before anything is decoded, so a lying or huge header never makes the
// program allocate more than one acceptable page.
//
// Thread safety: pure functions.
// Errors thrown: InvalidJobError with the caller's sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/image_pdf.h"
#include "platform/printer.h"

namespace zlm::print {

// The largest page: 40,000,000 pixels (8,000 × 5,000).
inline constexpr int64_t kPagePixels = 40'000'000;

struct PngSize {
  int64_t width = 0;
  int64_t height = 0;
};

// The width and height the PNG header gives; InvalidJobError(msg) when the
// bytes do not start with a PNG header.
PngSize PngHeader(std::string_view png, const std::string& msg);

// Decodes one page of any PNG colour type and depth to red, green, blue and
// alpha: 8 bits a channel for files of 8 bits or fewer, 16 for 16-bit files,
// the channels as stored (no gamma correction). InvalidJobError(msg) when
// the header is missing, a side is 0, the page has more than kPagePixels,
// or the image does not decode to its end.
platform::Image DecodePNG(std::string_view png, const std::string& msg);

// The page's picture for a PDF taken from the PNG's own compressed rows,
// without decoding its pixels: an 8-bit RGB file without a transparent
// colour passes its compressed rows through unchanged; an 8-bit RGBA file
// whose every pixel is opaque (as the browser draws a page on white) loses
// its alpha bytes and is compressed again, each row keeping its PNG filter.
// Nothing for any other file, and for one that does not read cleanly to its
// end: DecodePNG then decodes it or refuses it.
std::optional<platform::ImagePdf::Picture> PictureFromRows(std::string_view png);

// The compression level of the pages' rows.
inline constexpr int kPageRowsLevel = 6;

}  // namespace zlm::print
