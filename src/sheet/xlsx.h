#pragma once
// Our own XLSX writer: one or more worksheets become a minimal workbook that
// spreadsheet programs open directly. Every XML part is text of our own
// making; the ZIP container comes from libzip. Text cells are inline strings
// (no shared-strings table), the styles are a fixed table of four formats, and
// each sheet's heading block is styled and frozen.
//
// Thread safety: no state is kept; any number of workbooks may be written at once.
// Ownership: the sheets are only read, and only during the call.
// Errors: WriteXLSX throws core::IOError when the sink refuses bytes or the
// archive cannot be built; nothing in the sheets themselves makes it fail.
// RowSpool throws core::IOError when its temporary file fails.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct gzFile_s;  // zlib's compressed file stream

namespace zlm::sheet {

// One worksheet, built by the caller.
struct Sheet {
  // The tab name wanted; cleaned (and made unique in its workbook) when written.
  std::string Name;
  // Cell texts row by row; rows may differ in length; "" is an empty cell.
  std::vector<std::vector<std::string>> Rows;
  // Rows after Rows, made one at a time while the sheet is written, so a long
  // list is never held whole: each call fills row and answers true, or
  // answers false after the last. Empty: none.
  std::function<bool(std::vector<std::string>& row)> More;
  // Column widths in characters by column index from 0; missing or not above 0 means 14.
  std::vector<double> Widths;
  // Columns (from 0) whose cells are always text, never numbers.
  std::set<int> TextCols;
  // The top rows that form the heading block: styled as headings and frozen.
  int HeadRows = 0;
  // Shown right to left (Arabic).
  bool RTL = false;
};

// Receives successive pieces of the workbook; answers false to stop (the
// client went away).
using Sink = std::function<bool(std::string_view)>;

// Writes the workbook of sheets (at least one) to out. Each sheet's XML is
// made row by row while it is compressed, never held whole; the archive is
// built in a temporary file and only the finished archive goes to out, so a
// failure while building it sends nothing.
void WriteXLSX(const Sink& out, const std::vector<Sheet>& sheets);

// Rows kept in an unnamed temporary file instead of memory, compressed: a
// list is read from the database into it in one go, then written as a
// sheet's More. The file goes when the spool does.
class RowSpool {
 public:
  RowSpool();
  ~RowSpool();
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  void add(const std::vector<std::string>& row);
  std::size_t size() const { return rows_; }
  // The rows in the order added: the first call starts from the first row;
  // false after the last (row is then left as it was).
  bool next(std::vector<std::string>& row);

 private:
  std::FILE* f_ = nullptr;
  ::gzFile_s* z_ = nullptr;  // over f_
  std::size_t rows_ = 0;
  std::size_t read_ = 0;
  bool reading_ = false;
};

}  // namespace zlm::sheet
