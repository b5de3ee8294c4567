#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/utf8.h"
#include "items/items.h"
#include "support/invalid.h"

namespace zlm::items {
namespace {

using testing::invalidMessage;

Item good() {
  Item it;
  it.Name = "Soap";
  it.Unit = "pcs";
  return it;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NormalizeItem, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    void (*edit)(Item&);
    const char* error;
  } cases[] = {
      {"unit before name", [](Item& it) { it.Name = ""; it.Unit = "Bundles9"; },
       "“Bundles9” is not a standard unit. Choose one from the list, like PCS, NOS, KGS, LTR, BOX or PAC"},
      {"empty name", [](Item& it) { it.Name = " \t "; }, "Please type the item name"},
      {"long name", [](Item& it) { it.Name = repeat("a", 121); }, "Item name is too long (max 120 letters)"},
      {"long barcode", [](Item& it) { it.Barcode = repeat("1", 65); }, "Barcode is too long"},
      {"long hsn", [](Item& it) { it.HSN = repeat("1", 21); }, "HSN / item code is too long"},
      {"negative price", [](Item& it) { it.Price = -1; }, "Price is too large"},
      {"huge mrp", [](Item& it) { it.MRP = 10'000'000'001; }, "Price is too large"},
      {"negative tax", [](Item& it) { it.TaxBP = -100; }, "Tax must be between 0% and 50%"},
      {"tax above 50%", [](Item& it) { it.TaxBP = 5001; }, "Tax must be between 0% and 50%"},
      {"track", [](Item& it) { it.Track = "lot"; }, "Choose how this item is tracked"},
      {"min range", [](Item& it) { it.MinQty = -1; }, "Minimum and maximum stock must be between 0 and 10000000"},
      {"max below min", [](Item& it) { it.MinQty = 5; it.MaxQty = 3; },
       "Maximum stock cannot be less than the minimum stock"},
      {"location", [](Item& it) { it.Location = repeat("x", 41); }, "Location is too long (max 40 letters)"},
      {"attrs", [](Item& it) { it.Attrs = "[1]"; }, "Item attributes are not valid"},
      {"long extra", [](Item& it) { it.Extra = std::vector<std::string>{repeat("2", 65)}; }, "Barcode is too long"},
      {"loose", [](Item& it) { it.Loose = 10001; }, "Pieces in one PCS must be between 2 and 10000"},
      {"addons", [](Item& it) {
         it.Addons = std::vector<std::string>{};
         for (int i = 0; i < 31; ++i) it.Addons->push_back("a" + std::to_string(i));
       }, "Up to 30 add-ons"},
      {"opening date", [](Item& it) { it.OpeningDate = "2025-3-1"; }, "Opening stock date is not valid"},
      {"too many rows", [](Item& it) { it.Opening = std::vector<OpeningStock>(201, OpeningStock{1}); },
       "Too many opening stock rows"},
      {"qty zero", [](Item& it) { it.Opening = {{OpeningStock{0}}}; },
       "Opening quantity must be between 0.001 and 10,00,000"},
      {"qty decimals", [](Item& it) { it.Opening = {{OpeningStock{1.0005}}}; },
       "Opening quantity can have at most 3 decimals"},
      {"line date", [](Item& it) { it.Opening = {{OpeningStock{1, 0, "", "", "", "", "31/12/2025"}}}; },
       "Opening stock date is not valid"},
      {"rate", [](Item& it) { it.Opening = {{OpeningStock{1, -1}}}; }, "Opening rate is too large"},
      {"expiry", [](Item& it) { it.Opening = {{OpeningStock{1, 0, "", "", "5/3/2025"}}}; },
       "Expiry \"5/3/2025\" is not a valid date. Use MM/YYYY or DD/MM/YYYY."},
      {"batch long", [](Item& it) { it.Opening = {{OpeningStock{1, 0, repeat("b", 41)}}}; }, "Batch number is too long"},
      {"batch needed", [](Item& it) { it.Track = "batch"; it.Opening = {{OpeningStock{1}}}; },
       "Opening stock: enter the batch number of every row"},
      {"serial count", [](Item& it) { it.Track = "serial"; it.Opening = {{OpeningStock{2.5, 0, "", "", "", "A, B"}}}; },
       "Opening stock: enter 2.5 serial number(s), one for each piece"},
  };
  for (const auto& c : cases) {
    Item it = good();
    c.edit(it);
    EXPECT_EQ(invalidMessage([&] { NormalizeItem(it, "2025-06-15"); }), c.error) << c.what;
  }
}

TEST(NormalizeItem, TidiesWhatItKeeps) {
  Item it = good();
  it.Name = "  बासमती   चावल ";
  it.Unit = "kgs.";
  it.HSN = " 1006ab ";
  it.ZeroKind = "exempt";
  it.TaxBP = 500;
  it.Loose = 10;
  it.Attrs = " ";
  it.Barcode = " 890 ";
  it.Extra = std::vector<std::string>{"890", " ", " 55 ", "55", "66"};
  it.Addons = std::vector<std::string>{};
  for (int i = 0; i < 32; ++i) it.Addons->push_back("a" + std::to_string(i % 30));
  NormalizeItem(it, "2025-06-15");
  EXPECT_EQ(it.Name, "बासमती चावल");
  EXPECT_EQ(it.Unit, "KGS");
  EXPECT_EQ(it.HSN, "1006AB");
  EXPECT_EQ(it.ZeroKind, "");
  EXPECT_EQ(it.LooseUnit, "PCS");
  EXPECT_EQ(it.Attrs, "{}");
  EXPECT_EQ(it.Barcode, "890");
  EXPECT_EQ(*it.Extra, (std::vector<std::string>{"55", "66"}));
  ASSERT_EQ(it.Addons->size(), 30u);
  EXPECT_EQ((*it.Addons)[29], "a29");

  Item name = good();
  name.Name = repeat("क", 120);
  EXPECT_EQ(invalidMessage([&] { NormalizeItem(name); }), "(no error)");
}

// Direction overrides and isolates would print a name reversed on the bill;
// the plain marks that Arabic and Hindi text may need stay.
TEST(NormalizeItem, NamesRefuseDirectionOverridesAndKeepPlainMarks) {
  struct Case {
    std::string name, size, colour;
    bool refused;
  } cases[] = {
      {"Item \u202Eevil\u202C", "", "", true},
      {"\u202ASoap", "", "", true},
      {"Soap \u2066x\u2069", "", "", true},
      {"Soap \u2068x", "", "", true},
      {"Soap\x01", "", "", true},
      {"Kurta", "\u202EL", "", true},
      {"Kurta", "L", "Red\u2067", true},
      {"\u0635\u0627\u0628\u0648\u0646\u200F 100", "", "", false},
      {"\u0938\u093E\u092C\u0941\u0928\u200E 100g", "L", "\u200Fred", false},
  };
  for (const auto& c : cases) {
    Item it = good();
    it.Name = c.name;
    if (!c.size.empty()) {
      ItemSize v;
      v.Name = c.size;
      v.Colour = c.colour;
      it.Sizes = std::vector<ItemSize>{v};
    }
    EXPECT_EQ(invalidMessage([&] { NormalizeItem(it, "2025-06-15"); }),
              c.refused ? core::kHiddenControlsMessage : "(no error)")
        << c.name << " " << c.size << " " << c.colour;
  }
}

TEST(NormalizeItem, UnitsAndLoosePieces) {
  struct Case {
    const char* unit;
    std::vector<std::string> saved;
    int loose;
    const char* track;
    const char* wantUnit;
    int wantLoose;
    const char* wantLooseUnit;
  } cases[] = {
      {"", {}, 0, "", "PCS", 0, ""},
      {"pcs", {}, 10, "", "PCS", 10, "NOS"},
      {"box", {}, 10, "", "BOX", 10, "PCS"},
      {"pcs", {}, 1, "", "PCS", 0, ""},
      {"pcs", {}, 10, "serial", "PCS", 0, ""},
      {"thaan", {"THAAN", "PCS"}, 0, "", "THAAN", 0, ""},
  };
  for (const auto& c : cases) {
    Item it = good();
    it.Unit = c.unit;
    it.savedUnits = c.saved;
    it.Loose = c.loose;
    it.Track = c.track;
    NormalizeItem(it);
    EXPECT_EQ(it.Unit, c.wantUnit) << c.unit;
    EXPECT_EQ(it.Loose, c.wantLoose) << c.unit;
    EXPECT_EQ(it.LooseUnit, c.wantLooseUnit) << c.unit;
  }
}

TEST(NormalizeItem, ServiceItemsHoldNoStockAndSerialLinesAreDeduplicated) {
  Item svc = good();
  svc.Stockable = false;
  svc.Track = "batch";
  svc.Opening = {{OpeningStock{2, 100, "b1"}}};
  NormalizeItem(svc);
  EXPECT_EQ(svc.Track, "");
  ASSERT_TRUE(svc.Opening);
  EXPECT_TRUE(svc.Opening->empty());

  Item ser = good();
  ser.Track = "serial";
  ser.Opening = {{OpeningStock{3, 0, " b  1 ", "", "", "S1,S2;S2 S3", ""}}};
  NormalizeItem(ser, "2025-06-15");
  EXPECT_EQ((*ser.Opening)[0].Serials, "S1, S2, S3");
  EXPECT_EQ((*ser.Opening)[0].Batch, "B 1");
  EXPECT_EQ((*ser.Opening)[0].Date, "2025-06-15");
}

TEST(ItemJson, AbsentNullAndEmptyStayDistinct) {
  Item it;
  ReadItem(core::Json::parse(R"({"Name":"x","extra":null,"opening":[],"attrs":{"b":1,"a":[2]}})"), it);
  EXPECT_EQ(it.Name, "x");
  EXPECT_FALSE(it.Extra);
  ASSERT_TRUE(it.Opening);
  EXPECT_TRUE(it.Opening->empty());
  EXPECT_FALSE(it.Addons);
  EXPECT_TRUE(it.OwnTax);
  EXPECT_EQ(it.Attrs, R"({"b":1,"a":[2]})");
  EXPECT_THROW(ReadItem(core::Json::parse(R"({"price":"12"})"), it), core::InvalidError);
  core::Json out = ItemJson(it);
  EXPECT_FALSE(out.contains("opening"));
  EXPECT_FALSE(out.contains("photo"));
  EXPECT_FALSE(out.contains("addonsToGroup"));
  EXPECT_EQ(out["attrs"]["a"][0], 2);
}

}  // namespace
}  // namespace zlm::items
