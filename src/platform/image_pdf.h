#pragma once
// A PDF 1.4 file of page images: one picture per page, each page's pixels
// converted to RGB over white and compressed as soon as it is added, so only
// compressed pages stay in memory.
//
// Thread safety: one builder per thread.
// Errors thrown: core::InternalError when compression fails.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/printer.h"

namespace zlm::platform {

// The pixels of an image as 8-bit RGB laid over white.
std::vector<uint8_t> RGBOverWhite(const Image& img);

// A number of points with exactly two decimals (595.2755... gives 595.28).
std::string PdfNum(double points);

class ImagePdf {
 public:
  // Adds a page of pageW × pageH points with the picture filling it.
  void add(const Image& img, double pageW, double pageH);
  // Adds a page with the picture drawn drawW × drawH points from the lower
  // left corner (x, y) of the page.
  void add(const Image& img, double pageW, double pageH, double x, double y, double drawW, double drawH);
  // A page's picture converted and compressed on its own, so that several
  // pages can be made ready on several threads and then added in order.
  struct Picture {
    int width = 0, height = 0;
    // Compressed RGB rows; with pngRows each row starts with its PNG filter
    // byte (undone by the reader through the PNG predictors).
    std::string data;
    bool pngRows = false;
  };
  static Picture Compress(const Image& img);
  void add(Picture pic, double pageW, double pageH);
  void add(Picture pic, double pageW, double pageH, double x, double y, double drawW, double drawH);
  std::size_t pages() const { return pages_.size(); }
  std::string finish() const;

 private:
  struct Page {
    int width, height;
    std::string data;
    bool pngRows;
    double pageW, pageH, x, y, drawW, drawH;
  };
  std::vector<Page> pages_;
};

}  // namespace zlm::platform
