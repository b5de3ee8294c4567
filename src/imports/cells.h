#pragma once
// Readers of one spreadsheet cell's text as typed by shop staff: amounts
// with Indian or European grouping and digits of any script, quantities,
// percentages, packs, yes/no, party types, balance sides, group paths,
// spreadsheet serial dates and the usual day-first date and month forms.
// The failure texts are for the program only; callers build the user's
// sentence from the cell.
//
// Thread safety: pure functions over their argument; the word tables are
// constants. Ownership: plain values. Errors: none thrown; each reader
// answers its failure in its result.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::imports {

struct NumberCell {
  double Value = 0;
  bool Present = false;  // false only for a blank cell
  std::string Err;       // "" or "not a number"
};
NumberCell Number(std::string_view text);

struct AmountCell {
  int64_t Amount = 0;  // hundredths
  bool Present = false;
  std::string Err;  // "", "not a number" or "too large"
};
AmountCell ParseAmount(std::string_view text);

struct QtyCell {
  double Qty = 0;
  std::string Err;  // "", "not a number" or "more than 3 decimals"
};
QtyCell ParseQty(std::string_view text);

struct PercentCell {
  int64_t BP = 0;
  std::string Err;  // "" or "not a percentage"
};
PercentCell ParsePercent(std::string_view text);

struct PackCell {
  int64_t Pieces = 0;
  std::string Unit;  // upper case, may be empty
  bool OK = false;
};
PackCell ParsePack(std::string_view text);

// Whether the heading key of text is one of words.
bool InSet(std::string_view text, const std::vector<std::string_view>& words);

struct ServiceCell {
  bool Service = false;
  std::string Err;  // "" or "unknown"
};
ServiceCell ParseService(std::string_view text);

struct PartyGroupCell {
  std::string GroupID;  // "debtors" or "creditors"
  std::string Err;      // "" or "unknown"
};
PartyGroupCell PartyGroup(std::string_view text);

struct SideCell {
  bool Debit = false;
  bool OK = false;
};
SideCell BalanceSide(std::string_view text);

// "Grocery > Rice" as "Grocery › Rice".
std::string GroupPath(std::string_view text);

struct DateCell {
  std::string Date;  // ISO, or for ParseExpiry also "YYYY-MM"
  bool OK = false;   // ExcelSerial only
  std::string Err;   // "" or "not a date"
};
DateCell ExcelSerial(std::string_view text);
DateCell ParseDate(std::string_view text);
DateCell ParseExpiry(std::string_view text);

// A file name for downloads: characters above code 126 and those a file
// system refuses become "-".
std::string SafeFile(std::string_view name);

// The shortest decimal text of hundredths in currency units: 4550 "45.5",
// 12000 "120", 0 "0".
std::string UnitsText(int64_t hundredths);

}  // namespace zlm::imports
