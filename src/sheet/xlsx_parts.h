#pragma once
// The pieces of the XLSX writer, for the library itself and its tests.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/xlsx.h"

namespace zlm::sheet {

// The most UTF-16 units a spreadsheet program keeps in one cell; a longer
// text makes it report the workbook as damaged.
inline constexpr std::size_t kCellLimit = 32767;

// Appends s escaped for XML character data and attribute values: the five
// markup characters and tab, line feed and carriage return as references;
// characters outside the XML 1.0 range and bytes that are not valid UTF-8
// as U+FFFD.
void appendEsc(std::string& out, std::string_view s);
std::string esc(std::string_view s);
// Whether a cell text is written as a number: a plain decimal of at most 15
// bytes, without leading zeros before a digit.
bool isNumber(std::string_view s);
// The column letters of column n counted from 1 (1 A, 27 AA, 703 AAA).
std::string columnName(int n);
// s cut to at most kCellLimit UTF-16 units, never inside a character.
std::string_view cellText(std::string_view s);
// The tab name of a sheet at position n (from 1): the characters []:*?/\ as
// "-", at most 31 characters, "Sheet<n>" when empty.
std::string sheetName(std::string_view name, int n);
// The tab names of a workbook: sheetName of each, made unique without regard
// to letter case (" (2)", " (3)" replacing the end when needed) and without an
// apostrophe at either end, both of which spreadsheet programs reject.
std::vector<std::string> sheetNames(const std::vector<Sheet>& sheets);

// The worksheet part of one sheet, made piece by piece.
class SheetXML {
 public:
  explicit SheetXML(const Sheet& s) : s_(s) {}
  // Appends the next piece (at least about want bytes unless the part ends)
  // to out; false once the whole part has been given.
  bool next(std::string& out, std::size_t want);

 private:
  void head(std::string& out) const;
  void row(std::string& out, std::size_t i, const std::vector<std::string>& cells) const;

  const Sheet& s_;
  bool started_ = false;
  bool ended_ = false;
  std::size_t row_ = 0;
  std::vector<std::string> more_;  // the row More made last
};

// The whole worksheet part as one text.
std::string sheetXML(const Sheet& s);

}  // namespace zlm::sheet
