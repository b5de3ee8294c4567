#pragma once
// The printable bill: every text chosen and labelled in the bill's language,
// every amount still in hundredths. Plain records, made fresh per request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zlm::print {

struct Shop {
  std::string Name, Address, Phone, Email, TaxID, Logo, Country, State;
  std::vector<std::string> Extra;  // "label: value"
};

struct Party {
  std::string Name, Mobile;
  std::vector<std::string> Lines;
  std::string TaxID, Country;
};

struct Line {
  std::string Name, Note, Details, HSN, Unit;
  double Qty = 0;
  int64_t Price = 0;
  int64_t Disc = 0;
  int64_t TaxBP = 0;
  int64_t Taxable = 0;
  int64_t Tax = 0;
  int64_t MRP = 0;
  double Free = 0;
};

struct Field {
  std::string Label, Value;
};

struct GridRow {
  std::string Label;
  std::vector<std::string> Cells;
};

struct Grid {
  std::string Title;
  std::vector<std::string> Cols;
  std::vector<GridRow> Rows;
};

struct Payment {
  std::string Mode;  // "cash", "upi", "card"
  int64_t Amount = 0;
  std::string Name;  // display name of the mode; empty prints the mode's label
};

struct Charge {
  std::string Name;
  int64_t Amount = 0;
  bool Agent = false;  // an agent's charge, added untaxed
};

struct Invoice {
  print::Shop Shop;
  std::string VType, Number, Date;
  bool Inclusive = false;
  std::string TaxSystem, Currency;
  print::Party Party;
  std::vector<Field> Fields;
  std::vector<Grid> Grids;
  std::vector<Line> Lines;
  int64_t Gross = 0, LineDisc = 0, BillDisc = 0;
  std::vector<Charge> Charges;
  int64_t Taxable = 0, Tax = 0, RoundOff = 0, Total = 0, Paid = 0, Advance = 0;
  std::string AdvanceRef, Exchange;
  int64_t Due = 0, PaidLater = 0;
  std::string PaidLaterRef;
  int64_t Change = 0;
  std::vector<Payment> Payments;
  std::optional<int64_t> Balance;
  std::string Terms, Against, AgainstDate, Cancelled, PlaceOfSupply;
  bool IGST = false;
  std::string RefNo, RefDate, Remarks;
  bool Lens = false;
  std::string ZR, LUT, ShipNo, ShipDate, Port;
  bool RCM = false;
  bool AmountOnly = false;
};

// The label printed before a tax id: by country, Arabic always "tax_id".
std::string TaxIDLabel(std::string_view country, std::string_view lang);

}  // namespace zlm::print
