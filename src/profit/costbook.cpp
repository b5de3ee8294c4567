// The cost book: the replay of the stock history and its cache.
#include <algorithm>
#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "core/json.h"
#include "core/utf8.h"
#include "items/lots.h"
#include "profit/profit.h"

namespace zlm::profit {

namespace {

double r3(double q) { return std::round(q * 1000) / 1000; }
int64_t paise(double v) { return std::llround(v); }
bool purchaseType(std::string_view t) { return t.starts_with("purchase"); }

struct CostLot {
  std::string id, typ, no, date, party, batch, code;
  std::vector<std::string> serials;
  double qty = 0;
  int64_t value = 0;
  bool unknown = false;
};

struct LineCost {
  std::string id, typ, no, date;
  double qty = 0;
  int64_t cost = 0;
  double unknown = 0;
  double waiting = 0;
  bool est = false;
  std::vector<CostPart> parts;
  std::vector<std::pair<std::string, int64_t>> serials;  // each serial taken with its cost

  int64_t add(CostLot& lot, const char* how, double x) {
    int64_t taken = 0;
    if (x >= lot.qty)
      taken = lot.value;
    else if (lot.qty > 0)
      taken = paise(static_cast<double>(lot.value) * x / lot.qty);
    lot.qty = r3(lot.qty - x);
    lot.value -= taken;
    if (lot.unknown) {
      unknown = r3(unknown + x);
      taken = 0;
    }
    cost += taken;
    if (!parts.empty() && parts.back().ID == lot.id && parts.back().How == how && parts.back().Type == lot.typ) {
      parts.back().Qty = r3(parts.back().Qty + x);
      parts.back().Cost += taken;
    } else {
      parts.push_back({how, lot.typ, lot.id, lot.no, lot.date, lot.party, x, taken});
    }
    return taken;
  }
};

struct ShortOut {
  LineCost* c;
  double need;
};

struct ItemCosts {
  std::string name, grp, unit;
  bool stockable = false;
  int64_t cost = 0;
  std::vector<CostLot> lots;
  std::deque<ShortOut> shorts;
  std::unordered_set<std::string> codes;
  std::unordered_map<std::string, double> sent;
  double lastOut = 0;
  bool hasOut = false;
  double lastIn = 0;
  bool hasLotIn = false;

  void take(LineCost& c, const std::vector<std::string>& serials, const std::string& batch, const std::string& code,
            double need, const std::string& bill) {
    for (const std::string& s : serials) {
      if (need <= 0) break;
      for (CostLot& lot : lots) {
        if (lot.qty <= 0) continue;
        auto it = std::find(lot.serials.begin(), lot.serials.end(), s);
        if (it == lot.serials.end()) continue;
        lot.serials.erase(it);
        c.serials.emplace_back(s, c.add(lot, "serial", std::min(1.0, lot.qty)));
        need = r3(need - 1);
        break;
      }
    }
    auto rule = [&](const char* how, auto match) {
      for (CostLot& lot : lots) {
        if (need <= 0) return;
        if (lot.qty <= 0 || !match(lot)) continue;
        const double x = std::min(need, lot.qty);
        c.add(lot, how, x);
        need = r3(need - x);
      }
    };
    if (need > 0 && !batch.empty()) rule("batch", [&](const CostLot& l) { return l.batch == batch; });
    if (need > 0 && !bill.empty()) rule("bill", [&](const CostLot& l) { return l.id == bill; });
    if (need > 0 && !code.empty() && codes.size() > 1) rule("barcode", [&](const CostLot& l) { return l.code == code; });
    if (need > 0) rule("fifo", [](const CostLot&) { return true; });
    std::erase_if(lots, [](const CostLot& l) { return l.qty <= 0; });
    if (need > 0) {
      c.waiting = need;
      shorts.push_back({&c, need});
    }
  }

  void put(CostLot lot) {
    while (!shorts.empty() && lot.qty > 0) {
      ShortOut& s = shorts.front();
      const double x = std::min(s.need, lot.qty);
      s.c->add(lot, "later", x);
      s.c->waiting = r3(s.c->waiting - x);
      s.need = r3(s.need - x);
      if (s.need <= 0) shorts.pop_front();
    }
    if (lot.qty > 0) lots.push_back(std::move(lot));
  }

  // The average value per unit of the open lots, when every one is known.
  bool avg(double& rate) const {
    double q = 0;
    int64_t v = 0;
    for (const CostLot& l : lots) {
      if (l.unknown) return false;
      q += l.qty;
      v += l.value;
    }
    q = r3(q);
    if (q <= 0) return false;
    rate = static_cast<double>(v) / q;
    return true;
  }
};

// The average cost per unit of stock-out lines, when all of them are fully
// costed by now.
bool lineAverage(const std::vector<LineCost*>& lines, double& rate) {
  double q = 0;
  int64_t v = 0;
  for (const LineCost* c : lines) {
    if (c->unknown > 0 || c->waiting > 0) return false;
    q += c->qty;
    v += c->cost;
  }
  q = r3(q);
  if (q <= 0) return false;
  rate = static_cast<double>(v) / q;
  return true;
}

// A JSON object's members as trimmed texts; anything else gives none.
std::map<std::string, std::string> jsonTexts(const std::string& text) {
  std::map<std::string, std::string> out;
  if (text.empty() || text == "{}") return out;
  try {
    const core::Json v = core::parseFirstJson(text);
    if (!v.is_object()) return out;
    for (const auto& [k, x] : v.items()) {
      if (x.is_string())
        out[k] = core::trimSpace(x.get<std::string>());
      else if (x.is_number() || x.is_boolean())
        out[k] = core::dumpJson(x);
      else
        out[k] = "";
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::string salesmanOf(const std::string& attrs) {
  if (attrs.find("salesman") == std::string::npos) return "";
  auto m = jsonTexts(attrs);
  auto it = m.find("salesman");
  return it == m.end() ? "" : it->second;
}

struct Opening {
  std::string item, batch, serials, date;
  double qty = 0;
  int64_t rate = 0;
};

struct Pending {
  ProfitLine line;
  LineCost* c;
  int sign;
};

}  // namespace

std::string CostKey(sqlite::Conn& q) {
  sqlite::Stmt st = q.query(
      "SELECT (SELECT count(*) || '|' || COALESCE(max(created_at), '') || '|' || COALESCE(max(edited_at), '') || '|' || "
      "COALESCE(sum(edits), 0) || '|' || COALESCE(sum(cancelled <> ''), 0) FROM sales) || '#' || "
      "(SELECT count(*) || '|' || COALESCE(sum(qty * rate), 0) || '|' || COALESCE(sum(qty), 0) || '|' || "
      "COALESCE(max(id), 0) FROM opening_stock) || '#' || "
      "(SELECT count(*) || '|' || COALESCE(max(updated_at), '') FROM items)");
  if (!st.next()) return "";
  return st.text(0);
}

CostBook BuildCosts(sqlite::Conn& q) {
  std::unordered_map<std::string, ItemCosts> items;
  {
    sqlite::Stmt st = q.query("SELECT id, name, grp, unit, stockable, cost FROM items");
    while (st.next()) {
      ItemCosts& it = items[st.text(0)];
      it.name = st.text(1);
      it.grp = st.text(2);
      it.unit = st.text(3);
      it.stockable = st.int64(4) != 0;
      it.cost = st.int64(5);
    }
  }
  std::vector<Opening> openings;
  {
    sqlite::Stmt st = q.query(
        "SELECT item_id, qty, rate, batch, serials, date FROM opening_stock WHERE qty > 0 ORDER BY date, id");
    while (st.next())
      openings.push_back({st.text(0), st.text(3), st.text(4), st.text(5), st.real(1), st.int64(2)});
  }

  std::deque<LineCost> costs;  // stable addresses: waiting lines and the register point into it
  std::unordered_map<std::string, std::vector<LineCost*>> issued;
  std::unordered_map<std::string, std::string> salesmen;
  std::vector<Pending> pending;
  std::size_t nextOpening = 0;

  sqlite::Stmt st = q.query(
      "SELECT s.id, s.vtype, s.series || '-' || s.bill_no, s.bill_date, s.sector, COALESCE(s.party_id, ''), "
      "COALESCE(NULLIF(p.name, ''), s.party_name), COALESCE(NULLIF(p.mobile, ''), s.party_mobile), s.return_of, "
      "l.item_id, l.name, l.unit, l.qty, l.stock_qty, l.taxable, l.batch, l.serials, l.barcode, l.src, "
      "(l.qty + l.free) * l.per, s.amount_only, s.attrs, l.attrs "
      "FROM standing_vouchers s JOIN sale_lines l ON l.sale_id = s.id LEFT JOIN parties p ON p.id = s.party_id "
      "WHERE l.stock_qty <> 0 OR s.vtype IN ('sale', 'sale_return') "
      "ORDER BY s.bill_date, s.created_at, s.id, l.ln");
  while (st.next()) {
    ProfitLine pl;
    pl.SaleID = st.text(0);
    pl.VType = st.text(1);
    pl.No = st.text(2);
    pl.Date = st.text(3);
    const std::string sector = st.text(4);
    pl.PartyID = st.text(5);
    pl.Party = st.text(6);
    pl.Mobile = st.text(7);
    const std::string returnOf = st.text(8);
    pl.ItemID = st.text(9);
    pl.Item = st.text(10);
    pl.Unit = st.text(11);
    pl.Qty = st.real(12);
    const double stockQty = st.real(13);
    pl.Sales = st.int64(14);
    pl.Batch = st.text(15);
    pl.Serials = st.text(16);
    const std::string code = st.text(17);
    const std::string src = st.text(18);
    double base = st.real(19);
    const bool amountOnly = st.int64(20) != 0;
    const bool sold = pl.VType == "sale" || pl.VType == "sale_return";
    if (amountOnly) {
      pl.Qty = 0;
      base = 0;
    }

    while (nextOpening < openings.size() && openings[nextOpening].date <= pl.Date) {
      const Opening& o = openings[nextOpening++];
      auto it = items.find(o.item);
      if (it == items.end() || !it->second.stockable) continue;
      CostLot lot;
      lot.typ = "opening";
      lot.date = o.date;
      lot.batch = o.batch;
      lot.qty = o.qty;
      lot.value = paise(static_cast<double>(o.rate) * o.qty);
      lot.unknown = o.rate <= 0;
      lot.serials = items::SplitSerials(o.serials);
      if (o.rate > 0) {
        it->second.lastIn = static_cast<double>(o.rate);
        it->second.hasLotIn = true;
      }
      it->second.put(std::move(lot));
    }

    auto found = items.find(pl.ItemID);
    if (found == items.end()) {
      found = items.emplace(pl.ItemID, ItemCosts{}).first;
      found->second.name = pl.Item;
      found->second.unit = pl.Unit;
    }
    ItemCosts& item = found->second;

    LineCost& c = costs.emplace_back();
    c.id = pl.SaleID;
    c.typ = pl.VType;
    c.no = pl.No;
    c.date = pl.Date;
    c.qty = r3(std::abs(base));
    const double d = r3(std::abs(stockQty));

    if (!amountOnly) {
      if (stockQty < 0) {
        c.qty = d;
        item.take(c, items::SplitSerials(pl.Serials), pl.Batch, code, d, purchaseType(pl.VType) ? returnOf : "");
        if (!purchaseType(pl.VType)) issued[pl.SaleID + '\0' + pl.ItemID].push_back(&c);
      } else if (stockQty > 0) {
        c.qty = d;
        CostLot lot{pl.SaleID, pl.VType, pl.No, pl.Date, pl.Party, pl.Batch, code, items::SplitSerials(pl.Serials),
                    d, 0, false};
        if (purchaseType(pl.VType)) {
          lot.value = pl.Sales;
          item.lastIn = static_cast<double>(pl.Sales) / d;
          item.hasLotIn = true;
          if (!code.empty()) item.codes.insert(code);
        } else {
          // A stock-in that is no purchase gives back the cost at which the
          // goods went out.
          double serialCost = 0;
          double k = 0;
          for (const std::string& s : lot.serials) {
            auto it = item.sent.find(s);
            if (it == item.sent.end()) continue;
            k += 1;
            serialCost += it->second;
          }
          const double rest = r3(d - k);
          double rate = 0;
          bool known = false;
          if (!returnOf.empty()) {
            auto it = issued.find(returnOf + '\0' + pl.ItemID);
            if (it != issued.end()) known = lineAverage(it->second, rate);
          }
          if (!known && item.hasOut) {
            rate = item.lastOut;
            known = true;
          }
          if (!known) known = item.avg(rate);
          if (!known && item.cost > 0) {
            rate = static_cast<double>(item.cost);
            known = true;
            c.est = true;
          }
          if (!known) rate = 0;
          lot.unknown = rest > 0 && !known;
          int64_t value = paise(serialCost + rate * rest);
          if (lot.unknown) {
            c.unknown = d;
            value = 0;
          }
          lot.value = value;
          c.cost = value;
          c.parts.push_back({"return", "", "", "", "", "", d, value});
        }
        item.put(std::move(lot));
      } else if (pl.VType == "sale" && !src.empty() && issued.contains(src + '\0' + pl.ItemID)) {
        const std::vector<LineCost*>& from = issued[src + '\0' + pl.ItemID];
        double rate = 0;
        if (lineAverage(from, rate)) {
          c.cost = paise(rate * c.qty);
          const LineCost& first = *from.front();
          c.parts.push_back({"challan", first.typ, first.id, first.no, first.date, "", c.qty, c.cost});
        } else {
          c.unknown = c.qty;
        }
      } else if (item.stockable) {
        c.unknown = c.qty;
      } else if (item.cost > 0) {
        c.cost = paise(static_cast<double>(item.cost) * c.qty);
        c.parts.push_back({"item", "", "", "", "", "", c.qty, c.cost});
      } else if (sector == "restaurant") {
        c.unknown = c.qty;
      } else {
        c.parts.push_back({"service", "", "", "", "", "", c.qty, 0});
      }
    }

    if (sold) {
      pl.Group = item.grp;
      auto sm = salesmen.find(pl.SaleID);
      if (sm != salesmen.end()) {
        pl.Salesman = sm->second;
      } else {
        pl.Salesman = salesmanOf(st.text(21));
        if (pl.Salesman.empty() && !returnOf.empty()) {
          auto of = salesmen.find(returnOf);
          if (of != salesmen.end()) pl.Salesman = of->second;
        }
        salesmen.emplace(pl.SaleID, pl.Salesman);
      }
      pl.Attrs = jsonTexts(st.text(22));
      if (stockQty < 0 && !amountOnly) {
        if (c.unknown <= 0 && c.waiting <= 0 && c.qty > 0) {
          item.lastOut = static_cast<double>(c.cost) / c.qty;
          item.hasOut = true;
        }
        for (const auto& [s, v] : c.serials) item.sent[s] = static_cast<double>(v);
      }
      const int sign = pl.VType == "sale_return" ? -1 : 1;
      pending.push_back({std::move(pl), &c, sign});
    }
  }

  CostBook book;
  for (auto& [id, item] : items) {
    for (ShortOut& s : item.shorts) {
      s.c->unknown = r3(s.c->unknown + s.need);
      s.c->waiting = 0;
    }
    item.shorts.clear();
    for (const CostLot& l : item.lots)
      if (!l.unknown) book.Closing += l.value;
  }

  book.Lines.reserve(pending.size());
  for (Pending& p : pending) {
    LineCost& c = *p.c;
    if (c.unknown > 0) {
      const ItemCosts& item = items[p.line.ItemID];
      const int64_t rate = item.hasLotIn && item.lastIn > 0 ? static_cast<int64_t>(item.lastIn + 0.5) : item.cost;
      if (rate > 0) {
        const int64_t part = paise(static_cast<double>(rate) * c.unknown);
        c.parts.push_back({"item", "", "", "", "", "", c.unknown, part});
        c.cost += part;
        c.unknown = 0;
        c.est = true;
      }
    }
    ProfitLine& l = p.line;
    l.Parts = std::move(c.parts);
    l.Est = c.est;
    l.Cost = p.sign * c.cost;
    l.Sales = p.sign * l.Sales;
    l.Qty = p.sign * std::abs(l.Qty);
    if (c.unknown > 0)
      l.NoCost = true;
    else
      l.Profit = l.Sales - l.Cost;
    book.Lines.push_back(std::move(l));
  }
  return book;
}

std::shared_ptr<const CostBook> CostCache::Costs(sqlite::Conn& q) {
  std::lock_guard lock(mu_);
  std::string key = CostKey(q);
  if (book_ && key == key_) return book_;
  auto book = std::make_shared<const CostBook>(BuildCosts(q));
  key_ = std::move(key);
  book_ = book;
  return book;
}

}  // namespace zlm::profit
