#include "stock/lots.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "billing/billing.h"
#include "company/numbers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "items/lots.h"

namespace zlm::stock {

using core::InvalidError;
using sqlite::Conn;

namespace {

std::string qtyText(double q) { return core::shortestDouble(billing::RoundQty(q)); }

// The units of a serial in stock: ins minus outs over opening stock and
// lines. A serial list is matched as a whole entry of ", "-joined text.
int64_t serialCount(Conn& q, std::string_view itemID, std::string_view serial) {
  return q
      .oneInt(
          "SELECT COALESCE(SUM(CASE WHEN kind = 0 OR qty > 0 THEN 1 ELSE -1 END), 0) FROM stock_moves "
          "WHERE item_id = ?1 AND serials <> '' AND instr(', ' || serials || ', ', ', ' || ?2 || ', ') > 0",
          itemID, serial)
      .value_or(0);
}

bool whole(double q) { return std::fabs(q - std::round(q)) < 1e-9; }

}  // namespace

std::vector<BatchStock> batchStock(Conn& q, std::string_view itemID) {
  // Every batch row in the order it came in; MRP is that of the last stock-in
  // that had one.
  sqlite::Stmt st = q.query(
      "SELECT batch, qty, mfg, expiry, mrp, kind = 0 OR (qty > 0 AND per >= 1) FROM stock_moves "
      "WHERE item_id = ?1 AND batch <> '' "
      "ORDER BY CASE kind WHEN 0 THEN day ELSE day || ' ' || at END, seq",
      itemID);
  std::map<std::string, BatchStock> by;
  std::vector<std::string> order;
  while (st.next()) {
    std::string b = st.text(0);
    auto [it, fresh] = by.try_emplace(b);
    if (fresh) order.push_back(b);
    BatchStock& s = it->second;
    s.Batch = b;
    s.Qty += st.real(1);
    s.Mfg = std::max(s.Mfg, st.text(2));
    s.Expiry = std::max(s.Expiry, st.text(3));
    if (st.int64(5) && st.int64(4) > 0) s.MRP = st.int64(4);
  }
  std::vector<BatchStock> out;
  for (const auto& b : order) {
    BatchStock s = by[b];
    s.Qty = billing::RoundQty(s.Qty);
    if (s.Qty > 0) out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), [](const BatchStock& a, const BatchStock& b) {
    if (a.Expiry.empty() != b.Expiry.empty()) return b.Expiry.empty();
    return a.Expiry < b.Expiry;
  });
  return out;
}

void checkSerials(Conn& tx, std::string_view itemID, std::string_view name, int stockEffect, double qty,
                  double free, std::string_view serials) {
  if (!whole(qty) || !whole(free))
    throw InvalidError(core::format("%s: items with serial numbers are counted in whole pieces", name));
  std::vector<std::string> list = items::SplitSerials(serials);
  double pieces = std::round(qty + free);
  if (static_cast<double>(list.size()) != pieces)
    throw InvalidError(core::format("%s: enter %s serial number(s), one for each piece (%d entered)", name,
                                    qtyText(pieces), static_cast<int64_t>(list.size())));
  for (const auto& s : list) {
    int64_t n = serialCount(tx, itemID, s);
    if (stockEffect < 0 && n <= 0)
      throw InvalidError(core::format("%s: serial number %s is not in stock", name, s));
    if (stockEffect > 0 && n > 0)
      throw InvalidError(core::format("%s: serial number %s is already in stock", name, s));
  }
}

void checkBatches(Conn& tx, std::vector<BatchLine>& lines, const BatchRules& rules) {
  std::map<std::string, std::vector<BatchStock>> stockOf;
  auto batchesOf = [&](const std::string& item) -> const std::vector<BatchStock>& {
    auto it = stockOf.find(item);
    if (it == stockOf.end()) it = stockOf.emplace(item, batchStock(tx, item)).first;
    return it->second;
  };
  auto find = [](const std::vector<BatchStock>& list, const std::string& b) -> const BatchStock* {
    for (const auto& s : list)
      if (s.Batch == b) return &s;
    return nullptr;
  };
  std::map<std::pair<std::string, std::string>, double> need;
  for (BatchLine& l : lines) {
    const auto& batches = batchesOf(l.ItemID);
    if (rules.StockEffect < 0) {
      if (l.Batch->empty()) {
        if (!batches.empty()) throw InvalidError(core::format("%s: choose the batch", l.Name));
        continue;
      }
      const BatchStock* b = find(batches, *l.Batch);
      if (!b) throw InvalidError(core::format("%s: batch %s is not in stock", l.Name, *l.Batch));
      if (rules.SaleSide && !b->Expiry.empty() && items::LotCmp(b->Expiry, rules.Date) < 0)
        throw InvalidError(core::format("%s: batch %s expired (%s). Choose another batch.", l.Name, *l.Batch,
                                        items::ShowLot(b->Expiry)));
      double& used = need[{l.ItemID, *l.Batch}];
      used += l.Units;
      if (billing::RoundQty(used) > b->Qty + 1e-9)
        throw InvalidError(core::format("%s: batch %s has only %s in stock", l.Name, *l.Batch, qtyText(b->Qty)));
      *l.Mfg = b->Mfg;
      *l.Expiry = b->Expiry;
    } else {
      if (l.Batch->empty()) throw InvalidError(core::format("%s: enter the batch number", l.Name));
      // A batch with no stock left still has its dates on record.
      if (l.Mfg->empty() || l.Expiry->empty()) {
        sqlite::Stmt st = tx.query(
            "SELECT MAX(mfg), MAX(expiry) FROM (SELECT mfg, expiry FROM opening_stock WHERE item_id = ?1 AND batch = ?2 "
            "UNION ALL SELECT mfg, expiry FROM sale_lines WHERE item_id = ?1 AND batch = ?2)",
            l.ItemID, *l.Batch);
        if (st.next()) {
          if (l.Mfg->empty()) *l.Mfg = st.text(0);
          if (l.Expiry->empty()) *l.Expiry = st.text(1);
        }
      }
      if (rules.Sector == "pharmacy" && l.Expiry->empty())
        throw InvalidError(core::format("%s: enter the expiry of batch %s", l.Name, *l.Batch));
    }
  }
}

std::vector<std::string> joinCodes(std::string_view main, std::string_view extraJson) {
  std::vector<std::string> out;
  if (!main.empty()) out.emplace_back(main);
  core::Json j = core::Json::parse(extraJson.begin(), extraJson.end(), nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& c : j)
    if (c.is_string()) out.push_back(c.get<std::string>());
  return out;
}

namespace {

// The item's codes: main barcode first, then the extra codes in the order
// they were added.
std::vector<std::string> codesOf(Conn& tx, std::string_view itemID) {
  std::string main = tx.oneText("SELECT barcode FROM items WHERE id = ?", itemID).value_or("");
  std::string extra = tx.oneText(
                            "SELECT COALESCE(json_group_array(code), '[]') FROM "
                            "(SELECT code FROM item_barcodes WHERE item_id = ? ORDER BY id)",
                            itemID)
                          .value_or("[]");
  return joinCodes(main, extra);
}

// The name of another item that uses the code, or nothing.
std::optional<std::string> ownerOf(Conn& tx, std::string_view code, std::string_view itemID) {
  return tx.oneText(
      "SELECT name FROM items WHERE id <> ?2 AND (barcode = ?1 OR id IN "
      "(SELECT item_id FROM item_barcodes WHERE code = ?1)) LIMIT 1",
      code, itemID);
}

// Gives the item a code: its main barcode when it has none, else an extra code.
void giveCode(Conn& tx, const CodeRules& rules, const CodeLine& line, const std::string& code) {
  std::string now = core::Timestamp();
  if (tx.exec("UPDATE items SET barcode = ?, updated_at = ? WHERE id = ? AND barcode = ''", code, now,
              line.ItemID) == 0)
    tx.exec("INSERT INTO item_barcodes (item_id, code, sale_id, added) VALUES (?, ?, ?, ?)", line.ItemID, code,
            rules.SaleID, now);
}

std::string freshCode(Conn& tx, const CodeRules& rules, const CodeLine& line) {
  std::string code = company::newBarcode(tx, rules.Barcode.Mode, rules.Barcode.Prefix, rules.Barcode.Digits);
  if (code.empty())
    throw InvalidError(core::format(
        "Barcodes are typed by hand in Company settings. Type or scan the new barcode of “%s”.", line.Name));
  giveCode(tx, rules, line, code);
  return code;
}

// The code under which the line's batch or one of its serials came in.
std::string codeOfLot(Conn& tx, const CodeLine& line) {
  if (!line.Batch.empty()) {
    if (auto c = tx.oneText(
            "SELECT barcode FROM sale_lines WHERE item_id = ? AND batch = ? AND stock_qty > 0 AND barcode <> '' "
            "ORDER BY rowid DESC LIMIT 1",
            line.ItemID, line.Batch))
      return *c;
  }
  for (const auto& s : items::SplitSerials(line.Serials)) {
    if (auto c = tx.oneText(
            "SELECT barcode FROM sale_lines WHERE item_id = ?1 AND stock_qty > 0 AND barcode <> '' "
            "AND instr(', ' || serials || ', ', ', ' || ?2 || ', ') > 0 ORDER BY rowid DESC LIMIT 1",
            line.ItemID, s))
      return *c;
  }
  return "";
}

}  // namespace

std::string lineCode(Conn& tx, const CodeRules& rules, const CodeLine& line) {
  std::vector<std::string> codes = line.Codes ? *line.Codes : codesOf(tx, line.ItemID);
  bool has = std::find(codes.begin(), codes.end(), line.Code) != codes.end();
  if (rules.Buying) {
    if (line.NewCode) return freshCode(tx, rules, line);
    if (!line.Code.empty()) {
      if (!has) {
        if (auto other = ownerOf(tx, line.Code, line.ItemID))
          throw InvalidError(core::format("Barcode %s already belongs to “%s”", line.Code, *other));
        giveCode(tx, rules, line, line.Code);
      }
      return line.Code;
    }
    if (!codes.empty()) return codes.front();
    return line.Stockable ? freshCode(tx, rules, line) : "";
  }
  if (line.NewCode)
    throw InvalidError(core::format("A new barcode can be given to “%s” only on a purchase", line.Name));
  if (!line.Code.empty()) {
    if (has) return line.Code;
    if (auto other = ownerOf(tx, line.Code, line.ItemID))
      throw InvalidError(core::format("Barcode %s already belongs to “%s”", line.Code, *other));
    throw InvalidError(
        core::format("Barcode %s is not one of the barcodes of “%s”. Choose another.", line.Code, line.Name));
  }
  if (codes.empty()) return rules.StockEffect > 0 && line.Stockable ? freshCode(tx, rules, line) : "";
  if (codes.size() == 1) return codes.front();
  std::string lot = codeOfLot(tx, line);
  if (!lot.empty()) return lot;
  throw InvalidError(core::format("“%s” has %d barcodes. Choose the one on the goods.", line.Name,
                                  static_cast<int64_t>(codes.size())));
}

}  // namespace zlm::stock
