/*
 * Checks the layout of printed price labels: its defaults, its limits, and its conversion to and
 * from stored text and JSON. NormalizeLabel is at the centre, clamping lengths, repairing lists
 * and throwing InvalidError for what it cannot repair. LabelFromSettings turns an unreadable or
 * refused text into the default layout, while LabelFromJson reports an unreadable body and leaves
 * lists as given, without normalizing them.
 */
#include "company/labels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

#include "core/errors.h"

namespace zlm::company {
namespace {

using Keys = std::vector<std::string>;

// Takes the layout by value, so NormalizeLabel changes a copy and the caller can still print the
// layout as it was given. Other exceptions are not caught and fail the test.
std::string refusal(LabelLayout l) {
  try {
    NormalizeLabel(l);
  } catch (const core::InvalidError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Labels, DefaultLayout) {
  LabelLayout d = DefaultLabel();
  EXPECT_EQ(d.Paper, "roll");
  EXPECT_EQ(d.Width, 50);
  EXPECT_EQ(d.Height, 25);
  EXPECT_EQ(d.Across, 1);
  EXPECT_EQ(d.GapX + d.GapY + d.Top + d.Left, 0);
  EXPECT_EQ(d.Align, "center");
  EXPECT_EQ(d.Font, "m");
  EXPECT_EQ(d.Fields, (Keys{"shop", "name", "barcode", "code", "price"}));
  EXPECT_EQ(d.SameLine, Keys{});
  EXPECT_EQ(d.PriceLabel, "");
  EXPECT_EQ(d.Text, "");
  // Pins the stored text exactly, including the member order and whole lengths written as 50 and
  // not 50.0, although a width may also be 37.3.
  EXPECT_EQ(LabelText(d),
            R"({"paper":"roll","width":50,"height":25,"across":1,"gapX":0,"gapY":0,"top":0,"left":0,"align":"center","font":"m","fields":["shop","name","barcode","code","price"],"sameLine":[],"priceLabel":"","text":""})");
  // The default passes its own check unchanged.
  LabelLayout n = d;
  NormalizeLabel(n);
  EXPECT_EQ(n, d);
}

TEST(Labels, NeverSetBecomesDefault) {
  LabelLayout zero;  // a profile without a label
  // Both lengths are 0, so the whole layout is replaced. The paper chosen here is lost too, and
  // the empty Fields is not refused as it would be in a layout with a size.
  zero.Paper = "a4";
  zero.Fields = Keys{};
  NormalizeLabel(zero);
  EXPECT_EQ(zero, DefaultLabel());
  // Only both lengths at 0 mean "never set".
  LabelLayout half;
  // With one length set the layout is kept and repaired field by field: the height of 0 is raised
  // to the minimum of 10, and the unset Fields gets the default list.
  half.Width = 60;
  NormalizeLabel(half);
  EXPECT_EQ(half.Width, 60);
  EXPECT_EQ(half.Height, 10);
  EXPECT_EQ(half.Across, 1);
  EXPECT_EQ(half.Fields, DefaultLabel().Fields);
}

TEST(Labels, Mm) {
  struct Case {
    double v, lo, hi, want;
  };
  // Values are rounded to a tenth of a millimetre with halves going up, so 37.25 gives 37.3 and
  // 37.24 gives 37.2, and are held between lo and hi. NaN gives the lower limit.
  const Case cases[] = {
      {5, 10, 200, 10},     {250, 10, 200, 200},   {37.26, 10, 200, 37.3}, {37.25, 10, 200, 37.3},
      {37.24, 10, 200, 37.2}, {-3, 0, 20, 0},      {20.04, 0, 20, 20},     {0.05, 0, 20, 0.1},
      {NAN, 10, 200, 10},   {INFINITY, 0, 50, 50}, {-INFINITY, 0, 50, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Mm(c.v, c.lo, c.hi), c.want) << c.v;
}

TEST(Labels, Clamps) {
  struct Case {
    std::function<void(LabelLayout&)> set;
    std::function<bool(const LabelLayout&)> ok;
    const char* what;
  };
  // The row with 12 across also narrows the label to 10 mm: capped at 10 across it needs 100 mm,
  // whereas the default width of 50 would need 500 mm and be refused as too wide.
  const Case cases[] = {
      {[](auto& l) { l.Width = 5; }, [](auto& l) { return l.Width == 10; }, "width 5"},
      {[](auto& l) { l.Width = 250; l.Height = 300; },
       [](auto& l) { return l.Width == 200 && l.Height == 200; }, "width 250"},
      {[](auto& l) { l.Width = 37.26; }, [](auto& l) { return l.Width == 37.3; }, "width 37.26"},
      {[](auto& l) { l.Across = 0; }, [](auto& l) { return l.Across == 1; }, "across 0"},
      {[](auto& l) { l.Across = 12; l.Width = 10; }, [](auto& l) { return l.Across == 10; }, "across 12"},
      {[](auto& l) { l.Across = -4; }, [](auto& l) { return l.Across == 1; }, "across -4"},
      {[](auto& l) { l.GapX = 25; l.GapY = -1; l.Top = 60; l.Left = 2.345; },
       [](auto& l) { return l.GapX == 20 && l.GapY == 0 && l.Top == 50 && l.Left == 2.3; }, "gaps"},
      {[](auto& l) { l.Paper = "A4"; }, [](auto& l) { return l.Paper == "roll"; }, "paper A4"},
      {[](auto& l) { l.Paper = "a4"; }, [](auto& l) { return l.Paper == "a4"; }, "paper a4"},
      {[](auto& l) { l.Align = "Left"; l.Font = "L"; },
       [](auto& l) { return l.Align == "center" && l.Font == "m"; }, "case counts"},
      {[](auto& l) { l.Align = "right"; l.Font = "s"; },
       [](auto& l) { return l.Align == "right" && l.Font == "s"; }, "kept"},
      {[](auto& l) { l.PriceLabel = "  MRP \t Rs  "; l.Text = "\nBest  before\n"; },
       [](auto& l) { return l.PriceLabel == "MRP Rs" && l.Text == "Best before"; }, "tidied"},
  };
  for (const auto& c : cases) {
    LabelLayout l = DefaultLabel();
    c.set(l);
    // A refusal here would hide the value being tested, so the test stops instead of checking a
    // layout that was not fully tidied.
    ASSERT_NO_THROW(NormalizeLabel(l)) << c.what;
    EXPECT_TRUE(c.ok(l)) << c.what << ": " << LabelText(l);
  }
}

TEST(Labels, FieldsAndSharedLines) {
  struct Case {
    // Unset and empty differ in both lists. Unset fields bring the default list, while empty ones
    // are refused; an unset sameLine picks the shared lines itself, while an empty one keeps every
    // field on its own line.
    std::optional<Keys> fields;
    std::optional<Keys> sameLine;
    Keys wantFields;
    Keys wantSame;
  };
  // A key in sameLine joins the line of the field before it, so the first field can never be
  // listed. In the row with name, price and mrp, name is dropped as the first, batch because it is
  // not printed, and the second mrp as a repeat. Left unset, mfg and expiry join when they follow
  // batch, but not with name in between.
  const Case cases[] = {
      {Keys{"colour", "price", "price"}, std::nullopt, {"price"}, {}},
      {std::nullopt, std::nullopt, {"shop", "name", "barcode", "code", "price"}, {}},
      {Keys{"name", "batch", "mfg", "expiry"}, std::nullopt, {"name", "batch", "mfg", "expiry"},
       {"mfg", "expiry"}},
      {Keys{"name", "batch", "mfg", "expiry"}, Keys{}, {"name", "batch", "mfg", "expiry"}, {}},
      {Keys{"batch", "name", "mfg"}, std::nullopt, {"batch", "name", "mfg"}, {}},
      {Keys{"name", "price", "mrp"}, Keys{"name", "mrp", "batch", "mrp"}, {"name", "price", "mrp"},
       {"mrp"}},
      {Keys{"mrp", "name", "price"}, Keys{"price", "name"}, {"mrp", "name", "price"},
       {"name", "price"}},  // joined in fields order
      {Keys{"name", "name", "text", "NAME"}, std::nullopt, {"name", "text"}, {}},
  };
  for (const auto& c : cases) {
    LabelLayout l = DefaultLabel();
    l.Fields = c.fields;
    l.SameLine = c.sameLine;
    ASSERT_NO_THROW(NormalizeLabel(l));
    EXPECT_EQ(l.Fields, c.wantFields);
    EXPECT_EQ(l.SameLine, c.wantSame);
  }
}

TEST(Labels, Refusals) {
  auto with = [](std::function<void(LabelLayout&)> f) {
    LabelLayout l = DefaultLabel();
    f(l);
    return l;
  };
  struct Case {
    LabelLayout l;
    const char* message;
  };
  // On A4 the left margin counts once: 4 x 50 + 3 x 3 + 10 = 219. Lengths are rounded before they
  // are added, so a gap of 2.04 counts as 2 and 3 x 52.5 + 2 x 2 + 50 gives 211.5. On a roll the
  // margin counts on both sides: 2 x 100 + 10 + 2 x 10 = 230, over the 220 allowed.
  const Case cases[] = {
      {with([](auto& l) { l.Fields = Keys{}; }), "Choose at least one thing to print on the label"},
      {with([](auto& l) { l.Fields = Keys{"colour", "Name"}; }),
       "Choose at least one thing to print on the label"},
      {with([](auto& l) { l.PriceLabel = std::string(13, 'x'); }),
       "The word before the price is too long (max 12 letters)"},
      {with([](auto& l) { l.Text = std::string(41, 'x'); }),
       "The label's own line is too long (max 40 letters)"},
      {with([](auto& l) { l.Paper = "a4"; l.Across = 4; l.Width = 50; l.GapX = 3; l.Left = 10; }),
       "4 labels of 50 mm with the gaps and margin need 219 mm, but A4 paper is 210 mm wide. "
       "Use fewer labels across or a smaller size."},
      {with([](auto& l) { l.Paper = "a4"; l.Across = 3; l.Width = 52.5; l.GapX = 2.04; l.Left = 50; }),
       "3 labels of 52.5 mm with the gaps and margin need 211.5 mm, but A4 paper is 210 mm wide. "
       "Use fewer labels across or a smaller size."},
      {with([](auto& l) { l.Across = 2; l.Width = 100; l.GapX = 10; l.Left = 10; }),
       "The labels are wider than a label printer roll (max 220 mm). Use fewer labels across or a "
       "smaller size."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.l), c.message);

  // Layouts at or just under the limits, which must not be refused: 12 and 40 letters, 210 mm on
  // A4 and, with the margin of 5 counted twice, 220 mm on a roll.
  const LabelLayout pass[] = {
      with([](auto& l) { l.PriceLabel = std::string(12, 'x'); l.Text = std::string(40, 'x'); }),
      // Letters, not bytes: 12 Devanagari letters are 36 bytes.
      with([](auto& l) { l.PriceLabel = "\u092e\u0942\u0932\u094d\u092f\u092e\u0942\u0932\u094d\u092f\u092e\u0942"; }),
      with([](auto& l) { l.Paper = "a4"; l.Across = 4; l.Width = 48; }),
      with([](auto& l) { l.Paper = "a4"; l.Across = 1; l.Width = 200; l.Left = 10; }),  // exactly 210
      with([](auto& l) { l.Across = 2; l.Width = 100; l.GapX = 10; }),                  // 210 on a roll
      with([](auto& l) { l.Across = 2; l.Width = 100; l.GapX = 10; l.Left = 5; }),      // exactly 220
  };
  for (const auto& l : pass) EXPECT_EQ(refusal(l), "(accepted)") << LabelText(l);
}

TEST(Labels, FromSettings) {
  // Stored text that cannot be used gives the complete default and no exception, even when a
  // single member is wrong.
  EXPECT_EQ(LabelFromSettings(""), DefaultLabel());
  EXPECT_EQ(LabelFromSettings("{not json"), DefaultLabel());
  EXPECT_EQ(LabelFromSettings(R"({"across":6,"width":50})"), DefaultLabel());  // too wide: default
  EXPECT_EQ(LabelFromSettings(R"({"width":"wide"})"), DefaultLabel());
  EXPECT_EQ(LabelFromSettings(R"({"fields":[]})"), DefaultLabel());
  EXPECT_EQ(LabelFromSettings("null"), DefaultLabel());

  // Members missing keep the default; a missing sameLine lets batch keys share.
  LabelLayout l = LabelFromSettings(R"({"width":38.04,"fields":["name","batch","mfg","expiry"],"Font":"l","extra":1})");
  EXPECT_EQ(l.Width, 38);
  EXPECT_EQ(l.Height, 25);
  EXPECT_EQ(l.Font, "l");
  EXPECT_EQ(l.SameLine, (Keys{"mfg", "expiry"}));
  // The explicit empty list is respected, so mfg does not join batch as it did above.
  LabelLayout none = LabelFromSettings(R"({"fields":["name","batch","mfg"],"sameLine":[]})");
  EXPECT_EQ(none.SameLine, Keys{});

  // What is saved reads back the same.
  LabelLayout saved = DefaultLabel();
  // This has to fit on A4 to be read back at all: 3 x 63.5 + 2 x 2.5 + 7.2 = 202.7 mm, within the
  // 210.
  saved.Paper = "a4";
  saved.Across = 3;
  saved.Width = 63.5;
  saved.Height = 38.1;
  saved.GapX = 2.5;
  saved.Top = 10.7;
  saved.Left = 7.2;
  saved.Fields = Keys{"name", "price", "mrp"};
  saved.SameLine = Keys{"mrp"};
  saved.PriceLabel = "Rs";
  NormalizeLabel(saved);
  EXPECT_EQ(LabelFromSettings(LabelText(saved)), saved);
}

TEST(Labels, FromJson) {
  // Null has two meanings here: it unsets the optional list fields, but leaves paper at the value
  // of the layout passed in. The odd spelling of WIDTH still matches.
  auto j = core::Json::parse(R"({"WIDTH":60,"fields":null,"sameLine":["mrp"],"paper":null})");
  LabelLayout l = LabelFromJson(j, DefaultLabel());
  EXPECT_EQ(l.Width, 60);
  EXPECT_EQ(l.Fields, std::nullopt);
  EXPECT_EQ(l.SameLine, Keys{"mrp"});
  EXPECT_EQ(l.Paper, "roll");
  for (const char* bad : {R"({"across":1.5})", R"({"fields":"name"})", R"({"fields":[1]})",
                          R"({"align":3})", "[]"}) {
    try {
      LabelFromJson(core::Json::parse(bad));
      // Reached when a bad body was accepted. Without it the loop would pass silently, as the
      // check on the message runs just in the handler.
      ADD_FAILURE() << bad;
    } catch (const core::InvalidError& e) {
      EXPECT_STREQ(e.what(), "The request could not be read. Please try again.");
    }
  }

  // Written with every member in its order, a list left unset as null and an
  // empty one as [], and read back the same.
  LabelLayout n = DefaultLabel();
  // An unset list beside an empty one, to show that JSON keeps them apart, plus a width that is
  // not a whole number.
  n.Fields.reset();
  n.SameLine = Keys{};
  n.Width = 38.5;
  const core::Json w = LabelJson(n);
  Keys keys;
  // The expected order is not alphabetical, so this also depends on core::Json keeping members in
  // the order they were added.
  for (const auto& member : w.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (Keys{"paper", "width", "height", "across", "gapX", "gapY", "top", "left", "align", "font", "fields",
                        "sameLine", "priceLabel", "text"}));
  EXPECT_TRUE(w["fields"].is_null());
  EXPECT_EQ(w["sameLine"], core::Json::array());
  EXPECT_EQ(w["width"], 38.5);
  EXPECT_EQ(LabelFromJson(w), n);
}

}  // namespace
}  // namespace zlm::company
