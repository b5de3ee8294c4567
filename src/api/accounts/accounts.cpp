// The accounts routes: the chart of accounts and the financial statements.
#include <nlohmann/json.hpp>

#include "accounts/chart.h"
#include "accounts/statements.h"
#include "api/auth.h"
#include "api/accounts/handlers_accounts.h"
#include "api/server.h"

namespace zlm::api {

using sqlite::Conn;

bool accountsRight(const users::Perms& p, const RuleRequest&) { return p.accounts; }
bool partiesRight(const users::Perms& p, const RuleRequest&) { return p.parties; }
bool partyListRule(const users::Perms& p, const RuleRequest& r) {
  return r.format != "xlsx" || p.parties;
}

void chart(Server& s, Request& r, ResponseWriter& w) {
  accounts::Chart c = s.read([&](Conn& q) { return accounts::ChartOf(q); });
  // Book figures are for users with the accounts right, as everywhere else.
  const UserRef u = userOf(r);
  if (!u || !(u->Admin() || u->perms.accounts))
    for (auto& a : c.Accounts) a.Balance = 0;
  WriteJson(w, 200, accounts::ChartJson(c));
}

void saveAccount(Server& s, Request& r, ResponseWriter& w) {
  accounts::Account a;
  accounts::ReadAccount(ReadJsonValue(r), a);
  a.ID = r.pathValue("id");  // empty on POST: always a new account
  a = s.write([&](sqlite::WriteTx& tx) { return accounts::SaveAccount(tx, a); });
  WriteJson(w, 200, accounts::AccountJson(a));
}

void saveAccountGroup(Server& s, Request& r, ResponseWriter& w) {
  accounts::AccountGroup g;
  accounts::ReadAccountGroup(ReadJsonValue(r), g);
  g.ID = r.pathValue("id");  // empty on POST: always a new group
  g = s.write([&](sqlite::WriteTx& tx) { return accounts::SaveAccountGroup(tx, g); });
  WriteJson(w, 200, accounts::AccountGroupJson(g));
}

void deleteAccount(Server& s, Request& r, ResponseWriter& w) {
  s.write([&](sqlite::WriteTx& tx) { accounts::DeleteAccount(tx, r.pathValue("id")); });
  WriteJson(w, 200, core::Json{{"ok", true}});
}

void financials(Server& s, Request& r, ResponseWriter& w) {
  const accounts::Financials f = s.read(
      [&](Conn& q) { return accounts::FinancialsOf(q, r.queryValue("from"), r.queryValue("to")); });
  WriteJson(w, 200, accounts::FinancialsJson(f));
}

}  // namespace zlm::api
