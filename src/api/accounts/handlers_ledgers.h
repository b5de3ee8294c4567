#pragma once
// The handlers of the ledger and book routes (ledgers.cpp): the ledger of an
// account or party, the group summary, the day book, the day's vouchers and
// the cash book, each as JSON or as a workbook; and the words their sheets
// are written in. For routes.cpp and this library's tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "api/export_labels.h"
#include "api/route.h"

namespace zlm::accounts {
struct LedgerLine;
struct LedgerRow;
}  // namespace zlm::accounts

namespace zlm::api {

// The staff rule of the day's voucher list: the today right and the bills right.
bool dayVouchersRule(const users::Perms& p, const RuleRequest& r);

void ledger(Server& s, Request& r, ResponseWriter& w);
void ledgerGroup(Server& s, Request& r, ResponseWriter& w);
void dayBook(Server& s, Request& r, ResponseWriter& w);
void dayEntries(Server& s, Request& r, ResponseWriter& w);
void cashBook(Server& s, Request& r, ResponseWriter& w);

// The words of the day book and cash book sheets.
const LabelTable& bookLabels();
// An amount as its money text and its side: "Dr" above 0, "Cr" below (the
// amount without its sign), "0.00" and nothing at 0.
std::pair<std::string, std::string> drcr(int64_t paise);
// What a ledger row was, in words, on a party's ledger or an account's.
std::string particulars(std::string_view lang, bool partyLedger, const accounts::LedgerRow& row);
// One bill line in words: name, quantity and unit, free quantity, rate,
// discount, tax rate and amount, each only when there is one.
std::string lineText(std::string_view lang, const accounts::LedgerLine& l);

}  // namespace zlm::api
