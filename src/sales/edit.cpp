// Editing a stored voucher: posted again whole under its id, checked and
// priced like a new one under the settings it was saved with, its lines and
// payments replaced and its head rewritten, inside the caller's one write
// transaction. The voucher keeps its identity and the links other vouchers
// hold on it; what was returned against it and what money vouchers settled
// on it limit the edit.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/parties.h"
#include "billing/billing.h"
#include "company/years.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "sales/internal.h"
#include "sales/pricing.h"
#include "sales/sale.h"
#include "sqlite/rows.h"
#include "stock/voucher_rows.h"

namespace zlm::sales {

using core::InvalidError;
using sqlite::Conn;

namespace {

// What the stored row imposes on an edit.
struct StoredHead {
  std::string vtype, series, taxSystem, label, convertedTo, cancelled, returnOf, partyID, billDate, exchange;
  int stockEffect = 0, ledgerEffect = 0;
};

const core::FieldTable<StoredHead>& storedHeadFields() {
  using core::Field;
  using H = StoredHead;
  static const core::FieldTable<H> table{
      Field("vtype", &H::vtype).column("vtype"),
      Field("series", &H::series).column("series"),
      Field("stockEffect", &H::stockEffect).column("stock_effect"),
      Field("ledgerEffect", &H::ledgerEffect).column("ledger_effect"),
      Field("taxSystem", &H::taxSystem).column("tax_system"),
      Field("label", &H::label).column("series || '-' || bill_no"),
      Field("convertedTo", &H::convertedTo).column("converted_to"),
      Field("cancelled", &H::cancelled).column("cancelled"),
      Field("returnOf", &H::returnOf).column("return_of"),
      Field("partyId", &H::partyID).column("COALESCE(party_id, '')"),
      Field("billDate", &H::billDate).column("bill_date"),
      Field("exchange", &H::exchange).column("exchange"),
  };
  return table;
}

StoredHead storedHead(Conn& tx, std::string_view id) {
  static const std::string sql = "SELECT " + storedHeadFields().Columns() + " FROM sales WHERE id = ?";
  sqlite::Stmt st = tx.query(sql, id);
  if (!st.next()) throw core::NotFoundError("sale " + std::string(id));
  StoredHead h;
  storedHeadFields().ReadColumns(sqlite::StmtRow(st), h);
  return h;
}

// An item as a stored line names it.
struct LineItem {
  std::string ID, Name;
};

const core::FieldTable<LineItem>& editedLineFields() {
  static const core::FieldTable<LineItem> table{
      core::Field("id", &LineItem::ID).column("item_id"),
      core::Field("name", &LineItem::Name).column("name"),
  };
  return table;
}

// Refuses an edit that would keep fewer of an item than its standing
// returns already took back (amount-only returns move no goods and do not
// count).
void keepReturned(Conn& tx, const SaleInput& in) {
  std::map<std::string, double> returned = returnedQty(tx, in.ID, "");
  if (returned.empty()) return;
  std::map<std::string, double> kept;
  for (const auto& l : in.Lines) {
    double& sum = kept[l.ItemID];
    sum = billing::RoundQty(sum + lineUnits(tx, l));
  }
  // The items in the order the stored voucher lists them, then any other.
  std::vector<std::pair<std::string, std::string>> items;  // id, name on the voucher
  std::set<std::string> seen;
  {
    static const std::string sql =
        "SELECT " + editedLineFields().Columns() + " FROM sale_lines WHERE sale_id = ? ORDER BY ln";
    sqlite::Stmt st = tx.query(sql, in.ID);
    LineItem line;
    while (st.next()) {
      editedLineFields().ReadColumns(sqlite::StmtRow(st), line);
      if (seen.insert(line.ID).second) items.emplace_back(line.ID, line.Name);
    }
  }
  for (const auto& [item, qty] : returned)
    if (seen.insert(item).second) items.emplace_back(item, "");
  for (const auto& [item, lineName] : items) {
    auto r = returned.find(item);
    if (r == returned.end()) continue;
    auto k = kept.find(item);
    double keeps = k == kept.end() ? 0.0 : k->second;
    if (r->second - keeps <= 0.0005) continue;
    std::string name = tx.oneText("SELECT name FROM items WHERE id = ?", item).value_or(lineName);
    throw InvalidError(
        core::Format("%g of %s are already returned, so the bill must keep at least %g", r->second, name, r->second));
  }
}

}  // namespace

void UpdateSale(sqlite::WriteTx& tx, const company::SaleContext& ctx, SaleInput& in) {
  normalizeSale(in, ctx);
  const std::string present = ctx.Voucher.Series;
  const StoredHead head = storedHead(tx, in.ID);

  // An audit's adjustment belongs to its audit: changing it here would undo
  // the stock the audit set while the audit still shows as done.
  if (head.vtype == "stock_audit")
    throw InvalidError(
        core::Format("%s is a stock audit. To change it, open Stock audit and undo it there.", head.label));
  if (head.vtype != ctx.VType) throw InvalidError("A saved voucher cannot be changed to another type");
  if (!head.cancelled.empty()) throw InvalidError(core::Format("%s is cancelled and cannot be changed", head.label));
  if (!head.exchange.empty())
    throw InvalidError(
        core::Format("%s is part of an exchange with %s. To change it, cancel the exchange and make it again.",
                     head.label, LabelOf(tx, head.exchange)));
  company::MovesYear(
      tx, head.label, head.series,
      [&](const company::BookYear& y) {
        auto it = y.Series.find(head.vtype);
        return it == y.Series.end() ? std::string() : it->second;
      },
      head.billDate, in.BillDate, present);
  if (!head.convertedTo.empty()) {
    std::string other = LabelOf(tx, head.convertedTo);
    throw InvalidError(core::Format("%s is already made into %s. Open %s to make changes.", head.label, other, other));
  }

  // Priced and written under the settings the voucher was saved with.
  company::SaleContext c = ctx;
  c.Voucher.Series = head.series;
  c.Voucher.Stock = head.stockEffect;
  c.Voucher.Ledger = head.ledgerEffect;
  c.TaxSystem = head.taxSystem;

  // Its links come from the store, whatever the body says.
  in.Sources = sourceIDs(tx, in.ID);
  in.ReturnOf = head.returnOf;
  in.DineOrder.clear();
  Sources sources = loadSources(tx, in, c);
  takeOver(tx, c, in.Sources, sources);
  loadReturn(tx, in, c);
  keepReturned(tx, in);

  // The old lines go first, so the goods they took are back for the checks.
  tx.exec("DELETE FROM sale_lines WHERE sale_id = ?", in.ID);
  tx.exec("DELETE FROM sale_payments WHERE sale_id = ?", in.ID);
  Priced pr = PriceSale(tx, c, in, sources.Advance);
  pr.walkin = WalkinTakenOver(pr, sources.Walkin);
  CapReturnRates(tx, in, pr);

  // A standing return credits the bill's party: moving the bill would charge
  // the new party for goods the old one has already been paid back for.
  if (pr.partyID.value_or("") != head.partyID) {
    std::string returns;
    sqlite::Stmt st = tx.query(
        "SELECT series || '-' || bill_no FROM standing_vouchers WHERE return_of = ? "
        "ORDER BY bill_date, created_at",
        in.ID);
    while (st.next()) returns += (returns.empty() ? "" : ", ") + st.text(0);
    if (!returns.empty())
      throw InvalidError(core::Format("Goods on %s were returned on %s. Keep the same party, or cancel %s first.",
                                      head.label, returns, returns));
  }

  accounts::Settled later = accounts::SettledLater(tx, in.ID);
  if (later.Amount > 0) {
    if (pr.partyID.value_or("") != head.partyID)
      throw InvalidError(core::Format("%s of %s was paid later on %s. Keep the same party, or delete %s first.",
                                      MoneyText(later.Amount), head.label, later.Numbers, later.Numbers));
    if (pr.due < later.Amount)
      throw InvalidError(core::Format(
          "%s of %s was paid later on %s, more than the %s now left unpaid on it. Lower the payment on the bill, or "
          "change %s first.",
          MoneyText(later.Amount), head.label, later.Numbers, MoneyText(pr.due), later.Numbers));
    pr.due -= later.Amount;
  }

  // The row's identity, maker and what later steps wrote stay as stored
  // (the fields Update leaves); the edit is counted.
  stock::VoucherRow row = voucherOf(pr, c, in);
  row.EditedAt = core::Timestamp();
  static const std::string sql = stock::VoucherFields().UpdateSql("sales", "id = ?", "edits = edits + 1");
  sqlite::Update(tx, sql, stock::VoucherFields(), row, in.ID);
  WriteDetails(tx, pr, c, in);

  const std::string party = pr.partyID.value_or("");
  RematchAdvances(tx, party);
  if (head.partyID != party) RematchAdvances(tx, head.partyID);
}

}  // namespace zlm::sales
