#include "sales/checks.h"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "users/checks.h"

namespace zlm::sales {

namespace {

using core::DeniedError;
using sqlite::Conn;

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

// The (item, rate) pairs of the voucher lines this save takes over: only
// vouchers it lists as its sources, still open for it, count, so a line
// cannot escape the rate check by naming any voucher it likes.
std::set<std::pair<std::string, Money>> convertedLines(Conn& tx, const SaleInput& in) {
  std::set<std::pair<std::string, Money>> out;
  std::set<std::string> sources;
  for (const auto& s : in.Sources) sources.insert(core::trimSpace(s));
  for (const auto& l : in.Lines) {
    if (l.Src.empty() || !sources.count(l.Src)) continue;
    auto st = tx.query(
        "SELECT l.item_id, l.price FROM sale_lines l JOIN standing_vouchers s ON s.id = l.sale_id"
        " WHERE s.id = ? AND (s.live OR s.converted_to = ?)",
        l.Src, in.ID);
    while (st.next()) out.emplace(st.text(0), st.int64(1));
  }
  return out;
}

struct Listed {
  Money price = 0;
  std::map<std::string, Money> codePrices;
};

}  // namespace

bool CounterVoucher(std::string_view vtype) {
  return vtype == "sale" || vtype == "sale_order" || vtype == "sale_challan";
}

void CheckSale(Conn& tx, const users::User* u, SaleInput& in, std::string_view vtypeGiven, const Sale* stored,
               std::string_view today) {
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

  Money gross = 0, discount = in.BillDisc;
  for (const auto& l : in.Lines) {
    gross += std::llround(static_cast<double>(l.Price) * l.Qty);
    discount += l.Disc;
  }
  if (discount > 0 && !p.discount) throw DeniedError("no_discount", "You cannot give a discount. Ask the owner.");
  if (discount > 0 && p.maxDiscount > 0 && discount * 100 > p.maxDiscount * gross + 100)
    throw DeniedError("discount_limit", core::format("The discount can be at most %d%% of the bill.", p.maxDiscount))
        .with("max", p.maxDiscount);
  if (p.editPrice) return;

  std::set<std::pair<std::string, Money>> kept = convertedLines(tx, in);
  std::set<std::pair<std::string, Money>> onStored;
  if (stored)
    for (const auto& l : stored->Lines) onStored.emplace(l.ItemID, l.Price);
  std::map<std::string, std::optional<Listed>> items;
  for (const auto& l : in.Lines) {
    std::pair<std::string, Money> pair{l.ItemID, l.Price};
    if ((!l.Src.empty() && kept.count(pair)) || onStored.count(pair)) continue;
    auto found = items.find(l.ItemID);
    if (found == items.end()) {
      std::optional<Listed> item;
      if (auto price = tx.oneInt("SELECT price FROM items WHERE id = ?", l.ItemID)) {
        item = Listed{*price, {}};
        auto st = tx.query("SELECT code, price FROM item_barcodes WHERE item_id = ? AND price > 0", l.ItemID);
        while (st.next()) item->codePrices.emplace(st.text(0), st.int64(1));
      }
      found = items.emplace(l.ItemID, std::move(item)).first;
    }
    if (!found->second) continue;  // an item no longer there is not checked
    Money expected = found->second->price;
    if (auto c = found->second->codePrices.find(l.Barcode); c != found->second->codePrices.end() && c->second > 0)
      expected = c->second;
    if (expected != 0 && l.Price != expected)
      throw DeniedError("price_locked", "You cannot change an item's rate on the bill. Ask the owner.");
  }
}

}  // namespace zlm::sales
