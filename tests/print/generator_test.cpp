/*
 * Checks how a bill turns into printed HTML, from the single rules up to the whole document. Most
 * tests start from sampleBill, change a few fields, and pass it with options from opts to Build,
 * which gives a View of finished texts, totals and pages. The Render tests send the same inputs
 * through a Generator and search the HTML for pieces of text. Money is given in hundredths, so
 * 1000 reads as ₹10.00. Where one test covers several bills, it takes a new sampleBill between
 * them so that earlier changes don't leak into the next check.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/embed.h"
#include "core/errors.h"
#include "print/generator.h"
#include "print/money.h"
#include "print/tax.h"
#include "bill_fixtures.h"

namespace zlm::print {
namespace {

using testing::sampleBill;

// Switches the optional parts on and returns the normalized copy, so a test sees the options after
// their fallbacks. A test that needs a part off clears the flag on the result.
Options opts(std::string layout, std::string lang = "en") {
  Options o;
  o.Layout = std::move(layout);
  o.Lang = std::move(lang);
  o.TaxSummary = true;
  o.Due = true;
  o.Terms = true;
  o.Logo = true;
  return o.normalized();
}

// Joins each row as "Label=Value", so one comparison covers the order, the labels and the amounts
// together.
std::vector<std::string> labels(const std::vector<Kv>& rows) {
  std::vector<std::string> out;
  for (const Kv& r : rows) out.push_back(r.Label + "=" + r.Value);
  return out;
}

// The payload must be png, jpeg or webp, must not be empty, and must hold only base64 characters
// up to its end. The case with a space after three million letters fails unless the whole text is
// checked, and the one with a quote would otherwise close the src attribute.
TEST(Logo, OnlyImageDataAddressesOfAnyLength) {
  // A real logo is hundreds of kilobytes of base64.
  const std::string big(3 << 20, 'A');
  struct Case {
    std::string logo;
    bool ok;
  } cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"data:image/jpeg;base64,/9j/4AAQ+", true},
      {"data:image/webp;base64," + big, true},
      {"data:image/png;base64,", false},
      {"data:image/gif;base64,R0lGOD", false},
      {"data:image/png;base64,abc\"onload=x", false},
      {"data:image/png;base64," + big + " ", false},
      {"https://example.com/logo.png", false},
      {"", false},
  };
  // Cuts the failure message to 40 characters, since two of the cases are over 3 MB long.
  for (const auto& c : cases) EXPECT_EQ(LogoOK(c.logo), c.ok) << c.logo.substr(0, 40);
}

// Values that aren't known fall back instead of failing: layout names are case-sensitive, so "A4"
// becomes thermal, 300 dots becomes 576 and "fr" becomes "en". Landscape is dropped for thermal
// and for a4 as well, while 384 dots is kept.
TEST(Options, Normalized) {
  Options o;
  o.Layout = "A4";
  o.Landscape = true;
  o.Dots = 300;
  o.Lang = "fr";
  Options n = o.normalized();
  EXPECT_EQ(n.Layout, "thermal");
  EXPECT_FALSE(n.Landscape);
  EXPECT_EQ(n.Dots, 576);
  EXPECT_EQ(n.Lang, "en");
  o.Layout = "a4";
  o.Dots = 384;
  EXPECT_FALSE(o.normalized().Landscape);
  EXPECT_EQ(o.normalized().Dots, 384);
}

// An odd amount of tax can't be halved evenly, so the central half is rounded down and the state
// half takes the rest: 111 gives 55 and 56. The two printed rows then still add up to the tax on
// the bill.
TEST(TaxRows, GstSplitAndSummary) {
  Invoice inv;
  inv.TaxSystem = "gst";
  inv.Currency = "INR";
  inv.Tax = 111;
  auto line = [](int64_t bp, int64_t taxable, int64_t tax) {
    Line l;
    l.TaxBP = bp, l.Taxable = taxable, l.Tax = tax;
    return l;
  };
  // The two 5% lines merge into one row, and the rows come out by rising rate: 0%, 5%, 18%.
  // Taxable adds up to 100 + 100 + 561 + 50 = 811, and tax to 5 + 5 + 101 = 111, the figures in
  // the foot.
  inv.Lines = {line(500, 100, 5), line(500, 100, 5), line(1800, 561, 101), line(0, 50, 0)};
  MoneyFmt m = NewMoney("INR");
  EXPECT_EQ(labels(TaxRows(inv, m, "GST")), (std::vector<std::string>{"CGST=₹0.55", "SGST=₹0.56"}));
  TaxView v = TaxSummary(inv, m, LabelSet("en"), "GST", false);
  EXPECT_EQ(v.Heads, (std::vector<std::string>{"Rate", "Taxable value", "CGST", "SGST", "GST"}));
  ASSERT_EQ(v.Rows.size(), 3u);
  EXPECT_EQ(v.Rows[0], (std::vector<std::string>{"0%", "0.50", "0.00", "0.00", "0.00"}));
  // The 18% row splits 101 into 50 and 51. With 5 and 5 from the 5% row, the columns add up to the
  // 55 and 56 of the foot.
  EXPECT_EQ(v.Rows[2], (std::vector<std::string>{"18%", "5.61", "0.50", "0.51", "1.01"}));
  EXPECT_EQ(v.Foot, (std::vector<std::string>{"Total", "8.11", "0.55", "0.56", "1.11"}));
  // The last argument asks for the narrow form, which puts the tax in a single column instead of
  // splitting it.
  EXPECT_EQ(TaxSummary(inv, m, LabelSet("en"), "GST", true).Heads,
            (std::vector<std::string>{"Rate", "Taxable value", "GST"}));
  // With IGST set the tax isn't halved: one row carries the full 111, and the summary ends in an
  // IGST column.
  inv.IGST = true;
  EXPECT_EQ(labels(TaxRows(inv, m, "GST")), (std::vector<std::string>{"IGST=₹1.11"}));
  EXPECT_EQ(TaxSummary(inv, m, LabelSet("en"), "GST", false).Heads.back(), "IGST");
  inv.TaxSystem = "vat";
  EXPECT_EQ(labels(TaxRows(inv, m, TaxName("vat", "ar"))).front(), "ضريبة القيمة المضافة=₹1.11");
  // Halving rounds toward zero, so a negative tax of -101 gives -50 and leaves -51 for the other
  // half.
  EXPECT_EQ(CentralHalf(-101), -50);
}

// The title depends on the voucher type, the tax system, whether the shop has a tax number, and
// whether the bill is for an amount only. A gst sale without a tax number is a plain "Invoice",
// and an unknown voucher type gets that title too.
TEST(Build, Titles) {
  struct Case {
    const char* vtype;
    const char* taxSystem;
    const char* taxID;
    bool amountOnly;
    const char* title;
  };
  const Case cases[] = {
      {"sale", "gst", "27AAAAA0000A1Z5", false, "Tax Invoice"},
      {"sale", "gst", "", false, "Invoice"},
      {"sale", "gst_comp", "27AAAAA0000A1Z5", false, "Bill of Supply"},
      {"sale", "none", "", false, "Bill"},
      {"sale", "none", "", true, "Debit Note"},
      {"sale_return", "gst", "X", false, "Credit Note"},
      {"purchase_challan_return", "gst", "X", false, "Goods Return Note"},
      {"odd_type", "gst", "X", false, "Invoice"},
  };
  for (const Case& c : cases) {
    Invoice inv = sampleBill(2);
    inv.VType = c.vtype, inv.TaxSystem = c.taxSystem, inv.Shop.TaxID = c.taxID, inv.AmountOnly = c.amountOnly;
    EXPECT_EQ(Build(inv, opts("a4")).Title, c.title) << c.vtype << " " << c.taxSystem;
  }
  Invoice inv = sampleBill(1);
  // Any cancel date marks the title; the text is added after the usual title and doesn't replace
  // it.
  inv.Cancelled = "2026-01-02";
  EXPECT_EQ(Build(inv, opts("a4")).Title, "Tax Invoice · CANCELLED");
  inv = sampleBill(1);
  inv.TaxSystem = "gst_comp";
  // The composition title and its note stay in English on an Arabic bill, although the page itself
  // still runs right to left.
  View ar = Build(inv, opts("a4", "ar"));
  EXPECT_EQ(ar.Title, "Bill of Supply");
  EXPECT_EQ(ar.Declaration, LabelSet("en")["composition_note"]);
  EXPECT_EQ(ar.Dir, "rtl");
  inv = sampleBill(1);
  // A lower-case country code must work too. The Arabic second title goes with the English bill;
  // on a bill already in Arabic it would repeat the main title, so it is empty there.
  inv.TaxSystem = "vat", inv.Shop.Country = "ae";
  EXPECT_EQ(Build(inv, opts("a4")).TitleAlt, "فاتورة ضريبية");
  EXPECT_EQ(Build(inv, opts("a4", "ar")).TitleAlt, "");
  inv = sampleBill(1);
  // A reverse-charge purchase from a party without a tax number is invoiced by the buyer, which
  // changes the title and the declaration.
  inv.VType = "purchase", inv.RCM = true, inv.Party.TaxID = "";
  View rcm = Build(inv, opts("a4"));
  EXPECT_EQ(rcm.Title, "Self Invoice (Reverse Charge)");
  EXPECT_EQ(rcm.Declaration, LabelSet("en")["decl_rcm"]);
  // The grand total is the last row, so the tax owed by the recipient stands just before it.
  EXPECT_EQ(rcm.Totals[rcm.Totals.size() - 2].Label, "Tax payable by recipient (RCM)");
  inv = sampleBill(1);
  inv.ZR = "export", inv.LUT = "L-1";
  EXPECT_EQ(Build(inv, opts("a4")).Declaration, "Supply meant for export under LUT L-1 without payment of IGST");
}

// The order of the totals matters as much as the amounts: discount and taxable charges come before
// the taxable value, and charges passed on at cost come after it.
TEST(Build, TotalsPaymentsAndDues) {
  Invoice inv = sampleBill(2);
  inv.BillDisc = 1000;
  // The flag marks a charge passed on at cost. Packing, without it, is row 2, above the taxable
  // value in row 3; Courier, with it, waits until row 6 and says in its label that it bears no
  // tax.
  inv.Charges = {{"Packing", 500, false}, {"Courier", 2000, true}};
  // The upi payment of zero must leave no row, and a payment with its own account name shows that
  // name instead of the general one for its mode.
  inv.Payments = {{"cash", 50000, ""}, {"upi", 0, ""}, {"card", 1000, "HDFC card"}};
  inv.Change = 50000;
  inv.Due = 700;
  // A negative balance is money the shop holds for the party, so it prints as an advance with the
  // sign removed: -500 becomes ₹5.00.
  inv.Balance = -500;
  View v = Build(inv, opts("a4"));
  const auto t = labels(v.Totals);
  EXPECT_EQ(t.front(), "Subtotal=₹" + NewMoney("INR").num(inv.Gross - inv.LineDisc));
  EXPECT_EQ(t[1], "Discount=−₹10.00");
  EXPECT_EQ(t[2], "Packing=₹5.00");
  EXPECT_EQ(t[3], "Taxable value=" + NewMoney("INR").full(inv.Taxable));
  EXPECT_EQ(t[6], "Courier (at cost, no tax)=₹20.00");
  EXPECT_EQ(v.Totals.back().Value, NewMoney("INR").full(inv.Total));
  EXPECT_TRUE(v.Totals.back().Strong);
  EXPECT_EQ(labels(v.Payments), (std::vector<std::string>{"Paid · Cash=₹500.00", "Paid · HDFC card=₹10.00",
                                                          "Change=₹500.00"}));
  ASSERT_EQ(v.Dues.size(), 2u);
  // rfind with position 0 can match only at the start, so this tests the beginning of the label
  // and leaves the date after it open.
  EXPECT_EQ(v.Dues[1].Label.rfind("Advance with us (as on ", 0), 0u);
  EXPECT_EQ(v.Dues[1].Value, "₹5.00");
  // The label of a payment mode depends on the shop's country: for AE, upi reads as a bank
  // transfer.
  inv.Shop.Country = "AE";
  inv.Payments = {{"upi", 100, ""}};
  EXPECT_EQ(Build(inv, opts("a4")).Payments[0].Label, "Paid · Bank transfer");
  // Inclusive receipts carry one "included" row and no rate in the details.
  inv = sampleBill(1);
  inv.Inclusive = true;
  View th = Build(inv, opts("thermal"));
  EXPECT_EQ(th.Totals[0].Label, "GST included");
  EXPECT_EQ(th.Lines[0].Details.find("GST"), std::string::npos);
  inv.Inclusive = false;
  EXPECT_NE(Build(inv, opts("thermal")).Lines[0].Details.find("GST 5%"), std::string::npos);
  // A thermal receipt is one continuous strip, so its lines are not split into pages.
  EXPECT_TRUE(Build(inv, opts("thermal")).Pages.empty());
  EXPECT_EQ(Build(inv, opts("a4")).Words.substr(0, 7), "Rupees ");
}

// Extra fields keep a fixed order whichever order they were set in; the shop's own fields stand
// between the reference and the export ones. Hiding the details takes away exactly one of the six.
TEST(Build, FieldOrderAndHide) {
  Invoice inv = sampleBill(1);
  inv.Fields = {{"Own", "x"}};
  inv.RefNo = "S-9";
  inv.Against = "A-1";
  inv.PlaceOfSupply = "29-Karnataka";
  inv.IGST = true;
  inv.ShipNo = "SB1";
  inv.Port = "INNSA1";
  auto names = [](const View& v) {
    std::vector<std::string> out;
    for (const Field& f : v.Fields) out.push_back(f.Label);
    return out;
  };
  EXPECT_EQ(names(Build(inv, opts("a4"))), (std::vector<std::string>{"Supplier bill no.", "Place of supply", "Against",
                                                                     "Own", "Shipping bill", "Port code"}));
  Options o = opts("a4");
  o.Hide.Details = true;
  EXPECT_EQ(Build(inv, o).Fields.size(), 5u);
}

TEST(Paginate, RowsHeadsAndFoot) {
  Invoice inv = sampleBill(30);
  // Takes away whatever could add a second line to a row, so that each row has the same height and
  // the page sum below can be done by hand.
  for (auto& l : inv.Lines) l.Details.clear(), l.HSN.clear(), l.MRP = 0;
  inv.Party.Lines = {"Line one"};  // with the mobile line: two party lines
  Options o = opts("a4");
  o.TaxSummary = false;
  View v = Build(inv, o);
  // These checks guard the setup: the space for rows depends on the party lines, declaration and
  // fields, so the page counts below would mean nothing if one of them changed.
  ASSERT_EQ(v.Party.Lines.size(), 2u);
  ASSERT_TRUE(v.Declaration.empty());
  ASSERT_TRUE(v.Fields.empty());
  for (const LineView& r : v.Lines) ASSERT_EQ(r.height, 24);
  // 768 offered: 30 rows use 720, 48 remain; the foot is taller, so row 30
  // moves on with it.
  ASSERT_GT(FootHeight(v, GeometryFor("a4", false)), 48);
  ASSERT_EQ(v.Pages.size(), 2u);
  EXPECT_EQ(v.Pages[0].Rows.size(), 29u);
  EXPECT_EQ(v.Pages[1].Rows.size(), 1u);
  EXPECT_EQ(v.Pages[1].PageText, "Page 2 of 2");
  EXPECT_TRUE(v.Pages[0].First && !v.Pages[0].Last && v.Pages[1].Last);

  // One letter past the width starts a second line, since 63 over 62 rounds up.
  EXPECT_EQ(Lines(std::string(63, 'a'), 62), 2);
  // Six letters of three bytes each: counted as 18 bytes they would take three lines.
  EXPECT_EQ(Lines("अआइईउऊ", 6), 1);  // letters, not bytes
  EXPECT_EQ(Lines("", 6), 0);
  Geometry g5 = GeometryFor("a5", false);
  EXPECT_EQ(g5.charsPerLine, 34);
  EXPECT_EQ(GeometryFor("a5", true).pageHeight, 514);
}

TEST(Paginate, FootNeverCutOff) {
  // One very tall row alone on its page: the foot gets a page of its own
  // instead of running off the sheet.
  Invoice inv = sampleBill(1);
  // 3720 letters make 60 lines of 62, far taller than an ordinary row.
  inv.Lines[0].Name = std::string(62 * 60, 'x');
  View v = Build(inv, opts("a4"));
  ASSERT_EQ(v.Pages.size(), 2u);
  EXPECT_EQ(v.Pages[0].Rows.size(), 1u);
  EXPECT_TRUE(v.Pages[1].Rows.empty());
  EXPECT_TRUE(v.Pages[1].Last);
  // No rows: one page, first and last.
  inv.Lines.clear();
  View none = Build(inv, opts("a4"));
  ASSERT_EQ(none.Pages.size(), 1u);
  EXPECT_TRUE(none.Pages[0].First && none.Pages[0].Last);
}

// The test framework builds a new fixture for each test, so each one gets its own Generator.
class Render : public ::testing::Test {
 protected:
  std::shared_ptr<Generator> gen = NewGenerator();
};

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Renders 10 types in 3 layouts and 3 languages with 1 and 500 lines, 180 documents in all, to
// show that no combination fails or loses the total.
TEST_F(Render, EveryTypeLayoutAndLanguage) {
  const char* types[] = {"sale",          "sale_order",      "sale_challan",           "sale_return",
                         "sale_challan_return", "purchase", "purchase_order", "purchase_challan",
                         "purchase_return", "purchase_challan_return"};
  for (const char* t : types)
    for (const char* layout : {"thermal", "a4", "a5"})
      for (const char* lang : {"en", "hi", "ar"})
        for (int n : {1, 500}) {
          Invoice inv = sampleBill(n);
          inv.VType = t;
          std::string html = gen->Render(inv, opts(layout, lang));
          SCOPED_TRACE(std::string(t) + " " + layout + " " + lang + " " + std::to_string(n));
          EXPECT_NE(html.find(NewMoney("INR").full(inv.Total)), std::string::npos);
          // Exactly n items means that no line is lost or printed twice where the pages break.
          // Thermal and sheet layouts mark an item with different classes.
          EXPECT_EQ(count(html, std::string(layout) == "thermal" ? "class=\"t-item\"" : "class=\"it__name\""), n);
        }
}

TEST_F(Render, EscapesNamesAndChecksTheLogo) {
  Invoice inv = sampleBill(1);
  inv.Party.Name = "<script>alert(1)</script>";
  inv.Lines[0].Name = "<img src=x onerror=alert(1)>";
  // An SVG address is refused by the logo check, so the bill must print without any logo element
  // instead of failing.
  inv.Shop.Logo = "data:image/svg+xml;base64,AAAA";
  for (const char* layout : {"thermal", "a4"}) {
    std::string html = gen->Render(inv, opts(layout));
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(html.find("class=\"t-logo\""), std::string::npos);
    EXPECT_EQ(html.find("class=\"hd__logo\""), std::string::npos);
  }
  // An accepted logo must reach the src attribute unchanged, because an altered character would
  // spoil the image data.
  inv.Shop.Logo = "data:image/png;base64,iVBORw0KGgo=";
  EXPECT_NE(gen->Render(inv, opts("a4")).find("src=\"data:image/png;base64,iVBORw0KGgo=\""), std::string::npos);
}

TEST_F(Render, PagesAndDirection) {
  Invoice inv = sampleBill(120);
  std::string html = gen->Render(inv, opts("a4", "ar"));
  // Builds the same bill again to learn how many pages the HTML should hold, so the test doesn't
  // depend on a fixed count.
  View v = Build(inv, opts("a4", "ar"));
  ASSERT_GE(v.Pages.size(), 3u);
  EXPECT_EQ(count(html, "<div class=\"page page--a4\" lang=\"ar\" dir=\"rtl\">"), int(v.Pages.size()));
  // Each page after the first gets the short continued heading, hence one fewer than the pages.
  // The foot and the signature must appear once in the whole bill.
  EXPECT_EQ(count(html, "class=\"hd hd--cont\""), int(v.Pages.size()) - 1);
  EXPECT_EQ(count(html, "class=\"foot\""), 1);
  EXPECT_EQ(count(html, "class=\"sign\""), 1);
  EXPECT_NE(html.find("<html lang=\"ar\" dir=\"rtl\">"), std::string::npos);
  EXPECT_NE(html.find("@page { size: A4 portrait; margin: 0 }"), std::string::npos);
  // 384 dots show on screen at half that number, 192px, and print 48mm wide on 58mm paper.
  std::string th = gen->Render(inv, [] { Options o = opts("thermal"); o.Dots = 384; return o.normalized(); }());
  EXPECT_NE(th.find("style=\"width: 192px\""), std::string::npos);
  EXPECT_NE(th.find("@page { size: 58mm auto; margin: 0 } @media print { .page--thermal { width: 48mm !important } }"),
            std::string::npos);
}

// Faults in the templates come out when the Generator is made, not at the first bill. Having both
// files isn't enough: with only "head" defined, the constructor still throws.
TEST(Generator, MissingTemplatesFail) {
  core::MemoryTree tree;
  EXPECT_THROW(Generator{tree}, core::Error);
  tree.put("templates/invoice.css", "");
  tree.put("templates/invoice.html", "{{define \"head\"}}{{end}}");
  EXPECT_THROW(Generator{tree}, core::Error);
}

}  // namespace
}  // namespace zlm::print
