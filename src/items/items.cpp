#include "items/items.h"

#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "company/numbers.h"
#include "company/units.h"
#include "core/clock.h"
#include "core/errors.h"
#include <nlohmann/json.hpp>

#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "items/groups.h"
#include "items/internal.h"
#include "items/lots.h"
#include "items/search.h"

namespace zlm::items {

using core::InvalidError;
using core::Json;
using sqlite::Conn;

namespace {

constexpr double kMaxStockLevel = 10'000'000;
constexpr int kMaxLoose = 10'000;
constexpr int kMaxAddons = 30;
constexpr std::size_t kMaxOpening = 200;
constexpr std::size_t kMaxCodeBytes = 64;

[[noreturn]] void unreadable() { throw InvalidError(std::string(core::kUnreadable)); }

using detail::moneyOK;

std::string today(std::string_view given) {
  return given.empty() ? core::LocalDate(core::ProgramClock().now()) : std::string(given);
}

bool isoDay(std::string_view s) {
  std::string out;
  return s.size() == 10 && ParseLotDate(s, out) && out == s;
}

// ---- JSON of the kinds the field table has no reader for -----------------

void readQty(const Json& v, double& out) {
  if (!v.is_number()) unreadable();
  out = v.get<double>();
}
void writeQty(double v, Json& out) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) out = static_cast<int64_t>(v);
  else out = v;
}

void readTexts(const Json& v, std::optional<std::vector<std::string>>& out) {
  std::vector<std::string> list;
  core::detail::readValue(v, list);
  out = std::move(list);
}
void writeTexts(const std::optional<std::vector<std::string>>& v, Json& out) {
  out = Json::array();
  if (v)
    for (const auto& s : *v) out.push_back(s);
}

void readMoneyMap(const Json& v, std::optional<std::map<std::string, int64_t>>& out) {
  std::map<std::string, int64_t> m;
  core::detail::eachMember(v, [&](const std::string& k, const Json& x) {
    int64_t n = 0;
    core::detail::readValue(x, n);
    m[k] = n;
  });
  out = std::move(m);
}
void writeMoneyMap(const std::optional<std::map<std::string, int64_t>>& v, Json& out) {
  out = Json::object();
  if (v)
    for (const auto& [k, n] : *v) out[k] = n;
}

// Attribute objects travel as raw JSON text: any value is kept as written.
void readRaw(const Json& v, std::string& out) { out = core::DumpJson(v); }
void writeRaw(const std::string& text, Json& out) {
  try {
    out = core::ParseFirstJson(text);
  } catch (const core::Error&) {
    out = Json::object();
  }
}

using core::Field;

const core::FieldTable<OpeningStock>& openingFields() {
  using O = OpeningStock;
  static const core::FieldTable<OpeningStock> table{
      Field("qty", &O::Qty, readQty, writeQty),
      Field("rate", &O::Rate),
      Field("batch", &O::Batch),
      Field("mfg", &O::Mfg),
      Field("expiry", &O::Expiry),
      Field("serials", &O::Serials),
      Field("date", &O::Date),
      Field("mrp", &O::MRP),
  };
  return table;
}

void readOpening(const Json& v, std::optional<std::vector<OpeningStock>>& out) {
  if (!v.is_array()) unreadable();
  std::vector<OpeningStock> lines;
  lines.reserve(v.size());
  for (const auto& x : v) {
    OpeningStock o;
    openingFields().Read(x, o);
    lines.push_back(std::move(o));
  }
  out = std::move(lines);
}
void writeOpening(const std::optional<std::vector<OpeningStock>>& v, Json& out) {
  out = Json::array();
  if (v)
    for (const auto& o : *v) {
      Json j;
      openingFields().Write(o, j);
      out.push_back(std::move(j));
    }
}

const core::FieldTable<ItemSize>& sizeFields() {
  using S = ItemSize;
  static const core::FieldTable<ItemSize> table{
      Field("id", &S::ID),         Field("name", &S::Name), Field("colour", &S::Colour),
      Field("price", &S::Price),   Field("mrp", &S::MRP),   Field("barcode", &S::Barcode),
      Field("off", &S::Off),       Field("stock", &S::Stock, readQty, writeQty),
      Field("opening", &S::Opening, [](const Json& v, std::optional<double>& out) {
        double q = 0;
        readQty(v, q);
        out = q;
      }, [](const std::optional<double>& v, Json& out) {
        if (v) writeQty(*v, out);
      }),
  };
  return table;
}

void readSizeList(const Json& v, std::optional<std::vector<ItemSize>>& out) {
  if (!v.is_array()) unreadable();
  std::vector<ItemSize> list;
  for (const auto& x : v) {
    ItemSize s;
    sizeFields().Read(x, s);
    list.push_back(std::move(s));
  }
  out = std::move(list);
}
void writeSizeList(const std::optional<std::vector<ItemSize>>& v, Json& out) {
  out = Json::array();
  if (v)
    for (const auto& s : *v) {
      Json j;
      sizeFields().Write(s, j);
      out.push_back(std::move(j));
    }
}

void readAttrMap(const Json& v, std::map<std::string, std::string>& out) {
  out.clear();
  core::detail::eachMember(v, [&](const std::string& k, const Json& x) { out[k] = core::DumpJson(x); });
}
void writeAttrMap(const std::map<std::string, std::string>& v, Json& out) {
  out = Json::object();
  for (const auto& [k, text] : v) writeRaw(text, out[k]);
}

const core::FieldTable<Item>& itemFields() {
  using I = Item;
  static const core::FieldTable<Item> table{
      Field("id", &I::ID),
      Field("barcode", &I::Barcode),
      Field("name", &I::Name),
      Field("group", &I::Group),
      Field("groupId", &I::GroupID),
      Field("unit", &I::Unit),
      Field("price", &I::Price),
      Field("cost", &I::Cost),
      Field("mrp", &I::MRP),
      Field("taxBp", &I::TaxBP),
      Field("hsn", &I::HSN),
      Field("ownTax", &I::OwnTax),
      Field("zeroKind", &I::ZeroKind),
      Field("rcm", &I::RCM),
      Field("stockable", &I::Stockable),
      Field("track", &I::Track),
      Field("loose", &I::Loose),
      Field("looseUnit", &I::LooseUnit),
      Field("minQty", &I::MinQty, readQty, writeQty),
      Field("maxQty", &I::MaxQty, readQty, writeQty),
      Field("location", &I::Location),
      Field("off", &I::Off),
      Field("parentId", &I::ParentID),
      Field("size", &I::Size),
      Field("colour", &I::Colour),
      Field("sizes", &I::Sizes, readSizeList, writeSizeList),
      Field("openingDate", &I::OpeningDate).omitEmpty(),
      Field("addons", &I::Addons, readTexts, writeTexts),
      Field("addonsToGroup", &I::AddonsToGroup),
      Field("attrs", &I::Attrs, readRaw, writeRaw),
      Field("opening", &I::Opening, readOpening, writeOpening),
      Field("extra", &I::Extra, readTexts, writeTexts),
      Field("codePrices", &I::CodePrices, readMoneyMap, writeMoneyMap),
      Field("codeMrps", &I::CodeMRPs, readMoneyMap, writeMoneyMap),
      Field("codeAttrs", &I::CodeAttrs, readAttrMap, writeAttrMap),
      Field("photo", &I::Photo).omitEmpty(),
  };
  return table;
}

// Trimmed, one trailing full stop dropped, upper case: the form an unknown
// unit is compared in.
std::string unitForm(std::string_view typed) {
  std::string s = core::TrimSpace(typed);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return core::ToUpper(s);
}

bool hasMoreThan3Decimals(double q) {
  double scaled = q * 1000;
  return std::fabs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, std::fabs(scaled));
}

void tidyCodes(Item& it) {
  if (!it.Extra) return;
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& raw : *it.Extra) {
    std::string c = core::TrimSpace(raw);
    if (c.empty() || !seen.insert(c).second) continue;
    if (c.size() > kMaxCodeBytes) throw InvalidError("Barcode is too long");
    if (c == it.Barcode) continue;
    out.push_back(std::move(c));
  }
  it.Extra = std::move(out);
}

void tidyAddons(Item& it) {
  if (!it.Addons) return;
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& raw : *it.Addons) {
    std::string a = core::TrimSpace(raw);
    if (a.empty() || !seen.insert(a).second) continue;
    out.push_back(std::move(a));
  }
  if (out.size() > kMaxAddons) throw InvalidError(core::Format("Up to %d add-ons", kMaxAddons));
  it.Addons = std::move(out);
}

void normalizeOpening(const Item& it, OpeningStock& o, const std::string& day) {
  o.Batch = TidyBatch(o.Batch);
  LotDates(o.Mfg, o.Expiry, day);
  o.Serials = JoinSerials(SplitSerials(o.Serials));
  if (o.Date.empty()) o.Date = day;
  else if (!isoDay(o.Date)) throw InvalidError("Opening stock date is not valid");
  if (!(o.Qty >= 0.001 && o.Qty <= 1'000'000)) throw InvalidError("Opening quantity must be between 0.001 and 10,00,000");
  if (hasMoreThan3Decimals(o.Qty)) throw InvalidError("Opening quantity can have at most 3 decimals");
  if (!moneyOK(o.Rate) || !moneyOK(o.MRP)) throw InvalidError("Opening rate is too large");
  if (core::LetterCount(o.Batch) > 40) throw InvalidError("Batch number is too long");
  if (it.Track == "batch" && o.Batch.empty()) throw InvalidError("Opening stock: enter the batch number of every row");
  if (it.Track == "serial") {
    std::size_t n = SplitSerials(o.Serials).size();
    if (static_cast<double>(n) != o.Qty)
      throw InvalidError(core::Format("Opening stock: enter %g serial number(s), one for each piece", o.Qty));
  }
}

}  // namespace

void ReadItem(const Json& body, Item& it) { itemFields().Read(body, it); }

std::vector<ItemSize> ParseSizes(const Json& list) {
  std::optional<std::vector<ItemSize>> out;
  readSizeList(list, out);
  return std::move(*out);
}

Json ItemJSON(const Item& it) {
  Json out;
  itemFields().Write(it, out);
  if (!it.AddonsToGroup) out.erase("addonsToGroup");
  if (!it.Opening || it.Opening->empty()) out.erase("opening");
  return out;
}

std::string ItemUnit(std::string_view typed, const std::vector<std::string>& saved) {
  std::string trimmed = core::TrimSpace(typed);
  if (trimmed.empty()) return "PCS";
  company::CanonicalUnit u = company::CanonUnit(trimmed);
  if (u.known) return u.code;
  std::string form = unitForm(trimmed);
  for (const auto& s : saved)
    if (!s.empty() && unitForm(s) == form) return form;
  throw InvalidError(core::Format(
      "“%s” is not a standard unit. Choose one from the list, like PCS, NOS, KGS, LTR, BOX or PAC", trimmed));
}

void NormalizeItem(Item& it, std::string_view todayGiven) {
  it.Name = core::Tidy(it.Name);
  it.Group = core::Tidy(it.Group);
  it.Barcode = core::TrimSpace(it.Barcode);
  it.HSN = core::ToUpper(core::TrimSpace(it.HSN));
  it.Unit = ItemUnit(it.Unit, it.savedUnits);
  if (it.Name.empty()) throw InvalidError("Please type the item name");
  if (core::LetterCount(it.Name) > 120) throw InvalidError("Item name is too long (max 120 letters)");
  if (core::HasHiddenControls(it.Name)) throw InvalidError(core::kHiddenControlsMessage);
  if (it.Barcode.size() > kMaxCodeBytes) throw InvalidError("Barcode is too long");
  if (it.HSN.size() > 20) throw InvalidError("HSN / item code is too long");
  if (!moneyOK(it.Price) || !moneyOK(it.Cost) || !moneyOK(it.MRP)) throw InvalidError("Price is too large");
  if (it.TaxBP < 0 || it.TaxBP > 5000) throw InvalidError(core::Format("Tax must be between 0%% and 50%%"));
  if (it.Track != "" && it.Track != "batch" && it.Track != "serial") throw InvalidError("Choose how this item is tracked");
  static const std::unordered_set<std::string> kZeroKinds = {"", "nil", "exempt", "nongst", "zero"};
  if (!kZeroKinds.count(it.ZeroKind) || it.TaxBP > 0) it.ZeroKind.clear();
  it.Location = core::Tidy(it.Location);
  if (!(it.MinQty >= 0 && it.MinQty <= kMaxStockLevel) || !(it.MaxQty >= 0 && it.MaxQty <= kMaxStockLevel))
    throw InvalidError(core::Format("Minimum and maximum stock must be between 0 and %d", int64_t(kMaxStockLevel)));
  if (it.MaxQty > 0 && it.MaxQty < it.MinQty) throw InvalidError("Maximum stock cannot be less than the minimum stock");
  if (core::LetterCount(it.Location) > 40) throw InvalidError("Location is too long (max 40 letters)");
  std::string attrs = core::TrimSpace(it.Attrs);
  if (attrs.empty() || attrs == "null" || attrs == "{}") {  // most items: nothing to parse
    it.Attrs = "{}";
  } else {
    try {
      it.Attrs = core::ObjectOrEmpty(attrs);
    } catch (const std::exception&) {
      throw InvalidError("Item attributes are not valid");
    }
  }
  tidyCodes(it);
  if (!it.Stockable) {
    it.Track.clear();
    if (it.Opening) it.Opening->clear();
    else it.Opening = std::vector<OpeningStock>{};  // a service item holds no opening stock
  }
  if (it.Loose > kMaxLoose || it.Loose < 0)
    throw InvalidError(core::Format("Pieces in one %s must be between 2 and %d", it.Unit, kMaxLoose));
  if (it.Loose < 2 || !it.Stockable || it.Track == "serial") {
    it.Loose = 0;
    it.LooseUnit.clear();
  } else {
    if (!core::TrimSpace(it.LooseUnit).empty()) it.LooseUnit = ItemUnit(it.LooseUnit, it.savedUnits);
    else it.LooseUnit.clear();
    if (it.LooseUnit.empty() || it.LooseUnit == it.Unit) it.LooseUnit = it.Unit == "PCS" ? "NOS" : "PCS";
  }
  detail::normalizeSizes(it);
  tidyAddons(it);
  if (!it.OpeningDate.empty() && !isoDay(it.OpeningDate)) throw InvalidError("Opening stock date is not valid");
  if (it.Opening) {
    if (it.Opening->size() > kMaxOpening) throw InvalidError("Too many opening stock rows");
    std::string day = today(todayGiven);
    for (auto& o : *it.Opening) normalizeOpening(it, o, day);
  }
}

// ---- Rows ------------------------------------------------------------------

namespace {

constexpr std::string_view kItemColumns =
    "i.id, i.barcode, i.name, i.grp, COALESCE(i.group_id, ''), i.unit, i.price, i.cost, i.mrp, i.tax_bp, i.hsn,"
    " i.own_tax, i.stockable, i.track, i.off_day, i.parent_id, i.size, i.colour, i.addons, i.min_qty, i.max_qty,"
    " i.location,"
    " (SELECT json_group_array(json_object('id', c.id, 'name', c.size, 'colour', c.colour, 'price', c.price,"
    "   'mrp', c.mrp, 'barcode', c.barcode, 'offDay', c.off_day, 'opening', c.opening))"
    "   FROM (SELECT k.*, COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = k.id), 0) AS opening"
    "     FROM items k WHERE k.parent_id = i.id AND k.active = 1 ORDER BY k.size_sort) c),"
    " i.attrs,"
    " (SELECT json_group_array(b.code) FROM (SELECT code FROM item_barcodes WHERE item_id = i.id ORDER BY id) b),"
    " (SELECT json_group_object(b.code, b.price) FROM (SELECT code, price FROM item_barcodes"
    "   WHERE item_id = i.id AND price > 0 ORDER BY id) b),"
    " (SELECT json_group_object(b.code, b.mrp) FROM (SELECT code, mrp FROM item_barcodes"
    "   WHERE item_id = i.id AND mrp > 0 ORDER BY id) b),"
    " (SELECT json_group_object(b.code, json(b.attrs)) FROM (SELECT code, attrs FROM item_barcodes"
    "   WHERE item_id = i.id AND json_valid(attrs) AND json(attrs) <> '{}' ORDER BY id) b),"
    " CASE WHEN i.photo <> '' OR i.parent_id = '' THEN i.photo"
    "   ELSE COALESCE((SELECT p.photo FROM items p WHERE p.id = i.parent_id), '') END,"
    " i.loose, i.loose_unit, i.zero_kind, i.rcm";

// A stored JSON text decoded; text that does not decode gives null.
Json decoded(std::string_view text) {
  try {
    return core::ParseFirstJson(text);
  } catch (const core::Error&) {
    return Json();
  }
}

std::vector<std::string> textList(std::string_view text) {
  std::vector<std::string> out;
  Json j = decoded(text);
  if (j.is_array())
    for (const auto& x : j)
      if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

std::map<std::string, int64_t> moneyMap(std::string_view text) {
  std::map<std::string, int64_t> out;
  Json j = decoded(text);
  if (j.is_object())
    for (auto it = j.begin(); it != j.end(); ++it)
      if (it.value().is_number_integer()) out[it.key()] = it.value().get<int64_t>();
  return out;
}

std::optional<std::string> nullIfEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// Settles the group, its path, and a following item's tax rate and HSN.
void placeItem(sqlite::WriteTx& tx, std::string_view sector, Item& it) {
  if (it.GroupID.empty() && !it.Group.empty()) it.GroupID = GroupByName(tx, sector, it.Group);
  if (it.GroupID.empty()) {
    it.Group.clear();
    it.OwnTax = true;
    return;
  }
  std::optional<ItemGroup> g = detail::resolvedGroup(tx, sector, it.GroupID);
  if (!g) throw InvalidError("The chosen group no longer exists");
  it.Group = g->Path;
  if (!it.OwnTax) {
    if (g->EffTaxBP) it.TaxBP = *g->EffTaxBP;
    it.HSN = g->EffHSN;
  }
}

void writeCodes(Conn& tx, const Item& it) {
  if (!it.Extra) return;
  for (const auto& code : *it.Extra) BarcodeTaken(tx, code, it.ID);
  std::unordered_set<std::string> wanted(it.Extra->begin(), it.Extra->end());
  std::unordered_set<std::string> kept;
  std::vector<int64_t> drop;
  {
    auto st = tx.query("SELECT id, code FROM item_barcodes WHERE item_id = ? ORDER BY id", it.ID);
    while (st.next()) {
      std::string code = st.text(1);
      if (wanted.count(code) && kept.insert(code).second) continue;
      drop.push_back(st.int64(0));
    }
  }
  for (int64_t id : drop) tx.exec("DELETE FROM item_barcodes WHERE id = ?", id);
  std::string now = core::Timestamp();
  for (const auto& code : *it.Extra)
    if (!kept.count(code)) tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES(?, ?, ?)", it.ID, code, now);
  auto setRates = [&](const std::optional<std::map<std::string, int64_t>>& rates, std::string_view column) {
    if (!rates) return;
    std::string sql = "UPDATE item_barcodes SET " + std::string(column) + " = ? WHERE item_id = ? AND code = ?";
    for (const auto& code : *it.Extra) {
      auto r = rates->find(code);
      int64_t v = r == rates->end() ? 0 : r->second;
      if (!moneyOK(v)) throw InvalidError(core::Format("Rate of barcode %s is not valid", code));
      tx.exec(sql, v, it.ID, code);
    }
  };
  setRates(it.CodePrices, "price");
  setRates(it.CodeMRPs, "mrp");
}

// The replaced primary code stays with the item as an extra code when some
// bill line of the item recorded it; a code no bill used is gone.
}  // namespace

void detail::keepUsedCode(sqlite::WriteTx& tx, std::string_view itemID, std::string_view oldCode, std::string_view newCode) {
  if (oldCode.empty() || oldCode == newCode) return;
  if (!tx.oneInt("SELECT 1 FROM sale_lines WHERE item_id = ? AND barcode = ? LIMIT 1", itemID, oldCode)) return;
  if (tx.oneInt("SELECT 1 FROM item_barcodes WHERE item_id = ? AND code = ? LIMIT 1", itemID, oldCode)) return;
  tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES(?, ?, ?)", itemID, oldCode, core::Timestamp());
}

namespace {

// fresh: the item row was inserted just now, so no opening line can name it
// yet (each must name a stored item) and there is nothing to delete.
void writeOpeningRows(Conn& tx, const Item& it, bool fresh) {
  if (!fresh) tx.exec("DELETE FROM opening_stock WHERE item_id = ?", it.ID);
  if (!it.Opening) return;
  for (const auto& o : *it.Opening)
    tx.exec(
        "INSERT INTO opening_stock(item_id, qty, rate, batch, mfg, expiry, serials, date, mrp)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
        it.ID, o.Qty, o.Rate, o.Batch, o.Mfg, o.Expiry, o.Serials, o.Date, o.MRP);
}

void writeAddons(Conn& tx, std::string_view sector, const Item& it) {
  if (!it.Addons) return;
  for (const auto& id : *it.Addons) {
    auto st = tx.query(
        "SELECT name, parent_id, EXISTS(SELECT 1 FROM items c WHERE c.parent_id = i.id AND c.active = 1)"
        " FROM items i WHERE i.id = ? AND i.sector = ? AND i.active = 1",
        id, sector);
    if (!st.next()) throw InvalidError("An add-on is no longer on the menu. Remove it and add it again.");
    if (id == it.ID || st.text(1) == it.ID) throw InvalidError("A dish cannot be its own add-on");
    if (st.int64(2)) throw InvalidError(core::Format("“%s” has sizes: choose one of its sizes as the add-on", st.text(0)));
  }
  Json list = Json::array();
  for (const auto& id : *it.Addons) list.push_back(id);
  std::string text = core::DumpJson(list);
  tx.exec("UPDATE items SET addons = ? WHERE id = ?", text, it.ID);
  if (!it.AddonsToGroup || it.GroupID.empty()) return;
  std::string now = core::Timestamp();
  std::unordered_set<std::string> listed(it.Addons->begin(), it.Addons->end());
  std::vector<std::string> others;
  {
    auto st = tx.query("SELECT id FROM items WHERE group_id = ? AND sector = ? AND active = 1 AND parent_id = ''",
                       it.GroupID, sector);
    while (st.next())
      if (!listed.count(st.text(0))) others.push_back(st.text(0));
  }
  for (const auto& id : others) tx.exec("UPDATE items SET addons = ?, updated_at = ? WHERE id = ?", text, now, id);
}

// The item row's own columns, in the order insert and update bind them.
#define ZLM_ITEM_VALUES(it)                                                                                     \
  it.Barcode, it.Name, it.Group, nullIfEmpty(it.GroupID), it.Unit, it.Price, it.Cost, it.MRP, it.TaxBP, it.HSN, \
      it.OwnTax, it.Stockable, it.Track, it.Attrs, it.MinQty, it.MaxQty, it.Location, it.Loose, it.LooseUnit,   \
      it.ZeroKind, it.RCM

// A name written where no number was left between its neighbours in the
// word index took one in no order, which every later search reads whole;
// it is placed in order at once. Looking for such a row is one step to the
// index's last row.
void keepTextsInOrder(sqlite::WriteTx& tx) {
  if (tx.oneInt("SELECT max(n) FROM item_texts").value_or(0) >= detail::kUnorderedText) OrderItemTexts(tx);
}

void insertItem(sqlite::WriteTx& tx, std::string_view sector, Item& it) {
  placeItem(tx, sector, it);
  if (it.ID.empty()) it.ID = core::NewID();
  std::string now = core::Timestamp();
  tx.exec(
      "INSERT INTO items(barcode, name, grp, group_id, unit, price, cost, mrp, tax_bp, hsn, own_tax, stockable, track,"
      " attrs, min_qty, max_qty, location, loose, loose_unit, zero_kind, rcm, id, sector, created_at, updated_at)"
      " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      ZLM_ITEM_VALUES(it), it.ID, sector, now, now);
  writeCodes(tx, it);
  writeOpeningRows(tx, it, true);
}

}  // namespace

std::string_view ItemColumns() { return kItemColumns; }

void ScanItem(const sqlite::Stmt& r, Item& it, std::string_view day) {
  it.ID = r.text(0);
  it.Barcode = r.text(1);
  it.Name = r.text(2);
  it.Group = r.text(3);
  it.GroupID = r.text(4);
  it.Unit = r.text(5);
  it.Price = r.int64(6);
  it.Cost = r.int64(7);
  it.MRP = r.int64(8);
  it.TaxBP = static_cast<int>(r.int64(9));
  it.HSN = r.text(10);
  it.OwnTax = r.int64(11) != 0;
  it.Stockable = r.int64(12) != 0;
  it.Track = r.text(13);
  it.Off = !day.empty() && r.view(14) == day;
  it.ParentID = r.text(15);
  it.Size = r.text(16);
  it.Colour = r.text(17);
  it.Addons = textList(r.view(18));
  it.MinQty = r.real(19);
  it.MaxQty = r.real(20);
  it.Location = r.text(21);
  it.Sizes = detail::readSizes(decoded(r.view(22)), day);
  it.Attrs = r.text(23);
  it.Extra = textList(r.view(24));
  it.CodePrices = moneyMap(r.view(25));
  it.CodeMRPs = moneyMap(r.view(26));
  it.CodeAttrs.clear();
  Json attrs = decoded(r.view(27));
  if (attrs.is_object())
    for (auto a = attrs.begin(); a != attrs.end(); ++a) it.CodeAttrs[a.key()] = core::DumpJson(a.value());
  it.Photo = r.text(28);
  it.Loose = static_cast<int>(r.int64(29));
  it.LooseUnit = r.text(30);
  it.ZeroKind = r.text(31);
  it.RCM = r.int64(32) != 0;
}

void BarcodeTaken(Conn& tx, std::string_view code, std::string_view itemID) {
  // Bound as text even when empty: a view without data would bind NULL, and
  // "id <> NULL" holds for no row, which would let every code through.
  const std::string self(itemID);
  auto name = tx.oneText(
      "SELECT name FROM items WHERE barcode = ? AND barcode <> '' AND active = 1 AND id <> ? LIMIT 1", code, self);
  if (!name)
    name = tx.oneText(
        "SELECT i.name FROM item_barcodes b JOIN items i ON i.id = b.item_id"
        " WHERE b.code = ? AND i.active = 1 AND i.id <> ? ORDER BY b.id LIMIT 1",
        code, self);
  if (name) throw InvalidError(core::Format("Barcode %s already belongs to “%s”", code, *name));
}

void AddCode(sqlite::WriteTx& tx, std::string_view itemID, std::string_view code, std::string_view saleID, bool keepAsExtra) {
  BarcodeTaken(tx, code, itemID);
  auto primary = tx.oneText("SELECT barcode FROM items WHERE id = ?", itemID);
  if (!primary) throw core::NotFoundError();
  if (*primary == code) return;
  if (primary->empty() && !keepAsExtra) {
    tx.exec("UPDATE items SET barcode = ?, updated_at = ? WHERE id = ?", code, core::Timestamp(), itemID);
    return;
  }
  if (tx.oneInt("SELECT 1 FROM item_barcodes WHERE item_id = ? AND code = ? LIMIT 1", itemID, code)) return;
  tx.exec("INSERT INTO item_barcodes(item_id, code, sale_id, added) VALUES(?, ?, ?, ?)", itemID, code, saleID,
          core::Timestamp());
}

void SetCodeRates(sqlite::WriteTx& tx, std::string_view itemID, std::string_view code, int64_t cost, int64_t price, int64_t mrp,
                  std::string_view attrs) {
  auto primary = tx.oneText("SELECT barcode FROM items WHERE id = ?", itemID);
  if (!primary) throw core::NotFoundError();
  std::string now = core::Timestamp();
  if (cost > 0) tx.exec("UPDATE items SET cost = ?, updated_at = ? WHERE id = ?", cost, now, itemID);
  if (code.empty() || code == *primary) {
    if (price > 0) tx.exec("UPDATE items SET price = ?, updated_at = ? WHERE id = ?", price, now, itemID);
    if (mrp > 0) tx.exec("UPDATE items SET mrp = ?, updated_at = ? WHERE id = ?", mrp, now, itemID);
    return;
  }
  const char* sql[] = {"UPDATE item_barcodes SET cost = ? WHERE item_id = ? AND code = ?",
                       "UPDATE item_barcodes SET price = ? WHERE item_id = ? AND code = ?",
                       "UPDATE item_barcodes SET mrp = ? WHERE item_id = ? AND code = ?"};
  int64_t values[] = {cost, price, mrp};
  for (int i = 0; i < 3; ++i)
    if (values[i] > 0) tx.exec(sql[i], values[i], itemID, code);
  if (!attrs.empty() && attrs != "{}" && attrs != "null")
    tx.exec("UPDATE item_barcodes SET attrs = ? WHERE item_id = ? AND code = ?", attrs, itemID, code);
}

Item AddItemBarcode(sqlite::WriteTx& tx, std::string_view sector, std::string_view itemID, std::string_view typed) {
  std::string code = core::TrimSpace(typed);
  if (code.empty()) throw InvalidError("Scan or type the barcode");
  if (code.size() > kMaxCodeBytes) throw InvalidError("Barcode is too long");
  if (!tx.oneInt("SELECT 1 FROM items WHERE id = ? AND sector = ? AND active = 1", itemID, sector))
    throw core::NotFoundError();
  AddCode(tx, itemID, code, "", false);
  return GetItem(tx, itemID);
}

CodeOwner CodeOwnerOf(Conn& c, std::string_view typed) {
  std::string code = core::TrimSpace(typed);
  if (code.empty()) throw core::NotFoundError();
  auto st = c.query(
      "SELECT name, sector FROM items WHERE active = 1 AND ((barcode = ?1 AND barcode <> '')"
      " OR id IN (SELECT item_id FROM item_barcodes WHERE code = ?1)) LIMIT 1",
      code);
  if (!st.next()) throw core::NotFoundError();
  return CodeOwner{st.text(0), st.text(1)};
}

Item CreateItem(sqlite::WriteTx& tx, std::string_view sector, const std::optional<company::BarcodeSettings>& codes, Item it) {
  return GetItem(tx, AddItem(tx, sector, codes, std::move(it)));
}

std::string AddItem(sqlite::WriteTx& tx, std::string_view sector, const std::optional<company::BarcodeSettings>& codes,
                    Item it) {
  it.savedUnits.clear();
  NormalizeItem(it);
  if (!it.Barcode.empty()) BarcodeTaken(tx, it.Barcode, "");
  else if (codes && it.Stockable && !(it.Sizes && !it.Sizes->empty())) it.Barcode = company::NewBarcode(tx, codes->Mode, codes->Prefix, codes->Digits);
  it.ID.clear();
  it.ParentID.clear();
  insertItem(tx, sector, it);
  // A new item has no variants yet unless it brings them.
  if (it.Sizes && !it.Sizes->empty()) detail::writeSizes(tx, sector, it);
  writeAddons(tx, sector, it);
  keepTextsInOrder(tx);
  return it.ID;
}

Item UpdateItem(sqlite::WriteTx& tx, std::string_view sector, Item it) {
  {
    auto st = tx.query("SELECT unit, loose_unit FROM items WHERE id = ? AND sector = ?", it.ID, sector);
    if (st.next()) it.savedUnits = {st.text(0), st.text(1)};
  }
  NormalizeItem(it);
  std::string oldCode;
  {
    auto st = tx.query("SELECT barcode, parent_id, size, colour FROM items WHERE id = ? AND sector = ? AND active = 1",
                       it.ID, sector);
    if (!st.next()) throw core::NotFoundError();
    oldCode = st.text(0);
    it.ParentID = st.text(1);  // never the client's
    it.Size = st.text(2);
    it.Colour = st.text(3);
  }
  if (!it.Barcode.empty()) BarcodeTaken(tx, it.Barcode, it.ID);
  placeItem(tx, sector, it);
  tx.exec(
      "UPDATE items SET barcode = ?, name = ?, grp = ?, group_id = ?, unit = ?, price = ?, cost = ?, mrp = ?,"
      " tax_bp = ?, hsn = ?, own_tax = ?, stockable = ?, track = ?, attrs = ?, min_qty = ?, max_qty = ?,"
      " location = ?, loose = ?, loose_unit = ?, zero_kind = ?, rcm = ?, updated_at = ? WHERE id = ?",
      ZLM_ITEM_VALUES(it), core::Timestamp(), it.ID);
  writeCodes(tx, it);
  detail::keepUsedCode(tx, it.ID, oldCode, it.Barcode);
  if (it.Opening) writeOpeningRows(tx, it, false);
  detail::writeSizes(tx, sector, it);
  writeAddons(tx, sector, it);
  keepTextsInOrder(tx);
  return GetItem(tx, it.ID);
}

Item GetItem(Conn& c, std::string_view id) {
  Item it;
  {
    auto st = c.query("SELECT " + std::string(kItemColumns) + " FROM items i WHERE i.id = ?", id);
    if (!st.next()) throw core::NotFoundError();
    ScanItem(st, it, core::LocalDate(core::ProgramClock().now()));
  }
  std::vector<OpeningStock> lines;
  auto st = c.query(
      "SELECT qty, rate, batch, mfg, expiry, serials, date, mrp FROM opening_stock WHERE item_id = ? ORDER BY id", id);
  while (st.next())
    lines.push_back(OpeningStock{st.real(0), st.int64(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6),
                                 st.int64(7)});
  it.Opening = std::move(lines);
  return it;
}

std::optional<Item> ItemByCode(Conn& c, std::string_view sector, std::string_view typed) {
  std::string code = core::TrimSpace(typed);
  if (code.empty()) return std::nullopt;
  auto id = c.oneText(
      "SELECT id FROM items WHERE sector = ?1 AND active = 1 AND ((barcode = ?2 AND barcode <> '')"
      " OR id IN (SELECT item_id FROM item_barcodes WHERE code = ?2)) ORDER BY barcode <> ?2 LIMIT 1",
      sector, code);
  if (!id) return std::nullopt;
  return GetItem(c, *id);
}

}  // namespace zlm::items
