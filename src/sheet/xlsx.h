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
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::sheet {

// One worksheet, built by the caller.
struct Sheet {
  // The tab name wanted; cleaned (and made unique in its workbook) when written.
  std::string Name;
  // Cell texts row by row; rows may differ in length; "" is an empty cell.
  std::vector<std::vector<std::string>> Rows;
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
// made row by row while it is compressed, never held whole; what goes to out
// is the finished archive.
void WriteXLSX(const Sink& out, const std::vector<Sheet>& sheets);

}  // namespace zlm::sheet
