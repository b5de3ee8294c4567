#pragma once
// Parties as vouchers record them: the customer or supplier typed on a bill
// is found or added inside the bill's own write transaction, so a refused
// bill leaves no party behind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::accounts {

// The decimal digits of a phone number (digits of other scripts read as
// 0-9), with a leading "91" dropped from 12 digits and a leading "0" from 11.
std::string NormalizeMobile(std::string_view phone);

// A party as typed on a voucher.
struct PartyTyped {
  std::string ID;      // a chosen party, or empty
  std::string Name;    // tidied
  std::string Mobile;  // digits only
  std::string Attrs;   // a JSON object text ("{}" for none)
  bool Keep = false;   // record a party that has a name but no mobile
};

// Finds or records the party of a voucher under the account group ("debtors"
// or "creditors"); tx is the caller's write transaction. Answers the party's
// id, or nothing when the voucher has no party. A chosen id must exist
// (InvalidError otherwise); without one a mobile finds the party with that
// mobile or adds one; without both a named party is added only with Keep.
// An update replaces the name when one was typed and merges the typed
// fields over the stored ones.
std::optional<std::string> UpsertParty(sqlite::WriteTx& tx, std::string_view group, const PartyTyped& p);

// The party's stored fields (a JSON object text), or nothing when there is
// no such party.
std::optional<std::string> PartyAttrs(sqlite::Conn& q, std::string_view id);

// A party with what the vouchers read of it.
struct Party {
  std::string ID, Name, Mobile;
  std::string GroupID;  // "debtors", "creditors" or another group's id
  int64_t Opening = 0;  // a positive amount is a debit
  std::string OpeningDate;  // "" when the opening has no date
  std::string Attrs = "{}";
  // The opening, plus every voucher of the party signed by its side (its
  // total while it posts to the ledger, stands and was not made into another
  // voucher, less what was paid on it, plus what was refunded), plus the
  // money-voucher lines on the party's ledger key. Positive: the party owes.
  int64_t Balance = 0;
};

// "id", "name", "mobile", "groupId", "opening", "openingDate", "attrs" (an
// object; {} when the stored text is not one) and "balance".
core::Json PartyJson(const Party& p);

// The party with its balance; NotFoundError when there is no such party.
Party GetParty(sqlite::Conn& q, std::string_view id);

// The party whose stored mobile is exactly this text, or nothing.
std::optional<Party> PartyByMobile(sqlite::Conn& q, std::string_view mobile);

// The party's ledger key in posting lines.
std::string PartyKey(std::string_view id);

// What money vouchers have settled on a voucher: the linked amounts summed,
// and the money vouchers' numbers (series "-" number) joined by ", ".
struct Settled {
  int64_t Amount = 0;
  std::string Numbers;
};
Settled SettledLater(sqlite::Conn& tx, std::string_view saleID);

}  // namespace zlm::accounts

namespace zlm::accounts {

// The filter of the party list.
struct PartyQuery {
  std::string Q;     // words, each matching the name, the mobile or a detail
  std::string Kind;  // "balance", "customers", "suppliers"; else every party
  int64_t Limit = 0, Offset = 0;
  bool All = false;  // no limit
};

// The parties of a filter, newest change first: at most Limit (1 to 500,
// else 100) unless All.
std::vector<Party> ListParties(sqlite::Conn& q, const PartyQuery& f);

// How many parties a filter finds, what they owe (receive) and what is owed
// to them (pay, positive).
struct PartyTotals {
  int64_t Count = 0, Receive = 0, Pay = 0;
};
// The first page of a filter (its offset is not read) with the totals of
// every party it finds, in one reading of the parties: both would scan them
// all, as the filter's words are looked for anywhere in their texts, but for
// the few parties a text index gives.
struct PartyPage {
  std::vector<Party> Rows;
  PartyTotals Totals;
};
PartyPage FirstPageOfParties(sqlite::Conn& q, const PartyQuery& f);
// "receive", "pay".
core::Json PartySumsJson(const PartyTotals& t);

// Tidies and checks a party typed on the parties screen; indian: a mobile
// must have 10 digits (else 6 to 15).
void NormalizeParty(Party& p, bool indian);

// Stores a checked party (an empty ID makes one) under an asset or liability
// group; renaming a party renames it on its bills. tx is the caller's write
// transaction. Answers the party's id.
std::string WriteParty(sqlite::WriteTx& tx, Party& p);

// One bill of a party's history, with its lines.
struct VisitLine {
  std::string Name, Unit;
  double Qty = 0;
  int64_t Amount = 0;
  std::string Attrs;  // a JSON object text; "" for none
};
struct PartyVisit {
  std::string ID, VType, BillNo, BillDate;
  int64_t Total = 0, Due = 0;
  std::string Status, Attrs;
  std::vector<VisitLine> Lines;
};
struct PartyHistory {
  std::vector<PartyVisit> Visits;  // the last 100, newest first
  int64_t Count = 0, Spent = 0;
  std::string First, Last;
};

// The party's live bills: their count, what was spent (sales and purchases
// less their returns), the first and last bill dates and the last 100 bills.
PartyHistory PartyHistoryOf(sqlite::Conn& q, std::string_view id);
// "visits" (each with "attrs" and its lines' "attrs" left out when empty),
// "count", "spent", "first", "last".
core::Json PartyHistoryJson(const PartyHistory& h);

}  // namespace zlm::accounts
