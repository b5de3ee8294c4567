#pragma once
// Bill-wise dues: receipts and payments say which of the party's bills (and
// how much of its opening balance) they settle. Each bill keeps its unpaid
// remainder in sales.due and the links keep it in step: linking lowers it,
// unlinking raises it again. Money not linked is the voucher's free money,
// which can be set against the oldest dues in one go.
//
// Thread safety: free functions on the caller's connection or write
// transaction. Ownership: plain values. Errors: InvalidError with the
// sentence a user sees; NotFoundError for a party that does not exist;
// SqliteError passes through.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/entries.h"
#include "accounts/parties.h"
#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::accounts {

// One open bill of a party.
struct DueBill {
  std::string ID, VType, No, Date;  // "id", "vtype", "no", "date"
  int64_t Total = 0, Due = 0;       // "total", "due"
  int64_t Sign = 0;                 // "sign" the bill's sg
};

// A party's dues.
struct PartyDues {
  Party Who;                   // "party" with its balance
  int64_t Opening = 0;         // "opening" what is left of the opening, with its sign
  std::vector<DueBill> Bills;  // "bills" open bills, oldest first, at most 500
  int64_t FreeIn = 0;          // "freeIn" free money of the party's receipts
  int64_t FreeOut = 0;         // "freeOut" free money of the party's payments
};

// The party's dues; NotFoundError when there is no such party.
PartyDues PartyDuesOf(sqlite::Conn& q, std::string_view partyID);

// Links the party's free money to its opening balance and its oldest bills
// of the voucher's own direction, oldest money first, and answers the dues
// after it.
PartyDues LinkFreeMoney(sqlite::WriteTx& tx, std::string_view partyID);

core::Json PartyDuesJson(const PartyDues& d);

// ---- For the money vouchers of this library and its tests ----

// A voucher's links, the opening balance first, then by bill date.
std::vector<EntryBill> EntryBillsOf(sqlite::Conn& q, std::string_view entryID);

// Removes a voucher's links, giving their amounts back to the bills' dues;
// answers the removed links.
std::vector<EntryBill> UnlinkBills(sqlite::WriteTx& tx, std::string_view entryID);

// The party's opening less what receipts (plus) and payments (minus) of the
// party have linked to it.
int64_t OpeningLeft(sqlite::Conn& q, std::string_view partyID);

// A posting line as the money vouchers store it.
struct PostLine {
  std::string Account;
  int64_t Amount = 0;  // signed, without the tax
  int64_t TaxBP = 0;
  int64_t Tax = 0;  // signed like the amount
  bool NoCredit = false;
  std::string Note;
  bool RCM = false;
};

// Links the bills in.Bills of a voucher already stored in tx; lines are its
// posting lines (the money line first when it has one), partyID its party.
void LinkBills(sqlite::WriteTx& tx, std::string_view partyID, const std::vector<PostLine>& lines, const EntryInput& in);

// On an update that names no bills: links again what of the old links still
// fits the voucher's new amount for the same party, the newest bill giving
// way first.
void KeepBills(sqlite::WriteTx& tx, std::string_view partyID, std::string_view oldPartyID, const EntryInput& in,
               const std::vector<PostLine>& lines, std::vector<EntryBill> old);

}  // namespace zlm::accounts
