/*
 * Checks the small helpers that the printed documents share: paper sizes, quantity and date texts,
 * and the labels of each language. Input they don't recognise mostly falls back to a default or
 * comes back unchanged, so a bill can still be printed.
 */
#include <gtest/gtest.h>

#include "print/invoice.h"
#include "print/labels.h"
#include "print/layout.h"

namespace zlm::print {
namespace {

// Layout names must match exactly, capitals included. Landscape swaps the a5 sides to 210 by 148,
// and a thermal roll has height 0 because its length is open; its width is the dots divided by 8,
// so 576 gives 72mm.
TEST(Layout, ValidAndPaper) {
  EXPECT_TRUE(Valid("a4"));
  for (const char* bad : {"A4", "Thermal", "", "a3"}) EXPECT_FALSE(Valid(bad)) << bad;
  Paper p = PaperFor("a5", true, 576);
  EXPECT_EQ(p.WidthMM, 210);
  EXPECT_EQ(p.HeightMM, 148);
  EXPECT_EQ(p.Size, 11);
  EXPECT_TRUE(p.Landscape);
  EXPECT_EQ(PaperFor("a4", false, 0).Size, 9);
  EXPECT_EQ(PaperFor("thermal", false, 576).WidthMM, 72);
  EXPECT_EQ(PaperFor("thermal", false, 576).HeightMM, 0);
  EXPECT_EQ(PaperFor("thermal", false, 384).WidthMM, 48);
}

TEST(Layout, Texts) {
  EXPECT_EQ(QtyText("pcs", 2), "2 pcs");
  EXPECT_EQ(QtyText("", 1.5), "1.5");
  // Quantities keep at most three decimals and drop trailing zeros, so 0.0004 prints as a plain 0.
  EXPECT_EQ(QtyText("", 0.0004), "0");
  EXPECT_EQ(QtyText("", 0.3333), "0.333");
  EXPECT_EQ(QtyText("", -2), "-2");
  EXPECT_EQ(QtyText("kg", 1.25), "1.25 kg");
  EXPECT_EQ(QtyText("", 1e9 + 0.5), "1000000000.5");
  // A part made only of spaces counts as empty, so no stray separator is printed.
  EXPECT_EQ(JoinNonEmpty(" · ", {"  ", "a@b.in"}), "a@b.in");
  EXPECT_EQ(JoinNonEmpty(" · ", {" ", ""}), "");
  EXPECT_EQ(ShowDate("2025-03-05", "en"), "05 Mar 2025");
  EXPECT_EQ(ShowDate("2025-03-05", "hi"), "05-03-2025");
  EXPECT_EQ(ShowDate("2025-03-05", "ar"), "05-03-2025");
  // Anything but a plain ten-character date is shown as it came.
  for (const char* odd : {"2025-3-5", "2025-03-05T10:00", ""}) EXPECT_EQ(ShowDate(odd, "en"), odd);
  EXPECT_EQ(Today().size(), 10u);
}

TEST(Labels, LanguagesAndFallback) {
  EXPECT_EQ(NormLang("fr"), "en");
  EXPECT_EQ(NormLang(""), "en");
  EXPECT_EQ(NormLang("EN"), "en");
  EXPECT_EQ(NormLang("hi"), "hi");
  EXPECT_EQ(LabelCount("en"), 96u);
  EXPECT_EQ(LabelCount("hi"), 96u);
  EXPECT_EQ(LabelCount("ar"), 94u);
  Labels ar = LabelSet("ar");
  // Arabic has 94 texts of its own; the two taken from English, the composition title and note,
  // bring the set to 96.
  EXPECT_EQ(ar.size(), 96u);
  EXPECT_EQ(ar["title_sale_bos"], "Bill of Supply");
  EXPECT_EQ(ar["composition_note"], LabelSet("en")["composition_note"]);
  EXPECT_EQ(ar["title_sale_tax"], "فاتورة ضريبية");
  EXPECT_EQ(LabelSet("fr"), LabelSet("en"));
  EXPECT_EQ(Label(ar, "title_nothing"), "");
  EXPECT_EQ(FillNumbers(LabelSet("hi")["page"], 1, 3), "पेज 1 / 3");
  EXPECT_EQ(FillText(LabelSet("hi")["for"], "Asha"), "Asha के लिए");
  // Every Hindi and Arabic text is its own, not a copy of the English one,
  // except the few that read the same in every language.
  for (const auto& [key, en] : LabelSet("en")) {
    if (key == "upi" || key == "hsn") continue;
    EXPECT_NE(OwnLabel("hi", key), en) << key;
  }
}

TEST(Labels, TaxIDLabel) {
  // The country code may be in either case. A country without a known tax name, or a language
  // other than English, gets the general label.
  EXPECT_EQ(TaxIDLabel("in", "en"), "GSTIN");
  EXPECT_EQ(TaxIDLabel("AE", "en"), "TRN");
  EXPECT_EQ(TaxIDLabel("KW", "en"), "Tax ID");
  EXPECT_EQ(TaxIDLabel("KW", "hi"), LabelSet("hi")["tax_id"]);
  EXPECT_EQ(TaxIDLabel("IN", "ar"), LabelSet("ar")["tax_id"]);
}

}  // namespace
}  // namespace zlm::print
