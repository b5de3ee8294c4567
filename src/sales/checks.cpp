#include "sales/checks.h"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "users/checks.h"

namespace zlm::sales {

namespace {

using core::DeniedError;
using sqlite::Conn;

constexpr const char* kPriceLocked = "You cannot change an item's rate on the bill. Ask the owner.";

// Whether code is one the item does not hold yet, judged from the stored
// codes alone: a client's "new code" flag proves nothing.
bool bringsNewCode(Conn& tx, const SaleLineInput& l) {
  if (l.Barcode.empty()) return false;
  if (!tx.oneInt("SELECT 1 FROM items WHERE id = ?", l.ItemID)) return false;
  return !tx.oneInt(
               "SELECT 1 FROM items WHERE id = ?1 AND barcode = ?2 UNION ALL"
               " SELECT 1 FROM item_barcodes WHERE item_id = ?1 AND code = ?2 LIMIT 1",
               l.ItemID, l.Barcode)
              .has_value();
}

// What the voucher lines this save takes over allow its own lines: their
// (item, rate) and (item, tax rate) pairs. Only vouchers it lists as its
// sources, still open for it, count, so a line cannot escape the rate lock
// by naming any voucher it likes.
struct TakenOver {
  std::set<std::pair<std::string, Money>> rates;
  std::set<std::pair<std::string, int64_t>> taxes;
};

// A line's item with its rate and tax rate.
struct ItemRate {
  std::string ItemID;
  Money Price = 0;
  int64_t TaxBP = 0;
};

const core::FieldTable<ItemRate>& itemRateFields() {
  static const core::FieldTable<ItemRate> table{
      core::Field("itemId", &ItemRate::ItemID).column("l.item_id"),
      core::Field("price", &ItemRate::Price).column("l.price"),
      core::Field("taxBp", &ItemRate::TaxBP).column("l.tax_bp"),
  };
  return table;
}

TakenOver convertedLines(Conn& tx, const SaleInput& in) {
  TakenOver out;
  std::set<std::string> sources;
  for (const auto& s : in.Sources) sources.insert(core::TrimSpace(s));
  for (const auto& l : in.Lines) {
    if (l.Src.empty() || !sources.count(l.Src)) continue;
    static const std::string sql = "SELECT " + itemRateFields().Columns() +
                                   " FROM sale_lines l JOIN standing_vouchers s ON s.id = l.sale_id"
                                   " WHERE s.id = ? AND (s.live OR s.converted_to = ?)";
    auto st = tx.query(sql, l.Src, in.ID);
    ItemRate r;
    while (st.next()) {
      itemRateFields().ReadColumns(sqlite::StmtRow(st), r);
      out.rates.emplace(r.ItemID, r.Price);
      out.taxes.emplace(r.ItemID, r.TaxBP);
    }
  }
  return out;
}

struct Listed {
  Money price = 0;
  int64_t taxBP = 0;
  std::map<std::string, Money> codePrices;
};

const core::FieldTable<Listed>& listedFields() {
  static const core::FieldTable<Listed> table{
      core::Field("price", &Listed::price).column("price"),
      core::Field("taxBp", &Listed::taxBP).column("tax_bp"),
  };
  return table;
}

// A code of an item with a price of its own.
struct CodePrice {
  std::string Code;
  Money Price = 0;
};

const core::FieldTable<CodePrice>& codePriceFields() {
  static const core::FieldTable<CodePrice> table{
      core::Field("code", &CodePrice::Code).column("code"),
      core::Field("price", &CodePrice::Price).column("price"),
  };
  return table;
}

}  // namespace

bool CounterVoucher(std::string_view vtype) {
  return vtype == "sale" || vtype == "sale_order" || vtype == "sale_challan";
}

void CheckSale(Conn& tx, const users::User* u, SaleInput& in, std::string_view vtypeGiven, const Sale* stored,
               std::string_view today, std::string_view priceMode) {
  if (!u) throw DeniedError("not_allowed", users::kNotAllowed);
  in.UserName = stored ? stored->UserName : u->name;
  if (u->Admin()) return;
  const users::Perms& p = u->perms;
  std::string_view vtype = vtypeGiven.empty() ? "sale" : vtypeGiven;
  if (!p.Can(vtype)) throw DeniedError("not_allowed", users::kNotAllowed);

  if (!p.editItems) {
    for (auto& l : in.Lines) {
      if (!l.SalePrice && !l.MRP) continue;
      if (p.newItems && bringsNewCode(tx, l)) continue;
      l.SalePrice.reset();
      l.MRP.reset();
    }
  }

  users::CheckDate(in.BillDate, stored ? std::string_view(stored->BillDate) : std::string_view(), p, today);
  if (!CounterVoucher(vtype)) return;

  // Free pieces are a discount too: their value is given away, so it
  // counts in the bill's value and in what is taken off it.
  Money gross = 0, discount = in.BillDisc;
  for (const auto& l : in.Lines) {
    Money freeValue = std::llround(static_cast<double>(l.Price) * l.Free);
    gross += std::llround(static_cast<double>(l.Price) * l.Qty) + freeValue;
    discount += l.Disc + freeValue;
  }
  if (discount > 0 && !p.discount) throw DeniedError("no_discount", "You cannot give a discount. Ask the owner.");
  if (discount > 0 && p.maxDiscount > 0 && discount * 100 > p.maxDiscount * gross + 100)
    throw DeniedError("discount_limit", core::Format("The discount can be at most %d%% of the bill.", p.maxDiscount))
        .with("max", p.maxDiscount);
  if (p.editPrice) return;

  // Prices that exclude tax add the tax on top, so a changed price mode
  // changes every rate of the bill; an edit may keep the bill's own.
  if (!in.PriceMode.empty() && in.PriceMode != priceMode && !(stored && in.PriceMode == stored->PriceMode))
    throw DeniedError("price_locked", kPriceLocked);

  TakenOver kept = convertedLines(tx, in);
  std::set<std::pair<std::string, Money>> onStored;
  std::set<std::pair<std::string, int64_t>> taxOnStored;
  if (stored)
    for (const auto& l : stored->Lines) {
      onStored.emplace(l.ItemID, l.Price);
      taxOnStored.emplace(l.ItemID, l.TaxBP);
    }
  std::map<std::string, std::optional<Listed>> items;
  for (const auto& l : in.Lines) {
    auto found = items.find(l.ItemID);
    if (found == items.end()) {
      std::optional<Listed> item;
      static const std::string itemSql = "SELECT " + listedFields().Columns() + " FROM items WHERE id = ?";
      static const std::string codesSql =
          "SELECT " + codePriceFields().Columns() + " FROM item_barcodes WHERE item_id = ? AND price > 0";
      auto st = tx.query(itemSql, l.ItemID);
      if (st.next()) {
        listedFields().ReadColumns(sqlite::StmtRow(st), item.emplace());
        auto codes = tx.query(codesSql, l.ItemID);
        CodePrice c;
        while (codes.next()) {
          codePriceFields().ReadColumns(sqlite::StmtRow(codes), c);
          item->codePrices.emplace(c.Code, c.Price);
        }
      }
      found = items.emplace(l.ItemID, std::move(item)).first;
    }
    if (!found->second) continue;  // an item no longer there is not checked
    const Listed& item = *found->second;
    const bool fromSource = !l.Src.empty();

    // A rate sent for the line replaces the item's tax rate; it must be the
    // item's own, or one the taken-over or edited bill already gave it.
    if (l.TaxBP && *l.TaxBP != item.taxBP && !(fromSource && kept.taxes.count({l.ItemID, *l.TaxBP})) &&
        !taxOnStored.count({l.ItemID, *l.TaxBP}))
      throw DeniedError("price_locked", kPriceLocked);

    std::pair<std::string, Money> pair{l.ItemID, l.Price};
    if ((fromSource && kept.rates.count(pair)) || onStored.count(pair)) continue;
    Money expected = item.price;
    if (auto c = item.codePrices.find(l.Barcode); c != item.codePrices.end() && c->second > 0) expected = c->second;
    // An item listed at 0 is sold at an open price typed at the counter
    // (loose goods, a repair): its rate is the cashier's to type, by rule.
    if (expected != 0 && l.Price != expected) throw DeniedError("price_locked", kPriceLocked);
  }
}

}  // namespace zlm::sales
