// The XLSX reader: what a shop owner's workbook gives, and what a damaged or
// hostile file answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <random>
#include <string>
#include <vector>

#include "sheet/read.h"
#include "sheet/internal.h"
#include "sheet/xlsx.h"
#include "support/peak_memory.h"
#include "zip_fixture.h"

namespace zlm::sheet {
namespace {

using fixture::bookOf;
using fixture::Parts;
using fixture::relsXML;
using fixture::sheetXML;
using fixture::workbookXML;
using fixture::zipOf;

// The message of the UnsupportedError that reading data throws; "" when it reads.
std::string refusal(const std::string& data) {
  try {
    ReadXLSX(data);
  } catch (const UnsupportedError& e) {
    return e.message();
  }
  return "";
}

TEST(NumberText, StoredNumbersAsPlainText) {
  const std::pair<const char*, const char*> cases[] = {
      {"45292", "45292"},
      {"1234.5000000001", "1234.5"},
      {"2.50", "2.5"},
      {"1.0E+3", "1000"},
      {"-0", "0"},
      {"0.10000000000000001", "0.1"},
      {"3.0000000001", "3"},
      {" 12 ", "12"},
      {"-2.75", "-2.75"},
      {"1e-12", "0"},
      {"-1e-12", "0"},
      {"123456789012.5", "123456789012.5"},
      {"1e20", "100000000000000000000"},
      {"999999999999999999", "1000000000000000000"},  // the double nearest is 10^18, no longer below it
      {"2024-01-05", "2024-01-05"},
      {"abc", "abc"},
      {"1e400", "1e400"},
      {"inf", "inf"},
      {"NaN", "NaN"},
      {"0x10", "0x10"},
      {"", ""},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(numberText(raw), want) << raw;
}

TEST(WorkbookTarget, RelativeToXlAndCleaned) {
  EXPECT_EQ(workbookTarget("worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(workbookTarget("../xl/worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(workbookTarget("./worksheets//a.xml"), "xl/worksheets/a.xml");
  EXPECT_EQ(workbookTarget("/xl/worksheets/s.xml"), "xl/worksheets/s.xml");
  EXPECT_EQ(workbookTarget("../../x.xml"), "../x.xml");
}

TEST(ReadXLSX, TheFirstTabEvenWhenHidden) {
  const std::string book = zipOf({
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + fixture::kMainNS + "\" xmlns:rel=\"" + fixture::kRelNS +
                              "\"><sheets><sheet name=\"Hidden\" state=\"hidden\" sheetId=\"2\" rel:id=\"rId7\"/>"
                              "<sheet name=\"Shown\" sheetId=\"1\" rel:id=\"rId1\"/></sheets></workbook>"},
      {"/xl/_rels/workbook.xml.rels", relsXML({{"rId1", "worksheets/sheet1.xml"}, {"rId7", "/xl/other.xml"}})},
      {"xl/worksheets/sheet1.xml", sheetXML("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>shown</v></c></row>")},
      {"xl/other.xml", sheetXML("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>hidden</v></c></row>")},
  });
  EXPECT_EQ(ReadXLSX(book), (Rows{{"hidden"}}));
}

TEST(ReadXLSX, GapsInRowsAndColumnsAreFilled) {
  const std::string book = bookOf(
      "<row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"C3\"><v>3</v></c></row>"
      "<row><c><v>4</v></c><c><v>5</v></c></row>"    // no numbers: the next row, cells in order
      "<row r=\"2\"><c r=\"B9\"><v>6</v></c></row>"  // a number that does not rise: the next row
      "<row r=\"7\"><c r=\"B7\"><v>7</v></c><c r=\"B7\"><v>8</v></c></row>");  // a later cell replaces
  EXPECT_EQ(ReadXLSX(book), (Rows{{}, {}, {"1", "", "3"}, {"4", "5"}, {"", "6"}, {}, {"", "8"}}));
}

TEST(ReadXLSX, CellTypes) {
  const std::string shared =
      "<si><t>zero</t></si><si><t>one</t></si>"
      "<si><r><t>two </t></r><r><rPr><b/></rPr><t>runs</t></r><rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh></si>"
      "<si><t xml:space=\"preserve\"> &amp; &#x20B9;</t></si><si/>";
  const std::string book = bookOf(
      "<row r=\"1\">"
      "<c r=\"A1\" t=\"s\"><v>7</v></c>"
      "<c r=\"B1\" t=\"s\"><v> 2 </v></c>"
      "<c r=\"C1\" t=\"s\"><v>x</v></c>"
      "<c r=\"D1\" t=\"s\"><v>3</v></c>"
      "<c r=\"E1\" t=\"b\"><v>1</v></c>"
      "<c r=\"F1\" t=\"b\"><v>0</v></c>"
      "<c r=\"G1\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"H1\"><f>A2/2</f><v>2.5</v></c>"
      "<c r=\"I1\" t=\"str\"><f>\"a\"</f><v> text </v></c>"
      "<c r=\"J1\" t=\"inlineStr\"><is><t>in</t><r><t>line</t></r><rPh><t>x</t></rPh></is></c>"
      "<c r=\"K1\" t=\"d\"><v>2026-03-31</v></c>"
      "<c r=\"L1\" t=\"n\"><v>45292</v></c>"
      "<c r=\"M1\"/>"
      "</row>",
      shared);
  EXPECT_EQ(ReadXLSX(book), (Rows{{"", "two runs", "", " & \u20B9", "TRUE", "FALSE", "", "2.5", " text ", "inline",
                                   "2026-03-31", "45292", ""}}));
}

TEST(ReadXLSX, CellsBeforeAnyRowAreDropped) {
  EXPECT_EQ(ReadXLSX(bookOf("<c r=\"A1\"><v>1</v></c><row><c><v>2</v></c></row>")), (Rows{{"2"}}));
}

TEST(ReadXLSX, WhatOurWriterWritesReadsBack) {
  // Random texts through the writer and back: an independent way of making
  // the archive, the XML escapes and the inline strings.
  std::mt19937 rng(40);
  const std::string alphabet[] = {"a", "Z", " ", "&", "<", ">", "\"", "'", "\u20B9", "\u0928\u092E", "1", ".", "\t"};
  Sheet s;
  s.Name = "Data";
  for (int c = 0; c < 6; ++c) s.TextCols.insert(c);
  for (int r = 0; r < 200; ++r) {
    std::vector<std::string> row;
    const int cells = 1 + static_cast<int>(rng() % 6);
    for (int c = 0; c < cells; ++c) {
      std::string t = "x";
      for (int k = static_cast<int>(rng() % 8); k > 0; --k) t += alphabet[rng() % std::size(alphabet)];
      row.push_back(t);
    }
    s.Rows.push_back(row);
  }
  std::string bytes;
  WriteXLSX(
      [&](std::string_view p) {
        bytes += p;
        return true;
      },
      {s});
  EXPECT_EQ(ReadXLSX(bytes), s.Rows);
}

TEST(ReadXLSX, APartOfMegabytesReadsBackWhole) {
  // The XML is parsed in pieces: cells, tags and letters of several bytes
  // fall across their edges somewhere in a sheet this size.
  std::mt19937 rng(49);
  const std::string letters[] = {"a", "&", "<", "\u20B9", "\u0928\u092E", "\u0663\u066B\u0665", "\U0001F600", "7"};
  Sheet s;
  s.Name = "Big";
  for (int c = 0; c < 5; ++c) s.TextCols.insert(c);
  for (int r = 0; r < 6000; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 5; ++c) {
      std::string t = "r" + std::to_string(r);
      for (int k = static_cast<int>(rng() % 60); k > 0; --k) t += letters[rng() % std::size(letters)];
      row.push_back(t);
    }
    s.Rows.push_back(row);
  }
  std::string bytes;
  WriteXLSX(
      [&](std::string_view p) {
        bytes += p;
        return true;
      },
      {s});
  EXPECT_EQ(ReadXLSX(bytes), s.Rows);
}

TEST(ReadXLSX, LimitsOfRowsAndColumns) {
  EXPECT_EQ(ReadXLSX(bookOf("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"))[0].size(), 16385u);
  EXPECT_EQ(refusal(bookOf("<row r=\"1\"><c r=\"XFF1\"><v>1</v></c></row>")), "unsupported file: too many columns");
  EXPECT_EQ(refusal(bookOf("<row r=\"1\"><c r=\"ZZZZZZZZZZZZZZZZ1\"><v>1</v></c></row>")),
            "unsupported file: too many columns");
  EXPECT_EQ(refusal(bookOf("<row r=\"1048577\"><c><v>1</v></c></row>")), "unsupported file: too many rows");
  EXPECT_EQ(refusal(bookOf("<row r=\"1000000000\"/>")), "unsupported file: too many rows");
  EXPECT_EQ(ReadXLSX(bookOf("<row r=\"1048576\"/>")).size(), 1048576u);
  // A few bytes a row that each claim the sheet's full width.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "<row><c r=\"XFD\"/></row>";
  EXPECT_EQ(refusal(bookOf(wide)), "unsupported file: too many cells");
}

TEST(ReadXLSX, ASharedStringNamedByManyCellsCostsItsBytesInEach) {
  // One shared string of 16 MiB named by 32 cells: 512 MiB once copied in.
  const std::string big(16u << 20, 'x');
  std::string cells;
  for (int r = 1; r <= 32; ++r) cells += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
  const std::string book = bookOf(cells, "<si><t>" + big + "</t></si>");
  ASSERT_LT(book.size(), 100u << 10);
  try {
    ReadXLSX(book);
    ADD_FAILURE() << "read";
  } catch (const TooBigError& e) {
    EXPECT_EQ(e.message(), "unsupported file: too much text");
    EXPECT_EQ(e.rows(), 0u);
  }
  if (!testing::kPeaksMeasurable) GTEST_SKIP() << "the sanitizers hold freed memory";
  const std::size_t grown = testing::PeakGrowthOf([&] { ReadXLSX(book); });
  // The parts and the list of shared strings, then text up to the bound.
  EXPECT_LT(grown, kMaxTextBytes + 4 * big.size());

  // Within the bound the same string reads in every cell.
  const std::string fits(1u << 20, 'y');
  const Rows rows = ReadXLSX(bookOf(cells, "<si><t>" + fits + "</t></si>"));
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows[31], std::vector<std::string>{fits});
}

TEST(ReadXLSX, TooManyCellsTellHowManyRowsTheSheetHas) {
  std::string rows;
  for (int r = 1; r <= 100; ++r) rows += "<row><c r=\"XFD\"/></row>";
  rows += "<row r=\"500\"><c><v>1</v></c></row>";
  try {
    ReadXLSX(bookOf(rows + rows));
    ADD_FAILURE() << "read";
  } catch (const TooBigError& e) {
    EXPECT_EQ(e.rows(), 601u);  // the second "r=500" follows row 600
  }
}

TEST(ReadXLSX, MissingPartsNameThePart) {
  EXPECT_EQ(refusal(zipOf({{"word/document.xml", "<w/>"}})), "unsupported file: xl/workbook.xml missing");
  EXPECT_EQ(refusal(zipOf({{"xl/workbook.xml", workbookXML({"rId1"})},
                           {"xl/_rels/workbook.xml.rels", relsXML({{"rId1", "worksheets/sheet1.xml"}})}})),
            "unsupported file: xl/worksheets/sheet1.xml missing");
  EXPECT_EQ(refusal(zipOf({{"xl/workbook.xml", workbookXML({"rId1"})},
                           {"xl/_rels/workbook.xml.rels", relsXML({{"rId2", "worksheets/sheet1.xml"}})}})),
            "unsupported file");
  EXPECT_EQ(refusal(zipOf({{"xl/workbook.xml", workbookXML({})}})), "unsupported file");
}

// Each of these answers UnsupportedError (at once: the suite's time shows it).
TEST(ReadXLSX, HostileFiles) {
  const std::string good = bookOf("<row><c t=\"str\"><v>a</v></c></row>");
  // 65 MiB of XML that deflates to some 250 KB.
  std::string bomb = sheetXML("<row><c t=\"str\"><v>");
  bomb.append(65u << 20, 'a');
  bomb += "</v></c></row>";
  std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>";
  laughs += std::string("<worksheet xmlns=\"") + fixture::kMainNS +
            "\"><sheetData><row><c t=\"str\"><v>&c;</v></c>"
            "</row></sheetData></worksheet>";
  std::string deep = std::string("<worksheet xmlns=\"") + fixture::kMainNS + "\"><sheetData>";
  for (int i = 0; i < 100000; ++i) deep += "<row>";
  const auto withSheet = [](const std::string& xml) {
    return zipOf({{"xl/workbook.xml", workbookXML({"rId1"})},
                  {"xl/_rels/workbook.xml.rels", relsXML({{"rId1", "worksheets/sheet1.xml"}})},
                  {"xl/worksheets/sheet1.xml", xml}});
  };
  // The same bomb with its sizes in both headers falsely small: inflating
  // stops just past the stated size.
  std::string liar = withSheet(bomb);
  for (const auto& [sig, off] : {std::pair<std::string_view, std::size_t>{"PK\x03\x04", 22}, {"PK\x01\x02", 24}}) {
    const std::size_t name = liar.find("xl/worksheets/sheet1.xml", liar.find(sig));
    const std::size_t head = liar.rfind(sig, name);
    liar.replace(head + off, 4, std::string("\x10\0\0\0", 4));
  }
  std::string damaged = good;
  // Flip a byte of the sheet's compressed data: a CRC or inflate error.
  const auto at = damaged.find("xl/worksheets/sheet1.xml");
  damaged[at + 30] ^= 0x55;
  const std::pair<const char*, std::string> cases[] = {
      {"not a zip", "hello, world"},
      {"empty", ""},
      {"truncated zip", good.substr(0, good.size() / 2)},
      {"zip header only", "PK\x03\x04"},
      {"zip bomb", withSheet(bomb)},
      {"zip bomb with false sizes", liar},
      {"entity expansion", withSheet(laughs)},
      {"deep nesting", withSheet(deep)},
      {"unclosed elements", withSheet("<worksheet><sheetData><row><c><v>1</v>")},
      {"damaged entry", damaged},
      {"shared strings not XML", zipOf({{"xl/workbook.xml", workbookXML({"rId1"})},
                                        {"xl/_rels/workbook.xml.rels", relsXML({{"rId1", "s.xml"}})},
                                        {"xl/s.xml", sheetXML("")},
                                        {"xl/sharedStrings.xml", "<sst><si>"}})},
  };
  for (const auto& [what, data] : cases) {
    EXPECT_THROW(ReadXLSX(data), UnsupportedError) << what;
    if (data.size() < 100000) {
      EXPECT_THROW(Read("book.xlsx", data), UnsupportedError) << what;
    }
  }
  EXPECT_EQ(refusal(withSheet(bomb)), "unsupported file: xl/worksheets/sheet1.xml too large");
  EXPECT_EQ(refusal(liar), "unsupported file: xl/worksheets/sheet1.xml longer than stated");
  EXPECT_EQ(ReadXLSX(good), (Rows{{"a"}}));
}

TEST(ReadXLSX, UnsupportedIsAnInvalidError) {
  // A caller that does not catch it answers 400, never 500.
  EXPECT_THROW(ReadXLSX("x"), core::InvalidError);
}

// What the fuzzer once found: every such file reads or is refused as
// unsupported, under every name an upload may have.
TEST(ReadXLSX, FuzzerFindingsReadOrAreRefused) {
  const std::filesystem::path dir = ZLM_SOURCE_DIR "/tests/sheet/crashers";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(f.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"book.xlsx", "items.csv", "old.xls", "list"}) {
      try {
        Read(name, data);
      } catch (const UnsupportedError&) {
      }
    }
  }
}

}  // namespace
}  // namespace zlm::sheet
