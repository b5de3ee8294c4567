#include "company/labels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"

namespace zlm::company {

using core::InvalidError;

namespace {

using core::Json;

template <class Array>
bool contains(const Array& a, std::string_view v) {
  return std::find(a.begin(), a.end(), v) != a.end();
}

bool isBatchKey(std::string_view k) { return contains(labelBatchKeys, k); }

double roundTenth(double v) { return std::round(v * 10) / 10; }

[[noreturn]] void unreadable() {
  throw core::InvalidError("The request could not be read. Please try again.");
}

std::string TextOf(const Json& v) {
  if (!v.is_string()) unreadable();
  return v.get<std::string>();
}

std::optional<std::vector<std::string>> listOf(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) unreadable();
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.is_null() ? std::string() : TextOf(e));
  return out;
}

}  // namespace

double LabelLayout::RowWidth() const { return Across * Width + (Across - 1) * GapX; }

LabelLayout DefaultLabel() {
  LabelLayout l;
  l.Paper = "roll";
  l.Width = 50;
  l.Height = 25;
  l.Across = 1;
  l.Align = "center";
  l.Font = "m";
  l.Fields = std::vector<std::string>{"shop", "name", "barcode", "code", "price"};
  l.SameLine = std::vector<std::string>{};
  return l;
}

double Mm(double v, double lowest, double highest) {
  if (std::isnan(v)) v = lowest;
  v = std::min(std::max(v, lowest), highest);
  return roundTenth(v);
}

void NormalizeLabel(LabelLayout& l) {
  if (l.Width == 0 && l.Height == 0) {  // never set
    l = DefaultLabel();
    return;
  }
  if (l.Paper != "a4") l.Paper = "roll";
  l.Width = Mm(l.Width, labelMinSize, labelMaxSize);
  l.Height = Mm(l.Height, labelMinSize, labelMaxSize);
  l.Across = std::clamp(l.Across, 1, labelMaxAcross);
  l.GapX = Mm(l.GapX, 0, labelMaxGap);
  l.GapY = Mm(l.GapY, 0, labelMaxGap);
  l.Top = Mm(l.Top, 0, labelMaxMargin);
  l.Left = Mm(l.Left, 0, labelMaxMargin);
  if (l.Align != "left" && l.Align != "right") l.Align = "center";
  if (l.Font != "s" && l.Font != "l") l.Font = "m";
  l.PriceLabel = core::CollapseSpaces(l.PriceLabel);
  l.Text = core::CollapseSpaces(l.Text);

  std::vector<std::string> given = l.Fields ? *l.Fields : *DefaultLabel().Fields;
  std::vector<std::string> fields;
  for (auto& f : given)
    if (contains(labelFieldKeys, f) && !contains(fields, f)) fields.push_back(std::move(f));

  std::vector<std::string> sameLine;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    bool join = l.SameLine ? contains(*l.SameLine, fields[i])
                           : isBatchKey(fields[i]) && isBatchKey(fields[i - 1]);
    if (join) sameLine.push_back(fields[i]);
  }
  l.Fields = std::move(fields);
  l.SameLine = std::move(sameLine);

  if (l.Fields->empty()) throw core::InvalidError("Choose at least one thing to print on the label");
  if (core::LetterCount(l.PriceLabel) > labelMaxPriceWord)
    throw core::InvalidError("The word before the price is too long (max 12 letters)");
  if (core::LetterCount(l.Text) > labelMaxText)
    throw core::InvalidError("The label's own line is too long (max 40 letters)");
  if (l.Paper == "a4") {
    double need = l.RowWidth() + l.Left;
    if (need > a4Width + 0.05)
      throw core::InvalidError(core::Format(
          "%d labels of %g mm with the gaps and margin need %g mm, but A4 paper is %g mm wide. "
          "Use fewer labels across or a smaller size.",
          l.Across, l.Width, roundTenth(need), a4Width));
  } else if (2 * l.Left + l.RowWidth() > labelRollWidth + 0.05) {
    throw core::InvalidError(core::Format(
        "The labels are wider than a label printer roll (max %g mm). Use fewer labels across or "
        "a smaller size.",
        labelRollWidth));
  }
}

namespace {

const core::FieldTable<LabelLayout>& labelFields() {
  using core::Field;
  using L = LabelLayout;
  using List = std::optional<std::vector<std::string>>;
  // null is a value of its own for the lists (see LabelLayout).
  auto list = [](std::string name, List L::*member) {
    return Field(
               std::move(name), member, [](const Json& v, List& out) { out = listOf(v); },
               [](const List& v, Json& out) { out = v ? Json(*v) : Json(nullptr); })
        .readNull();
  };
  static const core::FieldTable<L> table{
      Field("paper", &L::Paper),   Field("width", &L::Width), Field("height", &L::Height),
      Field("across", &L::Across), Field("gapX", &L::GapX),   Field("gapY", &L::GapY),
      Field("top", &L::Top),       Field("left", &L::Left),   Field("align", &L::Align),
      Field("font", &L::Font),     list("fields", &L::Fields), list("sameLine", &L::SameLine),
      Field("priceLabel", &L::PriceLabel), Field("text", &L::Text),
  };
  return table;
}

}  // namespace

LabelLayout LabelFromJson(const Json& j, LabelLayout base) {
  labelFields().Read(j, base);
  return base;
}

LabelLayout LabelFromSettings(std::string_view text) {
  LabelLayout l = DefaultLabel();
  if (text.empty()) return l;
  try {
    l.SameLine.reset();
    l = LabelFromJson(Json::parse(text), std::move(l));
    NormalizeLabel(l);
    return l;
  } catch (const nlohmann::json::exception&) {
  } catch (const core::InvalidError&) {
  }
  return DefaultLabel();  // a stored layout that no longer passes shows the default
}

Json LabelJson(const LabelLayout& l) {
  Json j;
  labelFields().Write(l, j);
  return j;
}

std::string LabelText(const LabelLayout& l) { return core::DumpJson(LabelJson(l)); }

}  // namespace zlm::company
