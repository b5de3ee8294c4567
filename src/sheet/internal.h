#pragma once
// The readers' own steps, for this library and its tests only.
#include <string>
#include <string_view>
#include <vector>

namespace zlm::sheet {

// A cell's stored number as plain decimal text: whole numbers below 10^18
// without a point, others rounded to 9 decimals in their shortest form; text
// that is not a finite decimal number comes back trimmed.
std::string numberText(std::string_view raw);

// The archive path of a relationship target of the workbook: "/x" is x,
// anything else is taken relative to "xl" and cleaned of "." and "..".
std::string workbookTarget(std::string_view target);

// The shared strings of a sharedStrings part.
std::vector<std::string> sharedStrings(std::string_view xml);

// The rows of a worksheet part.
std::vector<std::vector<std::string>> sheetCells(std::string_view xml, const std::vector<std::string>& shared);

// Upload bytes as UTF-8 text: BOM-marked UTF-8 or UTF-16, plain UTF-8, else
// Windows-1252; invalid UTF-8 becomes U+FFFD.
std::string decodeText(std::string_view data);
// UTF-16 code units (a last odd byte dropped) as UTF-8; lone surrogates become U+FFFD.
std::string utf16Text(std::string_view data, bool bigEndian);
// The separator of CSV text: the most frequent of comma, semicolon and tab
// outside quotes on its first line, ties to the earlier of them.
char delimiter(std::string_view text);

}  // namespace zlm::sheet
