// The stored rows of a voucher: their tables name every column of the
// schema, and a row written through them reads back whole, through the
// tables themselves and through the voucher reader.
#include "stock/voucher_rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "sales/sale.h"
#include "sqlite/rows.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

// Holds the voucher field tables to the live schema, then sends sample rows through them into
// temporary stores and compares what comes back. The sample builders supply vouchers and lines,
// and VoucherShop opens a store holding the party and the item those rows name. The rows are read
// back through the same field tables, as dumps of whole tables, and through sales::GetSale. Each
// test opens its own store, so the fixed voucher IDs do not collide between tests. Comparisons are
// mostly exact, so the samples matter as much as the checks: a field shows a mix-up only where its
// value differs from its neighbours'.
std::vector<std::string> schemaColumns(sqlite::Conn& q, const std::string& table) {
  std::vector<std::string> out;
  // The table-valued form takes the table name as a bound value, and cid order is the order of
  // declaration. An unknown table gives no rows rather than an error, so the caller has to check
  // for an empty list.
  sqlite::Stmt st = q.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", table);
  while (st.next()) out.push_back(st.text(0));
  return out;
}

// Each column of the table is written by exactly one field, or is one the
// table leaves to the schema's triggers: a column added to the schema
// without a field fails here.
TEST(VoucherRows, TablesNameEveryColumnOfTheSchemaOnce) {
  struct Case {
    std::string table;
    std::vector<std::string> stored;
    std::set<std::string> leftToSchema;
  };
  testing::TempStore ts;
  // sales leaves nothing to the schema, so each of its columns needs a field. sale_lines leaves
  // day and buy, and a field that wrote either of them would fail the test.
  const std::vector<Case> cases = {
      {"sales", VoucherFields().StoredColumns(), {}},
      {"sale_lines", VoucherLineFields().StoredColumns(), {"day", "buy"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> schema =
        testing::readOn(*ts.st, [&](sqlite::Conn& q) { return schemaColumns(q, c.table); });
    // A misspelt table name would come back as no columns, and the loop over the schema would then
    // check nothing.
    ASSERT_FALSE(schema.empty()) << c.table;
    // A multiset keeps repeats, so a column named by two fields counts as 2; a plain set would
    // fold them into one and hide the clash.
    std::multiset<std::string> written(c.stored.begin(), c.stored.end());
    for (const auto& col : written) EXPECT_EQ(written.count(col), 1u) << c.table << "." << col << " written twice";
    for (const auto& col : schema) {
      if (c.leftToSchema.contains(col))
        EXPECT_FALSE(written.contains(col)) << c.table << "." << col << " is the schema's";
      else
        EXPECT_TRUE(written.contains(col)) << c.table << "." << col << " has no field";
    }
    // The loops above start from known columns and cannot see a field name the schema lacks, but
    // this sum does. If a table had 30 columns with 2 left to the schema, exactly 28 names must be
    // written; a stray one makes 29 + 2 = 31.
    EXPECT_EQ(written.size() + c.leftToSchema.size(), schema.size()) << c.table << ": a field names no column";
  }
}

// Rows whose fields of one kind all differ, so a value in a neighbour's
// column shows: a cash sale, a party's purchase return that was cancelled
// and edited, and texts that need quoting.
std::vector<VoucherRow> sampleVouchers() {
  // PartyID stays unset, so this row also covers a voucher with no party. The fields of returns,
  // cancelling and editing keep their defaults too, which the update test relies on.
  VoucherRow cash;
  cash.ID = "v-cash";
  cash.VType = "sale";
  cash.Series = "A";
  cash.BillNo = 7;
  cash.BillDate = "2026-03-04";
  cash.Sector = "retail";
  cash.PriceMode = "inclusive";
  cash.StockEffect = -1;
  cash.LedgerEffect = 1;
  cash.TaxSystem = "gst";
  cash.Currency = "INR";
  cash.PartyName = "Walk-in";
  cash.PartyMobile = "9800000001";
  cash.Attrs = R"({"table":"4"})";
  // The amounts from Gross to Adjusted end in 1, 2, 3 and so on up to 9, so a failure message
  // shows which column a stray value came from.
  cash.Gross = 10001;
  cash.LineDisc = 102;
  cash.BillDisc = 103;
  cash.Taxable = 8004;
  cash.Tax = 1405;
  cash.RoundOff = -6;
  cash.Total = 9407;
  // Paid, Adjusted and Due split Total exactly: 9308 + 9 + 90 = 9407. The purchase return keeps
  // the same relation with 18308 + 19 + 80 = 18407.
  cash.Paid = 9308;
  cash.Adjusted = 9;
  cash.Due = 90;
  cash.Tendered = 10011;
  cash.Device = "till-1";
  cash.CreatedAt = "2026-03-04T10:00:00Z";
  cash.Sg = 1;
  cash.Status = "ready";
  cash.UserName = "Owner";
  cash.POS = "27";
  cash.IGST = false;
  cash.RefNo = "R-12";
  cash.RefDate = "2026-03-01";
  cash.Note = "gift wrap";
  // This charge has no agent key, so the reader has to take it as false; the return's charge sets
  // the key to true. Its amount is the same 1012 as Charge, which the reader test compares with
  // ChargeSum.
  cash.Charges = R"([{"name":"Packing","amount":1012}])";
  cash.Charge = 1012;
  cash.Extra = 13;
  cash.ZR = "export";
  cash.LUT = true;
  cash.ShipNo = "S-1";
  cash.ShipDate = "2026-03-05";
  cash.Port = "INBOM4";
  cash.RCM = false;
  cash.AmountOnly = false;
  cash.WalkinAdjusted = 14;

  // Every field unlike the cash sale's.
  VoucherRow back;
  back.ID = "v-back";
  back.VType = "purchase_return";
  back.Series = "PR";
  back.BillNo = 8;
  back.BillDate = "2026-03-05";
  back.Sector = "pharmacy";
  back.PriceMode = "exclusive";
  back.StockEffect = 1;
  back.LedgerEffect = -1;
  back.TaxSystem = "vat";
  back.Currency = "AED";
  // This is the ID of the party VoucherShop seeds.
  back.PartyID = "asha";
  back.PartyName = "Asha";
  back.PartyMobile = "9800000002";
  back.Attrs = R"({"vehicle":"MH-01"})";
  back.Gross = 20001;
  back.LineDisc = 202;
  back.BillDisc = 203;
  back.Taxable = 16004;
  back.Tax = 2405;
  back.RoundOff = 6;
  back.Total = 18407;
  back.Paid = 18308;
  back.Adjusted = 19;
  back.Due = 80;
  back.Tendered = 20011;
  back.Device = "till-2";
  back.CreatedAt = "2026-03-05T10:00:00Z";
  back.Sg = -1;
  back.Status = "pending";
  back.UserName = "Clerk";
  back.POS = "29";
  back.IGST = true;
  back.RefNo = "R-13";
  back.RefDate = "2026-03-02";
  back.Note = "damaged";
  back.Charges = R"([{"name":"Freight","amount":2012,"agent":true}])";
  back.Charge = 2012;
  back.Extra = 23;
  back.ZR = "sez";
  back.LUT = false;
  back.ShipNo = "S-2";
  back.ShipDate = "2026-03-06";
  back.Port = "INMAA1";
  back.RCM = true;
  back.AmountOnly = true;
  back.WalkinAdjusted = 24;
  // From here on come fields the cash sale leaves unset. If an update wrote one it should leave
  // alone, the value here would be replaced by the cash sale's default and the comparison would
  // show it.
  back.ReturnOf = "v-cash";
  back.EditedAt = "2026-03-06T09:00:00Z";
  back.Edits = 2;
  // No sample has this ID, nor the one in Exchange, so both must be stored and read back without
  // the voucher they name.
  back.ConvertedTo = "v-later";
  back.Cancelled = "2026-03-07";
  back.Refund = 515;
  back.RefundMode = "upi";
  back.CancelNote = "wrong goods";
  back.Exchange = "v-other";
  back.AdvTax = 16;
  back.RefundLedger = "bank";

  VoucherRow quoted;
  quoted.ID = "v-quoted";
  quoted.VType = "sale_order";
  quoted.Series = "SO";
  quoted.BillNo = 1;
  quoted.BillDate = "2026-03-08";
  quoted.Sector = "retail";
  quoted.PriceMode = "inclusive";
  quoted.TaxSystem = "none";
  quoted.Currency = "INR";
  // Both kinds of quote, a character outside ASCII and a placeholder sign: pasted into the
  // statement's text they would break it or shift its parameters, while bound values come back
  // unchanged.
  quoted.PartyName = "O'Neil \"Tea\" ₹ ?,)";
  // This text closes a string literal and goes on as SQL, so it survives as a note only if the
  // value is bound.
  quoted.Note = "'); DROP TABLE sales; --";
  quoted.CreatedAt = "2026-03-08T08:00:00Z";
  // Tests pick these by position: the update test edits the second into the first, and the
  // many-lines test uses the first two. Keep the order when adding a sample, and add it at the
  // end.
  return {cash, back, quoted};
}

// Gives two lines for a voucher: one with nearly every field filled with its own value, and one
// that leaves most fields at their defaults, so both kinds make the trip.
std::vector<VoucherLineRow> sampleLines(const std::string& saleID) {
  VoucherLineRow l;
  l.SaleID = saleID;
  l.Ln = 1;
  l.ItemID = "soap";
  l.Name = "Soap";
  l.Unit = "PCS";
  // The fractions used here, such as 2.5, -2.75, 0.5 and 0.25, are exact in binary, so comparing
  // doubles with plain equality is sound. A value like 0.1 would lose that certainty once sums are
  // involved.
  l.Qty = 2.5;
  l.Price = 5001;
  l.Disc = 102;
  l.BillDisc = 103;
  l.TaxBP = 1804;
  l.Taxable = 8005;
  l.Tax = 1406;
  l.Amount = 9407;
  l.Attrs = R"({"colour":"red"})";
  l.StockQty = -2.75;
  l.Batch = "B1";
  l.Mfg = "2026-01";
  l.Expiry = "2027-01";
  l.Serials = "S1,S2";
  l.HSN = "3401";
  l.Src = "so-1";
  l.Barcode = "890001";
  l.MRP = 6008;
  l.Note = "no box";
  l.Per = 0.5;
  l.Free = 0.25;
  l.Charge = 9;
  l.ZeroKind = "nil";
  VoucherLineRow plain;
  plain.SaleID = saleID;
  plain.Ln = 2;
  plain.ItemID = "soap";
  plain.Name = "Soap";
  plain.Unit = "PCS";
  plain.Qty = 1;
  plain.Price = 5000;
  plain.Barcode = "890002";
  // The order follows Ln, because the readers return lines by number and the tests compare
  // position by position.
  return {l, plain};
}

struct VoucherShop {
  testing::TempStore ts;
  // Bound to the store inside ts, so ts must stay declared above it: members are initialised in
  // the order of declaration.
  store::Store& st = *ts.st;
  // Seeds the party and the item the samples refer to. A test that uses another item, such as
  // rice, inserts it itself.
  VoucherShop() {
    testing::writeOn(st, [](sqlite::WriteTx& tx) {
      tx.execScript(
          "INSERT INTO parties (id, name, created_at, updated_at) VALUES ('asha', 'Asha', 'x', 'x');"
          "INSERT INTO items (id, sector, name, price, created_at, updated_at) VALUES ('soap', 'retail', 'Soap', "
          "5000, 'x', 'x');");
    });
  }
  // Writes the voucher first and then its lines with one statement per line, all within a single
  // writeOn call. With an empty list only the voucher is written, as the update test does.
  void insert(const VoucherRow& v, const std::vector<VoucherLineRow>& lines) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      sqlite::Insert(tx, VoucherFields().InsertSql("sales"), VoucherFields(), v);
      for (const auto& l : lines)
        sqlite::Insert(tx, VoucherLineFields().InsertSql("sale_lines"), VoucherLineFields(), l);
    });
  }
  VoucherRow row(const std::string& id) {
    return testing::readOn(st, [&](sqlite::Conn& q) {
      // The select list and ReadColumns come from the same field table, so positions agree without
      // naming a column here. If no row matches, the default row is returned and the comparison
      // fails on its ID.
      sqlite::Stmt s = q.query("SELECT " + VoucherFields().Columns() + " FROM sales WHERE id = ?", id);
      VoucherRow v;
      if (s.next()) VoucherFields().ReadColumns(sqlite::StmtRow(s), v);
      return v;
    });
  }
  std::vector<VoucherLineRow> lines(const std::string& id) {
    return testing::readOn(st, [&](sqlite::Conn& q) {
      // Without the order by ln SQLite may return rows in another order, and the comparison of
      // whole vectors would fail for no real difference.
      sqlite::Stmt s =
          q.query("SELECT " + VoucherLineFields().Columns() + " FROM sale_lines WHERE sale_id = ? ORDER BY ln", id);
      std::vector<VoucherLineRow> out;
      while (s.next()) VoucherLineFields().ReadColumns(sqlite::StmtRow(s), out.emplace_back());
      return out;
    });
  }
};

// The samples gather in one store, so from the second on each read must also pick out its own
// voucher and lines. Rows are compared whole, so a new field should get a telling value in the
// samples: one left at its default looks the same whether or not it was stored.
TEST(VoucherRows, WrittenRowsReadBackWhole) {
  VoucherShop shop;
  for (const VoucherRow& v : sampleVouchers()) {
    const std::vector<VoucherLineRow> lines = sampleLines(v.ID);
    shop.insert(v, lines);
    EXPECT_EQ(shop.row(v.ID), v) << v.ID;
    EXPECT_EQ(shop.lines(v.ID), lines) << v.ID;
  }
}

// Every row of a table, each as one text of all its columns (and those named
// beside them), in the order given.
std::vector<std::string> dumpOf(sqlite::Conn& q, const std::string& table, const std::string& order,
                                const std::string& also = "") {
  std::string cols = also;
  // Taking the columns from the schema brings in those the field tables do not write, such as day
  // and buy. With also set to rowid and columns a and b, the list becomes "rowid, a, b".
  for (const std::string& c : schemaColumns(q, table)) cols += (cols.empty() ? "" : ", ") + c;
  std::vector<std::string> out;
  // json_array keeps types apart, so a number 1 and a text 1 give different dumps, as do null and
  // an empty text.
  sqlite::Stmt s = q.query("SELECT json_array(" + cols + ") FROM " + table + " ORDER BY " + order);
  while (s.next()) out.push_back(s.text(0));
  return out;
}

// Lines written many to a statement are stored as one by one: the same rows,
// and the same rows kept by their triggers (stock sums, the stock marks'
// sums, the search texts), over more lines than one statement takes, on a
// sale and on a purchase return (whose stock-in counts as bought).
TEST(VoucherRows, LinesWrittenTogetherKeepWhatOneByOneKeeps) {
  const std::vector<VoucherRow> vouchers = sampleVouchers();
  // Twice the limit plus 3 needs two full statements and a short last one, so both sizes are
  // tried.
  const std::size_t n = 2 * sqlite::kInsertAllRows + 3;
  std::vector<VoucherLineRow> lines[2];
  for (std::size_t i = 0; i < 2 * n; ++i) {
    VoucherLineRow l = sampleLines(vouchers[i / n].ID)[i % 2];
    l.Ln = static_cast<int64_t>(i % n + 1);
    // Every third line, starting with i = 0, is rice, so the sums per item have two items to keep
    // apart within one statement.
    l.ItemID = i % 3 ? "soap" : "rice";
    l.Name = "Line " + std::to_string(i);
    // Mixes stock in, stock out and none: i = 8 gives 1.5, i = 5 gives -2.5 and i = 7 gives zero.
    // All are multiples of a half, so their sums are exact in whatever order they are added.
    l.StockQty = (i % 4 == 0 ? 1.5 : -0.5) * static_cast<double>(i % 7);
    l.Taxable = static_cast<int64_t>(100 * i + 7);
    lines[i / n].push_back(l);
  }
  // Each entry is a table, the order to read it in and, for the full-text table, an extra column,
  // since rowid is not among the columns the schema lists.
  const std::vector<std::string> kept[] = {
      {"sale_lines", "sale_id, ln"}, {"item_line_sums", "item_id"},    {"item_mark_sums", "mark, item_id"},
      {"sale_texts", "n"},           {"sale_words", "rowid", "rowid"},
  };
  std::vector<std::string> dumps[2];
  // Round 0 writes line by line and round 1 writes them together, each into a new store, so
  // neither round's triggers see the other's rows.
  for (int together = 0; together < 2; ++together) {
    VoucherShop shop;
    testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, created_at, updated_at) VALUES ('rice', 'retail', 'Rice', "
          "4000, 'x', 'x')");
      // A stock mark after the bill, whose sums count its lines.
      tx.exec("INSERT INTO stock_marks (day) VALUES ('2027-01-01')");
      for (int v = 0; v < 2; ++v) {
        sqlite::Insert(tx, VoucherFields().InsertSql("sales"), VoucherFields(), vouchers[v]);
        if (together)
          sqlite::InsertAll(tx, "sale_lines", VoucherLineFields(), std::span<const VoucherLineRow>(lines[v]));
        else
          for (const auto& l : lines[v])
            sqlite::Insert(tx, VoucherLineFields().InsertSql("sale_lines"), VoucherLineFields(), l);
      }
    });
    // Checks each way against the source lines as well; comparing the dumps alone would miss a
    // mistake both ways share.
    for (int v = 0; v < 2; ++v) EXPECT_EQ(shop.lines(vouchers[v].ID), lines[v]) << "together " << together;
    testing::readOn(shop.st, [&](sqlite::Conn& q) {
      for (const auto& k : kept) {
        std::vector<std::string> d = dumpOf(q, k[0], k[1], k.size() > 2 ? k[2] : "");
        // Two empty dumps would be equal and prove nothing about the triggers.
        EXPECT_FALSE(d.empty()) << k[0];
        dumps[together].insert(dumps[together].end(), d.begin(), d.end());
      }
    });
  }
  EXPECT_EQ(dumps[1], dumps[0]);
}

// The voucher reader sees each stored field where the writer put it.
TEST(VoucherRows, TheVoucherReaderReadsWhatTheyWrite) {
  // The reader has its own type, so the fields are compared one by one. Some stored fields, such
  // as Device and RefundLedger, are not compared here but are covered by the whole-row test.
  VoucherShop shop;
  for (const VoucherRow& v : sampleVouchers()) {
    const std::vector<VoucherLineRow> lines = sampleLines(v.ID);
    shop.insert(v, lines);
    const sales::Sale s = testing::readOn(shop.st, [&](sqlite::Conn& q) { return sales::GetSale(q, v.ID); });
    EXPECT_EQ(s.ID, v.ID);
    EXPECT_EQ(s.VType, v.VType) << v.ID;
    EXPECT_EQ(s.Series, v.Series) << v.ID;
    EXPECT_EQ(s.BillNo, v.BillNo) << v.ID;
    EXPECT_EQ(s.BillDate, v.BillDate) << v.ID;
    EXPECT_EQ(s.Sector, v.Sector) << v.ID;
    EXPECT_EQ(s.PriceMode, v.PriceMode) << v.ID;
    EXPECT_EQ(s.StockEffect, v.StockEffect) << v.ID;
    EXPECT_EQ(s.LedgerEffect, v.LedgerEffect) << v.ID;
    EXPECT_EQ(s.TaxSystem, v.TaxSystem) << v.ID;
    EXPECT_EQ(s.Currency, v.Currency) << v.ID;
    // The reader gives an empty text where the row has no party, so the two are treated as equal
    // here.
    EXPECT_EQ(s.PartyID, v.PartyID.value_or("")) << v.ID;
    EXPECT_EQ(s.PartyName, v.PartyName) << v.ID;
    EXPECT_EQ(s.PartyMobile, v.PartyMobile) << v.ID;
    EXPECT_EQ(s.Attrs, v.Attrs) << v.ID;
    EXPECT_EQ(s.Gross, v.Gross) << v.ID;
    EXPECT_EQ(s.LineDisc, v.LineDisc) << v.ID;
    EXPECT_EQ(s.BillDisc, v.BillDisc) << v.ID;
    EXPECT_EQ(s.Taxable, v.Taxable) << v.ID;
    EXPECT_EQ(s.Tax, v.Tax) << v.ID;
    EXPECT_EQ(s.RoundOff, v.RoundOff) << v.ID;
    EXPECT_EQ(s.Total, v.Total) << v.ID;
    EXPECT_EQ(s.Paid, v.Paid) << v.ID;
    EXPECT_EQ(s.Adjusted, v.Adjusted) << v.ID;
    EXPECT_EQ(s.Due, v.Due) << v.ID;
    EXPECT_EQ(s.Tendered, v.Tendered) << v.ID;
    EXPECT_EQ(s.CreatedAt, v.CreatedAt) << v.ID;
    EXPECT_EQ(s.EditedAt, v.EditedAt) << v.ID;
    EXPECT_EQ(s.ReturnOfID, v.ReturnOf) << v.ID;
    EXPECT_EQ(s.ConvertedToID, v.ConvertedTo) << v.ID;
    EXPECT_EQ(s.Status, v.Status) << v.ID;
    EXPECT_EQ(s.UserName, v.UserName) << v.ID;
    EXPECT_EQ(s.POS, v.POS) << v.ID;
    EXPECT_EQ(s.IGST, v.IGST) << v.ID;
    EXPECT_EQ(s.RefNo, v.RefNo) << v.ID;
    EXPECT_EQ(s.RefDate, v.RefDate) << v.ID;
    EXPECT_EQ(s.Note, v.Note) << v.ID;
    // The row holds charges as JSON text while the reader gives a list, so the text is parsed for
    // the comparison. The default a sample leaves in place must parse as well.
    const core::Json charges = core::Json::parse(v.Charges);
    // Must stop the test on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(s.Charges.size(), charges.size()) << v.ID;
    for (std::size_t i = 0; i < s.Charges.size(); ++i) {
      EXPECT_EQ(s.Charges[i].Name, charges[i].value("name", "")) << v.ID;
      // The type of the fallback decides the type value() returns, so a plain 0 would read the
      // amount as an int.
      EXPECT_EQ(s.Charges[i].Amount, charges[i].value("amount", int64_t{0})) << v.ID;
      EXPECT_EQ(s.Charges[i].Agent, charges[i].value("agent", false)) << v.ID;
    }
    EXPECT_EQ(s.ChargeSum, v.Charge) << v.ID;
    EXPECT_EQ(s.Extra, v.Extra) << v.ID;
    EXPECT_EQ(s.ZR, v.ZR) << v.ID;
    EXPECT_EQ(s.LUT, v.LUT) << v.ID;
    EXPECT_EQ(s.ShipNo, v.ShipNo) << v.ID;
    EXPECT_EQ(s.ShipDate, v.ShipDate) << v.ID;
    EXPECT_EQ(s.Port, v.Port) << v.ID;
    EXPECT_EQ(s.RCM, v.RCM) << v.ID;
    EXPECT_EQ(s.AmountOnly, v.AmountOnly) << v.ID;
    EXPECT_EQ(s.Edits, v.Edits) << v.ID;
    EXPECT_EQ(s.Cancelled, v.Cancelled) << v.ID;
    EXPECT_EQ(s.Refund, v.Refund) << v.ID;
    EXPECT_EQ(s.RefundMode, v.RefundMode) << v.ID;
    EXPECT_EQ(s.CancelNote, v.CancelNote) << v.ID;
    // The reader must give an Exchange carrying the stored ID even though no voucher of that ID
    // was written.
    EXPECT_EQ(s.Exchange ? s.Exchange->ID : "", v.Exchange) << v.ID;
    EXPECT_EQ(s.AdvTax, v.AdvTax) << v.ID;
    ASSERT_EQ(s.Lines.size(), lines.size()) << v.ID;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const sales::SaleLine& got = s.Lines[i];
      const VoucherLineRow& l = lines[i];
      EXPECT_EQ(got.Ln, l.Ln);
      EXPECT_EQ(got.ItemID, l.ItemID);
      EXPECT_EQ(got.Name, l.Name);
      EXPECT_EQ(got.Unit, l.Unit);
      EXPECT_EQ(got.Qty, l.Qty);
      EXPECT_EQ(got.Price, l.Price);
      EXPECT_EQ(got.Disc, l.Disc);
      EXPECT_EQ(got.BillDisc, l.BillDisc);
      EXPECT_EQ(got.TaxBP, l.TaxBP);
      EXPECT_EQ(got.Taxable, l.Taxable);
      EXPECT_EQ(got.Tax, l.Tax);
      EXPECT_EQ(got.Amount, l.Amount);
      EXPECT_EQ(got.Attrs, l.Attrs);
      EXPECT_EQ(got.StockQty, l.StockQty);
      EXPECT_EQ(got.Batch, l.Batch);
      EXPECT_EQ(got.Mfg, l.Mfg);
      EXPECT_EQ(got.Expiry, l.Expiry);
      EXPECT_EQ(got.Serials, l.Serials);
      EXPECT_EQ(got.HSN, l.HSN);
      EXPECT_EQ(got.Src, l.Src);
      EXPECT_EQ(got.Barcode, l.Barcode);
      EXPECT_EQ(got.MRP, l.MRP);
      EXPECT_EQ(got.Note, l.Note);
      EXPECT_EQ(got.Per, l.Per);
      EXPECT_EQ(got.Free, l.Free);
      EXPECT_EQ(got.Charge, l.Charge);
      EXPECT_EQ(got.ZeroKind, l.ZeroKind);
    }
  }
}

// An edit writes what it may change, counts itself, and leaves the
// voucher's identity, maker and what later steps wrote.
TEST(VoucherRows, UpdateWritesTheEditableFieldsOnly) {
  VoucherShop shop;
  const std::vector<VoucherRow> samples = sampleVouchers();
  // A reference into samples, which therefore has to be a named vector that lives to the end of
  // the test.
  const VoucherRow& was = samples[1];
  shop.insert(was, {});
  // The edit carries the cash sale's ID, so the row to change is named by was.ID, passed after it
  // as the value for the condition.
  VoucherRow edit = samples[0];  // every field different from was
  // The cash sale has no EditedAt; this value differs from both samples, so its arrival can only
  // come from the update.
  edit.EditedAt = "2026-03-09T11:00:00Z";
  const int64_t changed = testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
    // The count is raised in SQL from the stored value, 2 to 3 here, whatever the edit row holds
    // in Edits.
    return sqlite::Update(tx, VoucherFields().UpdateSql("sales", "id = ?", "edits = edits + 1"), VoucherFields(), edit,
                          was.ID);
  });
  EXPECT_EQ(changed, 1);

  // Starts from the edit and puts back what must not change. A field not put back is thus expected
  // to be editable, so a new field that an edit must leave alone needs a line below.
  VoucherRow want = edit;
  want.ID = was.ID;
  want.VType = was.VType;
  want.Series = was.Series;
  want.BillNo = was.BillNo;
  want.Sector = was.Sector;
  want.TaxSystem = was.TaxSystem;
  want.Currency = was.Currency;
  want.Device = was.Device;
  want.CreatedAt = was.CreatedAt;
  want.Sg = was.Sg;
  want.ReturnOf = was.ReturnOf;
  want.UserName = was.UserName;
  want.Edits = was.Edits + 1;
  want.ConvertedTo = was.ConvertedTo;
  want.Cancelled = was.Cancelled;
  want.Refund = was.Refund;
  want.RefundMode = was.RefundMode;
  want.CancelNote = was.CancelNote;
  want.Exchange = was.Exchange;
  want.AdvTax = was.AdvTax;
  want.RefundLedger = was.RefundLedger;
  EXPECT_EQ(shop.row(was.ID), want);
}

}  // namespace
}  // namespace zlm::stock
