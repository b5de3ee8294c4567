#pragma once
// The handlers of the accounts routes (accounts.cpp). For routes.cpp and this
// library's tests.
#include "api/route.h"

namespace zlm::api {

// accountsRight: the accounts right; partiesRight: the parties right.
bool accountsRight(const users::Perms& p, const RuleRequest& r);
bool partiesRight(const users::Perms& p, const RuleRequest& r);
// partyListRule: the party list for every signed-in user, its workbook for
// those with the parties right; the route wraps it in exportable, so any
// download (a workbook, or the list asked as "portal") also needs the export
// right.
bool partyListRule(const users::Perms& p, const RuleRequest& r);

// The chart of accounts, and saving its groups and accounts.
void chart(Server& s, Request& r, ResponseWriter& w);
void saveAccount(Server& s, Request& r, ResponseWriter& w);
void saveAccountGroup(Server& s, Request& r, ResponseWriter& w);
void deleteAccount(Server& s, Request& r, ResponseWriter& w);

// Parties (parties.cpp): the list, one party, saving one, its history.
void listParties(Server& s, Request& r, ResponseWriter& w);
void getParty(Server& s, Request& r, ResponseWriter& w);
void saveParty(Server& s, Request& r, ResponseWriter& w);
void partyHistory(Server& s, Request& r, ResponseWriter& w);

// The trial balance, profit and loss and balance sheet of a period.
void financials(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
