#pragma once
// Reading a spreadsheet a shop owner uploads: an XLSX workbook (its first
// sheet) or CSV and tab-separated text in UTF-8, UTF-16 or Windows-1252, into
// rows of UTF-8 text cells. Also the CSV writer of blank import templates.
// The readers take any bytes at all: a damaged, hostile or foreign file
// answers UnsupportedError, never a crash, a hang or unbounded memory (each
// XML part is read up to 64 MiB, a result holds at most kMaxCells cells and
// kMaxTextBytes of text; past those the error is TooBigError).
//
// Thread safety: no state is kept; any number of files may be read at once.
// Ownership: the bytes are only read, and only during the call.
// Errors: the readers throw UnsupportedError (an InvalidError) for every file
// they cannot read; WriteCSV throws core::IOError when the sink refuses bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "sheet/xlsx.h"

namespace zlm::sheet {

// Row i is the sheet's row i + 1, cell j its column j + 1; rows differ in length.
using Rows = std::vector<std::vector<std::string>>;

// The one error of the readers: "unsupported file", or those words followed
// by what was wrong ("unsupported file: xl/workbook.xml missing"). Callers
// catch it by type and answer with their own sentence about the file.
class UnsupportedError : public core::ErrorKind<UnsupportedError, core::InvalidError> {
 public:
  UnsupportedError() : ErrorKind("unsupported file") {}
  explicit UnsupportedError(std::string_view detail) : ErrorKind("unsupported file: " + std::string(detail)) {}
};

// A file that reads but holds more than one read may make: more cells than
// kMaxCells or more text than kMaxTextBytes. rows() is how many rows the
// file has when the reader went on counting them (a CSV file, a worksheet
// of too many cells), else 0; an import tells "too many rows" from "too
// large" by it.
class TooBigError : public core::ErrorKind<TooBigError, UnsupportedError> {
 public:
  TooBigError(std::string_view detail, std::size_t rows) : ErrorKind(detail), rows_(rows) {}
  std::size_t rows() const { return rows_; }

 private:
  std::size_t rows_;
};

// An XML part of a workbook is read up to this many bytes.
inline constexpr std::size_t kMaxPartBytes = 64u << 20;
// A row number beyond this makes a workbook unsupported.
inline constexpr int kMaxRow = 1048576;
// A column index (from 0) beyond this makes a workbook unsupported.
inline constexpr int kMaxColumnIndex = 16384;
// Most cells one read may give, counting the empty cells and rows that fill
// gaps, and most shared strings of a workbook: what bounds the memory a
// small file can claim (a row of one cell in column XFD is 16,385 cells).
inline constexpr std::size_t kMaxCells = 2'000'000;
inline constexpr std::size_t kMaxSharedStrings = 1'000'000;
// Most bytes of text the cells of one read may hold, counting a shared
// string once for every cell that uses it: a small workbook can name one
// long string from many cells.
inline constexpr std::size_t kMaxTextBytes = 64u << 20;

// The first worksheet of an XLSX workbook (hidden or not). Numbers come back
// as their plain decimal text, dates as the serial number stored, booleans
// as TRUE or FALSE, formulas as their cached result, error cells empty.
Rows ReadXLSX(std::string_view data);

// Any upload: a ZIP archive is read as a workbook whatever its name; other
// data as CSV when the name ends in .csv, .txt, .tsv or has no extension.
// The name is used only for its extension and may be empty.
Rows Read(std::string_view name, std::string_view data);

// CSV or tab-separated text: the encoding from its byte-order mark or its
// bytes, the separator (comma, semicolon or tab) from its first line.
// Invalid UTF-8 becomes U+FFFD. Empty data gives no rows.
Rows ReadCSV(std::string_view data);

// A CSV file for spreadsheet programs: UTF-8 byte-order mark, commas,
// CRLF after every record. A cell that a spreadsheet would take for a
// formula (=, +, -, @ at its start, and not a plain number) is written with
// a leading apostrophe, so it stays text.
void WriteCSV(const Sink& out, const Rows& rows);

}  // namespace zlm::sheet
