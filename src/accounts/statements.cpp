#include "accounts/statements.h"

#include <nlohmann/json.hpp>

#include "accounts/internal.h"
#include "accounts/period.h"
#include "core/fields.h"
#include "sqlite/exact_sum.h"
#include "stockbook/stockbook.h"

namespace zlm::accounts {
namespace {

int64_t sat(__int128 v) { return sqlite::Saturated(v); }

}  // namespace

ProfitRows ProfitRowsOf(const std::map<std::string, int64_t>& nets, int64_t openingStock, int64_t closingStock,
                      const std::map<std::string, AccountGroup>& groups, const std::vector<LedgerInfo>& ledgers) {
  ProfitRows out;
  __int128 gross = static_cast<__int128>(closingStock) - openingStock, indirect = 0;
  for (const LedgerInfo& l : ledgers) {
    auto g = groups.find(l.Group);
    if (g == groups.end() || (g->second.Nature != "income" && g->second.Nature != "expense")) continue;
    auto n = nets.find(l.ID);
    const int64_t d = n == nets.end() ? 0 : n->second;
    if (d == 0) continue;
    out.Rows.push_back({l.ID, l.Name, l.Group, l.Kind, d});
    (g->second.Direct ? gross : indirect) -= d;
  }
  out.Gross = sat(gross);
  out.Net = sat(gross + indirect);
  return out;
}

Financials FinancialsOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  Period p = SettlePeriod(from, to);
  Financials f;
  f.From = p.From;
  f.To = p.To;
  f.Groups = AccountGroups(q);
  std::map<std::string, AccountGroup> groups;
  for (const AccountGroup& g : f.Groups) groups[g.ID] = g;
  std::vector<LedgerInfo> ledgers = Ledgers(q, p.To);
  const bool split = SplitsGST(q);

  const std::map<std::string, DrCr> period = Postings(q, p.From, p.To, split);
  // Keys come in order, so each goes in at the end without a search.
  std::map<std::string, int64_t> d;
  for (const auto& [key, v] : period) d.emplace_hint(d.end(), key, sat(static_cast<__int128>(v.Dr) - v.Cr));

  // The closing and opening stock and the item master's stock, from one walk
  // over the items. Without a start the opening stock is the item master's
  // alone, and the nets up to the end are the period's: each is read once.
  __int128 closing = 0, opening = 0, master = 0;
  stockbook::EachItemOverPeriod(
      q, p.From, p.To, core::AddDays(p.To, 1),
      [&](const stockbook::ItemPeriod& item) {
        closing += item.Value;
        opening += item.StartValue;
        master += item.MasterValue;
      },
      stockbook::PeriodReads::kValuesOnly);
  const int64_t masterStock = sat(master);
  f.ClosingStock = sat(closing);
  f.OpeningStock = p.From.empty() ? masterStock : sat(opening);
  ProfitRows pr = ProfitRowsOf(d, f.OpeningStock, f.ClosingStock, groups, ledgers);
  f.Profit = std::move(pr.Rows);
  f.GrossProfit = pr.Gross;
  f.NetProfit = pr.Net;

  // Nets up to the end, and before the start.
  // Without a start nothing comes before the period: no net before it.
  std::map<std::string, int64_t> sinceStart, before;
  if (!p.From.empty()) sinceStart = Movements(q, "", p.To, split);
  const std::map<std::string, int64_t>& upTo = p.From.empty() ? d : sinceStart;
  if (!p.From.empty())
    for (const auto& [key, v] : upTo) {
      auto n = d.find(key);
      before.emplace_hint(before.end(), key, sat(static_cast<__int128>(v) - (n == d.end() ? 0 : n->second)));
    }
  f.BooksProfit = ProfitRowsOf(upTo, masterStock, f.ClosingStock, groups, ledgers).Net;
  f.CarriedProfit = ProfitRowsOf(before, masterStock, f.OpeningStock, groups, ledgers).Net;

  __int128 diff = masterStock;
  f.Trial.reserve(ledgers.size() + 3);
  f.Sheet.reserve(ledgers.size() + 2);
  // The ledgers' last use: their names move into the rows (a shop has tens
  // of thousands of parties).
  for (LedgerInfo& l : ledgers) {
    auto g = groups.find(l.Group);
    if (g == groups.end()) continue;
    const bool revenue = g->second.Nature == "income" || g->second.Nature == "expense";
    __int128 open = l.Opening;
    if (!revenue) {
      diff += l.Opening;
      auto b = before.find(l.ID);
      if (b != before.end()) open += b->second;
    }
    int64_t dr = 0, cr = 0;
    if (auto pp = period.find(l.ID); pp != period.end()) {
      dr = pp->second.Dr;
      cr = pp->second.Cr;
    }
    const int64_t amount = sat(open + dr - cr), opened = sat(open);
    if (!revenue && amount != 0) f.Sheet.push_back({l.ID, l.Name, l.Group, l.Kind, amount});
    if (amount != 0 || opened != 0 || dr != 0 || cr != 0)
      f.Trial.push_back({std::move(l.ID), std::move(l.Name), std::move(l.Group), std::move(l.Kind), amount, opened,
                         dr, cr});
  }
  if (f.OpeningStock != 0)
    f.Trial.push_back({"opening_stock", "Opening Stock", "stock_in_hand", "stock", f.OpeningStock, f.OpeningStock});
  if (f.CarriedProfit != 0)
    f.Trial.push_back({"pl_carried", "Profit & Loss A/c", "capital", "carried", -f.CarriedProfit, -f.CarriedProfit});
  if (f.ClosingStock != 0)
    f.Sheet.push_back({"closing_stock", "Closing Stock", "stock_in_hand", "stock", f.ClosingStock});
  if (diff != 0) {
    f.OpeningDiff = sat(-diff);
    f.Trial.push_back({"opening_diff", "Difference in opening balances", "suspense", "diff", f.OpeningDiff,
                       f.OpeningDiff});
    f.Sheet.push_back({"opening_diff", "Difference in opening balances", "suspense", "diff", f.OpeningDiff});
  }
  return f;
}

const core::FieldTable<FinRow>& finRowFields() {
  using core::Field;
  using R = FinRow;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),
      Field("name", &R::Name),
      Field("groupId", &R::GroupID),
      Field("kind", &R::Kind),
      Field("amount", &R::Amount),
      Field("open", &R::Open).omitEmpty(),
      Field("dr", &R::Dr).omitEmpty(),
      Field("cr", &R::Cr).omitEmpty(),
  };
  return table;
}

namespace {

const core::FieldTable<Financials>& financialsFields() {
  using core::Field;
  using R = Financials;
  static const core::FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("groups", &R::Groups, accountGroupFields()),
      Field("trial", &R::Trial, finRowFields()),
      Field("profit", &R::Profit, finRowFields()),
      Field("openingStock", &R::OpeningStock),
      Field("closingStock", &R::ClosingStock),
      Field("grossProfit", &R::GrossProfit),
      Field("netProfit", &R::NetProfit),
      Field("sheet", &R::Sheet, finRowFields()),
      Field("booksProfit", &R::BooksProfit),
      Field("carriedProfit", &R::CarriedProfit),
      Field("openingDiff", &R::OpeningDiff),
  };
  return table;
}

}  // namespace

core::Json FinancialsJson(const Financials& f) {
  core::Json out;
  financialsFields().Write(f, out);
  return out;
}

}  // namespace zlm::accounts
