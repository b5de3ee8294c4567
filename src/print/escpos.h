#pragma once
// ESC/POS raster for receipt printers: the page as one bitmap at the
// printer's dot width, greys dithered, blank paper at the bottom trimmed,
// then a cut.
//
// Thread safety: pure functions.
// Errors thrown: none.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/printer.h"

namespace zlm::print {

// Gray of one pixel laid over white: 0 black to 255 white.
uint8_t Luma(const platform::Image& img, int x, int y);

struct GrayRaster {
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> px;  // rows from the top
};

// The gray raster of the image scaled to width columns (averaging blocks
// when shrinking, repeating pixels when enlarging).
GrayRaster GrayAtWidth(const platform::Image& img, int width);

// The rows to print: up to 16 white rows below the last row with ink.
int TrimBlank(const GrayRaster& g);

// Whether a pixel of gray g at column x, row y prints black.
bool Ink(uint8_t g, int x, int y);

// The bytes that print the image on a printer dots wide (0 or less: 576).
std::string ESCPOS(const platform::Image& img, int dots);

}  // namespace zlm::print
