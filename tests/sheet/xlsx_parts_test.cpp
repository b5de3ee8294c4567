// The pieces of the workbook: cell forms, escaping, references, columns,
// panes and tab names, read from the XML text we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sheet/xlsx_parts.h"

namespace zlm::sheet {
namespace {

TEST(IsNumber, PlainDecimalsOnly) {
  struct Case {
    const char* text;
    bool number;
  } cases[] = {
      {"0", true},          {"0.5", true},    {"-05", true},   {".5", true},   {"5.", true},
      {"-12.25", true},     {"12.50", true},  {"123456789012345", true},       {"", false},
      {"1234567890123456", false},            {"007", false},  {"00.5", false}, {"0123", false},
      {"1e5", false},       {"+5", false},    {"inf", false},  {"NaN", false}, {"1,234", false},
      {" 5", false},        {"5 ", false},    {"-", false},    {".", false},   {"1.2.3", false},
      {"-.", false},        {"=1+1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNumber(c.text), c.number) << c.text;
}

TEST(Esc, MarkupControlsAndBadBytes) {
  EXPECT_EQ(esc("<a & \"b\" 'c'>"), "&lt;a &amp; &#34;b&#34; &#39;c&#39;&gt;");
  EXPECT_EQ(esc("a\tb\nc\rd"), "a&#x9;b&#xA;c&#xD;d");
  EXPECT_EQ(esc(std::string("x\x01y\x1f", 4) + std::string(1, '\0')), "x\uFFFDy\uFFFD\uFFFD");
  EXPECT_EQ(esc("\xEF\xBF\xBE|\xEF\xBF\xBF"), "\uFFFD|\uFFFD");     // U+FFFE, U+FFFF
  EXPECT_EQ(esc("a\xC3(b\xFF"), "a\uFFFD(b\uFFFD");                 // broken and impossible bytes
  EXPECT_EQ(esc("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");             // an encoded surrogate
  EXPECT_EQ(esc("नमस्ते مرحبا €😀"), "नमस्ते مرحبا €😀");
}

TEST(ColumnName, BijectiveBase26) {
  struct Case {
    int n;
    const char* name;
  } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {28, "AB"}, {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& c : cases) EXPECT_EQ(columnName(c.n), c.name) << c.n;
}

TEST(CellText, CutAtTheSpreadsheetLimitNeverInsideALetter) {
  EXPECT_EQ(cellText(std::string(40000, 'a')).size(), kCellLimit);
  EXPECT_EQ(cellText("short"), "short");
  // Devanagari letters take three bytes and one unit each.
  std::string hindi;
  for (int i = 0; i < 33000; ++i) hindi += "क";
  EXPECT_EQ(cellText(hindi).size(), kCellLimit * 3);
  // Letters beyond the basic plane take two units: 16383 of them fit, not 16384.
  std::string faces;
  for (int i = 0; i < 17000; ++i) faces += "😀";
  EXPECT_EQ(cellText(faces).size(), 16383u * 4);
}

TEST(SheetName, CleanedCutAndDefaulted) {
  EXPECT_EQ(sheetName("Sales/Returns [Q1]", 1), "Sales-Returns -Q1-");
  EXPECT_EQ(sheetName("a:b*c?d\\e", 1), "a-b-c-d-e");
  EXPECT_EQ(sheetName(std::string(40, 'x'), 1), std::string(31, 'x'));
  EXPECT_EQ(sheetName("", 3), "Sheet3");
  std::string hindi;
  for (int i = 0; i < 40; ++i) hindi += "क";
  EXPECT_EQ(sheetName(hindi, 1).size(), 31u * 3);  // letters, not bytes
}

TEST(SheetNames, UniqueWithoutRegardToCase) {
  std::vector<Sheet> sheets(6);
  sheets[0].Name = "Bills";
  sheets[1].Name = "BILLS";
  sheets[2].Name = "bills";
  sheets[3].Name = std::string(31, 'x');
  sheets[4].Name = std::string(35, 'X');  // cleans to the same 31 letters
  sheets[5].Name = "'quoted'";
  EXPECT_EQ(sheetNames(sheets), (std::vector<std::string>{"Bills", "BILLS (2)", "bills (3)", std::string(31, 'x'),
                                                          std::string(27, 'X') + " (2)", "-quoted-"}));
}

TEST(SheetXML, EmptySheetKeepsItsPane) {
  Sheet s;
  s.HeadRows = 2;
  const std::string x = sheetXML(s);
  EXPECT_EQ(x.find("<cols>"), std::string::npos);
  EXPECT_NE(x.find("<pane ySplit=\"2\" topLeftCell=\"A3\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos);
  EXPECT_NE(x.find("<sheetData></sheetData>"), std::string::npos);
  EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n", 0), 0u);
  EXPECT_EQ(std::count(x.begin(), x.end(), '\n'), 1);  // the one line break ends the declaration
}

TEST(SheetXML, ColumnsWidthsAndStyles) {
  Sheet s;
  s.Widths = {20, 0};
  s.Rows = {{"a", "b", "c", "d"}};
  s.TextCols = {2};
  const std::string x = sheetXML(s);
  EXPECT_NE(x.find("<cols><col min=\"1\" max=\"1\" width=\"20.0\" customWidth=\"1\" style=\"0\"/>"
                   "<col min=\"2\" max=\"2\" width=\"14.0\" customWidth=\"1\" style=\"0\"/>"
                   "<col min=\"3\" max=\"3\" width=\"14.0\" customWidth=\"1\" style=\"2\"/>"
                   "<col min=\"4\" max=\"4\" width=\"14.0\" customWidth=\"1\" style=\"0\"/></cols>"),
            std::string::npos);
  EXPECT_EQ(x.find("<pane"), std::string::npos);
  EXPECT_EQ(x.find("rightToLeft"), std::string::npos);
  s.RTL = true;
  EXPECT_NE(sheetXML(s).find("<sheetView workbookViewId=\"0\" rightToLeft=\"1\"/>"), std::string::npos);
}

TEST(SheetXML, CellForms) {
  Sheet s;
  s.HeadRows = 1;
  s.TextCols = {0};
  s.Rows = {{"2024", "", "Total"}, {"123", "123", "007", "12.50", " pad ", "<&\">"}, {}};
  s.Rows[1].resize(28);
  s.Rows[1][27] = "x";
  const std::string x = sheetXML(s);
  const std::string t = "t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  EXPECT_NE(x.find("<row r=\"1\"><c r=\"A1\" s=\"1\" " + t + "2024</t></is></c><c r=\"C1\" s=\"1\" " + t +
                   "Total</t></is></c></row>"),
            std::string::npos);
  EXPECT_NE(x.find("<c r=\"A2\" s=\"2\" " + t + "123</t></is></c><c r=\"B2\"><v>123</v></c><c r=\"C2\" s=\"3\" " +
                   t + "007</t></is></c><c r=\"D2\"><v>12.50</v></c><c r=\"E2\" s=\"3\" " + t +
                   " pad </t></is></c><c r=\"F2\" s=\"3\" " + t + "&lt;&amp;&#34;&gt;</t></is></c>"),
            std::string::npos);
  EXPECT_NE(x.find("<c r=\"AB2\" s=\"3\" " + t + "x</t></is></c></row><row r=\"3\"></row></sheetData></worksheet>"),
            std::string::npos);
}

TEST(SheetXML, PiecesJoinToTheWholePart) {
  Sheet s;
  for (int i = 0; i < 5000; ++i) s.Rows.push_back({std::to_string(i), "row text " + std::to_string(i)});
  SheetXML gen(s);
  std::string joined;
  int pieces = 0;
  for (bool more = true; more; ++pieces) {
    std::string piece;
    more = gen.next(piece, 4096);
    joined += piece;
  }
  EXPECT_GT(pieces, 10);
  EXPECT_EQ(joined, sheetXML(s));
}

}  // namespace
}  // namespace zlm::sheet
