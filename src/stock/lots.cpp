#include "stock/lots.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "billing/billing.h"
#include "company/numbers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "items/lots.h"

namespace zlm::stock {

using core::InvalidError;
using sqlite::Conn;

namespace {

std::string QtyText(double q) { return core::ShortestDouble(billing::RoundQty(q)); }

bool whole(double q) { return std::trunc(q) == q; }

// Stock comparisons allow this much for the binary sums of decimal quantities.
constexpr double kQtyEps = 0.000001;

// Batches first expiry first; a month sorts before the days of that month
// (text order), undated batches last, ties by batch number.
void fefo(std::vector<BatchStock>& list) {
  std::sort(list.begin(), list.end(), [](const BatchStock& a, const BatchStock& b) {
    if (a.Expiry.empty() != b.Expiry.empty()) return b.Expiry.empty();
    if (a.Expiry != b.Expiry) return a.Expiry < b.Expiry;
    return a.Batch < b.Batch;
  });
}

// One movement of a batch; rank says whether its MRP may stand for the
// batch's (an opening row, or a stock-in line in the main unit).
struct BatchMove {
  std::string batch;
  double qty = 0;
  std::string mfg, expiry;
  int64_t mrp = 0;
  bool rank = false;
};

const core::FieldTable<BatchMove>& batchMoveFields() {
  using core::Field;
  using R = BatchMove;
  static const core::FieldTable<R> table{
      Field("batch", &R::batch).column("batch"), Field("qty", &R::qty).column("qty"),
      Field("mfg", &R::mfg).column("mfg"),       Field("expiry", &R::expiry).column("expiry"),
      Field("mrp", &R::mrp).column("mrp"),       Field("rank", &R::rank).column("kind = 0 OR (qty > 0 AND per = 1)"),
  };
  return table;
}

// The item's batches summed from its movements; withMRP also ranks the MRP
// candidates: opening rows first, then stock-in lines in the main unit by
// bill date and creation, the last one met winning.
std::vector<BatchStock> batchesOf(Conn& q, std::string_view itemID, bool withMRP) {
  sqlite::Stmt st = q.query("SELECT " + batchMoveFields().Columns() +
                                " FROM stock_moves WHERE item_id = ?1 AND batch <> '' ORDER BY kind, day, at, seq",
                            itemID);
  std::map<std::string, BatchStock, std::less<>> by;
  BatchMove m;
  while (st.next()) {
    batchMoveFields().ReadColumns(sqlite::StmtRow(st), m);
    auto [it, fresh] = by.try_emplace(std::move(m.batch));
    BatchStock& b = it->second;
    if (fresh) b.Batch = it->first;
    b.Qty += m.qty;
    b.Mfg = std::max(b.Mfg, m.mfg);
    b.Expiry = std::max(b.Expiry, m.expiry);
    if (withMRP && m.rank && m.mrp > 0) b.MRP = m.mrp;
  }
  std::vector<BatchStock> out;
  out.reserve(by.size());
  for (auto& [name, b] : by) {
    b.Qty = billing::RoundQty(b.Qty);
    out.push_back(std::move(b));
  }
  fefo(out);
  return out;
}

}  // namespace

std::vector<BatchStock> BatchQty(Conn& q, std::string_view itemID) { return batchesOf(q, itemID, false); }

std::vector<BatchStock> BatchStockOf(Conn& q, std::string_view itemID) { return batchesOf(q, itemID, true); }

std::map<std::string, int64_t> SerialStock(Conn& q, std::string_view itemID) {
  // An opening row brings its serials in; a line brings them in or takes them
  // out by the sign of its stock quantity. A serial twice in one row counts once.
  sqlite::Stmt st = q.query(
      "SELECT serials, CASE WHEN kind = 0 OR qty > 0 THEN 1 ELSE -1 END FROM stock_moves "
      "WHERE item_id = ?1 AND serials <> ''",
      itemID);
  std::map<std::string, int64_t> out;
  while (st.next()) {
    int64_t w = st.int64(1);
    for (auto& s : items::SplitSerials(st.view(0))) out[std::move(s)] += w;
  }
  return out;
}

void CheckSerials(Conn& tx, std::string_view itemID, std::string_view name, int stockEffect, double qty,
                  double free, std::string_view serials, VoucherSerials& seen) {
  if (!whole(qty) || !whole(free))
    throw InvalidError(core::Format("%s: items with serial numbers are counted in whole pieces", name));
  std::vector<std::string> list = items::SplitSerials(serials);
  double pieces = qty + free;
  if (static_cast<double>(list.size()) != pieces)
    throw InvalidError(core::Format("%s: enter %s serial number(s), one for each piece (%d entered)", name,
                                    core::ShortestDouble(pieces), static_cast<int64_t>(list.size())));
  auto used = seen.Used.find(itemID);
  if (used == seen.Used.end()) used = seen.Used.emplace(std::string(itemID), std::set<std::string>{}).first;
  // One piece moves once per voucher: two lines naming it would sell one
  // phone twice or store it twice.
  for (const auto& s : list)
    if (used->second.contains(s))
      throw InvalidError(core::Format("%s: serial number %s is entered twice", name, s));
  auto read = seen.Stock.find(itemID);
  if (read == seen.Stock.end()) read = seen.Stock.emplace(std::string(itemID), SerialStock(tx, itemID)).first;
  const std::map<std::string, int64_t>& stock = read->second;
  for (const auto& s : list) {
    auto it = stock.find(s);
    int64_t n = it == stock.end() ? 0 : it->second;
    if (stockEffect < 0 && n <= 0) throw InvalidError(core::Format("%s: serial number %s is not in stock", name, s));
    if (stockEffect > 0 && n > 0)
      throw InvalidError(core::Format("%s: serial number %s is already in stock", name, s));
  }
  used->second.insert(list.begin(), list.end());
}

BatchLists CheckBatches(Conn& tx, std::vector<BatchLine>& lines, const BatchRules& rules) {
  // Each item's batches are read once per voucher.
  BatchLists stockOf;
  std::map<std::pair<std::string, std::string>, double> need;
  for (BatchLine& l : lines) {
    auto at = stockOf.find(l.ItemID);
    if (at == stockOf.end()) at = stockOf.emplace(l.ItemID, BatchStockOf(tx, l.ItemID)).first;
    const std::vector<BatchStock>& batches = at->second;
    const BatchStock* b = nullptr;
    bool anyStock = false;
    for (const auto& s : batches) {
      if (s.Batch == *l.Batch) b = &s;
      anyStock = anyStock || s.Qty > 0;
    }
    if (rules.StockEffect > 0) {
      if (l.Batch->empty()) throw InvalidError(core::Format("%s: enter the batch number", l.Name));
      if (b) {
        if (l.Mfg->empty()) *l.Mfg = b->Mfg;
        if (l.Expiry->empty()) *l.Expiry = b->Expiry;
      }
      if (rules.Sector == "pharmacy" && l.Expiry->empty())
        throw InvalidError(core::Format("%s: enter the expiry of batch %s", l.Name, *l.Batch));
      continue;
    }
    if (rules.StockEffect == 0) continue;
    if (l.Batch->empty()) {
      if (!anyStock) continue;
      throw InvalidError(core::Format("%s: choose the batch", l.Name));
    }
    if (!b || b->Qty < kQtyEps) throw InvalidError(core::Format("%s: batch %s is not in stock", l.Name, *l.Batch));
    *l.Mfg = b->Mfg;
    *l.Expiry = b->Expiry;
    if (rules.SaleSide && !b->Expiry.empty() && !rules.Date.empty() && items::LotCmp(b->Expiry, rules.Date) < 0)
      throw InvalidError(core::Format("%s: batch %s expired (%s). Choose another batch.", l.Name, *l.Batch,
                                      items::ShowLot(b->Expiry)));
    double& used = need[{l.ItemID, *l.Batch}];
    used += l.Units;
    if (used > b->Qty + kQtyEps)
      throw InvalidError(core::Format("%s: batch %s has only %s in stock", l.Name, *l.Batch, QtyText(b->Qty)));
  }
  return stockOf;
}

std::vector<std::string> JoinCodes(std::string_view main, std::string_view extraJson) {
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
  return JoinCodes(main, extra);
}

// Refuses a code that another active item holds as main or extra code.
void refuseTaken(Conn& tx, std::string_view code, std::string_view itemID) {
  if (auto other = tx.oneText(
          "SELECT name FROM items WHERE id <> ?2 AND active = 1 AND (barcode = ?1 OR id IN "
          "(SELECT item_id FROM item_barcodes WHERE code = ?1)) LIMIT 1",
          code, itemID))
    throw InvalidError(core::Format("Barcode %s already belongs to “%s”", code, *other));
}

// Gives the item a code. extraOnly keeps it among the extra codes, recorded
// with the voucher; otherwise an item without a main barcode takes it as its
// main one. The main barcode itself or a code the item has changes nothing.
void giveCode(Conn& tx, const CodeRules& rules, std::string_view itemID, const std::string& code, bool extraOnly) {
  refuseTaken(tx, code, itemID);
  std::string main = tx.oneText("SELECT barcode FROM items WHERE id = ?", itemID).value_or("");
  if (code == main) return;
  std::string now = core::Timestamp();
  if (!extraOnly && main.empty()) {
    tx.exec("UPDATE items SET barcode = ?, updated_at = ? WHERE id = ?", code, now, itemID);
    return;
  }
  if (tx.oneInt("SELECT 1 FROM item_barcodes WHERE item_id = ? AND code = ?", itemID, code)) return;
  tx.exec("INSERT INTO item_barcodes (item_id, code, sale_id, added) VALUES (?, ?, ?, ?)", itemID, code,
          rules.SaleID, now);
}

std::string freshCode(sqlite::WriteTx& tx, const CodeRules& rules) {
  return company::NewBarcode(tx, rules.Barcode.Mode, rules.Barcode.Prefix, rules.Barcode.Digits);
}

// The code the latest stock-in of the line's batch (or of its first serial
// number, as a whole entry of the stored list) came with; opening stock has
// none.
std::string lotCode(Conn& tx, const CodeLine& line) {
  std::optional<std::string> c;
  if (!line.Batch.empty()) {
    c = tx.oneText(
        "SELECT barcode FROM sale_lines WHERE item_id = ? AND batch = ? AND stock_qty > 0 AND barcode <> '' "
        "ORDER BY rowid DESC LIMIT 1",
        line.ItemID, items::TidyBatch(line.Batch));
  } else if (std::vector<std::string> serials = items::SplitSerials(line.Serials); !serials.empty()) {
    c = tx.oneText(
        "SELECT barcode FROM sale_lines WHERE item_id = ?1 AND stock_qty > 0 AND barcode <> '' "
        "AND instr(', ' || serials || ',', ', ' || ?2 || ',') > 0 ORDER BY rowid DESC LIMIT 1",
        line.ItemID, serials.front());
  }
  return c.value_or("");
}

}  // namespace

std::string LineCode(sqlite::WriteTx& tx, const CodeRules& rules, const CodeLine& line) {
  std::vector<std::string> codes = line.Codes ? *line.Codes : codesOf(tx, line.ItemID);
  if (line.NewCode) {
    if (!rules.Buying)
      throw InvalidError(core::Format("A new barcode can be given to “%s” only on a purchase", line.Name));
    std::string code = freshCode(tx, rules);
    if (code.empty())
      throw InvalidError(core::Format(
          "Barcodes are typed by hand in Company settings. Type or scan the new barcode of “%s”.", line.Name));
    giveCode(tx, rules, line.ItemID, code, true);
    return code;
  }
  if (!line.Code.empty()) {
    if (std::find(codes.begin(), codes.end(), line.Code) != codes.end()) return line.Code;
    if (rules.Buying) {
      giveCode(tx, rules, line.ItemID, line.Code, true);
      return line.Code;
    }
    refuseTaken(tx, line.Code, line.ItemID);
    throw InvalidError(
        core::Format("Barcode %s is not one of the barcodes of “%s”. Choose another.", line.Code, line.Name));
  }
  if (rules.Buying) {
    std::string main = tx.oneText("SELECT barcode FROM items WHERE id = ?", line.ItemID).value_or("");
    if (!main.empty()) return main;
    // Each such line gets a code of its own, even beside extra codes.
    if (line.Stockable) {
      std::string code = freshCode(tx, rules);
      if (!code.empty()) giveCode(tx, rules, line.ItemID, code, true);
      return code;
    }
  }
  if (codes.empty()) {
    if (rules.StockEffect <= 0 || !line.Stockable) return "";
    std::string code = freshCode(tx, rules);
    if (!code.empty()) giveCode(tx, rules, line.ItemID, code, false);
    return code;
  }
  if (codes.size() == 1 || rules.PurchaseSide) return codes.front();
  std::string lot = lotCode(tx, line);
  if (!lot.empty()) return lot;
  throw InvalidError(core::Format("“%s” has %d barcodes. Choose the one on the goods.", line.Name,
                                  static_cast<int64_t>(codes.size())));
}

}  // namespace zlm::stock
