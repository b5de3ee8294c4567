// The money voucher routes: the list and its workbook, saving, reading,
// changing and deleting a voucher, and a party's bill-wise dues.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "accounts/dues.h"
#include "accounts/entries.h"
#include "api/auth.h"
#include "api/whatsapp/auto_messages.h"
#include "api/export.h"
#include "api/export_labels.h"
#include "api/accounts/handlers_entries.h"
#include "api/server.h"
#include "company/company.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "print/money.h"
#include "users/checks.h"

namespace zlm::api {

using sqlite::Conn;

namespace {

// The words of the voucher sheet that no other workbook uses.
const LabelTable& entrySheetLabels() {
  static const LabelTable t{
      {"account", {"Account", "खाता", "الحساب"}},
      {"money", {"Cash / bank", "कैश / बैंक", "النقد / البنك"}},
      {"ref", {"Ref. no.", "रेफ़. नंबर", "رقم المرجع"}},
      {"narration", {"Narration", "विवरण", "البيان"}},
  };
  return t;
}

std::string entryToday() { return core::LocalDate(core::ProgramClock().now()); }

// The company facts a voucher is checked under: a composition dealer charges
// no tax on its vouchers.
accounts::EntryContext entryContextOf(Conn& q) {
  const company::Company c = company::LoadCompany(q);
  accounts::EntryContext ctx;
  if (c.TaxSystem == "gst" && c.GSTScheme == "composition") {
    ctx.TaxSystem = "none";
    return ctx;
  }
  ctx.TaxSystem = c.TaxSystem;
  ctx.Country = c.Country;
  ctx.ShopState = c.StateCode();
  return ctx;
}

// The kind and back-date checks of a save, run on a stored voucher before it
// is shown or deleted.
void checkStoredEntry(const UserRef& u, const accounts::Entry& e) {
  std::string name;
  users::CheckEntry(u.get(), name, e.Kind, e.Date, nullptr, entryToday());
}

void sendEntrySheet(Server& s, ResponseWriter& w, const Request& r, const accounts::EntryFilter& f,
                    const std::vector<accounts::EntrySummary>& list) {
  const std::string lang = langOf(r);
  const std::string title =
      f.Kind.empty() ? labelOf(exportLabels(), "vouchers", lang) : labelOf(voucherNames(), f.Kind, lang);
  std::vector<std::string> titles{title};
  if (!f.From.empty() || !f.To.empty())
    titles.push_back(labelOf(exportLabels(), "period", lang) + ": " + periodText(lang, f.From, f.To));
  const LabelTable& own = entrySheetLabels();
  std::vector<std::string> heading{labelOf(exportLabels(), "date", lang),
                                   labelOf(exportLabels(), "type", lang),
                                   labelOf(exportLabels(), "no", lang),
                                   labelOf(own, "account", lang),
                                   labelOf(own, "money", lang),
                                   labelOf(exportLabels(), "party", lang),
                                   labelOf(own, "ref", lang),
                                   labelOf(own, "narration", lang),
                                   labelOf(exportLabels(), "tax_amt", lang),
                                   labelOf(exportLabels(), "amount", lang)};
  int64_t tax = 0, total = 0;
  for (const accounts::EntrySummary& e : list) {
    tax += e.Tax;
    total += e.Total;
  }
  // Oldest first, each row's cells made while the sheet is written, then
  // the total row.
  std::vector<std::string> totalRow = {
      "", "", "", "", "", "", "", labelOf(exportLabels(), "total", lang), moneyCell(tax), moneyCell(total)};
  RowSource rows = [&list, lang, at = list.size(), totalRow = std::move(totalRow),
                    ended = false](std::vector<std::string>& row) mutable {
    if (at > 0) {
      const accounts::EntrySummary& e = list[--at];
      std::string head = e.Head;
      if (e.Heads > 1) head += core::Format(" (+%d)", e.Heads - 1);
      row = {showDate(e.Date),
             labelOf(voucherNames(), e.Kind, lang),
             core::Format("%s-%d", e.Series, e.No),
             head,
             e.MoneyName,
             e.PartyName,
             e.Ref,
             e.Narration,
             moneyCell(e.Tax),
             moneyCell(e.Total)};
      return true;
    }
    if (ended) return false;
    ended = true;
    row = std::move(totalRow);
    return true;
  };
  sendXLSXFrom(s, w, r, title, titles, std::move(heading), std::move(rows), {11, 11, 11, 26, 18, 22, 14, 30, 11, 13},
               {2, 6});
}

}  // namespace

bool entryListRule(const users::Perms&, const RuleRequest&) { return true; }

bool duesRule(const users::Perms& p, const RuleRequest&) { return p.Can("receipt") || p.Can("payment"); }

void listEntries(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  // Vouchers are book records: no list without a signed-in user.
  if (!u) throw core::DeniedError("not_allowed", users::kNotAllowed);
  accounts::EntryFilter f;
  f.Kind = r.queryValue("kind");
  f.Q = r.queryValue("q");
  f.Limit = core::ParseInt(r.queryValue("limit")).value_or(0);
  f.From = r.queryValue("from");
  f.To = r.queryValue("to");
  f.All = wantsXLSX(r);
  // Staff see the kinds they may make, and only when they name one; with
  // the accounts right they see every voucher, as the ledgers show them.
  const bool sees = u->Admin() || u->perms.accounts || (!f.Kind.empty() && u->perms.Can(f.Kind));
  std::vector<accounts::EntrySummary> list;
  if (sees) list = s.read([&](Conn& q) { return accounts::ListEntries(q, f); });
  if (f.All) {
    sendEntrySheet(s, w, r, f, list);
    return;
  }
  WriteJsonText(w, 200, accounts::EntrySummariesText(list));
}

void saveEntry(Server& s, Request& r, ResponseWriter& w) {
  accounts::EntryInput in;
  ReadJson(r, in);
  const UserRef u = userOf(r);
  const std::string today = entryToday();
  bool fresh = false;
  accounts::Entry e = s.write([&](sqlite::WriteTx& tx) {
    const accounts::EntryContext ctx = entryContextOf(tx);
    users::CheckEntry(u.get(), in.UserName, in.Kind, in.Date, nullptr, today);
    accounts::MoneyOfMode(tx, in);
    accounts::NormalizeEntry(in, ctx, today);
    fresh = !tx.oneInt("SELECT 1 FROM entries WHERE id = ?", in.ID).has_value();
    return accounts::SaveEntry(tx, ctx, in);
  });
  // A resent voucher was answered already, message included.
  if (fresh && e.Kind == "receipt" && !e.PartyID.empty()) autoWA(s, "receipt", e.ID, u ? u->name : "");
  WriteJson(w, 200, accounts::EntryJson(e));
}

void getEntry(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  std::string currency;
  accounts::Entry e = s.read([&](Conn& q) {
    accounts::Entry got = accounts::GetEntry(q, r.pathValue("id"));
    currency = company::LoadCompany(q).Currency;
    return got;
  });
  // Reading needs the voucher's kind, or the accounts right that shows every voucher.
  if (!(u && u->perms.accounts)) checkStoredEntry(u, e);
  // The words say the money that moved: a payment or receipt less its TDS.
  const bool moved = e.Kind == "payment" || e.Kind == "receipt";
  e.Words = print::AmountInWords(e.Total - (moved ? e.TDS : 0), currency);
  WriteJson(w, 200, accounts::EntryJson(e));
}

void updateEntry(Server& s, Request& r, ResponseWriter& w) {
  accounts::EntryInput in;
  ReadJson(r, in);
  in.ID = std::string(r.pathValue("id"));
  const UserRef u = userOf(r);
  const std::string today = entryToday();
  accounts::Entry e = s.write([&](sqlite::WriteTx& tx) {
    const accounts::EntryContext ctx = entryContextOf(tx);
    const accounts::Entry stored = accounts::GetEntry(tx, in.ID);
    const users::StoredEntry was{stored.Kind, stored.Date, stored.UserName};
    users::CheckEntry(u.get(), in.UserName, in.Kind, in.Date, &was, today);
    accounts::MoneyOfMode(tx, in);
    accounts::NormalizeEntry(in, ctx, today);
    return accounts::UpdateEntry(tx, ctx, in);
  });
  WriteJson(w, 200, accounts::EntryJson(e));
}

void deleteEntry(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id(r.pathValue("id"));
  s.write([&](sqlite::WriteTx& tx) {
    checkStoredEntry(u, accounts::GetEntry(tx, id));
    accounts::DeleteEntry(tx, id);
  });
  WriteJson(w, 200, core::Json{{"ok", true}});
}

void partyDues(Server& s, Request& r, ResponseWriter& w) {
  const accounts::PartyDues d = s.read([&](Conn& q) { return accounts::PartyDuesOf(q, r.pathValue("id")); });
  WriteJson(w, 200, accounts::PartyDuesJson(d));
}

void linkPartyDues(Server& s, Request& r, ResponseWriter& w) {
  const accounts::PartyDues d =
      s.write([&](sqlite::WriteTx& tx) { return accounts::LinkFreeMoney(tx, r.pathValue("id")); });
  WriteJson(w, 200, accounts::PartyDuesJson(d));
}

}  // namespace zlm::api
