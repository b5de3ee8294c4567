// The row readers of the four import kinds.
#include "imports/rows.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "core/errors.h"
#include "core/fmt.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/utf8.h"
#include "imports/cells.h"

namespace zlm::imports {

uint32_t Has::bit(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"price", "barcode", "group", "unit",    "loose",   "cost",  "mrp",
                                               "tax",   "hsn",     "service", "attrs", "opening", "mobile"};
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    if (kKeys[i] == key) return uint32_t{1} << i;
  throw core::InternalError("no supplied-cell key " + std::string(key));
}

std::string AttrsJson(const std::map<std::string, std::string>& m) {
  core::Json j = core::Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return core::DumpJson(j);
}

namespace {

// The levels of a path text, split at "›" with the blanks beside it kept.
std::vector<std::string> levels(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  const std::string_view sep = "›";
  for (;;) {
    std::size_t at = path.find(sep);
    out.emplace_back(path.substr(0, at));
    if (at == std::string_view::npos) break;
    path = path.substr(at + sep.size());
  }
  return out;
}

bool upperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool isGSTIN(std::string_view s) {
  if (s.size() != 15) return false;
  for (int i = 0; i < 2; ++i)
    if (!digit(s[i])) return false;
  for (int i = 2; i < 7; ++i)
    if (!upperLetter(s[i])) return false;
  for (int i = 7; i < 11; ++i)
    if (!digit(s[i])) return false;
  return upperLetter(s[11]) && ((s[12] >= '1' && s[12] <= '9') || upperLetter(s[12])) && s[13] == 'Z' &&
         (digit(s[14]) || upperLetter(s[14]));
}

bool isPAN(std::string_view s) {
  if (s.size() != 10) return false;
  for (int i = 0; i < 5; ++i)
    if (!upperLetter(s[i])) return false;
  for (int i = 5; i < 9; ++i)
    if (!digit(s[i])) return false;
  return upperLetter(s[9]);
}

std::string noBlanksUpper(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out.push_back(c);
  return core::ToUpper(out);
}

// An opening balance as a party or account row gives it: the side from the
// side cell, else from the amount's own words; without a side the amount
// keeps its sign and sided stays false.
struct Balance {
  int64_t amount = 0;
  bool given = false;
  bool sided = false;
  std::string err;
};

Balance readBalance(const Table& t, const std::vector<std::string>& row, std::string_view debitKey,
                    std::string_view creditKey) {
  Balance b;
  AmountCell dr = ParseAmount(t.cell(row, debitKey));
  AmountCell cr = ParseAmount(t.cell(row, creditKey));
  if (!dr.Err.empty() || !cr.Err.empty()) {
    b.err = "The balance is not a number";
    return b;
  }
  if (dr.Present || cr.Present) {
    b.amount = dr.Amount - cr.Amount;
    b.given = b.sided = true;
    return b;
  }
  std::string opening = t.cell(row, "opening");
  if (opening.empty()) return b;
  AmountCell a = ParseAmount(opening);
  if (!a.Err.empty()) {
    b.err = core::Format("Opening balance “%s” is not a number", opening);
    return b;
  }
  SideCell side = BalanceSide(t.cell(row, "side"));
  if (!side.OK) side = BalanceSide(opening);
  b.given = true;
  if (side.OK) {
    int64_t mag = a.Amount < 0 ? -a.Amount : a.Amount;
    b.amount = side.Debit ? mag : -mag;
    b.sided = true;
  } else {
    b.amount = a.Amount;
  }
  return b;
}

// Whether the row is one of the template's examples, unchanged.
bool isExample(const std::set<std::string>& examples, std::string_view kind, std::string_view name, const Table& t,
               const std::vector<std::string>& row) {
  if (examples.empty()) return false;
  // A row whose name no example has is no example: most rows stop here,
  // before their every cell is put in its compared form.
  const std::string named = ExampleKey(kind, name, "");
  auto first = examples.lower_bound(named);
  if (first == examples.end() || !first->starts_with(named)) return false;
  return examples.count(
             ExampleKey(kind, name, RowSignature(t.Keys, [&](std::string_view key) { return t.cell(row, key); }))) > 0;
}

}  // namespace

std::vector<ItemRow> ReadItems(const Table& t, const ImportKind& kind, const ItemOptions& o, ReadCounts& out) {
  std::vector<ItemRow> list;
  list.reserve(std::min<std::size_t>(t.Rows.size(), kMaxRows));  // rows are large: grown, they would be moved often
  std::map<std::string, std::size_t> seen;
  out.Rows = t.dataRows([&](int rowNo, const std::vector<std::string>& row) {
    auto refuse = [&](std::string msg) { out.Errors.push_back({rowNo, std::move(msg)}); };
    ItemRow r;
    r.Row = rowNo;
    items::Item& it = r.Item;
    std::string name = t.cell(row, "name");
    if (name.empty()) return refuse("The item name is empty");
    std::string priceText = t.cell(row, "price");
    AmountCell price = ParseAmount(priceText);
    if (!price.Err.empty() || price.Amount < 0)
      return refuse(core::Format("Sale price “%s” is not a number", priceText));
    if (price.Present) r.Supplied.insert("price");
    if (isExample(o.Examples, "items", name, t, row)) {
      ++out.Examples;
      return;
    }
    it.Name = name;
    it.Price = price.Amount;
    it.OwnTax = true;
    it.Stockable = o.StockByDefault;
    if (std::string v = t.cell(row, "barcode"); !v.empty()) {
      it.Barcode = v;
      r.Supplied.insert("barcode");
    }
    if (std::string v = t.cell(row, "group"); !v.empty()) {
      it.Group = GroupPath(v);
      r.Supplied.insert("group");
    }
    if (std::string v = t.cell(row, "unit"); !v.empty()) {
      it.Unit = v;
      r.Supplied.insert("unit");
    }
    if (std::string v = t.cell(row, "loose"); !v.empty()) {
      PackCell p = ParsePack(v);
      if (!p.OK) return refuse(core::Format("Pack “%s” is not a number of pieces, like 10 or 1x10", v));
      it.Loose = static_cast<int>(p.Pieces);
      it.LooseUnit = p.Unit.empty() ? o.LooseUnit : p.Unit;
      r.Supplied.insert("loose");
      if (p.Pieces > 1 && it.Unit.empty()) it.Unit = o.Unit;
    }
    if (std::string v = t.cell(row, "cost"); !v.empty()) {
      AmountCell a = ParseAmount(v);
      if (!a.Err.empty() || a.Amount < 0) return refuse(core::Format("Purchase price “%s” is not a number", v));
      it.Cost = a.Amount;
      r.Supplied.insert("cost");
    }
    if (std::string v = t.cell(row, "mrp"); !v.empty()) {
      AmountCell a = ParseAmount(v);
      if (!a.Err.empty() || a.Amount < 0) return refuse(core::Format("MRP “%s” is not a number", v));
      it.MRP = a.Amount;
      r.Supplied.insert("mrp");
    }
    if (std::string v = t.cell(row, "tax"); !v.empty()) {
      PercentCell p = ParsePercent(v);
      if (!p.Err.empty()) return refuse(core::Format("Tax “%s” is not a percentage", v));
      // Beyond any rate the item check takes; it refuses the row with its own sentence.
      it.TaxBP = static_cast<int>(std::min<int64_t>(p.BP, 1'000'000));
      r.Supplied.insert("tax");
    } else if (!it.Group.empty()) {
      it.OwnTax = false;
    } else {
      it.TaxBP = static_cast<int>(o.DefaultTaxBP);
    }
    if (std::string v = t.cell(row, "hsn"); !v.empty()) {
      it.HSN = v;
      r.Supplied.insert("hsn");
    } else if (it.OwnTax) {
      it.HSN = o.HSN;
    }
    if (std::string v = t.cell(row, "service"); !v.empty()) {
      ServiceCell s = ParseService(v);
      if (!s.Err.empty()) return refuse(core::Format("Service must be Yes or No, not “%s”", v));
      it.Stockable = !s.Service;
      r.Supplied.insert("service");
    }
    std::map<std::string, std::string> attrs;
    for (const Column& c : kind.Columns) {
      if (!c.Key.starts_with("attr:")) continue;
      if (std::string v = t.cell(row, c.Key); !v.empty()) attrs[c.Key.substr(5)] = v;
    }
    if (!attrs.empty()) {
      it.Attrs = AttrsJson(attrs);
      r.Supplied.insert("attrs");
    }
    if (std::string v = t.cell(row, "qty"); !v.empty()) {
      r.Supplied.insert("opening");
      QtyCell q = ParseQty(v);
      if (!q.Err.empty()) return refuse(core::Format("Opening stock “%s” must be a number with at most 3 decimals", v));
      if (q.Qty < 0) return refuse("Opening stock cannot be below zero");
      it.Opening = std::vector<items::OpeningStock>{};
      if (q.Qty > 0) {
        items::OpeningStock line;
        line.Qty = q.Qty;
        line.Rate = it.Cost;
        if (std::string rv = t.cell(row, "rate"); !rv.empty()) {
          AmountCell a = ParseAmount(rv);
          if (!a.Err.empty() || a.Amount < 0) return refuse(core::Format("Opening rate “%s” is not a number", rv));
          line.Rate = a.Amount;
        }
        std::string expiry = t.cell(row, "expiry");
        DateCell e = ParseExpiry(expiry);
        if (!e.Err.empty()) return refuse(core::Format("Expiry “%s” is not a date", expiry));
        std::string mfg = t.cell(row, "mfg");
        DateCell m = ParseExpiry(mfg);
        if (!m.Err.empty()) return refuse(core::Format("Mfg date “%s” is not a date", mfg));
        line.Expiry = e.Date;
        line.Mfg = m.Date;
        line.Batch = t.cell(row, "batch");
        line.Date = o.OpeningDate;
        if (!line.Batch.empty()) it.Track = "batch";
        else if (!line.Expiry.empty() || !line.Mfg.empty())
          return refuse("Enter the batch no. for this expiry / mfg date");
        it.Opening->push_back(std::move(line));
      }
    }
    if (o.Track == "batch" && it.Stockable &&
        (!it.Opening || it.Opening->empty() || !(*it.Opening)[0].Batch.empty()))
      it.Track = "batch";
    std::string key = it.Barcode.empty() ? "n:" + LowerText(it.Name) : "b:" + it.Barcode;
    auto earlier = seen.find(key);
    if (earlier == seen.end()) {
      seen[key] = list.size();
      list.push_back(std::move(r));
      return;
    }
    ItemRow& first = list[earlier->second];
    bool batchLine = it.Opening && !it.Opening->empty() && !(*it.Opening)[0].Batch.empty();
    if (batchLine && first.Item.Track == "batch") {
      const std::string mine = core::FoldCase((*it.Opening)[0].Batch);
      if (first.Item.Opening)
        for (const auto& line : *first.Item.Opening)
          if (core::FoldCase(line.Batch) == mine)
            return refuse(core::Format("Batch %s of this item is already in row %d", line.Batch, first.Row));
      if (!first.Item.Opening) first.Item.Opening = std::vector<items::OpeningStock>{};
      first.Item.Opening->push_back((*it.Opening)[0]);
      first.Supplied.insert("opening");
      return;
    }
    refuse(core::Format("The same item is already in row %d", first.Row));
  });
  return list;
}

std::vector<GroupRow> ReadGroups(const Table& t, const std::set<std::string>& examples, ReadCounts& out) {
  std::vector<GroupRow> list;
  std::set<std::string> seen;
  out.Rows = t.dataRows([&](int rowNo, const std::vector<std::string>& row) {
    GroupRow r;
    r.Row = rowNo;
    std::string name = t.cell(row, "name");
    if (name.empty()) return out.Errors.push_back({rowNo, "The group name is empty"});
    std::string parent = t.cell(row, "parent");
    if (!parent.empty()) r.Path = levels(GroupPath(parent));
    for (auto& l : levels(GroupPath(name))) r.Path.push_back(std::move(l));
    if (std::string v = t.cell(row, "tax"); !v.empty()) {
      PercentCell p = ParsePercent(v);
      if (!p.Err.empty()) return out.Errors.push_back({rowNo, core::Format("Tax “%s” is not a percentage", v)});
      r.TaxBP = p.BP;
    }
    if (std::string v = t.cell(row, "hsn"); !v.empty()) r.HSN = v;
    if (isExample(examples, "groups", name, t, row)) {
      ++out.Examples;
      return;
    }
    std::string key;
    for (std::size_t i = 0; i < r.Path.size(); ++i) key += (i ? "›" : "") + LowerText(r.Path[i]);
    if (!seen.insert(key).second) {
      ++out.Repeats;
      return;
    }
    list.push_back(std::move(r));
  });
  return list;
}

std::vector<PartyRow> ReadParties(const Table& t, std::string_view country, std::string_view currency,
                                  std::string_view openingDate, const std::set<std::string>& examples,
                                  ReadCounts& out) {
  const bool indian = country == "IN" || (country.empty() && currency == "INR");
  std::vector<PartyRow> list;
  std::map<std::string, int> seen;
  out.Rows = t.dataRows([&](int rowNo, const std::vector<std::string>& row) {
    auto refuse = [&](std::string msg) { out.Errors.push_back({rowNo, std::move(msg)}); };
    PartyRow r;
    r.Row = rowNo;
    r.Indian = indian;
    accounts::Party& p = r.Party;
    std::string name = t.cell(row, "name");
    if (name.empty()) return refuse("The party name is empty");
    std::string mobile = accounts::NormalizeMobile(t.cell(row, "mobile"));
    if (!mobile.empty()) r.Supplied.insert("mobile");
    if (isExample(examples, "parties", name, t, row)) {
      ++out.Examples;
      return;
    }
    p.Name = name;
    p.Mobile = mobile;
    p.GroupID = "debtors";
    if (std::string v = t.cell(row, "type"); !v.empty()) {
      PartyGroupCell g = PartyGroup(v);
      if (!g.Err.empty()) return refuse(core::Format("Type must be Customer or Supplier, not “%s”", v));
      p.GroupID = g.GroupID;
      r.Supplied.insert("group");
    }
    Balance b = readBalance(t, row, "receivable", "payable");
    if (!b.err.empty()) return refuse(b.err);
    if (b.given) {
      // Without a side a customer's amount is owed to the shop, a supplier's owed by it.
      p.Opening = !b.sided && p.GroupID == "creditors" ? -b.amount : b.amount;
      r.Supplied.insert("opening");
      if (p.Opening != 0) {
        p.OpeningDate = std::string(openingDate);
        if (std::string v = t.cell(row, "date"); !v.empty()) {
          DateCell d = ParseDate(v);
          if (!d.Err.empty()) return refuse(core::Format("Opening date “%s” is not a date", v));
          p.OpeningDate = d.Date;
        }
      }
    }
    std::map<std::string, std::string> details;
    for (const char* key : {"taxId", "pan", "address", "city", "state", "postal", "email"}) {
      std::string v = t.cell(row, key);
      if (v.empty()) continue;
      std::string_view k = key;
      details[key] = (k == "taxId" || k == "pan" || k == "postal") ? noBlanksUpper(v) : v;
    }
    if (!details.empty()) {
      details["country"] = std::string(country);
      r.Supplied.insert("attrs");
    }
    if (country == "IN") {
      if (auto g = details.find("taxId"); g != details.end() && !isGSTIN(g->second))
        return refuse(core::Format("GSTIN %s is not valid", g->second));
      if (auto g = details.find("pan"); g != details.end() && !isPAN(g->second))
        return refuse(core::Format("PAN %s is not valid", g->second));
    }
    p.Attrs = AttrsJson(details);
    std::string key = mobile.empty() ? "n:" + LowerText(name) : "m:" + mobile;
    if (auto e = seen.find(key); e != seen.end())
      return refuse(core::Format("The same party is already in row %d", e->second));
    seen[key] = rowNo;
    list.push_back(std::move(r));
  });
  return list;
}

std::vector<AccountRow> ReadAccounts(const Table& t, std::string_view openingDate,
                                     const std::set<std::string>& examples, ReadCounts& out) {
  std::vector<AccountRow> list;
  std::map<std::string, int> seen;
  out.Rows = t.dataRows([&](int rowNo, const std::vector<std::string>& row) {
    auto refuse = [&](std::string msg) { out.Errors.push_back({rowNo, std::move(msg)}); };
    AccountRow r;
    r.Row = rowNo;
    std::string name = t.cell(row, "name");
    if (name.empty()) return refuse("The account name is empty");
    if (isExample(examples, "accounts", name, t, row)) {
      ++out.Examples;
      return;
    }
    r.Account.Name = name;
    r.Group = t.cell(row, "group");
    if (!r.Group.empty()) r.Supplied.insert("group");
    Balance b = readBalance(t, row, "debit", "credit");
    if (!b.err.empty()) return refuse(b.err);
    if (b.given) {
      r.Account.Opening = b.amount;
      r.Explicit = b.sided;
      r.Supplied.insert("opening");
      if (b.amount != 0) {
        r.Account.OpeningDate = std::string(openingDate);
        if (std::string v = t.cell(row, "date"); !v.empty()) {
          DateCell d = ParseDate(v);
          if (!d.Err.empty()) return refuse(core::Format("Opening date “%s” is not a date", v));
          r.Account.OpeningDate = d.Date;
        }
      }
    }
    std::string key = LowerText(name);
    if (auto e = seen.find(key); e != seen.end())
      return refuse(core::Format("The same account is already in row %d", e->second));
    seen[key] = rowNo;
    list.push_back(std::move(r));
  });
  return list;
}

}  // namespace zlm::imports
