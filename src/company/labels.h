#pragma once
// The shop's barcode label layout: label roll or A4 sticker sheet, label size,
// gaps, margins and what each label prints. The web application draws the
// labels; the server keeps the layout in the settings row "label_layout" and
// makes sure every stored layout fits its paper.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zlm::company {

// Lengths are millimetres; after NormalizeLabel every length is rounded to 0.1 mm.
// A value-initialised layout is the zero layout ("never set"), as a profile
// sent without a label carries; DefaultLabel gives the default one.
struct LabelLayout {
  std::string Paper;    // "paper": "roll" or "a4"
  double Width = 0;     // "width": one label, 10 to 200
  double Height = 0;    // "height": one label, 10 to 200
  int Across = 0;       // "across": labels side by side, 1 to 10
  double GapX = 0;      // "gapX": between labels of a row, 0 to 20
  double GapY = 0;      // "gapY": between rows, 0 to 20
  double Top = 0;       // "top": top margin, 0 to 50
  double Left = 0;      // "left": left margin, 0 to 50
  std::string Align;    // "align": "left", "right" or "center"
  std::string Font;     // "font": "s", "m" or "l"
  // "fields": what the label prints, top to bottom; nothing (null) differs
  // from an empty list.
  std::optional<std::vector<std::string>> Fields;
  // "sameLine": keys printed on the line of the key before them; nothing
  // (null) lets batch keys that follow each other share a line.
  std::optional<std::vector<std::string>> SameLine;
  std::string PriceLabel;  // "priceLabel": word before the price, at most 12 letters
  std::string Text;        // "text": the label's own line, at most 40 letters

  // Across × Width + (Across − 1) × GapX: one row of labels without margins.
  double RowWidth() const;
  bool operator==(const LabelLayout&) const = default;
};

// The keys a label may print, in order, and those of batch, dates and expiry.
inline constexpr std::array<std::string_view, 12> labelFieldKeys{
    "shop", "name", "details", "group", "barcode", "code",
    "price", "mrp", "batch", "mfg", "expiry", "text"};
inline constexpr std::array<std::string_view, 3> labelBatchKeys{"batch", "mfg", "expiry"};

// The limits NormalizeLabel keeps.
inline constexpr double labelMinSize = 10, labelMaxSize = 200;
inline constexpr int labelMaxAcross = 10;
inline constexpr double labelMaxGap = 20, labelMaxMargin = 50;
inline constexpr std::size_t labelMaxPriceWord = 12, labelMaxText = 40;
inline constexpr double a4Width = 210, labelRollWidth = 220;

// A 50 × 25 mm roll label, one across, no gaps or margins, centred, medium
// font, printing shop, name, barcode, code and price.
LabelLayout DefaultLabel();

// A length clamped to [lowest, highest] (not-a-number becomes lowest) and
// rounded half away from zero to 0.1 mm.
double Mm(double v, double lowest, double highest);

// Clamps, tidies and checks a layout in place. A layout whose width and
// height are both 0 becomes the default. Throws InvalidError with the reason
// a layout cannot be kept.
void NormalizeLabel(LabelLayout& l);

// The layout of the "label_layout" settings text; the default layout when
// the text is empty, does not read or does not pass NormalizeLabel.
LabelLayout LabelFromSettings(std::string_view text);

// The layout as JSON (every member present) and as the settings text.
core::Json LabelJson(const LabelLayout& l);
std::string LabelText(const LabelLayout& l);

// Reads a layout sent as JSON over base: keys match without regard to letter
// case, unknown keys are ignored, missing members keep base's values, null
// lists become nothing. A value of the wrong type throws InvalidError
// "The request could not be read. Please try again."
LabelLayout LabelFromJson(const core::Json& j, LabelLayout base = {});

}  // namespace zlm::company
