/*
 * Checks how a company, a stored sale, an optional party record and an optional mask become the
 * Invoice that gets printed. Small builders make a plain shop, sale and mask; the FromSale tests
 * change the fields they are about and compare the resulting invoice. Str, ShowExpiry and EyeGrid
 * are also called directly. Many inputs are blank, unknown or malformed, because the conversion
 * must drop them or pass them through without an error.
 */
#include "print/document.h"

#include <gtest/gtest.h>

#include "company/company.h"
#include "masks/masks.h"
#include "sales/sale.h"

namespace zlm::print {
namespace {

using core::Json;

company::Company shop() {
  company::Company c;
  c.Name = "Asha Stores";
  // Differs from Name so that a test can tell which of the two was printed.
  c.PrintName = "Asha Stores Pvt Ltd";
  c.Country = "IN";
  c.State = "Maharashtra";
  c.Currency = "INR";
  c.TaxSystem = "gst";
  c.LUT = "AD270000000001X";
  // One value is padded and the other only spaces: the first must print trimmed, the second not at
  // all.
  c.Attrs = {{"fssai", " 1234 "}, {"drugLicence", "  "}};
  return c;
}

sales::SaleLine saleLine(std::string name) {
  sales::SaleLine l;
  l.Name = std::move(name);
  l.Qty = 2;
  l.Price = 5000;
  // Matches Qty * Price, 2 * 5000 = 10000, which is also the Total of sale().
  l.Taxable = 10000;
  return l;
}

sales::Sale sale() {
  sales::Sale s;
  s.ID = "s1";
  s.VType = "sale";
  s.Series = "A";
  // Series and number print joined as "A-12".
  s.BillNo = 12;
  s.BillDate = "2026-03-05";
  // Currency and TaxSystem are not set here, so the invoice takes them from the company.
  s.PriceMode = "inclusive";
  s.PartyName = "Ravi";
  s.PartyMobile = "9820000001";
  s.Total = 10000;
  s.Lines = {saleLine("Soap")};
  return s;
}

masks::Text text(std::string en, std::string hi = "") {
  masks::Text t;
  t["en"] = std::move(en);
  // The Hindi entry is left out when empty, so a Hindi bill falls back to the English text.
  if (!hi.empty()) t["hi"] = std::move(hi);
  return t;
}

masks::Field field(std::string key, std::string type, std::string label) {
  masks::Field f;
  f.Key = std::move(key);
  f.Type = std::move(type);
  f.Label = text(std::move(label));
  f.Print = true;
  return f;
}

// An optician's mask: a choice, tags, a date, an unprinted field, and an eye
// grid with its kind and vision fields.
masks::Mask optician() {
  masks::Mask m;
  m.Sector = "optical";
  masks::Field frame = field("frame", "choice", "Frame");
  frame.Options = {{"full", text("Full rim", "फुल रिम")}, {"half", text("Half rim")}};
  masks::Field coat = field("coat", "tags", "Coating");
  coat.Options = {{"ar", text("Anti-glare")}};
  masks::Field hidden = field("secret", "text", "Secret");
  hidden.Print = false;
  masks::Field kind = field("kind", "choice", "Kind");
  kind.Options = {{"spec", text("Spectacles")}};
  kind.Print = false;
  masks::Field vision = field("vision", "text", "Vision");
  // Ties the field to the grid: though Print is true, its value shows up in the grid's title and
  // rows and not among the invoice's fields.
  vision.InGrid = "rx";
  masks::Field rx = field("rx", "eyeGrid", "Prescription");
  rx.Eyes = {{"r", text("Right")}, {"l", text("Left")}};
  rx.NearEyes = {{"rn", text("Right")}};
  // The last member marks a far-only column, so PD is dropped from a grid that shows near vision
  // alone.
  rx.Cols = {{"sph", "SPH", false}, {"pd", "PD", true}};
  // KindField and VisionField hold keys of other fields in the same mask, whose values for a sale
  // are looked up in its attributes.
  rx.KindField = "kind";
  rx.VisionField = "vision";
  m.Fields = {field("due", "date", "Delivery"), frame, coat, hidden, kind, vision, rx, field("ok", "check", "Checked")};
  masks::ShopField sf;
  sf.Key = "fssai";
  sf.Label = text("FSSAI");
  sf.Print = true;
  // Copies the label and Print flag, so only the blank company value can keep this one off the
  // bill.
  masks::ShopField empty = sf;
  empty.Key = "drugLicence";
  m.ShopFields = {sf, empty};
  return m;
}

// Text is trimmed and true becomes a check mark, while false, null, arrays and objects give
// nothing. Zero still prints as "0", so it does not count as empty.
TEST(Str, ValuesAsPrinted) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"("  a b ")", "a b"}, {"1.5", "1.5"}, {"2", "2"}, {"0", "0"}, {"0.125", "0.125"}, {"-3.25", "-3.25"},
      {"true", "\xe2\x9c\x93"}, {"false", ""}, {"null", ""}, {"[1]", ""}, {R"({"a":1})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(Json::parse(c.json)), c.want) << c.json;
}

// The parts between dashes are reversed only when there are two or three of them; other text comes
// back unchanged.
TEST(ShowExpiry, DayFirst) {
  EXPECT_EQ(ShowExpiry("2026-03"), "03/2026");
  EXPECT_EQ(ShowExpiry("2026-03-31"), "31/03/2026");
  EXPECT_EQ(ShowExpiry("March"), "March");
  EXPECT_EQ(ShowExpiry("1-2-3-4"), "1-2-3-4");
}

TEST(FromSale, HeadShopAndAmounts) {
  sales::Sale s = sale();
  s.Gross = 11000;
  s.LineDisc = 500;
  s.BillDisc = 500;
  s.Adjusted = 2000;
  s.LUT = true;
  // The bare state code gains its name, "29-Karnataka", just as the company's state name gains its
  // code, "27-Maharashtra".
  s.POS = "29";
  s.ReturnOf = "A-7";
  s.ReturnOfDate = "2026-03-01";
  s.Charges = {{"Packing", 1000, false}, {"Delivery", 500, true}};
  // SO-2 put in 0 and is left out of AdvanceRef, while SO-3 with an amount of 1 is named. Advance
  // itself is the 2000 of Adjusted.
  s.Sources = {{"o1", "sale_order", "SO-1", 2000}, {"o2", "sale_order", "SO-2", 0}, {"o3", "sale_order", "SO-3", 1}};
  s.Exchange = sales::SaleRef{"x1", "sale_return", "R-4", 300};
  // Later receipts are summed, 300 + 200 = 500, and their numbers joined.
  s.Settled = {{"e1", "receipt", "RC-1", 300}, {"e2", "receipt", "RC-2", 200}};
  masks::Mask m = optician();
  Invoice inv = FromSale(shop(), s, nullptr, &m, "en", "No returns");
  EXPECT_EQ(inv.Shop.Name, "Asha Stores Pvt Ltd");
  EXPECT_EQ(inv.Shop.State, "27-Maharashtra");
  EXPECT_EQ(inv.Shop.Extra, std::vector<std::string>{"FSSAI: 1234"});
  EXPECT_EQ(inv.Number, "A-12");
  EXPECT_TRUE(inv.Inclusive);
  EXPECT_EQ(inv.TaxSystem, "gst");
  EXPECT_EQ(inv.Currency, "INR");
  EXPECT_EQ(inv.Advance, 2000);
  EXPECT_EQ(inv.AdvanceRef, "SO-1, SO-3");
  EXPECT_EQ(inv.Exchange, "R-4");
  EXPECT_EQ(inv.PaidLater, 500);
  EXPECT_EQ(inv.PaidLaterRef, "RC-1, RC-2");
  EXPECT_EQ(inv.LUT, "AD270000000001X");
  EXPECT_EQ(inv.PlaceOfSupply, "29-Karnataka");
  EXPECT_EQ(inv.Against, "A-7");
  EXPECT_EQ(inv.AgainstDate, "2026-03-01");
  EXPECT_EQ(inv.Terms, "No returns");
  ASSERT_EQ(inv.Charges.size(), 2u);
  EXPECT_TRUE(inv.Charges[1].Agent);
  EXPECT_EQ(inv.Total, 10000);

  // The company's LUT number prints only when the sale carries the flag. Currency and tax system
  // set on the sale win over the company's.
  s.LUT = false;
  s.Currency = "AED";
  s.TaxSystem = "vat";
  inv = FromSale(shop(), s, nullptr, nullptr, "en", "");
  EXPECT_EQ(inv.LUT, "");
  EXPECT_EQ(inv.Currency, "AED");
  EXPECT_EQ(inv.TaxSystem, "vat");
  // The mask decides which shop attributes print, so without one there are none.
  EXPECT_TRUE(inv.Shop.Extra.empty());
  company::Company noPrintName = shop();
  noPrintName.PrintName.clear();
  // A state name that is not known prints as nothing, and an empty PrintName gives way to Name.
  noPrintName.State = "Atlantis";
  inv = FromSale(noPrintName, s, nullptr, nullptr, "en", "");
  EXPECT_EQ(inv.Shop.Name, "Asha Stores");
  EXPECT_EQ(inv.Shop.State, "");
}

TEST(FromSale, PartyBlockWithAndWithoutRecord) {
  sales::Sale s = sale();
  s.Attrs = R"({"address":""})";
  // The voucher's address is empty, so the record's is used. Its lines are trimmed and blank ones
  // dropped, then city, state and postal code share one line without the blank state: "Pune,
  // 411001".
  PartyRecord rec{R"({"address":" 4 Hill Rd \n\n Near Park ","city":"Pune","state":" ","postal":"411001",
                      "taxId":"27BBBBB0000B1Z5","country":"IN"})",
                  -2500};
  Invoice inv = FromSale(shop(), s, &rec, nullptr, "en", "");
  EXPECT_EQ(inv.Party.Name, "Ravi");
  EXPECT_EQ(inv.Party.Lines, (std::vector<std::string>{"4 Hill Rd", "Near Park", "Pune, 411001"}));
  EXPECT_EQ(inv.Party.TaxID, "27BBBBB0000B1Z5");
  EXPECT_EQ(inv.Party.Country, "IN");
  EXPECT_EQ(inv.Balance, -2500);

  // Without a record only the voucher's own address prints.
  s.Attrs = R"({"address":"Shop 5\nMarket"})";
  inv = FromSale(shop(), s, nullptr, nullptr, "en", "");
  EXPECT_EQ(inv.Party.Lines, (std::vector<std::string>{"Shop 5", "Market"}));
  EXPECT_EQ(inv.Party.TaxID, "");
  // Balance is optional, so a party without a record differs from one whose balance is zero.
  EXPECT_FALSE(inv.Balance.has_value());

  // Text that does not read is no error.
  s.Attrs = "{broken";
  // An array cut off halfway, so both the sale's attributes and the record fail to parse.
  PartyRecord broken{"[1,2"};
  inv = FromSale(shop(), s, &broken, nullptr, "en", "");
  EXPECT_TRUE(inv.Party.Lines.empty());
}

// Change is the tendered amount less the cash payments alone. In the second case cash is 30000 +
// 20000 = 50000, the upi payment is left aside, and 60000 - 50000 = 10000. With no cash, or with
// no more tendered than the cash due, change is 0 and not negative.
TEST(FromSale, ChangeOnlyFromCashBelowTendered) {
  struct Case {
    std::vector<sales::Payment> pays;
    int64_t tendered, change;
  } cases[] = {
      {{{"cash", 50000}}, 100000, 50000},
      {{{"cash", 30000}, {"upi", 20000}, {"cash", 20000}}, 60000, 10000},
      {{{"card", 50000}}, 100000, 0},
      {{{"cash", 50000}}, 50000, 0},
      {{{"cash", 50000}}, 0, 0},
  };
  for (const Case& c : cases) {
    sales::Sale s = sale();
    s.Payments = c.pays;
    s.Tendered = c.tendered;
    Invoice inv = FromSale(shop(), s, nullptr, nullptr, "en", "");
    EXPECT_EQ(inv.Change, c.change) << c.tendered;
    ASSERT_EQ(inv.Payments.size(), c.pays.size());
    EXPECT_EQ(inv.Payments[0].Mode, c.pays[0].Mode);
    EXPECT_EQ(inv.Payments[0].Name, "");
  }
}

// Mfg and expiry print only beside a batch, so the third case gives nothing. Serials split at
// commas and spaces and are joined again with ", ". Attributes come in key order (colour, n, size)
// whatever order they were written in, and a false one is dropped.
TEST(FromSale, LineDetails) {
  struct Case {
    const char* lang;
    const char* attrs;
    const char* batch;
    const char* mfg;
    const char* exp;
    const char* serials;
    const char* want;
  } cases[] = {
      {"en", "{}", "B1", "", "2026-03", "", "Batch B1 \xc2\xb7 Exp 03/2026"},
      {"en", "{}", "B1", "2025-01-15", "2026-03", "", "Batch B1 \xc2\xb7 Mfg 15/01/2025 \xc2\xb7 Exp 03/2026"},
      {"en", "{}", "", "2025-01", "2026-03", "", ""},
      {"en", "{}", "", "", "", "A1,A2  A3", "S/N A1, A2, A3"},
      {"en", "{}", "", "", "", " , ", ""},
      {"en", R"({"size":"XL","colour":"Red","n":2,"off":false})", "", "", "", "", "Red, 2, XL"},
      {"en", R"({"size":"M"})", "B2", "", "", "S9", "M \xc2\xb7 Batch B2 \xc2\xb7 S/N S9"},
      {"hi", "{}", "B1", "", "", "", "\xe0\xa4\xac\xe0\xa5\x88\xe0\xa4\x9a B1"},
  };
  for (const Case& c : cases) {
    sales::Sale s = sale();
    sales::SaleLine& l = s.Lines[0];
    l.Attrs = c.attrs;
    l.Batch = c.batch;
    l.Mfg = c.mfg;
    l.Expiry = c.exp;
    l.Serials = c.serials;
    EXPECT_EQ(FromSale(shop(), s, nullptr, nullptr, c.lang, "").Lines[0].Details, c.want) << c.want;
  }
}

TEST(FromSale, MaskFieldsInMaskOrder) {
  masks::Mask m = optician();
  sales::Sale s = sale();
  // "wire" and "blue" are not among the options and print as stored, while the empty tag and the
  // unprinted "secret" are dropped. That leaves due, frame, coat and ok.
  s.Attrs = R"({"due":"2026-03-09","frame":"wire","coat":["ar","","blue"],"secret":"x","ok":true,
                "vision":"far"})";
  Invoice inv = FromSale(shop(), s, nullptr, &m, "en", "");
  ASSERT_EQ(inv.Fields.size(), 4u);
  EXPECT_EQ(inv.Fields[0].Label, "Delivery");
  EXPECT_EQ(inv.Fields[0].Value, "09 Mar 2026");
  EXPECT_EQ(inv.Fields[1].Value, "wire");
  EXPECT_EQ(inv.Fields[2].Value, "Anti-glare, blue");
  EXPECT_EQ(inv.Fields[3].Value, "\xe2\x9c\x93");

  // A lone string works as a tag list and is trimmed before the lookup; having no Hindi label, it
  // prints in English. "soon" is no date and prints as it is, and the false check disappears,
  // leaving three fields.
  s.Attrs = R"({"frame":"full","coat":" ar ","ok":false,"due":"soon"})";
  inv = FromSale(shop(), s, nullptr, &m, "hi", "");
  ASSERT_EQ(inv.Fields.size(), 3u);
  EXPECT_EQ(inv.Fields[0].Value, "soon");
  EXPECT_EQ(inv.Fields[1].Value, "फुल रिम");
  EXPECT_EQ(inv.Fields[2].Value, "Anti-glare");
}

// lensFor counts only on a purchase order and only as an object. The customer goes ahead of the
// mask's fields and the eye after them. An empty name or "both" eyes adds no field, yet Lens is
// still set.
TEST(FromSale, LensOrderFields) {
  struct Case {
    const char* vtype;
    const char* lens;
    std::vector<std::string> labels;
    bool lensFlag;
  } cases[] = {
      {"purchase_order", R"({"name":" Ravi ","no":"A-12","eyes":"r"})", {"For customer", "Delivery", "Lens for"}, true},
      {"purchase_order", R"({"name":"","eyes":"both"})", {"Delivery"}, true},
      {"purchase_order", R"("Ravi")", {"Delivery"}, false},
      {"sale", R"({"name":"Ravi","eyes":"l"})", {"Delivery"}, false},
  };
  masks::Mask m = optician();
  for (const Case& c : cases) {
    sales::Sale s = sale();
    s.VType = c.vtype;
    // The lens text is pasted in as raw JSON, so a case can supply a string in place of an object.
    s.Attrs = std::string(R"({"due":"2026-03-09","lensFor":)") + c.lens + "}";
    Invoice inv = FromSale(shop(), s, nullptr, &m, "en", "");
    std::vector<std::string> got;
    for (const auto& f : inv.Fields) got.push_back(f.Label);
    EXPECT_EQ(got, c.labels) << c.lens;
    EXPECT_EQ(inv.Lens, c.lensFlag) << c.lens;
    if (c.labels.size() == 3) {
      EXPECT_EQ(inv.Fields[0].Value, "Ravi \xc2\xb7 A-12");
      EXPECT_EQ(inv.Fields[2].Value, "Right eye only");
    }
  }
}

TEST(EyeGrid, VisionRowsColumnsAndEmptyGrids) {
  masks::Mask m = optician();
  const Labels t = LabelSet("en");
  const masks::Field& rx = *m.Field("rx");
  // Numbers and strings are mixed, and the near row stores a pd value although that column is
  // far-only.
  Json value = Json::parse(R"({"r":{"sph":-1.25,"pd":31},"l":{"sph":"-1.00"},"rn":{"sph":"+1.50","pd":30}})");

  // The second result tells whether any cell holds a value. The left eye has no pd, so its cell
  // shows a dash.
  auto [far, anyFar] = EyeGrid(m, value, Json::parse(R"({"kind":"spec","vision":"far"})"), "en", t, rx);
  EXPECT_TRUE(anyFar);
  EXPECT_EQ(far.Title, "Prescription \xc2\xb7 Spectacles \xc2\xb7 Distance");
  EXPECT_EQ(far.Cols, (std::vector<std::string>{"SPH", "PD"}));
  ASSERT_EQ(far.Rows.size(), 2u);
  EXPECT_EQ(far.Rows[0].Cells, (std::vector<std::string>{"-1.25", "31"}));
  EXPECT_EQ(far.Rows[1].Cells, (std::vector<std::string>{"-1.00", "\xe2\x80\x94"}));

  auto [near, anyNear] = EyeGrid(m, value, Json::parse(R"({"vision":"near"})"), "en", t, rx);
  EXPECT_EQ(near.Title, "Prescription \xc2\xb7 Near");
  EXPECT_EQ(near.Cols, std::vector<std::string>{"SPH"});
  ASSERT_EQ(near.Rows.size(), 1u);
  EXPECT_EQ(near.Rows[0].Cells, std::vector<std::string>{"+1.50"});

  // Both distances give the two far rows and then the near one. Labels now carry the distance,
  // since the title no longer does.
  auto [both, anyBoth] = EyeGrid(m, value, Json::parse(R"({"vision":"both"})"), "en", t, rx);
  EXPECT_EQ(both.Title, "Prescription");
  ASSERT_EQ(both.Rows.size(), 3u);
  EXPECT_EQ(both.Rows[0].Label, "Right Dist.");
  EXPECT_EQ(both.Rows[2].Label, "Right Near");
  // A far-only column gives no value in a near row.
  EXPECT_EQ(both.Rows[2].Cells, (std::vector<std::string>{"+1.50", "\xe2\x80\x94"}));

  // An empty string and a row that is not an object both count as no value.
  auto [none, anyNone] = EyeGrid(m, Json::parse(R"({"r":{"sph":""},"l":5})"), Json::object(), "en", t, rx);
  EXPECT_FALSE(anyNone);

  // FromSale keeps a grid only when it holds a value.
  sales::Sale s = sale();
  s.Attrs = R"({"rx":{"r":{"sph":""}}})";
  EXPECT_TRUE(FromSale(shop(), s, nullptr, &m, "en", "").Grids.empty());
  s.Attrs = R"({"rx":{"r":{"sph":"-2"}}})";
  EXPECT_EQ(FromSale(shop(), s, nullptr, &m, "en", "").Grids.size(), 1u);
}

}  // namespace
}  // namespace zlm::print
