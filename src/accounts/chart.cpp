#include "accounts/chart.h"

#include <nlohmann/json.hpp>

#include <map>

#include "accounts/internal.h"
#include "accounts/postings.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "sqlite/exact_sum.h"

namespace zlm::accounts {
namespace {

using core::InvalidError;

constexpr int64_t kMaxOpening = 5'000'000'000'000;
// Walks up the group tree look at no more groups than this.
constexpr int kMaxWalk = 20;

bool revenue(std::string_view nature) { return nature == "income" || nature == "expense"; }

// Whether the group or one of its parents, within kMaxWalk groups, is "bank_accounts".
bool underBanks(sqlite::Conn& tx, std::string group) {
  for (int seen = 0; seen < kMaxWalk && !group.empty(); ++seen) {
    if (group == "bank_accounts") return true;
    std::optional<std::string> parent = tx.oneText("SELECT COALESCE(parent_id, '') FROM account_groups WHERE id = ?", group);
    if (!parent) return false;
    group = *parent;
  }
  return false;
}

// An account as its row gives it: its balance is worked out apart.
const core::FieldTable<Account>& accountFields() {
  using core::Field;
  using R = Account;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("name", &R::Name).column("name"),
      Field("groupId", &R::GroupID).column("group_id"),
      Field("opening", &R::Opening).column("opening"),
      Field("openingDate", &R::OpeningDate).column("opening_date"),
      Field("system", &R::System).column("system"),
      Field("balance", &R::Balance),
      Field("taxBp", &R::TaxBP).column("tax_bp"),
      Field("rcm", &R::RCM).column("rcm"),
      Field("payTo", &R::PayTo).column("pay_to"),
  };
  return table;
}

// Of a stored account or group: whether it is built in, and what an edit
// checks beside (its group, its nature or its opening).
struct Stored {
  bool System = false;
  std::string Text;
  int64_t Opening = 0;
};

core::FieldTable<Stored> storedFields(const char* text, const char* opening = "") {
  return {core::Field("system", &Stored::System).column("system"), core::Field("text", &Stored::Text).column(text),
          core::Field("opening", &Stored::Opening).column(opening)};
}

// A bank account money is sent to: its group and where its own money goes.
struct PayTarget {
  std::string Group, PaysTo;
};

const core::FieldTable<PayTarget>& payTargetFields() {
  static const core::FieldTable<PayTarget> table{
      core::Field("group", &PayTarget::Group).column("group_id"),
      core::Field("paysTo", &PayTarget::PaysTo).column("pay_to"),
  };
  return table;
}

void checkPayTo(sqlite::Conn& tx, const Account& a) {
  if (a.PayTo.empty() || a.PayTo == a.ID) return;
  if (a.ID != "upi" && a.ID != "card")
    throw InvalidError("Only the UPI and card money can be sent to another bank account");
  static const std::string sql = "SELECT " + payTargetFields().Columns() + " FROM accounts WHERE id = ?";
  sqlite::Stmt st = tx.query(sql, a.PayTo);
  if (!st.next()) throw InvalidError("That bank account no longer exists");
  PayTarget target;
  payTargetFields().ReadColumns(sqlite::StmtRow(st), target);
  const std::string &group = target.Group, &targetPaysTo = target.PaysTo;
  if (!underBanks(tx, group)) throw InvalidError("Choose a ledger under Bank Accounts");
  if (targetPaysTo == a.ID) throw InvalidError("These two accounts would send the money to each other");
}

}  // namespace

const core::FieldTable<AccountGroup>& accountGroupFields() {
  using core::Field;
  using R = AccountGroup;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("name", &R::Name).column("name"),
      Field("parentId", &R::ParentID).column("COALESCE(parent_id, '')"),
      Field("nature", &R::Nature).column("nature"),
      Field("direct", &R::Direct).column("direct"),
      Field("system", &R::System).column("system"),
  };
  return table;
}

std::vector<AccountGroup> AccountGroups(sqlite::Conn& q) {
  static const std::string sql =
      "SELECT " + accountGroupFields().Columns() + " FROM account_groups ORDER BY sort, name";
  std::vector<AccountGroup> out;
  sqlite::Stmt st = q.query(sql);
  while (st.next()) accountGroupFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

Chart ChartOf(sqlite::Conn& q) {
  Chart c;
  c.Groups = AccountGroups(q);
  std::map<std::string, bool> revenueGroup;
  for (const AccountGroup& g : c.Groups) revenueGroup[g.ID] = revenue(g.Nature);
  const std::map<std::string, int64_t> moves = Movements(q, "", "9999-12-31", SplitsGST(q));
  static const std::string sql =
      "SELECT " + accountFields().Columns() + " FROM accounts ORDER BY system DESC, name COLLATE BINARY";
  sqlite::Stmt st = q.query(sql);
  while (st.next()) {
    Account a;
    accountFields().ReadColumns(sqlite::StmtRow(st), a);
    auto m = moves.find(a.ID);
    // An income or expense ledger's figures belong to a period: an opening
    // stored on one before that rule held counts nowhere.
    const int64_t opening = revenueGroup[a.GroupID] ? 0 : a.Opening;
    a.Balance = sqlite::Saturated(static_cast<__int128>(opening) + (m == moves.end() ? 0 : m->second));
    c.Accounts.push_back(std::move(a));
  }
  return c;
}

AccountGroup SaveAccountGroup(sqlite::WriteTx& tx, AccountGroup g) {
  g.Name = core::Tidy(g.Name);
  if (g.Name.empty()) throw InvalidError("Please type the group name");
  core::CheckName(g.Name);
  if (core::LetterCount(g.Name) > 60) throw InvalidError("Group name is too long");
  if (g.ParentID.empty()) throw InvalidError("Choose which group it goes under");
  // A group takes its nature and directness from its parent.
  static const core::FieldTable<AccountGroup> inherited{
      core::Field("nature", &AccountGroup::Nature).column("nature"),
      core::Field("direct", &AccountGroup::Direct).column("direct"),
  };
  static const std::string parentSql = "SELECT " + inherited.Columns() + " FROM account_groups WHERE id = ?";
  sqlite::Stmt parent = tx.query(parentSql, g.ParentID);
  if (!parent.next()) throw InvalidError("The parent group no longer exists");
  inherited.ReadColumns(sqlite::StmtRow(parent), g);
  g.System = false;
  if (!g.ID.empty()) {
    static const auto fields = storedFields("nature");
    static const std::string sql = "SELECT " + fields.Columns() + " FROM account_groups WHERE id = ?";
    sqlite::Stmt st = tx.query(sql, g.ID);
    if (!st.next()) throw core::NotFoundError("account group " + g.ID);
    Stored stored;
    fields.ReadColumns(sqlite::StmtRow(st), stored);
    if (stored.System) throw InvalidError("Built-in groups cannot be changed");
    if (g.ParentID == g.ID) throw InvalidError("A group cannot go inside itself");
    // A balance-sheet ledger with an opening, or a party, under an income or
    // expense group would leave the trial balance out of balance.
    if (revenue(g.Nature) && !revenue(stored.Text) &&
        tx.oneInt("SELECT EXISTS (SELECT 1 FROM accounts WHERE group_id = ?1 AND opening <> 0) "
                  "OR EXISTS (SELECT 1 FROM parties WHERE group_id = ?1)",
                  g.ID)
            .value_or(0) != 0)
      throw InvalidError(
          "This group holds parties or accounts with an opening balance, so it cannot go under an income or "
          "expense group");
    tx.exec("UPDATE account_groups SET name = ?, parent_id = ?, nature = ?, direct = ? WHERE id = ?", g.Name,
            g.ParentID, g.Nature, g.Direct, g.ID);
  } else {
    g.ID = core::NewID();
    tx.exec(
        "INSERT INTO account_groups (id, name, parent_id, nature, direct, system, sort) VALUES (?, ?, ?, ?, ?, 0, 500)",
        g.ID, g.Name, g.ParentID, g.Nature, g.Direct);
  }
  return g;
}

Account SaveAccount(sqlite::WriteTx& tx, Account a) {
  a.Name = core::Tidy(a.Name);
  if (a.Name.empty()) throw InvalidError("Please type the account name");
  core::CheckName(a.Name);
  if (core::LetterCount(a.Name) > 80) throw InvalidError("Account name is too long");
  if (a.Opening < -kMaxOpening || a.Opening > kMaxOpening) throw InvalidError("Opening balance is too large");
  if (a.TaxBP && (*a.TaxBP < 0 || *a.TaxBP > 10000)) throw InvalidError("Tax rate must be between 0 and 100%");
  if (a.Opening != 0 && a.OpeningDate.empty()) a.OpeningDate = core::LocalDate(core::ProgramClock().now());
  if (a.PayTo == a.ID) a.PayTo.clear();
  if (!a.OpeningDate.empty() && !core::IsDate(a.OpeningDate)) throw InvalidError("Opening date is not valid");
  a.System = false;
  if (!a.ID.empty()) {
    static const auto fields = storedFields("group_id");
    static const std::string sql = "SELECT " + fields.Columns() + " FROM accounts WHERE id = ?";
    sqlite::Stmt st = tx.query(sql, a.ID);
    if (!st.next()) throw core::NotFoundError("account " + a.ID);
    Stored stored;
    fields.ReadColumns(sqlite::StmtRow(st), stored);
    a.System = stored.System;
    if (a.System) a.GroupID = stored.Text;
  }
  std::optional<std::string> nature = tx.oneText("SELECT nature FROM account_groups WHERE id = ?", a.GroupID);
  if (!nature) throw InvalidError("Please choose the account group");
  if (revenue(*nature) && a.Opening != 0)
    throw InvalidError("Income and expense accounts start at zero; they have no opening balance");
  if (tx.oneInt("SELECT EXISTS (SELECT 1 FROM accounts WHERE id <> ? AND name = ? COLLATE NOCASE)", a.ID, a.Name).value_or(0) != 0)
    throw InvalidError(core::Format("An account named \u201c%s\u201d already exists", a.Name));
  checkPayTo(tx, a);
  if (!a.ID.empty()) {
    tx.exec(
        "UPDATE accounts SET name = ?, group_id = ?, opening = ?, opening_date = ?, tax_bp = ?, pay_to = ? "
        "WHERE id = ?",
        a.Name, a.GroupID, a.Opening, a.OpeningDate, a.TaxBP, a.PayTo, a.ID);
  } else {
    a.ID = core::NewID();
    tx.exec(
        "INSERT INTO accounts (id, name, group_id, opening, opening_date, tax_bp, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        a.ID, a.Name, a.GroupID, a.Opening, a.OpeningDate, a.TaxBP, core::Timestamp());
  }
  return a;
}

void DeleteAccount(sqlite::WriteTx& tx, std::string_view id) {
  static const auto fields = storedFields("", "opening");
  static const std::string sql = "SELECT " + fields.Columns() + " FROM accounts WHERE id = ?";
  sqlite::Stmt st = tx.query(sql, id);
  if (!st.next()) throw core::NotFoundError("account " + std::string(id));
  Stored stored;
  fields.ReadColumns(sqlite::StmtRow(st), stored);
  if (stored.System) throw InvalidError("Built-in accounts cannot be deleted");
  if (stored.Opening != 0 || tx.oneInt("SELECT EXISTS (SELECT 1 FROM entry_lines WHERE account = ?)", id).value_or(0) != 0)
    throw InvalidError("This account has entries, so it cannot be deleted. Rename it instead.");
  if (tx.oneInt("SELECT EXISTS (SELECT 1 FROM accounts WHERE pay_to = ?)", id).value_or(0) != 0)
    throw InvalidError("UPI or card money goes into this account, so it cannot be deleted");
  tx.exec("DELETE FROM accounts WHERE id = ?", id);
}

void ReadAccountGroup(const core::Json& body, AccountGroup& g) {
  if (!body.is_object() && !body.is_null()) core::JsonIn::fail();
  core::JsonIn in(body);
  in.get("name", g.Name);
  in.get("parentId", g.ParentID);
}

void ReadAccount(const core::Json& body, Account& a) {
  if (!body.is_object() && !body.is_null()) core::JsonIn::fail();
  core::JsonIn in(body);
  in.get("name", a.Name);
  in.get("groupId", a.GroupID);
  in.get("opening", a.Opening);
  in.get("openingDate", a.OpeningDate);
  in.get("taxBp", a.TaxBP);
  in.get("payTo", a.PayTo);
  in.get("balance", a.Balance);
  in.get("rcm", a.RCM);
}

namespace {

const core::FieldTable<Chart>& chartFields() {
  using core::Field;
  static const core::FieldTable<Chart> table{
      Field("groups", &Chart::Groups, accountGroupFields()),
      Field("accounts", &Chart::Accounts, accountFields()),
  };
  return table;
}

}  // namespace

core::Json AccountGroupJson(const AccountGroup& g) {
  core::Json out;
  accountGroupFields().Write(g, out);
  return out;
}

core::Json AccountJson(const Account& a) {
  core::Json out;
  accountFields().Write(a, out);
  return out;
}

core::Json ChartJson(const Chart& c) {
  core::Json out;
  chartFields().Write(c, out);
  return out;
}

}  // namespace zlm::accounts
