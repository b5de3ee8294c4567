#include "company/labels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/errors.h"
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

double numberOf(const Json& v) {
  if (!v.is_number()) unreadable();
  return v.get<double>();
}

int intOf(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), INT_MAX));
  if (v.is_number_integer()) return static_cast<int>(std::clamp<int64_t>(v.get<int64_t>(), INT_MIN, INT_MAX));
  unreadable();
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

LabelLayout LabelFromJson(const Json& j, LabelLayout base) {
  if (j.is_null()) return base;
  if (!j.is_object()) unreadable();
  for (const auto& member : j.items()) {
    const std::string& k = member.key();
    const Json& v = member.value();
    auto is = [&](std::string_view name) { return core::EqualFold(k, name); };
    if (is("fields")) base.Fields = listOf(v);
    else if (is("sameLine")) base.SameLine = listOf(v);
    else if (v.is_null()) continue;  // null leaves other members as they are
    else if (is("paper")) base.Paper = TextOf(v);
    else if (is("width")) base.Width = numberOf(v);
    else if (is("height")) base.Height = numberOf(v);
    else if (is("across")) base.Across = intOf(v);
    else if (is("gapX")) base.GapX = numberOf(v);
    else if (is("gapY")) base.GapY = numberOf(v);
    else if (is("top")) base.Top = numberOf(v);
    else if (is("left")) base.Left = numberOf(v);
    else if (is("align")) base.Align = TextOf(v);
    else if (is("font")) base.Font = TextOf(v);
    else if (is("priceLabel")) base.PriceLabel = TextOf(v);
    else if (is("text")) base.Text = TextOf(v);
  }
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
  auto list = [](const std::optional<std::vector<std::string>>& v) {
    return v ? Json(*v) : Json(nullptr);
  };
  Json j = Json::object();
  j["paper"] = l.Paper;
  j["width"] = l.Width;
  j["height"] = l.Height;
  j["across"] = l.Across;
  j["gapX"] = l.GapX;
  j["gapY"] = l.GapY;
  j["top"] = l.Top;
  j["left"] = l.Left;
  j["align"] = l.Align;
  j["font"] = l.Font;
  j["fields"] = list(l.Fields);
  j["sameLine"] = list(l.SameLine);
  j["priceLabel"] = l.PriceLabel;
  j["text"] = l.Text;
  return j;
}

std::string LabelText(const LabelLayout& l) { return core::DumpJson(LabelJson(l)); }

}  // namespace zlm::company
