#include "stock/instock.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "billing/billing.h"
#include "items/lots.h"

namespace zlm::stock {

ItemLots ItemLotsOf(sqlite::Conn& c, std::string_view itemID) {
  std::map<std::string, Lot> batches;
  std::map<std::string, int> serials;
  // Opening rows first, then incoming lines by bill date and creation, so the
  // last MRP met is the latest.
  auto st = c.query(
      "SELECT batch, mfg, expiry, qty, mrp, serials, per = 1 FROM stock_moves WHERE item_id = ?1"
      " ORDER BY kind, CASE kind WHEN 1 THEN day ELSE '' END, at, seq",
      itemID);
  while (st.next()) {
    double qty = st.real(3);
    if (!st.isNull(0) && !st.text(0).empty()) {
      Lot& l = batches[st.text(0)];
      l.Batch = st.text(0);
      l.Mfg = std::max(l.Mfg, st.text(1));
      l.Expiry = std::max(l.Expiry, st.text(2));
      l.Qty += qty;
      if (qty > 0 && st.int64(6) != 0 && st.int64(4) > 0) l.MRP = st.int64(4);
    }
    for (const auto& s : items::SplitSerials(st.view(5))) serials[s] += qty > 0 ? 1 : -1;
  }
  ItemLots out;
  for (auto& [name, l] : batches) {
    if (l.Qty < 0.000001) continue;
    l.Qty = billing::RoundQty(l.Qty);
    out.Batches.push_back(std::move(l));
  }
  std::stable_sort(out.Batches.begin(), out.Batches.end(), [](const Lot& a, const Lot& b) {
    if (a.Expiry.empty() != b.Expiry.empty()) return b.Expiry.empty();
    if (a.Expiry != b.Expiry) return a.Expiry < b.Expiry;
    return a.Batch < b.Batch;
  });
  for (const auto& [s, n] : serials)
    if (n > 0) out.Serials.push_back(s);
  return out;
}

core::Json ItemLotsJSON(const ItemLots& l) {
  core::Json batches = core::Json::array();
  for (const auto& b : l.Batches)
    batches.push_back(
        core::Json{{"batch", b.Batch}, {"mfg", b.Mfg}, {"expiry", b.Expiry}, {"qty", b.Qty}, {"mrp", b.MRP}});
  core::Json serials = core::Json::array();
  for (const auto& s : l.Serials) serials.push_back(s);
  return core::Json{{"batches", std::move(batches)}, {"serials", std::move(serials)}};
}

}  // namespace zlm::stock
