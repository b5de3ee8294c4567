/*
 * Turns an invoice and a set of print options into one HTML text. Render corrects the options,
 * Build fills a View with finished texts, toValue copies that View into template values, and the
 * template set writes the page. The steps inside Build share one BillView for reading and one View
 * for writing, and some lean on earlier ones: details are copied before other fields are added,
 * and columns are chosen before rows are written. Bills on sheets are then split into pages by
 * estimated heights, which needs the finished totals, payments and terms; a receipt is left as one
 * run of lines.
 */
#include "print/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/utf8.h"
#include "print/money.h"

namespace zlm::print {

namespace {

// kSep as a std::string, so that it can be joined to other strings with +.
const std::string kSepS(kSep);

bool isGulf(std::string_view country) {
  const std::string c = core::ToUpper(country);
  return c == "AE" || c == "SA" || c == "QA" || c == "KW" || c == "OM" || c == "BH";
}

// Splits at newlines and drops lines that are blank after trimming, so "a\n\n b" gives "a" and
// "b". The loop runs up to and including the text's size because a text that ends in a newline
// leaves an empty last piece, which is dropped like the others.
std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = core::TrimSpace(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) out.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string withDate(const std::string& value, const std::string& date, std::string_view lang) {
  return date.empty() ? value : value + kSepS + ShowDate(date, lang);
}

// Halves go away from zero whatever the sign: 2.5 gives 3 and -2.5 gives -3.
int64_t roundHalfAway(double x) { return static_cast<int64_t>(std::llround(x)); }

}  // namespace

Options Options::normalized() const {
  Options o = *this;
  // The layout is corrected first because the next line tests the corrected o.Layout; the bare
  // Landscape and Dots are still the caller's values. An A4 bill asked for in landscape therefore
  // comes out upright.
  if (!Valid(o.Layout)) o.Layout = "thermal";
  o.Landscape = o.Layout == "a5" && Landscape;
  o.Lang = NormLang(o.Lang);
  o.Dots = Dots == 384 ? 384 : 576;
  return o;
}

std::string TaxName(std::string_view taxSystem, std::string_view lang) {
  if (taxSystem == "gst") return "GST";
  if (taxSystem == "vat") return lang == "ar" ? "ضريبة القيمة المضافة" : "VAT";
  // Also reached for "gst_comp" and "none", which have no tax name of their own here.
  return Label(LabelSet(lang), "tax");
}

// The product is rounded before the discount comes off. A price of 1999 at quantity 1.5 with a
// discount of 100 is 2998.5, rounded to 2999, so the value is 2899.
int64_t LineValue(const Line& l) { return roundHalfAway(double(l.Price) * l.Qty) - l.Disc; }

// A plain scan: a logo is hundreds of kilobytes, and std::regex recurses per
// character, which runs out of stack on inputs that long.
bool LogoOK(std::string_view logo) {
  std::string_view data;
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"}) {
    if (logo.starts_with(prefix)) data = logo.substr(prefix.size());
  }
  // Covers both a text with none of the three prefixes and a prefix with nothing after it.
  if (data.empty()) return false;
  for (char c : data) {
    // The allowed characters include no quote, bracket or blank. The logo later enters the
    // template as Value::TrustedUrl, so widening this set changes what can reach the page's
    // markup.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=';
    if (!ok) return false;
  }
  return true;
}

namespace {

// What every step of a bill's view reads: the bill, the options, the labels
// of its language and what kind of bill it is.
struct BillView {
  // The three references are not copies: the invoice, the options and the label set must outlive
  // this struct, which Build keeps as a local.
  const Invoice& inv;
  const Options& o;
  const Labels& labels;
  MoneyFmt money;
  // A composition bill ("gst_comp") is underGST but not taxed, so it prints GST wording without
  // tax rows. A "purchase_return" is both purchase and isReturn.
  bool taxed, underGST, purchase, isReturn, thermal;
  std::string tax;  // the tax's printed name

  std::string tr(std::string_view key) const { return Label(labels, key); }
};

void writeHead(const BillView& b, View& v) {
  v.Lang = b.o.Lang;
  v.Dir = b.o.Lang == "ar" ? "rtl" : "ltr";
  v.Layout = b.o.Layout;
  v.Number = v.DocName = b.inv.Number;
  v.Date = ShowDate(b.inv.Date, b.o.Lang);
}

void copyDetails(const BillView& b, View& v) {
  // Hides the bill's own fields and grids only; the export and leading fields added afterwards
  // still print. This step assigns v.Fields, so it has to run before the steps that add to it.
  if (b.o.Hide.Details) return;
  v.Fields = b.inv.Fields;
  v.Grids = b.inv.Grids;
}

// The page's class and its @page rule: A4, A5 either way, or a roll as wide
// as the printer's dots.
void setPage(const Options& o, View& v) {
  if (o.Layout == "a4") {
    v.PageClass = "page--a4";
    v.PageCSS = "@page { size: A4 portrait; margin: 0 }";
  } else if (o.Layout == "a5") {
    v.PageClass = o.Landscape ? "page--a5 page--a5l" : "page--a5";
    v.PageCSS = o.Landscape ? "@page { size: A5 landscape; margin: 0 }" : "@page { size: A5 portrait; margin: 0 }";
  } else {
    v.PageClass = "page--thermal";
    // Half the dots as CSS pixels: 576 gives 288 and 384 gives 192. Sheets leave WidthPx at 0.
    v.WidthPx = o.Dots / 2;
    char buf[200];
    // %g prints a whole width without decimals, and the buffer leaves ample room for the rule,
    // which is about a hundred characters; a longer one would be cut at 199.
    std::snprintf(buf, sizeof buf,
                  "@page { size: %s auto; margin: 0 } @media print { .page--thermal { width: %gmm !important } }",
                  o.Dots == 384 ? "58mm" : "80mm", PaperFor(o.Layout, false, o.Dots).WidthMM);
    v.PageCSS = buf;
  }
}

// The logo, the shop's name and the lines under it: address, contact, tax
// id (with the state under GST) and the shop's own lines.
void writeShop(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  // A logo that fails the check is left out without an error, and the bill still prints.
  if (b.o.Logo && LogoOK(inv.Shop.Logo)) v.Logo = inv.Shop.Logo;
  v.ShopName = inv.Shop.Name;
  if (!b.o.Hide.ShopAddress)
    for (auto& l : nonEmptyLines(core::TrimSpace(inv.Shop.Address))) v.ShopLines.push_back(l);
  if (!b.o.Hide.ShopContact) {
    std::string contact = JoinNonEmpty(kSep, {inv.Shop.Phone, inv.Shop.Email});
    if (!contact.empty()) v.ShopLines.push_back(contact);
  }
  if (!inv.Shop.TaxID.empty() && inv.TaxSystem != "none" && !b.o.Hide.ShopTaxID) {
    std::string s = TaxIDLabel(inv.Shop.Country, b.o.Lang) + ": " + inv.Shop.TaxID;
    if (b.underGST && !inv.Shop.State.empty()) s += kSepS + b.tr("state") + ": " + inv.Shop.State;
    v.ShopLines.push_back(s);
  }
  for (const auto& e : inv.Shop.Extra) v.ShopLines.push_back(e);
}

// The label key of the bill's title: by voucher type, a sale by its tax
// system, a self invoice, a lens order; a sale's when the language has none.
std::string titleKey(const BillView& b) {
  const Invoice& inv = b.inv;
  // The starting key comes straight from the voucher type, so "sale_return" looks for
  // "title_sale_return". The tests below overwrite it in turn and the last match wins: a lens
  // order takes its title whatever the type.
  std::string key = "title_" + inv.VType;
  if (inv.VType == "sale") {
    if (inv.TaxSystem == "gst_comp") {
      key = "title_sale_bos";
    } else if (inv.TaxSystem == "none") {
      key = "title_sale_plain";
    } else if (b.taxed && !inv.Shop.TaxID.empty()) {
      key = "title_sale_tax";
    }
    // Stands after the tax system's choice so that an amount-only sale is a debit note under every
    // system.
    if (inv.AmountOnly) key = "title_debit_note";
  }
  if (inv.VType == "purchase" && inv.RCM && inv.Party.TaxID.empty()) key = "title_self_invoice";
  if (inv.Lens) key = "title_lens_order";
  // Also catches a voucher type that has no label, so the title is never looked up under an
  // unknown key unless "title_sale" itself is absent.
  if (!b.labels.count(key)) key = "title_sale";
  return key;
}

// The declaration under the title, the last that applies: a composition
// sale's, a zero-rated supply's, an export without tax, reverse charge.
std::string declarationOf(const BillView& b) {
  const Invoice& inv = b.inv;
  std::string out;
  if (inv.VType == "sale" && inv.TaxSystem == "gst_comp") out = b.tr("composition_note");
  if (inv.TaxSystem == "gst" && !inv.ZR.empty() && !b.purchase) {
    // The key is built from the kind of supply and whether an LUT is given: "export" with one
    // reads "decl_export_lut", without one "decl_export_igst".
    std::string d = b.tr("decl_" + inv.ZR + (inv.LUT.empty() ? "_igst" : "_lut"));
    for (std::size_t at; (at = d.find("{lut}")) != std::string::npos;) d.replace(at, 5, inv.LUT);
    out = d;
  }
  // Outside "gst" an export gets its declaration only when the bill's tax is exactly 0.
  if (inv.TaxSystem != "gst" && inv.ZR == "export" && !b.purchase && inv.Tax == 0) out = b.tr("decl_export_zero");
  if (inv.RCM) out = b.tr("decl_rcm");
  return out;
}

// The title (with its Arabic beside it in a Gulf shop, and "cancelled") and
// the declaration.
void writeTitle(const BillView& b, View& v) {
  const std::string key = titleKey(b);
  v.Title = b.tr(key);
  // The second title is looked up by key, not translated from v.Title, and does not carry the
  // "cancelled" mark added on the next line.
  if (b.o.Lang != "ar" && isGulf(b.inv.Shop.Country)) v.TitleAlt = OwnLabel("ar", key);
  if (!b.inv.Cancelled.empty()) v.Title += kSepS + b.tr("cancelled");
  v.Declaration = declarationOf(b);
}

// The shipping bill or exit document and the port of an export, after the
// bill's own fields.
void addExportFields(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  if (!inv.ShipNo.empty())
    v.Fields.push_back(
        {b.tr(inv.TaxSystem == "gst" ? "ship_bill" : "exit_doc"), withDate(inv.ShipNo, inv.ShipDate, b.o.Lang)});
  if (!inv.Port.empty()) v.Fields.push_back({b.tr("port"), inv.Port});
}

// The fields put first: the supplier's bill, the place of supply, the bill
// a return is against, in that order.
void addLeadingFields(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  // Each call puts its field at the very front, so the calls below run in the reverse of the
  // printed order: the one made last is printed first.
  auto lead = [&](Field f) { v.Fields.insert(v.Fields.begin(), std::move(f)); };
  if (!inv.Against.empty()) lead({b.tr("against"), withDate(inv.Against, inv.AgainstDate, b.o.Lang)});
  // A GST bill within the state to a party without a tax id does not show the place of supply.
  if (inv.TaxSystem == "gst" && !inv.PlaceOfSupply.empty() && (inv.IGST || !inv.Party.TaxID.empty()))
    lead({b.tr(b.purchase ? "supp_state" : "pos"), inv.PlaceOfSupply});
  if (!inv.RefNo.empty()) lead({b.tr("supp_bill"), withDate(inv.RefNo, inv.RefDate, b.o.Lang)});
}

// The party's block, when the bill names a party or shows a mobile.
void writeParty(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  const bool showMobile = !inv.Party.Mobile.empty() && !b.o.Hide.PartyMobile;
  // An address or tax id alone does not bring up the block; without a name or a visible mobile
  // v.Party stays empty.
  if (inv.Party.Name.empty() && !showMobile) return;
  v.Party.Heading = b.tr(b.purchase ? "supplier" : "bill_to");
  v.Party.Name = inv.Party.Name;
  // Assigns the whole list, so it must come before the mobile and tax id are appended.
  if (!b.o.Hide.PartyAddress) v.Party.Lines = inv.Party.Lines;
  if (showMobile) v.Party.Lines.push_back(b.tr("mobile") + ": " + inv.Party.Mobile);
  // The id's label follows the party's country, or the shop's when the party has none.
  if (!inv.Party.TaxID.empty() && !b.o.Hide.PartyTaxID)
    v.Party.Lines.push_back(TaxIDLabel(inv.Party.Country.empty() ? inv.Shop.Country : inv.Party.Country, b.o.Lang) +
                            ": " + inv.Party.TaxID);
}

// The columns shown (an HSN column only on a wide page) and their labels.
void chooseColumns(const BillView& b, View& v) {
  const bool wide = b.o.Layout == "a4" || (b.o.Layout == "a5" && b.o.Landscape);
  for (const Line& l : b.inv.Lines) {
    // One line with a code turns the column on for the whole table. lineRow reads this flag to
    // decide where the code goes, so the columns must be settled before the first row is built.
    if (!l.HSN.empty() && wide) v.Cols.HSN = true;
    if (l.Disc > 0) v.Cols.Disc = true;
  }
  v.Cols.Tax = b.taxed;
  v.HSNLabel = b.tr(b.underGST ? "hsn" : "code");
  // Arabic bills and VAT bills use the general "tax" label here, the others the tax's own name, as
  // in "GST %".
  v.TaxPctLabel = (b.o.Lang == "ar" || b.inv.TaxSystem == "vat" ? b.tr("tax") : b.tax) + " %";
}

// A line's row: its figures, and under its name the note, the code when no
// column shows it, free goods, details, MRP and on a receipt the tax rate.
LineView lineRow(const BillView& b, const View& v, const Line& l, int no) {
  LineView r;
  r.No = no;
  r.Name = l.Name;
  r.HSN = l.HSN;
  r.Qty = QtyText(l.Unit, l.Qty);
  r.Rate = b.money.num(l.Price);
  r.Amount = b.money.num(LineValue(l));
  r.Disc = l.Disc > 0 ? b.money.num(l.Disc) : "";
  r.TaxPct = Pct(l.TaxBP);
  // Empty parts are dropped by JoinNonEmpty below, which is why the note and details are added
  // without a test.
  std::vector<std::string> parts;
  if (!b.o.Hide.Notes) parts.push_back(l.Note);
  if (!l.HSN.empty() && !v.Cols.HSN) parts.push_back(v.HSNLabel + " " + l.HSN);
  // Tested after rounding, so a free quantity too small to survive Round3 is not printed as zero.
  if (Round3(l.Free) > 0) parts.push_back("+ " + QtyText(l.Unit, l.Free) + " " + b.tr("free"));
  parts.push_back(l.Details);
  if (l.MRP > 0) parts.push_back(b.tr("mrp") + " " + b.money.num(l.MRP));
  if (b.thermal && b.taxed && l.TaxBP > 0 && !b.inv.Inclusive) parts.push_back(b.tax + " " + Pct(l.TaxBP));
  r.Details = JoinNonEmpty(kSep, parts);
  return r;
}

void writeLines(const BillView& b, View& v) {
  int no = 0;
  for (const Line& l : b.inv.Lines) v.Lines.push_back(lineRow(b, v, l, ++no));
}

// Subtotal, bill discount, the shop's charges, the tax (one line on an
// inclusive receipt), reverse charge, charges at cost, round-off, total.
void writeTotals(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  const MoneyFmt& money = b.money;
  // A subtotal is printed only when a bill discount or a charge of the shop's own follows it;
  // otherwise it would add nothing to the rows below.
  const bool ownCharge =
      std::any_of(inv.Charges.begin(), inv.Charges.end(), [](const Charge& c) { return !c.Agent; });
  if (inv.BillDisc > 0 || ownCharge) v.Totals.push_back({b.tr("subtotal"), money.full(inv.Gross - inv.LineDisc)});
  if (inv.BillDisc > 0) v.Totals.push_back({b.tr("bill_disc"), money.full(-inv.BillDisc)});
  // Charges are walked twice: those of the shop stand above the tax rows, those marked Agent below
  // them, after the tax has been shown.
  for (const Charge& c : inv.Charges)
    if (!c.Agent) v.Totals.push_back({c.Name, money.full(c.Amount)});
  if (b.taxed && inv.Tax > 0) {
    if (b.thermal && inv.Inclusive) {
      v.Totals.push_back({FillText(b.tr("tax_incl"), b.tax), money.full(inv.Tax)});
    } else {
      v.Totals.push_back({b.tr("taxable"), money.full(inv.Taxable)});
      for (auto& r : TaxRows(inv, money, b.tax)) v.Totals.push_back(r);
    }
    // The tax already shown above is taken off again in full: a tax of 1800 is followed by a row
    // of -1800.
    if (inv.RCM) v.Totals.push_back({b.tr("rcm_less"), money.full(-inv.Tax)});
  }
  for (const Charge& c : inv.Charges)
    if (c.Agent) v.Totals.push_back({FillText(b.tr("at_cost"), c.Name), money.full(c.Amount)});
  if (inv.RoundOff != 0) v.Totals.push_back({b.tr("round_off"), money.full(inv.RoundOff)});
  v.Totals.push_back({b.tr("total"), money.full(inv.Total), true});
}

// What a sale at prices with tax saved against the lines' MRP.
void writeSaving(const BillView& b, View& v) {
  if (b.purchase || b.isReturn || !b.inv.Inclusive) return;
  int64_t saved = 0;
  for (const Line& l : b.inv.Lines) {
    if (l.MRP <= 0) continue;
    // Each product is rounded by itself, as in LineValue. With quantity 2, MRP 12000, price 10000
    // and a discount of 500 the line saves 24000 + 500 - 20000 = 4500.
    const int64_t s = roundHalfAway(l.Qty * double(l.MRP)) + l.Disc - roundHalfAway(l.Qty * double(l.Price));
    // A line that costs more than its MRP is skipped and does not reduce what the other lines
    // saved.
    if (s >= 0) saved += s;
  }
  if (saved > 0) v.Saved = b.money.full(saved);
}

// The name a payment is shown by: its own, else its mode's label (UPI by
// the bank outside India), else the mode.
std::string paymentName(const BillView& b, const Payment& p) {
  std::string name = p.Name;
  // A shop without a country keeps the plain "upi" label, just as one in India does.
  if (name.empty() && p.Mode == "upi" && !b.inv.Shop.Country.empty() && core::ToUpper(b.inv.Shop.Country) != "IN")
    name = b.tr("upi_bank");
  if (name.empty() && (p.Mode == "cash" || p.Mode == "upi" || p.Mode == "card")) name = b.tr(p.Mode);
  if (name.empty()) name = p.Mode;
  return name;
}

// An advance or exchange set off, each payment or refund, what is paid
// later and the change given.
void writePayments(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  const MoneyFmt& money = b.money;
  if (inv.Advance > 0) {
    std::string l = b.tr("advance_adj");
    // An exchange replaces the whole label and takes precedence over the advance's reference,
    // which is then not printed.
    if (!inv.Exchange.empty())
      l = b.tr(b.isReturn ? "xchg_out" : "xchg_in") + " (" + inv.Exchange + ")";
    else if (!inv.AdvanceRef.empty())
      l += " (" + inv.AdvanceRef + ")";
    v.Payments.push_back({l, money.full(inv.Advance)});
  }
  for (const Payment& p : inv.Payments) {
    // Only an exact zero is skipped; a negative amount would still be listed.
    if (p.Amount == 0) continue;
    v.Payments.push_back({b.tr(b.isReturn ? "refunded" : "paid") + kSepS + paymentName(b, p), money.full(p.Amount)});
  }
  if (inv.PaidLater > 0)
    v.Payments.push_back({b.tr("paid_later") + (inv.PaidLaterRef.empty() ? "" : " (" + inv.PaidLaterRef + ")"),
                          money.full(inv.PaidLater)});
  if (inv.Change > 0) v.Payments.push_back({b.tr("change"), money.full(inv.Change)});
}

// What is due on the bill, and the party's balance or advance as on today
// when asked for.
void writeDues(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  if (inv.Due > 0) v.Dues.push_back({b.tr(b.isReturn ? "due_return" : "due_bill"), b.money.full(inv.Due), true});
  if (b.o.Due && inv.Balance && *inv.Balance != 0 && (!inv.Party.Name.empty() || !inv.Party.Mobile.empty())) {
    const int64_t bal = *inv.Balance;
    // Whose money it is depends on the side: below zero on a sale, or above zero on a purchase,
    // reads "advance", anything else "balance". The label carries the sign, so a sale's -5000
    // prints as an advance of 5000.
    const bool ours = b.purchase ? bal > 0 : bal < 0;
    // Dated with Today(), not the bill's date, so printing the same bill on another day changes
    // this row.
    v.Dues.push_back(
        {b.tr(ours ? "advance" : "balance") + " (" + FillText(b.tr("as_on"), ShowDate(Today(), b.o.Lang)) + ")",
         b.money.full(bal < 0 ? -bal : bal), true});
  }
}

// The tax summary, the amount in words, the note on prices with tax,
// remarks, terms, thanks and the signature's line.
void writeFoot(const BillView& b, View& v) {
  const Invoice& inv = b.inv;
  const std::string& lang = b.o.Lang;
  // Left unset unless asked for and there is tax; FootHeight and toValue both test for that.
  if (b.o.TaxSummary && b.taxed && inv.Tax > 0) v.TaxSummary = TaxSummary(inv, b.money, b.labels, b.tax, b.thermal);
  if (lang == "en" && !b.thermal) v.Words = AmountInWords(inv.Total, inv.Currency);
  // A receipt has no such note because writeTotals already prints its tax as one "included" row.
  if (b.taxed && inv.Inclusive && inv.Tax > 0 && !b.thermal) v.Note = FillText(b.tr("incl_note"), b.tax);
  if (!b.o.Hide.Notes) v.Remarks = inv.Remarks;
  if (b.o.Terms) v.Terms = nonEmptyLines(core::TrimSpace(inv.Terms));
  if (!b.purchase && !b.isReturn) v.Thanks = b.tr("thanks");
  v.ForShop = FillText(b.tr("for"), inv.Shop.Name);
}

}  // namespace

View Build(const Invoice& inv, const Options& o) {
  View v;
  // Filled before BillView is made, since b.labels refers to v.T and not to a copy. Replacing v.T
  // during the steps below would change the labels under them.
  v.T = LabelSet(o.Lang);
  // The length test keeps the subtraction from wrapping round for types shorter than the seven
  // characters of "_return".
  const bool isReturn = inv.VType.size() >= 7 && inv.VType.compare(inv.VType.size() - 7, 7, "_return") == 0;
  // The values follow the order of BillView's fields. Five of them in a row are bool, so swapping
  // two would compile and quietly print the wrong kind of bill.
  const BillView b{inv,
                   o,
                   v.T,
                   NewMoney(inv.Currency),
                   inv.TaxSystem == "gst" || inv.TaxSystem == "vat",
                   inv.TaxSystem == "gst" || inv.TaxSystem == "gst_comp",
                   inv.VType.rfind("purchase", 0) == 0,
                   isReturn,
                   o.Layout == "thermal",
                   TaxName(inv.TaxSystem, o.Lang)};
  writeHead(b, v);
  copyDetails(b, v);
  setPage(o, v);
  writeShop(b, v);
  writeTitle(b, v);
  addExportFields(b, v);
  addLeadingFields(b, v);
  writeParty(b, v);
  chooseColumns(b, v);
  writeLines(b, v);
  writeTotals(b, v);
  writeSaving(b, v);
  writePayments(b, v);
  writeDues(b, v);
  writeFoot(b, v);
  // Must stay last: the page split measures the party, fields, totals, payments, dues, terms and
  // words already in the view.
  if (!b.thermal) v.Pages = Paginate(v, o);
  return v;
}

// ---- pagination ------------------------------------------------------------

Geometry GeometryFor(std::string_view layout, bool landscape) {
  // The numbers follow the order of Geometry's fields. A4 ignores the landscape flag, and any
  // layout other than "a4" is measured as A5.
  if (layout == "a4") return {1062, 210, 62, 26, 24, 15, 62, 26, 16, 76};
  if (landscape) return {514, 150, 48, 22, 20, 13, 60, 22, 14, 58};
  return {748, 170, 52, 22, 20, 13, 34, 22, 14, 58};
}

int Lines(std::string_view text, int perLine) {
  if (text.empty()) return 0;
  const auto n = core::LetterCount(text);
  // Division rounded up: 63 letters at 62 a line are (63 + 61) / 62 = 2 lines. perLine must be
  // above zero.
  return std::max(1, int((n + std::size_t(perLine) - 1) / std::size_t(perLine)));
}

// The words, tax summary and remarks are measured as one column beside the totals, so the taller
// of the two counts, and the band of terms or signature goes below both. On A4 with five total
// rows and nothing else: right 20 * 5 + 24 = 124, band 76, plus 28 makes 228.
int FootHeight(const View& v, const Geometry& g) {
  int left = 0;
  if (!v.Words.empty()) left += 2 * g.textLine + 8;
  if (v.TaxSummary) left += (int(v.TaxSummary->Rows.size()) + 3) * (g.textLine + 2) + 8;
  if (!v.Note.empty()) left += g.textLine;
  if (!v.Remarks.empty()) left += g.textLine * (Lines(v.Remarks, g.charsPerLine) + 1) + 8;
  const int right = (g.textLine + 4) * int(v.Totals.size() + v.Payments.size() + v.Dues.size()) + 24;
  int band = v.Terms.empty() ? 0 : (int(v.Terms.size()) + 1) * (g.textLine - 2);
  band = std::max(band, g.signBlock);
  return std::max(left, right) + band + 28;
}

std::vector<PageView> Paginate(View& v, const Options& o) {
  const Geometry g = GeometryFor(o.Layout, o.Landscape);
  const int detailChars = int(g.charsPerLine * 1.2);
  for (LineView& r : v.Lines) {
    const int name = Lines(r.Name, g.charsPerLine);
    const int det = std::min(Lines(r.Details, detailChars), 6);
    // On A4 a one-line name without details takes 24, and two lines of details make it 24 + 15 * 2
    // = 54. At most six lines of details are counted. The heights are stored before the rows are
    // copied into pages, so the copies carry them.
    r.height = g.rowBase + g.rowStep * (std::max(name, 1) + det - 1);
  }
  int head = g.firstHead + g.textLine * int(v.Party.Lines.size()) + (v.Declaration.empty() ? 0 : 2 * g.textLine);
  // The fields are measured as standing beside the party's lines, so the head grows to the taller
  // of the two; the grids below then add to it in full.
  if (!v.Fields.empty()) head = std::max(head, g.firstHead + g.textLine * int(v.Fields.size()) - 20);
  for (const Grid& gr : v.Grids) head += (g.textLine + 4) * (int(gr.Rows.size()) + 1) + 10;
  const int foot = FootHeight(v, g);
  // Room for rows on any page after the first: 1062 - 62 - 26 - 26 = 948 on A4.
  const int nextOffer = g.pageHeight - g.nextHead - g.tableHead - g.pageFoot;

  std::vector<std::vector<LineView>> pages(1);
  int offer = g.pageHeight - head - g.tableHead - g.pageFoot;
  for (const LineView& r : v.Lines) {
    // A row goes onto an empty page even when it is taller than the room there, so no page is left
    // blank before it; offer then drops below zero.
    if (r.height > offer && !pages.back().empty()) {
      pages.emplace_back();
      offer = nextOffer;
    }
    pages.back().push_back(r);
    offer -= r.height;
  }
  // Keep the foot with a line.
  if (offer < foot && pages.back().size() > 1) {
    // Moves the last row to a new page with the foot. The page it leaves has at least one row
    // more, so it is not emptied.
    LineView last = pages.back().back();
    pages.back().pop_back();
    pages.push_back({last});
    offer = nextOffer - last.height;
  }
  // The foot never goes where it does not fit: totals and signature would be
  // cut off the sheet. It moves to a page of its own instead.
  if (offer < foot && !v.Lines.empty()) {
    // Reached when the foot is too tall even beside that one row, or when the page held a single
    // row that could not be moved. The new page has no rows. A bill without lines keeps its single
    // page.
    pages.emplace_back();
  }
  std::vector<PageView> out;
  // The page texts need the final count, so they are written only after the split is done.
  const int n = int(pages.size());
  for (int i = 0; i < n; ++i) {
    PageView p;
    p.First = i == 0;
    p.Last = i == n - 1;
    p.Rows = std::move(pages[std::size_t(i)]);
    p.PageText = FillNumbers(Label(v.T, "page"), i + 1, n);
    out.push_back(std::move(p));
  }
  return out;
}

// ---- rendering -------------------------------------------------------------

namespace {

Value texts(const std::vector<std::string>& xs) {
  Value::List l;
  for (const auto& x : xs) l.emplace_back(x);
  return Value(std::move(l));
}

Value kvs(const std::vector<Kv>& rows) {
  Value::List l;
  for (const Kv& r : rows) l.emplace_back(Value::Map{{"Label", r.Label}, {"Value", r.Value}, {"Strong", r.Strong}});
  return Value(std::move(l));
}

// The keys are the names the templates look up; the estimated height is not passed on.
Value lineValueOf(const LineView& r) {
  return Value::Map{{"No", r.No},         {"Name", r.Name}, {"Details", r.Details}, {"HSN", r.HSN},
                    {"Qty", r.Qty},       {"Rate", r.Rate}, {"Disc", r.Disc},       {"TaxPct", r.TaxPct},
                    {"Amount", r.Amount}};
}

Value toValue(const View& v, const std::string& css) {
  Value::Map t;
  for (const auto& [k, s] : v.T) t.emplace(k, s);
  Value::List fields, grids, rows, pages;
  for (const Field& f : v.Fields) fields.emplace_back(Value::Map{{"Label", f.Label}, {"Value", f.Value}});
  for (const Grid& g : v.Grids) {
    Value::List gr;
    for (const GridRow& r : g.Rows) gr.emplace_back(Value::Map{{"Label", r.Label}, {"Cells", texts(r.Cells)}});
    grids.emplace_back(Value::Map{{"Title", g.Title}, {"Cols", texts(g.Cols)}, {"Rows", Value(std::move(gr))}});
  }
  // The rows are handed over twice, as one list and again page by page; for a receipt the page
  // list is empty.
  for (const LineView& r : v.Lines) rows.push_back(lineValueOf(r));
  for (const PageView& p : v.Pages) {
    Value::List pr;
    for (const LineView& r : p.Rows) pr.push_back(lineValueOf(r));
    pages.emplace_back(Value::Map{
        {"First", p.First}, {"Last", p.Last}, {"Rows", Value(std::move(pr))}, {"PageText", p.PageText}});
  }
  // Stays a default Value when the view has no tax summary.
  Value tax;
  if (v.TaxSummary) {
    Value::List tr;
    for (const auto& r : v.TaxSummary->Rows) tr.push_back(texts(r));
    tax = Value::Map{{"Heads", texts(v.TaxSummary->Heads)}, {"Rows", Value(std::move(tr))},
                     {"Foot", texts(v.TaxSummary->Foot)}};
  }
  // The style sheet, page rule and logo are wrapped as trusted kinds; shop, party and line texts
  // go in as plain values and should stay so, since they come from the bill.
  return Value::Map{
      {"Lang", v.Lang},
      {"Dir", v.Dir},
      {"CSS", Value::TrustedCss(css)},
      {"PageCSS", Value::TrustedCss(v.PageCSS)},
      {"Layout", v.Layout},
      {"PageClass", v.PageClass},
      {"WidthPx", v.WidthPx},
      {"DocName", v.DocName},
      {"T", Value(std::move(t))},
      {"Logo", v.Logo.empty() ? Value() : Value::TrustedUrl(v.Logo)},
      {"Shop", Value::Map{{"Name", v.ShopName}, {"Lines", texts(v.ShopLines)}}},
      {"Title", v.Title},
      {"TitleAlt", v.TitleAlt},
      {"Declaration", v.Declaration},
      {"Number", v.Number},
      {"Date", v.Date},
      {"Party", Value::Map{{"Heading", v.Party.Heading}, {"Name", v.Party.Name}, {"Lines", texts(v.Party.Lines)}}},
      {"Fields", Value(std::move(fields))},
      {"Grids", Value(std::move(grids))},
      {"Lines", Value(std::move(rows))},
      {"Pages", Value(std::move(pages))},
      {"Cols", Value::Map{{"HSN", v.Cols.HSN}, {"Disc", v.Cols.Disc}, {"Tax", v.Cols.Tax}}},
      {"HSNLabel", v.HSNLabel},
      {"TaxPctLabel", v.TaxPctLabel},
      {"Totals", kvs(v.Totals)},
      {"Payments", kvs(v.Payments)},
      {"Dues", kvs(v.Dues)},
      {"TaxSummary", tax},
      {"Words", v.Words},
      {"Note", v.Note},
      {"Remarks", v.Remarks},
      {"Terms", texts(v.Terms)},
      {"Thanks", v.Thanks},
      {"ForShop", v.ForShop},
      {"Saved", v.Saved},
  };
}

// Returns its own copy of the file and throws IOError when the tree has no such path.
std::string ReadFile(const core::FileTree& tree, std::string_view path) {
  auto data = tree.read(path);
  if (!data) throw core::IOError("bill templates: " + std::string(path) + " is missing");
  return std::string(*data);
}

}  // namespace

Generator::Generator(const core::FileTree& tree)
    : tmpl_(TemplateSet::Parse(ReadFile(tree, "templates/invoice.html"))),
      css_(ReadFile(tree, "templates/invoice.css")) {
  // A missing template is reported here, when the generator is made, and not at the first bill
  // that needs it.
  for (const char* name : {"head", "thermal", "page"})
    if (!tmpl_.has(name)) throw core::InvalidError(std::string("bill template: no template \"") + name + "\"");
}

std::string Generator::Render(const Invoice& inv, const Options& given) const {
  // Build and the page split count on corrected options: a Dots of 0, for instance, would
  // otherwise give a receipt a width of 0.
  const Options o = given.normalized();
  const View v = Build(inv, o);
  return tmpl_.Execute(o.Layout == "thermal" ? "thermal" : "page", toValue(v, css_));
}

// Parses the templates anew on every call, so one result is best kept and shared between bills.
std::shared_ptr<Generator> NewGenerator() { return std::make_shared<Generator>(core::Embedded()); }

}  // namespace zlm::print
