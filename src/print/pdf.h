#pragma once
// A PDF of the page images the browser drew: one full-page picture per page,
// the page width set by the layout.
//
// Thread safety: pure functions.
// Errors thrown: InvalidJobError for a page that is no readable PNG;
// core::InvalidError("no pages") when there is no page with pixels.
#include <string>
#include <vector>

#include "core/errors.h"

namespace zlm::print {

// Pages or a print job that cannot be used as they were sent; answered 400
// with its sentence.
class InvalidJobError : public core::ErrorKind<InvalidJobError, core::InvalidError> {
 public:
  using ErrorKind::ErrorKind;
};

// Page width in points of a page image of pixelWidth for the layout.
double PageWidthPt(const std::string& layout, bool landscape, int pixelWidth);

std::string PagesPDF(const std::vector<std::string>& pngs, const std::string& layout, bool landscape);

}  // namespace zlm::print
