#include "items/items.h"

#include <charconv>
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
#include "sqlite/rows.h"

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
      Field("qty", &O::Qty, readQty, writeQty).column("qty").ts("number"),
      Field("rate", &O::Rate).column("rate"),
      Field("batch", &O::Batch).column("batch"),
      Field("mfg", &O::Mfg).column("mfg"),
      Field("expiry", &O::Expiry).column("expiry"),
      Field("serials", &O::Serials).column("serials"),
      Field("date", &O::Date).column("date"),
      Field("mrp", &O::MRP).column("mrp"),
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
      Field("id", &S::ID),
      Field("name", &S::Name),
      Field("colour", &S::Colour),
      Field("price", &S::Price),
      Field("mrp", &S::MRP),
      Field("barcode", &S::Barcode),
      Field("off", &S::Off),
      Field("stock", &S::Stock, readQty, writeQty).ts("number"),
      Field(
          "opening", &S::Opening,
          [](const Json& v, std::optional<double>& out) {
            double q = 0;
            readQty(v, q);
            out = q;
          },
          [](const std::optional<double>& v, Json& out) {
            if (v) writeQty(*v, out);
          })
          .ts("number | null"),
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

// A stored list as a row gives it: JSON text, where a text that does not
// read gives an empty list. It is never a settings row.
bool textListRow(std::string_view text, std::optional<std::vector<std::string>>& v) {
  // Nearly every item stores the empty list.
  v = text == "[]" ? std::vector<std::string>{} : textList(text);
  return true;
}
// The record as the endpoints send it, and the columns of the items row "i"
// it is read from. "off" and "sizes" depend on the day of reading (see
// ScanItem); the opening lines are rows of their own.
const core::FieldTable<Item>& itemFields() {
  using I = Item;
  static const core::FieldTable<Item> table{
      Field("id", &I::ID).column("i.id"),
      Field("barcode", &I::Barcode).column("i.barcode"),
      Field("name", &I::Name).column("i.name"),
      Field("group", &I::Group).column("i.grp"),
      Field("groupId", &I::GroupID).column("COALESCE(i.group_id, '')"),
      Field("unit", &I::Unit).column("i.unit"),
      Field("price", &I::Price).column("i.price"),
      Field("cost", &I::Cost).column("i.cost"),
      Field("mrp", &I::MRP).column("i.mrp"),
      Field("taxBp", &I::TaxBP).column("i.tax_bp"),
      Field("hsn", &I::HSN).column("i.hsn"),
      Field("ownTax", &I::OwnTax).column("i.own_tax"),
      Field("zeroKind", &I::ZeroKind).column("i.zero_kind"),
      Field("rcm", &I::RCM).column("i.rcm"),
      Field("stockable", &I::Stockable).column("i.stockable"),
      Field("track", &I::Track).column("i.track"),
      Field("loose", &I::Loose).column("i.loose"),
      Field("looseUnit", &I::LooseUnit).column("i.loose_unit"),
      Field("minQty", &I::MinQty, readQty, writeQty).column("i.min_qty").ts("number"),
      Field("maxQty", &I::MaxQty, readQty, writeQty).column("i.max_qty").ts("number"),
      Field("location", &I::Location).column("i.location"),
      Field("off", &I::Off),
      Field("parentId", &I::ParentID).column("i.parent_id"),
      Field("size", &I::Size).column("i.size"),
      Field("colour", &I::Colour).column("i.colour"),
      Field("sizes", &I::Sizes, readSizeList, writeSizeList).ts("ItemSize[]"),
      Field("openingDate", &I::OpeningDate).omitEmpty(),
      Field("addons", &I::Addons, readTexts, writeTexts).column("i.addons").text(textListRow, {}).ts("string[]"),
      // ItemJson leaves these two out when false or empty.
      Field("addonsToGroup", &I::AddonsToGroup).ts("boolean", true),
      Field("attrs", &I::Attrs, readRaw, writeRaw).column("i.attrs").ts("unknown"),
      Field("opening", &I::Opening, readOpening, writeOpening).ts("OpeningStock[]", true),
      Field("extra", &I::Extra, readTexts, writeTexts).ts("string[]"),
      Field("codePrices", &I::CodePrices, readMoneyMap, writeMoneyMap).ts("Record<string, number>"),
      Field("codeMrps", &I::CodeMRPs, readMoneyMap, writeMoneyMap).ts("Record<string, number>"),
      Field("codeAttrs", &I::CodeAttrs, readAttrMap, writeAttrMap).ts("Record<string, unknown>"),
      // A variant without a photo of its own shows its parent's.
      Field("photo", &I::Photo)
          .column("CASE WHEN i.photo <> '' OR i.parent_id = '' THEN i.photo"
                  " ELSE COALESCE((SELECT p.photo FROM items p WHERE p.id = i.parent_id), '') END")
          .omitEmpty(),
  };
  return table;
}

// What the row of an item gives beside the record's own columns, as stored:
// the day it was marked off and its active variants (a JSON list), which
// the day of reading turns into "off" and "sizes"; and its extra codes with
// their prices, MRPs and attributes, one JSON object read in one pass over
// the item's codes.
struct ItemRowRest {
  std::string OffDay;
  std::string Variants;
  std::string Codes;
};

// The row's active variants, each with its opening quantity, in size order.
constexpr const char* kVariantsColumn =
    "(SELECT json_group_array(json_object('id', c.id, 'name', c.size, 'colour', c.colour,"
    " 'price', c.price, 'mrp', c.mrp, 'barcode', c.barcode, 'offDay', c.off_day, 'opening', c.opening))"
    " FROM (SELECT k.*, COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = k.id), 0)"
    " AS opening FROM items k WHERE k.parent_id = i.id AND k.active = 1 ORDER BY k.size_sort) c)";

// variants: the column that gives the row's variants list.
core::FieldTable<ItemRowRest> rowRestFields(const char* variants) {
  using R = ItemRowRest;
  return core::FieldTable<ItemRowRest>{
      Field("offDay", &R::OffDay).column("i.off_day"),
      Field("variants", &R::Variants).column(variants),
      // Each code as "<bytes> <code> <price> <mrp> <bytes> <attrs>", one
      // after the other in the order they were added, kept on the row as
      // the codes change: building it here, or a JSON object, cost more
      // than the rest of a scanned code's lookup together.
      Field("codes", &R::Codes).column("i.codes"),
  };
}

const core::FieldTable<ItemRowRest>& itemRowRestFields() {
  static const core::FieldTable<ItemRowRest> table = rowRestFields(kVariantsColumn);
  return table;
}

// The codes column of an item row read into it: the codes in their order;
// the prices and MRPs above 0 and the attributes other than an empty object
// by code, a later row of the same code winning. Attributes that are no
// valid JSON are left out; text that does not read ends the list there.
void readCodes(std::string_view text, Item& it) {
  std::vector<std::string> extra;
  std::map<std::string, int64_t> prices, mrps;
  it.CodeAttrs.clear();
  // The next field up to a space, or n bytes and the space after them.
  auto token = [&](std::string_view& out) {
    auto end = text.find(' ');
    if (end == std::string_view::npos) return false;
    out = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
  };
  auto sized = [&](std::string_view& out) {
    std::string_view n;
    std::size_t bytes = 0;
    if (!token(n) || std::from_chars(n.data(), n.data() + n.size(), bytes).ptr != n.data() + n.size() ||
        bytes > text.size())
      return false;
    out = text.substr(0, bytes);
    text.remove_prefix(bytes);
    return true;
  };
  auto number = [](std::string_view n, int64_t& v) {
    return !n.empty() && std::from_chars(n.data(), n.data() + n.size(), v).ptr == n.data() + n.size();
  };
  while (!text.empty()) {
    std::string_view code, price, mrp, attrs;
    if (!sized(code) || text.empty() || text.front() != ' ') break;
    text.remove_prefix(1);
    if (!token(price) || !token(mrp) || !sized(attrs)) break;
    std::string c(code);
    extra.push_back(c);
    if (int64_t v = 0; number(price, v) && v > 0) prices[c] = v;
    if (int64_t v = 0; number(mrp, v) && v > 0) mrps[c] = v;
    if (attrs == "{}") continue;
    Json a = Json::parse(attrs, nullptr, false);
    if (a.is_discarded() || (a.is_object() && a.empty())) continue;
    it.CodeAttrs[c] = core::DumpJson(a);
  }
  it.Extra = std::move(extra);
  it.CodePrices = std::move(prices);
  it.CodeMRPs = std::move(mrps);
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

namespace detail {

std::string itemTypeScript() {
  return openingFields().TypeScript("OpeningStock") + "\n" + sizeFields().TypeScript("ItemSize") + "\n" +
         itemFields().TypeScript("Item");
}

}  // namespace detail

Json ItemJson(const Item& it) {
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
  core::CheckName(it.Name);
  core::CheckName(it.Group);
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

// An extra code as stored.
struct StoredCode {
  int64_t ID = 0;
  std::string Code;
};

const core::FieldTable<StoredCode>& storedCodeFields() {
  static const core::FieldTable<StoredCode> table{
      Field("id", &StoredCode::ID).column("id"),
      Field("code", &StoredCode::Code).column("code"),
  };
  return table;
}

void writeCodes(Conn& tx, const Item& it) {
  if (!it.Extra) return;
  for (const auto& code : *it.Extra) BarcodeTaken(tx, code, it.ID);
  std::unordered_set<std::string> wanted(it.Extra->begin(), it.Extra->end());
  std::unordered_set<std::string> kept;
  std::vector<int64_t> drop;
  {
    auto st = tx.query("SELECT " + storedCodeFields().Columns() + " FROM item_barcodes WHERE item_id = ? ORDER BY id",
                       it.ID);
    while (st.next()) {
      StoredCode c;
      storedCodeFields().ReadColumns(sqlite::StmtRow(st), c);
      if (wanted.count(c.Code) && kept.insert(c.Code).second) continue;
      drop.push_back(c.ID);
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

// What an add-on's checks read of the item "i" it names.
struct AddonItem {
  std::string Name;
  std::string ParentID;
  bool HasSizes = false;
};

const core::FieldTable<AddonItem>& addonItemFields() {
  static const core::FieldTable<AddonItem> table{
      Field("name", &AddonItem::Name).column("i.name"),
      Field("parentId", &AddonItem::ParentID).column("i.parent_id"),
      Field("hasSizes", &AddonItem::HasSizes)
          .column("EXISTS(SELECT 1 FROM items c WHERE c.parent_id = i.id AND c.active = 1)"),
  };
  return table;
}

void writeAddons(Conn& tx, std::string_view sector, const Item& it) {
  if (!it.Addons) return;
  for (const auto& id : *it.Addons) {
    auto st = tx.query("SELECT " + addonItemFields().Columns() + " FROM items i WHERE i.id = ? AND i.sector = ? AND i.active = 1",
                       id, sector);
    if (!st.next()) throw InvalidError("An add-on is no longer on the menu. Remove it and add it again.");
    AddonItem a;
    addonItemFields().ReadColumns(sqlite::StmtRow(st), a);
    if (id == it.ID || a.ParentID == it.ID) throw InvalidError("A dish cannot be its own add-on");
    if (a.HasSizes) throw InvalidError(core::Format("“%s” has sizes: choose one of its sizes as the add-on", a.Name));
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
  it.Sector = sector;
  it.CreatedAt = it.UpdatedAt = core::Timestamp();
  static const std::string sql = detail::itemRowFields().InsertSql("items");
  sqlite::Insert(tx, sql, detail::itemRowFields(), it);
  writeCodes(tx, it);
  writeOpeningRows(tx, it, true);
}

}  // namespace

std::string_view ItemColumns() {
  static const std::string columns = itemFields().Columns() + ", " + itemRowRestFields().Columns();
  return columns;
}

std::string_view LeafItemColumns() {
  // The variants subquery of every row would open a sorter to find none.
  static const std::string columns = itemFields().Columns() + ", " + rowRestFields("'[]'").Columns();
  return columns;
}

namespace {

// Reads a row of ItemColumns() or LeafItemColumns() into it; day() gives the
// day of reading, asked only of an item marked off on some day or with
// variants.
template <class Day>
void scanRow(const sqlite::Stmt& r, Item& it, Day&& day) {
  static const int kOwnColumns = itemFields().ColumnCount();
  const sqlite::StmtRow row(r);
  itemFields().ReadColumns(row, it);
  ItemRowRest rest;
  itemRowRestFields().ReadColumns(row, rest, kOwnColumns);
  it.Off = !rest.OffDay.empty() && rest.OffDay == day();
  // Most items have no variants; their list needs no parsing.
  it.Sizes = rest.Variants == "[]" ? std::vector<ItemSize>{} : detail::readSizes(decoded(rest.Variants), day());
  readCodes(rest.Codes, it);
}

}  // namespace

void ScanItem(const sqlite::Stmt& r, Item& it, std::string_view day) {
  scanRow(r, it, [day] { return day; });
}

namespace detail {

const core::FieldTable<Item>& itemRowFields() {
  using I = Item;
  static const core::FieldTable<I> table{
      Field("barcode", &I::Barcode).stored("barcode"),
      Field("name", &I::Name).stored("name"),
      Field("group", &I::Group).stored("grp"),
      Field("groupId", &I::GroupID).stored("group_id").nullWhenEmpty(),
      Field("unit", &I::Unit).stored("unit"),
      Field("price", &I::Price).stored("price"),
      Field("cost", &I::Cost).stored("cost"),
      Field("mrp", &I::MRP).stored("mrp"),
      Field("taxBp", &I::TaxBP).stored("tax_bp"),
      Field("hsn", &I::HSN).stored("hsn"),
      Field("ownTax", &I::OwnTax).stored("own_tax"),
      Field("stockable", &I::Stockable).stored("stockable"),
      Field("track", &I::Track).stored("track"),
      Field("attrs", &I::Attrs).stored("attrs"),
      Field("minQty", &I::MinQty).stored("min_qty"),
      Field("maxQty", &I::MaxQty).stored("max_qty"),
      Field("location", &I::Location).stored("location"),
      Field("loose", &I::Loose).stored("loose"),
      Field("looseUnit", &I::LooseUnit).stored("loose_unit"),
      Field("zeroKind", &I::ZeroKind).stored("zero_kind"),
      Field("rcm", &I::RCM).stored("rcm"),
      Field("id", &I::ID).stored("id").insertOnly(),
      Field("sector", &I::Sector).stored("sector").insertOnly(),
      Field("createdAt", &I::CreatedAt).stored("created_at").insertOnly(),
      Field("updatedAt", &I::UpdatedAt).stored("updated_at"),
  };
  return table;
}

void scanItem(const sqlite::Stmt& r, Item& it, std::string& today) {
  scanRow(r, it, [&]() -> std::string_view {
    if (today.empty()) today = core::LocalDate(core::ProgramClock().now());
    return today;
  });
}

}  // namespace detail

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

namespace {

const core::FieldTable<CodeOwner>& codeOwnerFields() {
  static const core::FieldTable<CodeOwner> table{
      Field("name", &CodeOwner::Name).column("name"),
      Field("sector", &CodeOwner::Sector).column("sector"),
  };
  return table;
}

// What a save keeps of the stored item: its code before the save and its
// place among its parent's variants, which the client never sets.
struct StoredPlace {
  std::string Barcode;
  std::string ParentID;
  std::string Size;
  std::string Colour;
};

const core::FieldTable<StoredPlace>& storedPlaceFields() {
  using P = StoredPlace;
  static const core::FieldTable<StoredPlace> table{
      Field("barcode", &P::Barcode).column("barcode"),
      Field("parentId", &P::ParentID).column("parent_id"),
      Field("size", &P::Size).column("size"),
      Field("colour", &P::Colour).column("colour"),
  };
  return table;
}

// The units of the stored item, which a save may keep though the unit
// table does not know them.
struct StoredUnits {
  std::string Unit;
  std::string LooseUnit;
};

const core::FieldTable<StoredUnits>& storedUnitsFields() {
  static const core::FieldTable<StoredUnits> table{
      Field("unit", &StoredUnits::Unit).column("unit"),
      Field("looseUnit", &StoredUnits::LooseUnit).column("loose_unit"),
  };
  return table;
}

}  // namespace

CodeOwner CodeOwnerOf(Conn& c, std::string_view typed) {
  std::string code = core::TrimSpace(typed);
  if (code.empty()) throw core::NotFoundError();
  auto st = c.query("SELECT " + codeOwnerFields().Columns() +
                        " FROM items WHERE active = 1 AND ((barcode = ?1 AND barcode <> '')"
                        " OR id IN (SELECT item_id FROM item_barcodes WHERE code = ?1)) LIMIT 1",
                    code);
  if (!st.next()) throw core::NotFoundError();
  CodeOwner owner;
  codeOwnerFields().ReadColumns(sqlite::StmtRow(st), owner);
  return owner;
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

void RetireItem(sqlite::WriteTx& tx, std::string_view sector, std::string_view id) {
  if (!tx.query("SELECT 1 FROM items WHERE id = ? AND sector = ? AND active = 1", id, sector).next())
    throw core::NotFoundError();
  tx.exec("UPDATE items SET active = 0, updated_at = ?1 WHERE (id = ?2 OR parent_id = ?2) AND active = 1",
          core::Timestamp(), id);
}

Item UpdateItem(sqlite::WriteTx& tx, std::string_view sector, Item it) {
  {
    auto st = tx.query("SELECT " + storedUnitsFields().Columns() + " FROM items WHERE id = ? AND sector = ?", it.ID,
                       sector);
    if (st.next()) {
      StoredUnits u;
      storedUnitsFields().ReadColumns(sqlite::StmtRow(st), u);
      it.savedUnits = {u.Unit, u.LooseUnit};
    }
  }
  NormalizeItem(it);
  std::string oldCode;
  {
    auto st = tx.query("SELECT " + storedPlaceFields().Columns() + " FROM items WHERE id = ? AND sector = ? AND active = 1",
                       it.ID, sector);
    if (!st.next()) throw core::NotFoundError();
    StoredPlace p;
    storedPlaceFields().ReadColumns(sqlite::StmtRow(st), p);
    oldCode = std::move(p.Barcode);
    it.ParentID = std::move(p.ParentID);  // never the client's
    it.Size = std::move(p.Size);
    it.Colour = std::move(p.Colour);
  }
  if (!it.Barcode.empty()) BarcodeTaken(tx, it.Barcode, it.ID);
  placeItem(tx, sector, it);
  it.UpdatedAt = core::Timestamp();
  static const std::string sql = detail::itemRowFields().UpdateSql("items", "id = ?");
  sqlite::Update(tx, sql, detail::itemRowFields(), it, it.ID);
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
    auto st = c.query("SELECT " + std::string(ItemColumns()) + " FROM items i WHERE i.id = ?", id);
    if (!st.next()) throw core::NotFoundError();
    ScanItem(st, it, core::LocalDate(core::ProgramClock().now()));
  }
  std::vector<OpeningStock> lines;
  auto st = c.query("SELECT " + openingFields().Columns() + " FROM opening_stock WHERE item_id = ? ORDER BY id", id);
  while (st.next()) openingFields().ReadColumns(sqlite::StmtRow(st), lines.emplace_back());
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
