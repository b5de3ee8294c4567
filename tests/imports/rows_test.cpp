// Finding the header and the columns of a sheet, and reading its rows into
// records with their row errors.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "imports/columns.h"
#include "imports/rows.h"

namespace zlm::imports {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Three headings could pass for the name or repeat a code, so the test pins which wins: “Item
// name” beats the plainer “Name”, and the first of two “Barcode” columns is kept. Head and Index
// count from zero, while the row numbers handed out by dataRows count from one.
TEST(FindColumns, HeaderBelowTitlesAndBestHeadings) {
  Rows rows = {{"Stock list"},
               {"As on 1 April"},
               {"Name", "Item name", "Barcode", "Barcode", "Rate", "Qty", "GST %", "HSN/SAC Code", "Notes", ""},
               {"x", "Rice", "1", "2", "45", "3", "5", "1006", "n"},
               {"", "Grand Total:", "", "", "", "3"},
               {"", "", "", "", "", "", "", "", "only notes"},
               {"", "Totals", ""}};
  Found f = FindColumns(rows, "en", ItemKind("vat", {}));
  EXPECT_EQ(f.table.Head, 2);
  EXPECT_EQ(f.table.Index.at("name"), 1);
  EXPECT_EQ(f.table.Index.at("barcode"), 2);
  EXPECT_EQ(f.table.Index.at("price"), 4);  // "Rate" is the sale price, not the opening rate
  EXPECT_EQ(f.table.Index.at("qty"), 5);
  EXPECT_EQ(f.table.Index.at("tax"), 6);
  EXPECT_EQ(f.table.Index.at("hsn"), 7);  // read although the template hides it
  // Losing headings are reported in sheet order next to the unknown “Notes”. The blank last
  // heading is not reported.
  EXPECT_EQ(f.Ignored, (std::vector<std::string>{"Name", "Barcode", "Notes"}));
  // Columns holds one entry per matched field and does not follow the sheet's order: the fourth
  // sheet match is “Qty”, yet entry 3 is the tax column. Header is the file's own text, and Label
  // comes from the kind, so a “GST %” heading shows as “VAT %” here.
  ASSERT_EQ(f.Columns.size(), 6u);
  EXPECT_EQ(f.Columns[0].Header, "Item name");
  EXPECT_EQ(f.Columns[0].Label, "Item name");
  EXPECT_EQ(f.Columns[3].Label, "VAT %");
  std::vector<int> seen;
  // Rice sits at index 3 and is reported as row 4, the number a spreadsheet shows. The notes-only
  // row is dropped because its one filled cell lies under an ignored heading. “Totals” at index 6
  // still counts as data, as row 7, unlike “Grand Total:”.
  int count = f.table.dataRows([&](int row, const std::vector<std::string>&) { seen.push_back(row); });
  EXPECT_EQ(count, 2);  // the total and the notes-only rows are not data
  EXPECT_EQ(seen, (std::vector<int>{4, 7}));
}

TEST(FindColumns, TwentyRowsAtMostAndTheLabelInTheLanguage) {
  // Twenty titles put the header at index 20, one past the last row searched.
  Rows rows(20, std::vector<std::string>{"title"});
  rows.push_back({"Item name"});
  // The message is compared as well as the type, because it must name the missing column in the
  // user's language while the sentence around it stays English.
  try {
    FindColumns(rows, "hi", ItemKind("gst", {}));
    FAIL() << "no header in the first 20 rows";
  } catch (const core::InvalidError& e) {
    EXPECT_STREQ(e.what(),
                 "No “सामान का नाम” column was found in the file. Download the sample file to see the headings.");
  }
  // One title fewer moves the header to index 19, the last place it can be found. A sheet with no
  // rows is refused with the same error type.
  rows.erase(rows.begin());
  EXPECT_EQ(FindColumns(rows, "en", ItemKind("gst", {})).table.Head, 19);
  EXPECT_THROW(FindColumns({}, "en", AccountKind()), core::InvalidError);
}

TEST(FindColumns, HeadingsInThreeLanguagesAndAttributes) {
  std::vector<items::AttrDef> attrs = {{"colr", "Colour", {"Red", "Blue"}}, {"typ1", "Type", {}}};
  ImportKind k = ItemKind("gst", attrs);
  // Sixteen columns precede the first attribute, so a column added or removed ahead of it moves
  // this index.
  const Column& colour = k.Columns[16];
  EXPECT_EQ(colour.Key, "attr:colr");
  EXPECT_EQ(colour.Help.En, "e.g. Red, Blue");
  // One header row mixes Hindi, Arabic and English, and each heading is matched although the
  // language asked for is Arabic. That language decides the labels, not which headings are
  // understood.
  Rows rows = {{"सामान का नाम", "الباركود", "Colour", "Type", "Service (Yes/No)"}};
  Found f = FindColumns(rows, "ar", k);
  EXPECT_EQ(f.table.Index.at("name"), 0);
  EXPECT_EQ(f.table.Index.at("barcode"), 1);
  EXPECT_EQ(f.table.Index.at("attr:colr"), 2);
  EXPECT_EQ(f.table.Index.at("attr:typ1"), 3);  // an attribute named Type takes the word from the service column
  EXPECT_EQ(f.table.Index.at("service"), 4);
  EXPECT_EQ(f.Columns[0].Label, "اسم الصنف");

  ImportKind parties = PartyKind("AE", "vat");
  EXPECT_EQ(parties.Columns[7].Label.Ar, "الرقم الضريبي (TRN)");
  EXPECT_TRUE(parties.Columns[8].Hidden);  // PAN outside India
  for (const char* h : {"GSTIN", "TRN", "VAT No"})
    EXPECT_EQ(FindColumns({{"Party Name", h}}, "en", parties).table.Index.at("taxId"), 1) << h;
}

// The header is the first row in the tests that use this, so their first data row is row 2 in the
// error messages.
Table tableOf(const ImportKind& k, Rows rows) { return FindColumns(rows, "en", k).table; }

// Ten data rows become four items: five are refused and row 3 is folded into the Crocin of row 2
// as a second batch. The refusals do not stop the rows after them.
TEST(ReadItems, CellsRefusalsAndBatchesOfOneItem) {
  ImportKind k = ItemKind("gst", {});
  Table t = tableOf(k, {{"Item name", "Barcode", "Group", "Sale price", "Opening stock", "Batch no.", "Expiry",
                         "Purchase price", "Opening rate", "Pack", "Tax", "Service"},
                        {"Crocin", "890", "Pharma > Fever", "45.50", "10", "B1", "03/2027", "30", "", "1x10", "", ""},
                        {"Crocin", "890", "", "45.50", "5", "b2", "Apr-2027", "", "32", "", "", ""},
                        {"Crocin", "890", "", "45.50", "5", "b1", "", "", "", "", "", ""},
                        {"Soap", "", "", "-5", "", "", "", "", "", "", "", ""},
                        {"Oil", "", "", "120", "", "", "03/2027", "", "", "", "", ""},
                        {"Oil 2", "", "", "120", "2", "", "03/2027", "", "", "", "", ""},
                        {"Fitting", "", "", "100", "", "", "", "", "", "", "18", "Yes"},
                        {"fitting", "", "", "", "", "", "", "", "", "", "", ""},
                        {"", "777", "", "", "", "", "", "", "", "", "", ""},
                        {"Rice", "", "", "", "0", "", "", "", "", "", "", ""}});
  ItemOptions o;
  o.DefaultTaxBP = 500;
  o.OpeningDate = "2026-04-01";
  o.Unit = "STRIP";
  ReadCounts c;
  auto list = ReadItems(t, k, o, c);
  EXPECT_EQ(c.Rows, 10);
  ASSERT_EQ(list.size(), 4u);
  const items::Item& crocin = list[0].Item;
  EXPECT_EQ(crocin.Group, "Pharma › Fever");
  EXPECT_FALSE(crocin.OwnTax);  // follows its group
  // Money is held in hundredths, so 45.50 becomes 4550, and tax in hundredths of a percent, so 18
  // becomes 1800.
  EXPECT_EQ(crocin.Price, 4550);
  // The pack “1x10” gives ten loose pieces to a strip.
  EXPECT_EQ(crocin.Loose, 10);
  EXPECT_EQ(crocin.Unit, "STRIP");
  EXPECT_EQ(crocin.Track, "batch");
  ASSERT_TRUE(crocin.Opening);
  ASSERT_EQ(crocin.Opening->size(), 2u);
  EXPECT_EQ((*crocin.Opening)[0].Rate, 3000);  // the purchase price
  EXPECT_EQ((*crocin.Opening)[0].Expiry, "2027-03");
  EXPECT_EQ((*crocin.Opening)[1].Rate, 3200);  // its own opening rate
  EXPECT_EQ((*crocin.Opening)[1].Date, "2026-04-01");
  EXPECT_EQ(list[1].Item.Name, "Oil");  // an expiry without opening stock is not read
  EXPECT_FALSE(list[2].Item.Stockable);  // Fitting
  EXPECT_EQ(list[2].Item.TaxBP, 1800);
  EXPECT_TRUE(list[2].Supplied.count("service"));
  EXPECT_EQ(list[3].Item.Name, "Rice");
  // A quantity of 0 counts as supplied and gives an empty opening list, while a blank price cell
  // is not supplied at all. An update relies on the difference: a typed zero clears the stored
  // opening, a blank keeps it.
  EXPECT_TRUE(list[3].Supplied.count("opening"));
  EXPECT_TRUE(list[3].Item.Opening && list[3].Item.Opening->empty());
  EXPECT_FALSE(list[3].Supplied.count("price"));
  EXPECT_EQ(list[3].Item.TaxBP, 500);  // no group: the shop's rate

  // Errors come in row order. Batch numbers and item names are compared without regard to case, so
  // “b1” repeats “B1” and “fitting” repeats “Fitting”.
  std::vector<std::pair<int, std::string>> errors;
  for (const auto& e : c.Errors) errors.emplace_back(e.Row, e.Msg);
  EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{
                        {4, "Batch B1 of this item is already in row 2"},
                        {5, "Sale price “-5” is not a number"},
                        {7, "Enter the batch no. for this expiry / mfg date"},
                        {9, "The same item is already in row 8"},
                        {10, "The item name is empty"},
                    }));
}

// Openings are signed hundredths: positive is owed by the party, negative is owed to it.
TEST(ReadParties, BalancesSidesAndTaxNumbers) {
  ImportKind k = PartyKind("IN", "gst");
  Table t = tableOf(k, {{"Name", "Mobile", "Type", "Opening balance", "Dr/Cr", "Receivable", "Payable", "GSTIN", "PAN",
                         "As on date"},
                        {"Asha", "+91 98765 43210", "", "", "", "500", "200", "27abcde1234f1z5", "", ""},
                        {"Bina Traders", "", "Supplier", "500", "", "", "", "", "", ""},
                        {"Chetan", "", "", "500 Cr", "", "", "", "", "", "31/03/2026"},
                        {"Dev", "", "", "500", "", "", "0", "", "", ""},
                        {"Esha", "", "Staff", "", "", "", "", "", "", ""},
                        {"Farid", "", "", "", "", "", "", "27ABCDE1234F1Z", "", ""},
                        {"Gita", "", "", "", "", "", "", "", "abcde1234", ""},
                        {"asha", "9876543210", "", "", "", "", "", "", "", ""}});
  ReadCounts c;
  auto list = ReadParties(t, "IN", "INR", "2026-04-01", {}, c);
  ASSERT_EQ(list.size(), 4u);
  // Receivable 500 less payable 200 leaves 300, stored as 30000.
  EXPECT_EQ(list[0].Party.Opening, 30000);
  EXPECT_EQ(list[0].Party.Mobile, "9876543210");
  EXPECT_EQ(list[0].Party.Attrs, R"({"country":"IN","taxId":"27ABCDE1234F1Z5"})");
  EXPECT_EQ(list[1].Party.GroupID, "creditors");
  // The amount has no side of its own, so the Supplier type makes it a credit. Chetan's “Cr”
  // inside the cell does the same without a type.
  EXPECT_EQ(list[1].Party.Opening, -50000);
  EXPECT_EQ(list[2].Party.Opening, -50000);
  // The row's own date wins over the default passed to ReadParties.
  EXPECT_EQ(list[2].Party.OpeningDate, "2026-03-31");
  // Dev's Payable cell of 0 overrides the 500 under “Opening balance”. A zero opening carries no
  // date but still counts as supplied.
  EXPECT_EQ(list[3].Party.Opening, 0);
  EXPECT_EQ(list[3].Party.OpeningDate, "");
  EXPECT_TRUE(list[3].Supplied.count("opening"));
  ASSERT_EQ(c.Errors.size(), 4u);
  EXPECT_EQ(c.Errors[0].Msg, "Type must be Customer or Supplier, not “Staff”");
  // Tax numbers are put in capitals before they are checked, so the messages show them that way.
  // This one is a character short of the fifteen a GSTIN has.
  EXPECT_EQ(c.Errors[1].Msg, "GSTIN 27ABCDE1234F1Z is not valid");
  EXPECT_EQ(c.Errors[2].Msg, "PAN ABCDE1234 is not valid");
  // The match holds across “Asha” and “asha” because “+91 98765 43210” and “9876543210” reduce to
  // the same mobile.
  EXPECT_EQ(c.Errors[3].Msg, "The same party is already in row 2");
}

TEST(ReadAccountsAndGroups, SidesRepeatsAndPaths) {
  ImportKind k = AccountKind();
  Table t = tableOf(k, {{"Ledger Name", "Under", "Opening Balance", "Dr/Cr"},
                        {"Bank Loan", "loan", "1000", ""},
                        {"Deposit", "", "1000", "Cr"},
                        {"bank loan", "", "", ""},
                        {"Odd", "", "twelve", ""}});
  ReadCounts c;
  auto list = ReadAccounts(t, "2026-04-01", {}, c);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Account.Opening, 100000);
  // With no Dr/Cr the amount stays positive and Explicit is false, which leaves the sign to be
  // settled by the account's group when it is stored: a loan of 50000 is saved as a credit. A
  // stated side is final.
  EXPECT_FALSE(list[0].Explicit);
  EXPECT_EQ(list[1].Account.Opening, -100000);
  EXPECT_TRUE(list[1].Explicit);
  ASSERT_EQ(c.Errors.size(), 2u);
  EXPECT_EQ(c.Errors[0].Msg, "The same account is already in row 2");
  EXPECT_EQ(c.Errors[1].Msg, "Opening balance “twelve” is not a number");

  ImportKind g = GroupKind("gst");
  Table gt = tableOf(g, {{"Group name", "Under group", "GST %"},
                         {"Grocery > Rice", "", "5"},
                         {"Rice", "Grocery", ""},
                         {"rice", "grocery", ""},
                         {"Oil", "", "abc"}});
  ReadCounts gc;
  auto groups = ReadGroups(gt, {}, gc);
  ASSERT_EQ(groups.size(), 2u);  // the first keeps the blanks around its sign, so it differs from the second
  EXPECT_EQ(groups[0].Path, (std::vector<std::string>{"Grocery ", " Rice"}));
  EXPECT_EQ(groups[0].TaxBP, 500);
  EXPECT_EQ(groups[1].Path, (std::vector<std::string>{"Grocery", "Rice"}));
  // A repeated group is only counted, where a repeated account is an error. Row 4 repeats row 3
  // once case is ignored.
  EXPECT_EQ(gc.Repeats, 1);
  ASSERT_EQ(gc.Errors.size(), 1u);
  EXPECT_EQ(gc.Errors[0].Msg, "Tax “abc” is not a percentage");
}

}  // namespace
}  // namespace zlm::imports
