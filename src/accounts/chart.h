#pragma once
// The chart of accounts: the tree of account groups, each with a nature and
// a direct flag, and the ledger accounts hanging in it, with their openings
// and, for UPI and card, the bank their money goes into.
//
// Thread safety: free functions on the caller's connection or write
// transaction. Ownership: plain values. Errors: InvalidError with the
// sentence a user sees; NotFoundError for an id that does not exist;
// SqliteError passes through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::accounts {

// An account group of the chart.
struct AccountGroup {
  std::string ID;        // "id"
  std::string Name;      // "name"
  std::string ParentID;  // "parentId" empty for a top-level group
  std::string Nature;    // "nature" asset, liability, income or expense
  bool Direct = false;   // "direct" its ledgers count toward gross profit
  bool System = false;   // "system" built in
};

// A ledger account of the chart.
struct Account {
  std::string ID;               // "id"
  std::string Name;             // "name"
  std::string GroupID;          // "groupId"
  int64_t Opening = 0;          // "opening" positive: a debit
  std::string OpeningDate;      // "openingDate" '' for none
  bool System = false;          // "system"
  int64_t Balance = 0;          // "balance" the opening and every posting
  std::optional<int64_t> TaxBP;  // "taxBp"
  bool RCM = false;             // "rcm"
  std::string PayTo;            // "payTo"
};

struct Chart {
  std::vector<AccountGroup> Groups;  // "groups"
  std::vector<Account> Accounts;     // "accounts"
};

// Every group, by sort then name.
std::vector<AccountGroup> AccountGroups(sqlite::Conn& q);

// The chart with each account's balance over all time: built-in ledgers
// first, then by name.
Chart ChartOf(sqlite::Conn& q);

// Saves a group (an empty ID makes one) under its parent, whose nature and
// direct flag it takes; tx is the caller's write transaction.
AccountGroup SaveAccountGroup(sqlite::WriteTx& tx, AccountGroup g);

// Saves an account (an empty ID makes one); tx is the caller's write
// transaction.
Account SaveAccount(sqlite::WriteTx& tx, Account a);

// Deletes an account that no voucher line, opening or pay-to uses.
void DeleteAccount(sqlite::WriteTx& tx, std::string_view id);

void ReadAccountGroup(const core::Json& body, AccountGroup& g);
void ReadAccount(const core::Json& body, Account& a);
core::Json AccountGroupJson(const AccountGroup& g);
core::Json AccountJson(const Account& a);
core::Json ChartJson(const Chart& c);

}  // namespace zlm::accounts
