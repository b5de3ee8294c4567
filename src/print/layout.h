#pragma once
// Bill layouts, the paper of each, and the small text formats of bills:
// quantities, joined parts and dates.
#include <string>
#include <string_view>
#include <vector>

namespace zlm::print {

// "thermal", "a4" or "a5" (lower case); anything else is not a layout.
using Layout = std::string;
bool Valid(std::string_view layout);

// The sheet a layout prints on. A height of 0 is as long as needed.
struct Paper {
  double WidthMM = 0;
  double HeightMM = 0;
  int Size = 0;  // the Windows paper-size code, 0 when none
  bool Landscape = false;
  std::string OutputFile;
};
Paper PaperFor(std::string_view layout, bool landscape, int dots);

// The quantity rounded to 3 decimals in its shortest form, then the unit.
std::string QtyText(std::string_view unit, double q);

// The trimmed, non-empty parts joined with sep.
std::string JoinNonEmpty(std::string_view sep, const std::vector<std::string>& parts);

// Today's local date as YYYY-MM-DD.
std::string Today();

// An ISO date as printed: "05 Mar 2025" in English, "05-03-2025" otherwise;
// any other text unchanged.
std::string ShowDate(std::string_view date, std::string_view lang);

// The separator of printed parts: blank, middle dot, blank.
inline constexpr std::string_view kSep = " \xc2\xb7 ";

// Quantities rounded half away from zero to 3 decimals.
double Round3(double q);

}  // namespace zlm::print
