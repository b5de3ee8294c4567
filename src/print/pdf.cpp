#include "print/pdf.h"

#include "platform/image_pdf.h"
#include "print/png.h"

namespace zlm::print {

double PageWidthPt(const std::string& layout, bool landscape, int pixelWidth) {
  constexpr double kA4Width = 595.2755905511812;  // 210 mm
  if (layout == "a5") return landscape ? kA4Width : 419.5275590551181;
  if (layout == "thermal") return pixelWidth * 0.0625 * 2.8346456692913384;  // 1 mm per 16 pixels
  return kA4Width;
}

std::string PagesPDF(const std::vector<std::string>& pngs, const std::string& layout, bool landscape) {
  static const std::string kUnreadable = "The bill pages could not be read. Please try again.";
  platform::ImagePdf pdf;
  for (const std::string& png : pngs) {
    PngSize size = PngHeader(png, kUnreadable);
    if (size.width == 0 || size.height == 0) continue;
    platform::Image img = DecodePNG(png, kUnreadable);
    double w = PageWidthPt(layout, landscape, img.width);
    pdf.add(img, w, img.height * w / img.width);
  }
  if (pdf.pages() == 0) throw core::InvalidError("no pages");
  return pdf.finish();
}

}  // namespace zlm::print
