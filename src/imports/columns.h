#pragma once
// The four import kinds (items, item groups, parties, accounts) as lists of
// columns with their labels, help, template layout and heading aliases;
// finding the header row and the columns of an uploaded sheet; reading one
// cell; walking the data rows below the header.
//
// Thread safety: kinds are built fresh per call and tables belong to their
// caller. Ownership: plain values. Errors: FindColumns throws InvalidError
// when no header row is found.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/text.h"
#include "items/attrs.h"

namespace zlm::imports {

// Most data rows one import takes; more are counted, not read.
inline constexpr int kMaxRows = 20000;

struct Column {
  std::string Key;  // "name", "barcode", "attr:<id>"
  Lt Label;
  Lt Help;
  bool Required = false;
  bool Text = false;  // the template formats its cells as text
  double Width = 0;
  bool Hidden = false;  // left out of the template, still read
  std::vector<std::string> Aliases;  // in key form, most preferred first
};

struct ImportKind {
  std::string Word;  // the path word: "items", "groups", "parties", "accounts"
  std::string Name;  // the template file's word: "items", "item-groups", ...
  Lt Title;
  std::vector<Column> Columns;
};

ImportKind ItemKind(std::string_view taxSystem, const std::vector<items::AttrDef>& attrs);
ImportKind GroupKind(std::string_view taxSystem);
ImportKind PartyKind(std::string_view country, std::string_view taxSystem);
ImportKind AccountKind();

// An uploaded sheet once its header row is known.
struct Table {
  int Head = 0;                       // the header row's position, from 0
  std::map<std::string, int, std::less<>> Index;  // column key to cell position
  std::vector<std::vector<std::string>> Rows;  // the rows below the header
  std::vector<std::string> Keys;      // every column key of the kind, in order

  // The cell of row under key: no-break spaces as blanks, trimmed; "" when
  // the column is missing or the row short.
  std::string cell(const std::vector<std::string>& row, std::string_view key) const;
  // Calls fn(sheet row number from 1, row) for each data row (not empty,
  // not a total row) up to kMaxRows; answers how many data rows there are.
  int dataRows(const std::function<void(int, const std::vector<std::string>&)>& fn) const;
};

struct ColumnMatch {
  std::string Header;  // "header", the heading as written, trimmed
  std::string Label;   // "label", the column's label in the answer's language
};

struct Found {
  Table table;
  std::vector<ColumnMatch> Columns;
  std::vector<std::string> Ignored;
};

// Finds the header row among the first 20 rows and the kind's columns in it.
// InvalidError "No “%s” column was found in the file. ..." otherwise.
Found FindColumns(const std::vector<std::vector<std::string>>& rows, std::string_view lang, const ImportKind& kind);

// The key an example row of the template is known by: the kind, the name
// without case and outer blanks, and extra (RowSignature of the row).
std::string ExampleKey(std::string_view kindWord, std::string_view name, std::string_view extra);

// Every cell of a row but its name, each in a form that survives a
// spreadsheet's reformatting (numbers by value, months and dates by their
// day, mobiles by their digits, other text without case), so a row counts
// as a template example only when nothing of it was changed. cellOf gives
// the text under a column key ("" when the row has none).
std::string RowSignature(const std::vector<std::string>& keys,
                         const std::function<std::string(std::string_view)>& cellOf);

}  // namespace zlm::imports
