// The GSTR-1 and GSTR-3B workbooks: the GST portal offline tool's sheets and
// headings, with each row's taxes added as "(to check)" columns, and the
// GSTR-3B tables in the order of the return. The per-document lists
// (invoices, notes, purchases) come from spools the return filled as its
// documents passed; the HSN rows make their cells while the sheet is
// written, from the return's records, which outlive the writing.
#include "api/export.h"
#include "api/tax/handlers_tax.h"
#include "sheet/xlsx.h"
#include "tax/tax.h"

namespace zlm::api {

namespace {

using Row = std::vector<std::string>;

std::string money(tax::Money m) { return moneyCell(m); }

// Basis points as a percentage in its shortest form: 1800 gives 18, 25 gives 0.25.
std::string rateCell(int64_t bp) {
  std::string s = moneyCell(bp);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string invTypeWord(const std::string& code) {
  if (code.empty()) return "Regular B2B";
  if (code == "SEZWP") return "SEZ supplies with payment";
  if (code == "SEZWOP") return "SEZ supplies without payment";
  return "";
}

const Row kCheckHeads{"IGST (to check)", "CGST (to check)", "SGST (to check)"};

void addChecks(Row& row, const tax::GSTRow& r) {
  row.push_back(money(r.IGST));
  row.push_back(money(r.CGST));
  row.push_back(money(r.SGST));
}

sheet::Sheet dataSheet(std::string name, Row heading, std::vector<double> widths, std::set<int> text) {
  sheet::Sheet sh;
  sh.Name = std::move(name);
  sh.Rows.push_back(std::move(heading));
  sh.Widths = std::move(widths);
  sh.TextCols = std::move(text);
  sh.HeadRows = 1;
  return sh;
}

Row withChecks(Row heading) {
  heading.insert(heading.end(), kCheckHeads.begin(), kCheckHeads.end());
  return heading;
}

std::string periodLine(const std::string& from, const std::string& to) {
  return showDate(from) + " \u2013 " + showDate(to);
}

sheet::Sheet summarySheet(const tax::GSTR1& g, const Gstr1DocRows& docRows) {
  sheet::Sheet sh = dataSheet("Summary", {"GSTR-1", ""}, {34, 30}, {1});
  sh.Rows.push_back({"GSTIN", g.GSTIN});
  sh.Rows.push_back({"State", g.ShopState});
  sh.Rows.push_back({"Period", periodLine(g.From, g.To)});
  sh.Rows.push_back({"", ""});
  sh.Rows.push_back({"Table", "Rows"});
  const std::pair<const char*, std::size_t> counts[] = {
      {"4A B2B invoices", docRows.count(tax::DocSection::kB2B)},
      {"5 B2C (Large)", docRows.count(tax::DocSection::kB2CL)},
      {"7 B2C (Others)", g.B2CS.size()},
      {"9B Credit/debit notes (registered)", docRows.count(tax::DocSection::kCDNR)},
      {"9B Credit/debit notes (unregistered)", docRows.count(tax::DocSection::kCDNUR)},
      {"6A Exports", docRows.count(tax::DocSection::kEXP)},
      {"11A Advances received", g.AT.size()},
      {"11B Advances adjusted", g.ATADJ.size()},
      {"12 HSN (B2B)", g.HSNB2B.size()},
      {"12 HSN (B2C)", g.HSNB2C.size()},
      {"13 Documents", g.Docs.size()},
  };
  for (const auto& [label, n] : counts) sh.Rows.push_back({label, std::to_string(n)});
  return sh;
}

sheet::Sheet advanceSheet(const char* name, const char* grossHead, const std::vector<tax::GSTRow>& rows) {
  sheet::Sheet sh =
      dataSheet(name, withChecks({"Place Of Supply", "Applicable % of Tax Rate", "Rate", grossHead, "Cess Amount"}),
                {22, 10, 7, 18, 8, 12, 12, 12}, {});
  for (const tax::GSTRow& r : rows) {
    Row row{r.POS, "", rateCell(r.BP), money(r.Taxable), "0"};
    addChecks(row, r);
    sh.Rows.push_back(std::move(row));
  }
  return sh;
}

sheet::Sheet hsnSheet(const char* name, const std::vector<tax::HSNRow>& rows) {
  sheet::Sheet sh = dataSheet(name,
                              {"HSN", "Description", "UQC", "Total Quantity", "Total Value", "Rate", "Taxable Value",
                               "Integrated Tax Amount", "Central Tax Amount", "State/UT Tax Amount", "Cess Amount"},
                              {12, 30, 7, 10, 14, 7, 14, 14, 14, 14, 8}, {0});
  sh.More = rowsOf(rows, [](const tax::HSNRow& h) -> Row {
    return {h.HSN,         h.Desc,        h.UQC,         qty(h.Qty), money(h.Value), rateCell(h.BP), money(h.Taxable),
            money(h.IGST), money(h.CGST), money(h.SGST), "0"};
  });
  return sh;
}

// The cells of a row of each per-document section, as its sheet lists them.
Row b2bCells(const tax::GSTRow& r) {
  Row row{
      r.GSTIN,        r.Name,           r.No, gstDate(r.Date), money(r.Value), r.POS, "N", "", invTypeWord(r.Kind), "",
      rateCell(r.BP), money(r.Taxable), "0"};
  addChecks(row, r);
  return row;
}

Row b2clCells(const tax::GSTRow& r) {
  Row row{r.No, gstDate(r.Date), money(r.Value), r.POS, "", rateCell(r.BP), money(r.Taxable), "0", ""};
  addChecks(row, r);
  return row;
}

Row cdnrCells(const tax::GSTRow& r) {
  Row row{r.GSTIN,        r.Name, r.No,           gstDate(r.Date),  r.Kind, r.POS, "N", invTypeWord(r.InvType),
          money(r.Value), "",     rateCell(r.BP), money(r.Taxable), "0"};
  addChecks(row, r);
  return row;
}

Row cdnurCells(const tax::GSTRow& r) {
  Row row{r.Kind, r.No, gstDate(r.Date), r.Note, r.POS, money(r.Value), "", rateCell(r.BP), money(r.Taxable), "0"};
  addChecks(row, r);
  return row;
}

Row expCells(const tax::GSTRow& r) {
  return {r.Kind,           r.No,     gstDate(r.Date),     money(r.Value),
          r.Port,           r.ShipNo, gstDate(r.ShipDate), rateCell(r.BP),
          money(r.Taxable), "0",      money(r.IGST)};
}

}  // namespace

void Gstr1DocRows::add(tax::DocSection sec, const tax::GSTRow& row) {
  static Row (*const cells[])(const tax::GSTRow&) = {b2bCells, b2clCells, cdnrCells, cdnurCells, expCells};
  const auto at = static_cast<std::size_t>(sec);
  spools_[at].add(cells[at](row));
}

std::size_t Gstr1DocRows::count(tax::DocSection sec) const { return spools_[static_cast<std::size_t>(sec)].size(); }

RowSource Gstr1DocRows::rows(tax::DocSection sec) {
  return [spool = &spools_[static_cast<std::size_t>(sec)]](Row& row) { return spool->next(row); };
}

std::vector<sheet::Sheet> gstr1Sheets(const tax::GSTR1& g, Gstr1DocRows& docRows) {
  std::vector<sheet::Sheet> book;
  book.push_back(summarySheet(g, docRows));

  sheet::Sheet b2b =
      dataSheet("b2b",
                withChecks({"GSTIN/UIN of Recipient", "Receiver Name", "Invoice Number", "Invoice date",
                            "Invoice Value", "Place Of Supply", "Reverse Charge", "Applicable % of Tax Rate",
                            "Invoice Type", "E-Commerce GSTIN", "Rate", "Taxable Value", "Cess Amount"}),
                {18, 28, 14, 13, 13, 22, 8, 10, 13, 10, 7, 14, 8, 12, 12, 12}, {0, 2});
  b2b.More = docRows.rows(tax::DocSection::kB2B);
  book.push_back(std::move(b2b));

  sheet::Sheet b2cl =
      dataSheet("b2cl",
                withChecks({"Invoice Number", "Invoice date", "Invoice Value", "Place Of Supply",
                            "Applicable % of Tax Rate", "Rate", "Taxable Value", "Cess Amount", "E-Commerce GSTIN"}),
                {14, 13, 13, 22, 10, 7, 14, 8, 10, 12}, {0});
  b2cl.More = docRows.rows(tax::DocSection::kB2CL);
  book.push_back(std::move(b2cl));

  sheet::Sheet b2cs = dataSheet("b2cs",
                                withChecks({"Type", "Place Of Supply", "Applicable % of Tax Rate", "Rate",
                                            "Taxable Value", "Cess Amount", "E-Commerce GSTIN"}),
                                {6, 22, 10, 7, 14, 8, 10, 12, 12, 12}, {});
  b2cs.More = rowsOf(g.B2CS, [](const tax::GSTRow& r) {
    Row row{r.Kind, r.POS, "", rateCell(r.BP), money(r.Taxable), "0", ""};
    addChecks(row, r);
    return row;
  });
  book.push_back(std::move(b2cs));

  sheet::Sheet cdnr =
      dataSheet("cdnr",
                withChecks({"GSTIN/UIN of Recipient", "Receiver Name", "Note Number", "Note Date", "Note Type",
                            "Place Of Supply", "Reverse Charge", "Note Supply Type", "Note Value",
                            "Applicable % of Tax Rate", "Rate", "Taxable Value", "Cess Amount"}),
                {18, 28, 14, 13, 8, 22, 8, 13, 13, 10, 7, 14, 8, 12}, {0, 2});
  cdnr.More = docRows.rows(tax::DocSection::kCDNR);
  book.push_back(std::move(cdnr));

  sheet::Sheet cdnur =
      dataSheet("cdnur",
                withChecks({"UR Type", "Note Number", "Note Date", "Note Type", "Place Of Supply", "Note Value",
                            "Applicable % of Tax Rate", "Rate", "Taxable Value", "Cess Amount"}),
                {9, 14, 13, 8, 22, 13, 10, 7, 14, 8, 12}, {1});
  cdnur.More = docRows.rows(tax::DocSection::kCDNUR);
  book.push_back(std::move(cdnur));

  // Exports carry integrated tax only.
  sheet::Sheet exp =
      dataSheet("exp",
                {"Export Type", "Invoice Number", "Invoice date", "Invoice Value", "Port Code", "Shipping Bill Number",
                 "Shipping Bill Date", "Rate", "Taxable Value", "Cess Amount", "IGST (to check)"},
                {9, 14, 13, 13, 9, 12, 12, 7, 14, 8, 12}, {1, 4, 5});
  exp.More = docRows.rows(tax::DocSection::kEXP);
  book.push_back(std::move(exp));

  book.push_back(advanceSheet("at", "Gross Advance Received", g.AT));
  book.push_back(advanceSheet("atadj", "Gross Advance Adjusted", g.ATADJ));

  sheet::Sheet exemp = dataSheet(
      "exemp",
      {"Description", "Nil Rated Supplies", "Exempted(other than nil rated/non GST supply)", "Non-GST Supplies"},
      {44, 16, 22, 16}, {});
  for (const tax::NilRow& n : g.Nil) exemp.Rows.push_back({n.Kind, money(n.Nil), money(n.Exempt), money(n.NonGST)});
  book.push_back(std::move(exemp));

  book.push_back(hsnSheet("hsn(b2b)", g.HSNB2B));
  book.push_back(hsnSheet("hsn(b2c)", g.HSNB2C));

  sheet::Sheet docs =
      dataSheet("docs", {"Nature of Document", "Sr. No. From", "Sr. No. To", "Total Number", "Cancelled"},
                {30, 14, 14, 12, 10}, {1, 2});
  for (const tax::DocRow& d : g.Docs)
    docs.Rows.push_back({d.Nature, d.From, d.To, std::to_string(d.Total), std::to_string(d.Cancelled)});
  book.push_back(std::move(docs));

  book.push_back(checkSheet(g.Warnings));
  return book;
}

std::vector<sheet::Sheet> gstr3bSheets(const tax::GSTR3B& g) {
  sheet::Sheet sh = dataSheet("GSTR-3B", {"GSTR-3B", "GSTIN " + g.GSTIN, g.ShopState, periodLine(g.From, g.To)},
                              {70, 18, 16, 16, 16, 8}, {});
  auto& rows = sh.Rows;
  auto heads = [&](const char* label, const tax::TaxHeads& h) {
    rows.push_back({label, money(h.Taxable), money(h.IGST), money(h.CGST), money(h.SGST), "0"});
  };
  auto credit = [&](const char* label, tax::Money i, tax::Money c, tax::Money s) {
    rows.push_back({label, "", money(i), money(c), money(s), "0"});
  };

  rows.emplace_back();
  rows.push_back(
      {"3.1 Nature of supplies", "Total taxable value", "Integrated tax", "Central tax", "State/UT tax", "Cess"});
  heads("(a) Outward taxable supplies (other than zero rated, nil rated and exempted)", g.Out31a);
  heads("(b) Outward taxable supplies (zero rated)", g.Out31b);
  heads("(c) Other outward supplies (nil rated, exempted)", g.Out31c);
  heads("(d) Inward supplies (liable to reverse charge)", g.Out31d);
  heads("(e) Non-GST outward supplies", g.Out31e);

  rows.emplace_back();
  rows.push_back({"3.2 Supplies to unregistered persons (inter-state)", "Taxable value", "Integrated tax"});
  for (const tax::PlaceSum& p : g.Inter) rows.push_back({p.POS, money(p.Taxable), money(p.IGST)});

  rows.emplace_back();
  rows.push_back({"4 Eligible ITC", "", "Integrated tax", "Central tax", "State/UT tax", "Cess"});
  credit("(A)(3) Inward supplies liable to reverse charge", g.ITCRCM.IGST, g.ITCRCM.CGST, g.ITCRCM.SGST);
  credit("(A)(5) All other ITC", g.ITC.IGST, g.ITC.CGST, g.ITC.SGST);
  credit("(B) ITC reversed", 0, 0, 0);
  credit("(C) Net ITC available (A) \u2212 (B)", g.ITC.IGST + g.ITCRCM.IGST, g.ITC.CGST + g.ITCRCM.CGST,
         g.ITC.SGST + g.ITCRCM.SGST);
  credit("(D) Ineligible ITC (not claimed)", g.Ineligible.IGST, g.Ineligible.CGST, g.Ineligible.SGST);

  rows.emplace_back();
  rows.push_back({"5 Exempt, nil and non-GST inward supplies", "Inter-state", "Intra-state"});
  rows.push_back({"From a supplier under composition scheme, exempt and nil rated supply", money(g.InwardInter),
                  money(g.InwardIntra)});
  rows.push_back({"Non GST supply", money(g.NonGSTInter), money(g.NonGSTIntra)});

  rows.emplace_back();
  rows.push_back({"6.1 Payment of tax (estimate, set off in the legal order; reverse charge in cash)", "",
                  "Integrated tax", "Central tax", "State/UT tax"});
  rows.push_back({"Tax payable", "", money(g.Out31a.IGST + g.Out31b.IGST + g.Out31d.IGST),
                  money(g.Out31a.CGST + g.Out31d.CGST), money(g.Out31a.SGST + g.Out31d.SGST)});
  rows.push_back({"Paid in cash", "", money(g.Payable.IGST), money(g.Payable.CGST), money(g.Payable.SGST)});
  rows.push_back({"Credit carried forward", "", money(g.Carry.IGST), money(g.Carry.CGST), money(g.Carry.SGST)});
  if (g.Composition) {
    rows.emplace_back();
    rows.push_back({"CMP-08: turnover (net of returns)", money(g.Turnover)});
    rows.push_back({"CMP-08: inward supplies", money(g.Inward)});
  }
  return {std::move(sh), checkSheet(g.Warnings)};
}

Row purchaseCells(const tax::PurchaseRow& r) {
  return {r.GSTIN,
          r.Name,
          r.RefNo,
          gstDate(r.RefDate),
          r.No,
          gstDate(r.Date),
          r.State,
          r.Return ? "Return (credit note)" : "Invoice",
          r.Rates,
          money(r.Taxable),
          money(r.IGST),
          money(r.CGST),
          money(r.SGST),
          money(r.Total),
          r.Eligible ? "Yes" : "No",
          r.RCM ? "Y" : "N"};
}

std::vector<sheet::Sheet> purchaseSheets(const tax::PurchaseRegister& reg, RowSource rows) {
  sheet::Sheet sh =
      dataSheet("Purchases",
                {"GSTIN of Supplier", "Supplier", "Supplier invoice no.", "Supplier invoice date", "Our voucher",
                 "Our date", "Supplier state", "Type", "Rates", "Taxable Value", "Integrated Tax", "Central Tax",
                 "State/UT Tax", "Invoice Value", "ITC claimed", "Reverse charge"},
                {18, 28, 16, 13, 12, 12, 20, 16, 10, 14, 13, 13, 13, 14, 8, 8}, {0, 2, 4});
  sh.More = std::move(rows);
  return {std::move(sh), checkSheet(reg.Warnings)};
}

std::string vatSheetName(const tax::VATReturn& v) { return v.Country == "AE" ? "VAT 201" : "VAT return"; }

std::vector<sheet::Sheet> vatSheets(const tax::VATReturn& v) {
  const std::string name = vatSheetName(v);
  sheet::Sheet sh = dataSheet(name, {name, "TRN " + v.TRN, periodLine(v.From, v.To)}, {60, 18, 18}, {});
  auto& rows = sh.Rows;
  rows.emplace_back();
  rows.push_back({"VAT on sales and all other outputs", "Amount", "VAT amount"});
  tax::Money stdAmount = 0, stdVat = 0;
  for (std::size_t i = 0; i < v.Standard.size(); ++i) {
    const tax::VATBox& b = v.Standard[i];
    std::string label;
    if (v.Country != "AE")
      label = "1 Standard rated supplies";
    else if (b.Region.empty())
      label = "1 Standard rated supplies (emirate not set)";
    else
      label = std::string("1") + static_cast<char>('a' + i) + " Standard rated supplies in " + b.Region;
    rows.push_back({label, money(b.Amount), money(b.VAT)});
    stdAmount += b.Amount;
    stdVat += b.VAT;
  }
  const tax::VATBox& rc = v.ReverseCharge;
  rows.push_back({"2 Tax refunds provided to tourists", "0.00", "0.00"});
  rows.push_back({"3 Supplies subject to the reverse charge", money(rc.Amount), money(rc.VAT)});
  rows.push_back({"4 Zero rated supplies", money(v.Zero.Amount), ""});
  rows.push_back({"5 Exempt supplies", money(v.Exempt.Amount), ""});
  rows.push_back({"6 Goods imported", "0.00", "0.00"});
  rows.push_back({"7 Adjustments to goods imported", "0.00", "0.00"});
  rows.push_back({"8 Totals", money(rc.Amount + stdAmount + v.Zero.Amount + v.Exempt.Amount), money(rc.VAT + stdVat)});
  rows.emplace_back();
  rows.push_back({"VAT on expenses and all other inputs", "Amount", "Recoverable VAT"});
  rows.push_back({"9 Standard rated expenses", money(v.Expenses.Amount), money(v.Expenses.VAT)});
  rows.push_back({"10 Supplies subject to the reverse charge", money(rc.Amount), money(rc.VAT)});
  rows.push_back({"11 Totals", money(rc.Amount + v.Expenses.Amount), money(rc.VAT + v.Expenses.VAT)});
  rows.emplace_back();
  rows.push_back({"12 Total value of due tax for the period", "", money(v.Due)});
  rows.push_back({"13 Total value of recoverable tax for the period", "", money(v.Credit)});
  rows.push_back({"14 Payable tax for the period", "", money(v.Net)});
  return {std::move(sh), checkSheet(v.Warnings)};
}

}  // namespace zlm::api
