// Reading a supplier's bill sheet: the headings in three languages, the
// header among the first 40 rows, the head fields beside their labels, the
// total rows left out, and every number cell as plain decimal text.
#include "imports/bill_sheet.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "imports/text.h"

namespace zlm::imports {
namespace {

using Sheet = std::vector<std::vector<std::string>>;
using Head = std::map<std::string, std::string>;

TEST(BillHeadings, EveryKeyIsInKeyFormAndNamesOneField) {
  const auto table = BillHeadingsForTest();
  EXPECT_EQ(table.size(), 146u);
  std::set<std::string> keys;
  for (const auto& [field, key] : table) {
    EXPECT_EQ(HeadKey(key), key) << "a key no heading can give: " << key;
    EXPECT_TRUE(keys.insert(key).second) << key << " names two fields";
    EXPECT_EQ(BillHeadKey(key), field) << key;
  }
  std::set<std::string> fields;
  for (const auto& [field, key] : table) fields.insert(field);
  std::set<std::string> want(BillColumnFields().begin(), BillColumnFields().end());
  want.insert(BillHeadFields().begin(), BillHeadFields().end());
  EXPECT_EQ(fields, want);
}

TEST(BillHeadings, HeadingsAsSuppliersWriteThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"Item Name", "name"},
      {"Rate (Rs.)", "rate"},
      {"Rate (Rs)", "rate"},
      {"rate (rs)", "rate"},
      {"Rate (RS)", ""},  // only the listed spellings of rupees come off
      {"Rate (rs.)", ""},
      {"₹ Amount", "amount"},
      {"GST %", "gst"},
      {"Disc.%", "disc"},
      {"HSN / SAC", "hsn"},
      {"Qty.", "qty"},
      {"  QUANTITY  ", "qty"},
      {"Description of Goods", "name"},
      {"बिल नं.", "billNo"},
      {"आइटम का नाम", "name"},
      {"मात्रा", "qty"},
      {"رمز HSN", "hsn"},
      {"سعر البيع", "mrp"},
      {"الرقم الضريبي", "taxId"},
      {"Invoice No.", "billNo"},
      {"GSTIN/UIN", "taxId"},
      {"Date", "billDate"},
      {"From", "supplier"},
      {"From: ABC Traders", ""},
      {"%", ""},
      {"", ""},
      {"Sr. No.", ""},
  };
  for (const auto& [cell, field] : cases) EXPECT_EQ(BillHeadKey(cell), field) << cell;
}

TEST(BillNumbers, PlainDecimalText) {
  struct Case {
    const char* text;
    bool percent;
    const char* want;
  } cases[] = {
      {"0.18", true, "18"},
      {"0.18%", true, "0.18"},
      {"1", true, "1"},
      {"18%", true, "18"},
      {"0.5", false, "0.5"},
      {"0.5%", true, "0.5"},
      {"1.2345", false, "1.235"},
      {"-1.2345", false, "-1.235"},
      {"1,250.50", false, "1250.5"},
      {"₹ 1,250.50", false, "1250.5"},
      {"(5)", false, "-5"},
      {"−5", false, "-5"},
      {"0.125", false, "0.125"},
      {"2.50", false, "2.5"},
      {"1,5", false, "1.5"},
      {"٣٫٥", false, "3.5"},  // the Arabic decimal separator is a decimal point
      {"१,२५०", false, "1250"},
      {"12000000", false, "12000000"},
      {"0.0004", false, "0"},
      {"-0.0004", false, "0"},
      {"0.0005", false, "0.001"},
      {"-0.0005", false, "-0.001"},
      {"2.0005", true, "2.001"},
      {"", false, ""},
      {"  ", false, ""},
      {"n/a", false, ""},
      {"-", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NumText(c.text, c.percent), c.want) << c.text << " " << c.percent;
}

TEST(BillPlain, WhiteSpaceOfAnyKindIsOneBlank) {
  EXPECT_EQ(Plain("  Basmati\u00A0 Rice\t\n 1kg\u2003"), "Basmati Rice 1kg");
  EXPECT_EQ(Plain("\u3000"), "");
}

// A supplier's own layout: a title, the head labels in two rows, the header,
// items, a section title, totals and tax rows, and labels below the header.
const Sheet kGupta = {
    {"GUPTA TRADERS"},
    {"GSTIN", "", "27aaaaa0000a1z5", "Invoice No.", "INV-7"},
    {"Bill Date", "n/a", "", "Date", "05/03/2025"},
    {"Party", "", "  Gupta   Traders  "},
    {},
    {"Sr", "Item Name", "HSN/SAC", "Qty", "Qty", "Unit", "Rate (Rs.)", "Disc %", "GST %", "MRP", "Amount", "Supplier"},
    {"1", "Basmati Rice  1kg", "१००६", "10", "99", "KG", "90", "2", "0.05", "120", "882"},
    {"", "GROCERY"},
    {"2", "Sugar", "", "0", "", "KG", "", "", "", "", ""},
    {"3", "Tea 250g", "", "", "", "", "", "", "", "", "(12.5)"},
    {"", "CGST", "", "", "", "", "", "", "", "", "22.05"},
    {"", "Grand Total", "", "10", "", "", "", "", "", "", "926.10"},
    {"", "Round-Off", "", "", "", "", "", "", "", "", "-0.10"},
    {"", "Bill Date", "06/03/2025", "1"},
};

TEST(ReadBillSheet, HeadLinesAndTextOfASuppliersLayout) {
  BillFile f = ReadBillSheet(kGupta);
  EXPECT_EQ(f.Head, (Head{{"taxId", "27aaaaa0000a1z5"},
                          {"billNo", "INV-7"},
                          {"billDate", "2025-03-05"},
                          {"supplier", "Gupta Traders"}}));
  ASSERT_EQ(f.Lines.size(), 4u);
  const BillFileLine& rice = f.Lines[0];
  EXPECT_EQ(rice.Name, "Basmati Rice 1kg");
  EXPECT_EQ(rice.Code, "");
  EXPECT_EQ(rice.HSN, "1006");
  EXPECT_EQ(rice.Qty, "10") << "the leftmost of two Qty columns";
  EXPECT_EQ(rice.Unit, "KG");
  EXPECT_EQ(rice.Rate, "90");
  EXPECT_EQ(rice.Disc, "2");
  EXPECT_EQ(rice.GST, "5");
  EXPECT_EQ(rice.MRP, "120");
  EXPECT_EQ(rice.Amount, "882");
  EXPECT_EQ(f.Lines[1].Name, "Sugar");
  EXPECT_EQ(f.Lines[1].Qty, "0") << "a quantity of 0 is a line";
  EXPECT_EQ(f.Lines[2].Name, "Tea 250g");
  EXPECT_EQ(f.Lines[2].Amount, "-12.5");
  // Below the header a label is only an item name.
  EXPECT_EQ(f.Lines[3].Name, "Bill Date");
  EXPECT_EQ(f.Lines[3].Qty, "1");
  EXPECT_EQ(f.Rows.front(), "GUPTA TRADERS");
  EXPECT_EQ(f.Rows[1], "GSTIN  27aaaaa0000a1z5  Invoice No.  INV-7");
  EXPECT_EQ(f.Rows[3], "Party  Gupta Traders");
  EXPECT_EQ(f.Rows.size(), kGupta.size() - 1) << "the empty row has no text";
  EXPECT_EQ(f.Rows.back(), "Bill Date  06/03/2025  1");
}

TEST(ReadBillSheet, TotalTaxAndChargeRowsAreNeverLines) {
  for (const char* name :
       {"Total", "GRAND TOTAL", "Sub-Total", "Net Total", "Net Amount", "Round-Off", "Rounded Off", "CGST", "SGST",
        "IGST", "Tax", "Tax Amount", "Discount", "Freight", "कुल", "योग", "الإجمالي", "المجموع"}) {
    Sheet s = {{"Item", "Qty", "Rate", "Amount"}, {name, "1", "2", "3"}, {"Soap", "1", "2", "3"}};
    BillFile f = ReadBillSheet(s);
    ASSERT_EQ(f.Lines.size(), 1u) << name;
    EXPECT_EQ(f.Lines[0].Name, "Soap");
  }
}

TEST(ReadBillSheet, TheHeaderIsLookedForInTheFirstFortyRows) {
  for (std::size_t above : {0u, 1u, 39u, 40u}) {
    Sheet s;
    if (above > 0) s.push_back({"Supplier", "Mehta & Sons"});
    while (s.size() < above) s.push_back({"-"});
    s.push_back({"Item", "Qty"});  // sheet row above + 1
    s.push_back({"Soap", "4"});
    BillFile f = ReadBillSheet(s);
    EXPECT_EQ(f.Lines.size(), above < 40 ? 1u : 0u) << "header on row " << above + 1;
    if (above > 0) {
      EXPECT_EQ(f.Head, (Head{{"supplier", "Mehta & Sons"}})) << "found above the header or anywhere without one";
    }
    EXPECT_EQ(f.Rows.size(), s.size());
  }
}

TEST(ReadBillSheet, AHeaderNeedsTheItemAndAQuantityRateOrAmount) {
  struct Case {
    std::vector<std::string> header;
    bool lines;
    Head head;
  } cases[] = {
      // Without a header every row is searched for labels.
      {{"Item", "Barcode"}, false, {{"billNo", "7"}}},
      {{"Qty", "Rate", "Amount"}, false, {{"billNo", "7"}}},
      {{"Item", "Barcode", "Qty"}, true, {}},
      {{"Item", "Rate"}, true, {}},
      {{"Particulars", "Amount"}, true, {}},
      // A head-field label is no column; without a header it is a label.
      {{"Supplier", "Qty"}, false, {{"supplier", "Qty"}, {"billNo", "7"}}},
      // In the header row it is neither, nor is a label below the header.
      {{"Item", "Supplier", "Qty"}, true, {}},
  };
  for (const auto& c : cases) {
    BillFile f = ReadBillSheet({c.header, {"Soap", "8901", "3"}, {"Bill No", "7", "1"}});
    EXPECT_EQ(!f.Lines.empty(), c.lines) << c.header[0] << "," << c.header[1];
    EXPECT_EQ(f.Head, c.head) << c.header[0] << "," << c.header[1];
  }
}

TEST(ReadBillSheet, ARowWithoutQuantityRateOrAmountIsNoLine) {
  Sheet s = {{"Item", "Qty", "Rate", "Amount", "MRP"}, {"Soaps"}, {"Soap", "", "", "", "30"}, {"Oil", "", "", "12"}};
  BillFile f = ReadBillSheet(s);
  ASSERT_EQ(f.Lines.size(), 1u);
  EXPECT_EQ(f.Lines[0].Name, "Oil");
}

TEST(ReadBillSheet, HeadLabelsAndTheirValues) {
  struct Case {
    Sheet rows;
    Head head;
  } cases[] = {
      // A bad date alone leaves the key, empty.
      {{{"Bill Date", "n/a"}}, {{"billDate", ""}}},
      // A later label fills an empty value.
      {{{"Bill Date", "n/a"}, {"Dated", "2025-03-05"}}, {{"billDate", "2025-03-05"}}},
      // A date serial of a workbook.
      {{{"Invoice Date", "45721"}}, {{"billDate", "2025-03-05"}}},
      // A found value is kept; the second label is passed over.
      {{{"Bill No", "A-1", "Bill No", "B-2"}}, {{"billNo", "A-1"}}},
      // The value is never read as a label.
      {{{"Party", "Date", "Bill No", "9"}}, {{"supplier", "Date"}, {"billNo", "9"}}},
      // A label with nothing to its right gives nothing.
      {{{"GSTIN", "", ""}}, {}},
      {{{"From: ABC Traders"}}, {}},
      {{{"From", "", "ABC Traders"}}, {{"supplier", "ABC Traders"}}},
      {{{"सप्लायर", "शर्मा ब्रदर्स"}, {"तारीख", "०५/०३/२०२५"}}, {{"supplier", "शर्मा ब्रदर्स"}, {"billDate", "2025-03-05"}}},
      {{{"المورد", "مؤسسة النور"}, {"رقم الفاتورة", "٧٧"}}, {{"supplier", "مؤسسة النور"}, {"billNo", "٧٧"}}},
  };
  for (const auto& c : cases) {
    BillFile f = ReadBillSheet(c.rows);
    EXPECT_EQ(f.Head, c.head) << c.rows[0][0];
    EXPECT_TRUE(f.Lines.empty());
  }
}

TEST(ReadBillSheet, HindiAndArabicHeaders) {
  Sheet hi = {{"आइटम का नाम", "बारकोड", "एचएसएन", "मात्रा", "दर", "छूट", "जीएसटी", "एमआरपी", "रकम"},
              {"साबुन", "8901", "३४०१", "१२", "२५.५०", "५", "०.१८", "३०", "३०६"}};
  BillFile f = ReadBillSheet(hi);
  ASSERT_EQ(f.Lines.size(), 1u);
  const BillFileLine& l = f.Lines[0];
  EXPECT_EQ(l.Name, "साबुन");
  EXPECT_EQ(l.Code, "8901");
  EXPECT_EQ(l.HSN, "3401");
  EXPECT_EQ(l.Qty, "12");
  EXPECT_EQ(l.Rate, "25.5");
  EXPECT_EQ(l.Disc, "5");
  EXPECT_EQ(l.GST, "18");
  EXPECT_EQ(l.MRP, "30");
  EXPECT_EQ(l.Amount, "306");

  Sheet ar = {{"الصنف", "الكمية", "السعر", "الضريبة %", "المبلغ"}, {"أرز", "٢", "٣٫٥", "٥", "٧"}};
  f = ReadBillSheet(ar);
  ASSERT_EQ(f.Lines.size(), 1u);
  EXPECT_EQ(f.Lines[0].Rate, "3.5");
  EXPECT_EQ(f.Lines[0].GST, "5");
}

TEST(ReadBillSheet, ShortRowsAndEmptySheets) {
  BillFile f = ReadBillSheet({{"Item", "Rate", "Qty"}, {"Soap", "5"}});
  ASSERT_EQ(f.Lines.size(), 1u);
  EXPECT_EQ(f.Lines[0].Qty, "");
  EXPECT_EQ(f.Lines[0].Rate, "5");
  f = ReadBillSheet({});
  EXPECT_TRUE(f.Lines.empty() && f.Rows.empty() && f.Head.empty());
  f = ReadBillSheet({{""}, {" ", "\t"}});
  EXPECT_TRUE(f.Rows.empty());
}

TEST(BillFileJson, KeysInOrderAndEmptyListsAsLists) {
  core::Json empty = BillFileJson(BillFile{});
  EXPECT_EQ(empty.dump(), R"({"lines":[],"head":{},"rows":[]})");
  BillFile f = ReadBillSheet({{"Bill No", "7", "Supplier", "Sen"}, {"Item", "Qty"}, {"Soap", "2"}});
  EXPECT_EQ(BillFileJson(f).dump(),
            R"({"lines":[{"name":"Soap","code":"","hsn":"","qty":"2","unit":"","rate":"","disc":"","gst":"","mrp":"",)"
            R"("amount":""}],"head":{"supplier":"Sen","billNo":"7"},"rows":["Bill No  7  Supplier  Sen","Item  Qty",)"
            R"("Soap  2"]})");
}

}  // namespace
}  // namespace zlm::imports
