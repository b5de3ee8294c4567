// The tax report: tax charged, tax paid with and without credit by rate,
// and the taxed documents behind the figures. The database sums the figures.
#include "core/fields.h"
#include "tax/internal.h"

namespace zlm::tax {

namespace {

// The bills the report takes, each with its period factor f (1: counts as
// itself; -1: dated before the period and cancelled within it, so taken
// back) and its sign k = sg × side × f. A bill dated and cancelled within
// the period has k 0 and counts nowhere.
constexpr const char* kTakenBills = R"sql(
WITH b AS (
  SELECT id, vtype, series, bill_no, bill_date, party_id, party_name, party_mobile, taxable, tax, tax_system, rcm,
         cancelled, side, f, sg * side * f AS k
  FROM (SELECT *, CASE WHEN bill_date >= ?1 AND (standing OR cancelled > ?2) THEN 1
                       WHEN NOT standing AND cancelled BETWEEN ?1 AND ?2 AND bill_date < ?1 THEN -1
                       ELSE 0 END AS f
        FROM ledger_vouchers
        WHERE posts AND (bill_date BETWEEN ?1 AND ?2
                         OR (NOT standing AND cancelled BETWEEN ?1 AND ?2 AND bill_date < ?1)))
  WHERE f <> 0
)
)sql";

// The "taxId" text of a party's attributes; empty when they do not read.
constexpr const char* kTaxIDOf =
    "COALESCE(CASE WHEN json_valid(p.attrs) THEN CASE WHEN json_type(p.attrs, '$.taxId') = 'text' "
    "THEN json_extract(p.attrs, '$.taxId') END END, '')";

// The side of a money-voucher line: tax charged, tax paid with credit, without.
constexpr const char* kEntrySide = "CASE WHEN l.tax < 0 THEN 'out' WHEN l.itc = 1 THEN 'in' ELSE 'nc' END";

// A rate's sums on one side, over the rows "sd, bp, taxable, tax".
struct SideRate {
  std::string Side;
  int64_t BP = 0;
  Money Taxable = 0, Tax = 0;
};

const core::FieldTable<SideRate>& sideRateFields() {
  using core::Field;
  using R = SideRate;
  static const core::FieldTable<R> table{
      Field("side", &R::Side).column("sd"),
      Field("bp", &R::BP).column("bp"),
      Field("taxable", &R::Taxable).column("exact_sum(taxable)"),
      Field("tax", &R::Tax).column("exact_sum(tax)"),
  };
  return table;
}

// A taxed document, over the rows of the bills and vouchers taken.
const core::FieldTable<TaxDoc>& takenDocFields() {
  using core::Field;
  using R = TaxDoc;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),          Field("kind", &R::Kind).column("kind"),
      Field("no", &R::No).column("no"),          Field("date", &R::Date).column("date"),
      Field("party", &R::Party).column("party"), Field("taxId", &R::TaxID).column("tax_id"),
      Field("side", &R::Side).column("sd"),      Field("taxable", &R::Taxable).column("taxable"),
      Field("tax", &R::Tax).column("tax"),       Field("cancel", &R::Cancel).column("cancel"),
  };
  return table;
}

}  // namespace

TaxReport TaxReportOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  const Period p = CheckPeriod(from, to);
  TaxReport t;
  t.From = p.From;
  t.To = p.To;
  {
    const std::string entrySide = kEntrySide;
    auto st = q.query(
        std::string(kTakenBills) + "SELECT " + sideRateFields().Columns() +
            " FROM ("
            // Bill lines under a tax system that charges tax.
            " SELECT CASE WHEN b.side < 0 THEN 'in' ELSE 'out' END AS sd, l.tax_bp AS bp, b.k * l.taxable AS taxable,"
            "        b.k * l.tax AS tax"
            " FROM b JOIN sale_lines l ON l.sale_id = b.id WHERE b.tax_system NOT IN ('none', 'gst_comp')"
            // Reverse charge: the buyer owes the tax too.
            " UNION ALL SELECT 'out', l.tax_bp, b.k * l.taxable, b.k * l.tax"
            " FROM b JOIN sale_lines l ON l.sale_id = b.id WHERE b.rcm <> 0 AND b.tax_system NOT IN ('none', "
            "'gst_comp')"
            // Tax paid on an advance comes back once the advance is set off.
            " UNION ALL SELECT 'out', a.bp, -b.k * a.taxable, -b.k * a.tax FROM b JOIN adv_adjust a ON a.sale_id = b.id"
            // Money-voucher tax lines of the period.
            " UNION ALL SELECT " +
            entrySide +
            ", l.tax_bp, CASE WHEN l.advance_tax THEN e.adv_value ELSE abs(l.amount) END, abs(l.tax)"
            " FROM entries e JOIN entry_line_roles l ON l.entry_id = e.id WHERE l.tax_bp > 0 AND e.date BETWEEN ?1 AND ?2"
            " UNION ALL SELECT 'out', l.tax_bp, l.amount, l.tax"
            " FROM entries e JOIN entry_lines l ON l.entry_id = e.id"
            " WHERE l.rcm = 1 AND l.tax > 0 AND e.date BETWEEN ?1 AND ?2"
            ") GROUP BY sd, bp ORDER BY sd, bp",
        p.From, p.To);
    SideRate row;
    while (st.next()) {
      sideRateFields().ReadColumns(sqlite::StmtRow(st), row);
      const std::string& side = row.Side;
      TaxRate r{row.BP, row.Taxable, row.Tax};
      if (side == "out") {
        t.Output.push_back(r);
        t.OutTax += r.Tax;
      } else if (side == "in") {
        t.Input.push_back(r);
        t.InTax += r.Tax;
      } else {
        t.NoCredit.push_back(r);
        t.NCTax += r.Tax;
      }
    }
  }
  t.Net = t.OutTax - t.InTax;

  const std::string taxID = kTaxIDOf, entrySide = kEntrySide;
  auto st =
      q.query(std::string(kTakenBills) + "SELECT " + takenDocFields().Columns() +
                  " FROM ("
                  " SELECT b.id, b.vtype AS kind, b.series || '-' || b.bill_no AS no,"
                  "        CASE WHEN b.f < 0 THEN b.cancelled ELSE b.bill_date END AS date,"
                  "        CASE WHEN b.party_name <> '' THEN b.party_name ELSE b.party_mobile END AS party, " +
                  taxID +
                  " AS tax_id, CASE WHEN b.side < 0 THEN 'in' ELSE 'out' END AS sd, b.k * b.taxable AS taxable,"
                  "        b.k * b.tax AS tax, b.f < 0 AS cancel"
                  " FROM b LEFT JOIN parties p ON p.id = b.party_id WHERE b.tax <> 0"
                  " UNION ALL"
                  " SELECT e.id, e.kind, e.series || '-' || e.no, e.date, e.party_name, " +
                  taxID + ", " + entrySide +
                  ", exact_sum(CASE WHEN l.advance_tax THEN e.adv_value ELSE abs(l.amount) END), exact_sum(abs(l.tax)), 0"
                  " FROM entries e JOIN entry_line_roles l ON l.entry_id = e.id"
                  " LEFT JOIN parties p ON p.id = e.party_id"
                  " WHERE l.tax_bp > 0 AND e.date BETWEEN ?1 AND ?2"
                  " GROUP BY e.id, " +
                  entrySide + ") ORDER BY date, no, id, sd LIMIT ?3",
              p.From, p.To, kTaxReportDocs);
  while (st.next()) {
    TaxDoc d;
    takenDocFields().ReadColumns(sqlite::StmtRow(st), d);
    t.Docs.push_back(std::move(d));
  }
  return t;
}

}  // namespace zlm::tax
