// CSV uploads, file detection and the CSV writer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sheet/read.h"
#include "sheet/internal.h"
#include "zip_fixture.h"

namespace zlm::sheet {
namespace {

std::string csvBytes(const Rows& rows) {
  std::string out;
  WriteCSV(
      [&](std::string_view p) {
        out += p;
        return true;
      },
      rows);
  return out;
}

TEST(Read, TheKindOfFileFromItsBytesAndExtension) {
  const std::string book = fixture::bookOf("<row><c t=\"str\"><v>from xlsx</v></c></row>");
  const std::string tabs = "a\tb,c\td\n1\t2\n";
  EXPECT_EQ(Read("Items.CSV", "a,b\n"), (Rows{{"a", "b"}}));
  EXPECT_THROW(Read("items.xlsx", "a,b\n"), UnsupportedError);
  EXPECT_EQ(Read("items.csv", book), (Rows{{"from xlsx"}}));
  EXPECT_EQ(Read("items", book), (Rows{{"from xlsx"}}));
  EXPECT_EQ(Read("old.xls", book), (Rows{{"from xlsx"}}));
  EXPECT_THROW(Read("old.xls", "\xD0\xCF\x11\xE0"), UnsupportedError);
  EXPECT_EQ(Read("items", tabs), (Rows{{"a", "b,c", "d"}, {"1", "2"}}));
  EXPECT_EQ(Read("", tabs), (Rows{{"a", "b,c", "d"}, {"1", "2"}}));
  EXPECT_EQ(Read("x.tsv", "a,b\tc\n"), (Rows{{"a", "b\tc"}}));  // the separator comes from the text
  EXPECT_EQ(Read("notes.txt", "a;b\n"), (Rows{{"a", "b"}}));
  EXPECT_EQ(Read("my.files/items", "a\n"), (Rows{{"a"}}));  // the dot is not in the last element
  EXPECT_EQ(Read("C:\\my.files\\items", "a\n"), (Rows{{"a"}}));
  EXPECT_THROW(Read("photo.png", "\x89PNG"), UnsupportedError);
  EXPECT_EQ(Read("a.csv", ""), Rows{});
}

TEST(Delimiter, MostFrequentOutsideQuotesTiesToTheEarlier) {
  const std::pair<const char*, char> cases[] = {
      {"a;b;c,d", ';'},      {"a,b;c", ','}, {"a;b;c\td\te", ';'}, {"\"x,y\";z", ';'},  {"\na;b;c", ','},
      {"a\tb\tc;d,e", '\t'}, {"", ','},      {"abc", ','},         {"a;b\r\n,,,", ';'}, {"\"a;b\",c", ','},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(delimiter(text), want) << text;
}

TEST(DecodeText, EncodingsAndInvalidBytes) {
  EXPECT_EQ(decodeText("\x80"), "\u20AC");
  EXPECT_EQ(decodeText("\x81"), "\uFFFD");
  EXPECT_EQ(decodeText("caf\xE9"), "caf\u00E9");
  EXPECT_EQ(decodeText("\x9F\xA0\xFF"), "\u0178\u00A0\u00FF");
  EXPECT_EQ(decodeText("caf\xC3\xA9"), "caf\u00E9");                        // valid UTF-8 stays
  EXPECT_EQ(decodeText("\xEF\xBB\xBFok\xFF!"), "ok\uFFFD!");                // marked UTF-8: invalid bytes replaced
  EXPECT_EQ(decodeText("\xEF\xBB\xBF\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(decodeText(std::string("\xFF\xFE"
                                   "a\0\t\0\xB9\x20",
                                   8)),
            "a\t\u20B9");
  EXPECT_EQ(decodeText(std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8)), "a\U0001F600");
  EXPECT_EQ(utf16Text(std::string("a\0b", 3), false), "a");  // the odd byte is lost
  EXPECT_EQ(utf16Text(std::string("\x00\xD8"
                                  "a\0",
                                  4),
                      false),
            "\uFFFDa");  // a lone surrogate
  EXPECT_EQ(utf16Text(std::string("\x00\xDC", 2), false), "\uFFFD");
}

TEST(ReadCSV, QuotingLineEndingsAndBlankLines) {
  const std::pair<std::string, Rows> cases[] = {
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc", {{"a", "b"}, {"c"}}},
      {"\n\na\n\n\nb,,\n", {{"a"}, {"b", "", ""}}},
      {"\"x,y\",\"he said \"\"hi\"\"\"\n", {{"x,y", "he said \"hi\""}}},
      {"\"two\r\nlines\",z\r\n", {{"two\nlines", "z"}}},
      {"\"blank\n\nline\"\n", {{"blank\n\nline"}}},
      {"5\" pipe,b\n", {{"5\" pipe", "b"}}},         // a quote inside an unquoted field
      {"\"a\"b\",c\n", {{"a\"b", "c"}}},             // a stray quote inside quotes is kept
      {"\"open,to the end", {{"open,to the end"}}},  // a quote never closed
      {" a , b \n", {{" a ", " b "}}},               // blanks are kept
      {"#a,b\n", {{"#a", "b"}}},                     // no comments
      {"a\rb,c\r", {{"a\rb", "c"}}},                 // a lone CR is text, a last one dropped
      {"x;\"1,5\";y\n", {{"x", "1,5", "y"}}},
      {"\"\"\n", {{""}}},
      {"\xEF\xBB\xBF"
       "Name\tPrice\n",
       {{"Name", "Price"}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ReadCSV(text), want) << text;
}

TEST(ReadCSV, UTF16FromASpreadsheetProgram) {
  // "Unicode text" as spreadsheet programs save it: UTF-16 LE, marked, tabs.
  const std::u16string text = u"Item\tRate\r\n\u091A\u093E\u092F\t10\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(Read("items.txt", bytes), (Rows{{"Item", "Rate"}, {"\u091A\u093E\u092F", "10"}}));
}

TEST(ReadCSV, ManyCellsAreRefused) {
  const std::string commas(kMaxCells + 10, ',');
  EXPECT_THROW(ReadCSV(commas), UnsupportedError);
}

TEST(ReadCSV, TooManyCellsTellHowManyRowsTheFileHas) {
  // 100,000 rows of 25 columns under a heading: more cells than one read
  // holds, so the records past the bound are only counted (blank lines not).
  std::string csv = "Item name";
  for (int c = 2; c <= 25; ++c) csv += ",C" + std::to_string(c);
  csv += "\n\n";
  for (int r = 1; r <= 100'000; ++r) {
    csv += "Item " + std::to_string(r);
    for (int c = 2; c <= 25; ++c) csv += ",1";
    csv += r % 1000 == 0 ? "\n\n" : "\n";
  }
  try {
    ReadCSV(csv);
    ADD_FAILURE() << "read";
  } catch (const TooBigError& e) {
    EXPECT_EQ(e.rows(), 100'001u);
  }
}

TEST(WriteCSV, QuotesWhatNeedsQuoting) {
  EXPECT_EQ(csvBytes({{"1,5", "say \"hi\"", " lead", "word", ""}, {"two\nlines", "cr\ralone", "\u00A0nb"}}),
            "\xEF\xBB\xBF\"1,5\",\"say \"\"hi\"\"\",\" lead\",word,\r\n"
            "\"two\r\nlines\",\"cralone\",\"\u00A0nb\"\r\n");
  EXPECT_EQ(csvBytes({}), "\xEF\xBB\xBF");
}

TEST(WriteCSV, FormulasAreWrittenAsText) {
  EXPECT_EQ(csvBytes({{"=1+1", "+cmd", "-2+3", "@SUM(A1)", "-5", "+91", "-1.25", "a=b"}}),
            "\xEF\xBB\xBF'=1+1,'+cmd,'-2+3,'@SUM(A1),-5,+91,-1.25,a=b\r\n");
}

TEST(WriteCSV, ASinkThatRefusesIsAnError) {
  EXPECT_THROW(WriteCSV([](std::string_view) { return false; }, {{"a"}}), core::IOError);
}

TEST(WriteCSV, WhatIsWrittenReadsBack) {
  // Random rows through the writer and the reader: two independent halves
  // of one format must agree.
  std::mt19937 rng(103);
  const std::string alphabet[] = {"a", "Z", " ", ",", "\"", "\n", "\u20B9", "\u0928", "1", "'", "x"};
  for (int round = 0; round < 50; ++round) {
    Rows rows;
    for (int r = static_cast<int>(rng() % 20); r > 0; --r) {
      std::vector<std::string> row;
      for (int c = 1 + static_cast<int>(rng() % 5); c > 0; --c) {
        std::string f;
        for (int k = static_cast<int>(rng() % 6); k > 0; --k) f += alphabet[rng() % std::size(alphabet)];
        row.push_back(f);
      }
      if (row.size() == 1 && row[0].empty()) row[0] = "x";  // an empty record is a blank line, skipped
      rows.push_back(row);
    }
    EXPECT_EQ(ReadCSV(csvBytes(rows)), rows);
  }
}

}  // namespace
}  // namespace zlm::sheet
