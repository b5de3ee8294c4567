// Size and colour variants: children rows of one parent item.
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "company/numbers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "items/internal.h"
#include "sqlite/rows.h"

namespace zlm::items {

using core::InvalidError;
using sqlite::Conn;

namespace {

// Bounds the whole list in normalizeSizes and the additions of a single AddVariants call; exactly
// 200 passes.
constexpr std::size_t kMaxSizes = 200;

// Makes sums of fractional quantities comparable: 0.1 + 0.2 and 0.3 both give 0.3 here.
double round3(double q) { return std::round(q * 1000) / 1000; }  // std::round is half away from zero

// What writeSizes needs of a stored variant to match it with a listed size; inactive rows are
// loaded too.
struct Child {
  std::string id, barcode, size, colour;
  bool active = false;
};

const core::FieldTable<Child>& childFields() {
  using core::Field;
  static const core::FieldTable<Child> table{
      Field("id", &Child::id).column("id"),
      Field("barcode", &Child::barcode).column("barcode"),
      Field("size", &Child::size).column("size"),
      Field("colour", &Child::colour).column("colour"),
      Field("active", &Child::active).column("active"),
  };
  return table;
}

// A child's opening stock so far: its quantity and its first day.
struct OpeningSoFar {
  double Qty = 0;
  std::string Earliest;
};

// The columns are aggregates, so the query gives one row even for a child without stock, and
// COALESCE turns its NULLs into 0 and "".
const core::FieldTable<OpeningSoFar>& openingSoFarFields() {
  using core::Field;
  static const core::FieldTable<OpeningSoFar> table{
      Field("qty", &OpeningSoFar::Qty).column("COALESCE(SUM(qty), 0)"),
      Field("earliest", &OpeningSoFar::Earliest).column("COALESCE(MIN(date), '')"),
  };
  return table;
}

// Sets a child's opening stock to qty; an unchanged quantity changes nothing.
void setVariantOpening(Conn& tx, std::string_view childID, const Item& parent, double qty) {
  OpeningSoFar so;
  {
    auto st = tx.query("SELECT " + openingSoFarFields().Columns() + " FROM opening_stock WHERE item_id = ?", childID);
    if (st.next()) openingSoFarFields().ReadColumns(sqlite::StmtRow(st), so);
  }
  const double total = so.Qty;
  const std::string& earliest = so.Earliest;
  // This comes before the batch and serial check, so such an item can still be saved while its
  // quantities stay as they are.
  if (round3(total) == round3(qty)) return;
  if (parent.Track == "batch" || parent.Track == "serial")
    throw InvalidError("Sizes with batch or serial numbers get their stock by a purchase entry");
  // The first stock day survives a changed quantity; the parent's opening date and then today
  // serve only a child without one.
  std::string date = !earliest.empty()              ? earliest
                     : !parent.OpeningDate.empty() ? parent.OpeningDate
                                                    : core::LocalDate(core::ProgramClock().now());
  // All rows of the child fold into one: 3 and 2 on two days, set to 8, become a single 8 on the
  // earlier day at the parent's cost. Setting 0 leaves no row.
  tx.exec("DELETE FROM opening_stock WHERE item_id = ?", childID);
  if (round3(qty) != 0)
    tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES(?, ?, ?, ?)", childID, round3(qty), parent.Cost,
            date);
}

// The row of v, the i-th variant of parent it, as a save writes it (an edit
// takes only the columns of variantEditFields()).
Item variantRow(const Item& it, std::string_view sector, const ItemSize& v, std::size_t i, const std::string& code,
                int64_t mrp, const std::string& now) {
  Item row;
  row.ID = v.ID;
  row.Sector = sector;
  row.Barcode = code;
  // The bare parent name is a placeholder on insert; copyToVariants adds the label at the end of
  // writeSizes.
  row.Name = it.Name;
  row.Unit = it.Unit;
  row.Price = v.Price;
  row.Cost = it.Cost;
  row.MRP = mrp;
  row.Stockable = it.Stockable;
  row.Attrs = "{}";
  row.ParentID = it.ID;
  row.Size = v.Name;
  row.Colour = v.Colour;
  // The place in the list is the display order, so reordering the sizes rewrites this column.
  row.SizeSort = static_cast<int64_t>(i);
  row.CreatedAt = row.UpdatedAt = now;
  return row;
}

}  // namespace

// Case-folded, this label is the key by which sizes are matched and duplicates found.
// copyToVariants builds the same text in SQL, so both must change together.
std::string VariantLabel(std::string_view size, std::string_view colour) {
  if (!size.empty() && !colour.empty()) return std::string(size) + " / " + std::string(colour);
  return std::string(size.empty() ? colour : size);
}

namespace detail {

// Cleans the sizes in place and throws at the first bad one. An unset list passes untouched, and
// so does an empty one, which writeSizes takes as switching off every variant.
void normalizeSizes(Item& it) {
  if (!it.Sizes) return;
  if (it.Sizes->size() > kMaxSizes) throw InvalidError(core::Format("Up to %d sizes", kMaxSizes));
  std::set<std::string> labels, codes;
  for (auto& v : *it.Sizes) {
    v.Name = core::Tidy(v.Name);
    v.Colour = core::Tidy(v.Colour);
    v.Barcode = core::TrimSpace(v.Barcode);
    if (v.Name.empty() && v.Colour.empty()) throw InvalidError("Every size needs a name, like Half or Full");
    if (core::LetterCount(v.Name) > 30 || core::LetterCount(v.Colour) > 30)
      throw InvalidError("Size name is too long (max 30 letters)");
    // A size's name and colour become part of its item's name on the bill.
    core::CheckName(v.Name);
    core::CheckName(v.Colour);
    std::string label = VariantLabel(v.Name, v.Colour);
    // Folding makes "Half" and "half" the same size, as in the lookup of writeSizes.
    if (!labels.insert(core::FoldCase(label)).second)
      throw InvalidError(core::Format("Size “%s” is listed twice", label));
    if (!moneyOK(v.Price) || !moneyOK(v.MRP)) throw InvalidError("Price is too large");
    if (v.Barcode.size() > 64) throw InvalidError("Barcode is too long");
    // Blank barcodes may repeat, since writeSizes fills them from the stored row or a new number.
    if (!v.Barcode.empty() && !codes.insert(v.Barcode).second)
      throw InvalidError(core::Format("Barcode %s is given to two sizes", v.Barcode));
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (v.Opening && !(*v.Opening >= 0 && *v.Opening <= 1'000'000))
      throw InvalidError("Opening quantity must be between 0 and 10,00,000");
  }
  // Stock belongs to the variants, so the parent's own opening list is emptied, and its price
  // follows the first size.
  if (!it.Sizes->empty()) {
    it.Opening = std::vector<OpeningStock>{};
    it.Price = it.Sizes->front().Price;
  }
}

// Matches the listed sizes with the stored variants, edits or inserts each, switches off the rest,
// then copies the shared fields down. With Sizes unset only that copy runs. The item needs its ID
// already, as the children are found and linked by it.
void writeSizes(sqlite::WriteTx& tx, std::string_view sector, Item& it) {
  std::string now = core::Timestamp();
  if (it.Sizes) {
    if (!it.Sizes->empty() && !it.ParentID.empty()) throw InvalidError("A size cannot have sizes of its own");
    std::vector<Child> children;
    {
      auto st = tx.query(
          "SELECT " + childFields().Columns() + " FROM items WHERE parent_id = ? ORDER BY active, size_sort", it.ID);
      while (st.next()) childFields().ReadColumns(sqlite::StmtRow(st), children.emplace_back());
    }
    // Both maps hold positions in children, which must not grow or be reordered from here on.
    std::unordered_map<std::string, std::size_t> byID, byLabel;
    for (std::size_t i = 0; i < children.size(); ++i) {
      byID[children[i].id] = i;
      byLabel[core::FoldCase(VariantLabel(children[i].size, children[i].colour))] = i;  // active ones come last and win
    }
    // Positions of stored rows already claimed; it stops two sizes sharing a row and later tells
    // which rows were left out.
    std::unordered_set<std::size_t> matched;
    for (std::size_t i = 0; i < it.Sizes->size(); ++i) {
      ItemSize& v = (*it.Sizes)[i];
      std::optional<std::size_t> at;
      // The ID goes first, so a renamed size keeps its row. An ID that is not a child of this item
      // is ignored and replaced below.
      if (auto f = byID.find(v.ID); !v.ID.empty() && f != byID.end()) at = f->second;
      // A size typed again without its ID finds its old row by label, even an inactive one,
      // instead of getting a second row.
      if (auto f = byLabel.find(core::FoldCase(VariantLabel(v.Name, v.Colour))); !at && f != byLabel.end())
        at = f->second;
      // When an earlier size has claimed the row, this one is inserted as new.
      const Child* child = (at && matched.insert(*at).second) ? &children[*at] : nullptr;
      // The typed barcode wins, then the stored one; a new number is drawn only for stockable
      // items whose caller passed code settings.
      std::string code = v.Barcode;
      if (code.empty() && child) code = child->barcode;
      if (code.empty() && it.VariantCodes && it.Stockable)
        code = company::NewBarcode(tx, it.VariantCodes->Mode, it.VariantCodes->Prefix, it.VariantCodes->Digits);
      if (!code.empty()) BarcodeTaken(tx, code, child ? std::string_view(child->id) : std::string_view());
      // An MRP of 0 takes the parent's: with 5000 on the parent, 5000 is stored in the variant.
      int64_t mrp = v.MRP != 0 ? v.MRP : it.MRP;
      if (child) {
        // Needs both the old and the new barcode, so it runs before editVariant overwrites the
        // row.
        keepUsedCode(tx, child->id, child->barcode, code);
        v.ID = child->id;
        editVariant(tx, variantRow(it, sector, v, i, code, mrp, now));
      } else {
        v.ID = core::NewID();
        insertVariant(tx, variantRow(it, sector, v, i, code, mrp, now));
      }
      // Follows the write above because v.ID is final only then. An unset Opening leaves the stock
      // alone, while 0 clears it.
      if (v.Opening && it.Stockable) setVariantOpening(tx, v.ID, it, *v.Opening);
    }
    // Variants left out are switched off, not deleted, so their rows and IDs can be matched again
    // later.
    for (std::size_t i = 0; i < children.size(); ++i)
      if (children[i].active && !matched.count(i))
        tx.exec("UPDATE items SET active = 0, updated_at = ? WHERE id = ?", now, children[i].id);
  }
  // Set before the copy, which writes it to the variants. The copy comes last because it builds
  // names from the size and colour just stored and reaches only active rows.
  it.UpdatedAt = now;
  copyToVariants(tx, it);
}

// The columns of a new variant. Group, tax and tracking are absent and arrive through
// copyToVariants, so an insert needs that call after it.
const core::FieldTable<Item>& variantRowFields() {
  using core::Field;
  using I = Item;
  const core::FieldTable<I>& row = itemRowFields();
  static const core::FieldTable<I> table{
      row.FieldNamed("id"),
      row.FieldNamed("sector"),
      row.FieldNamed("barcode"),
      row.FieldNamed("name"),
      row.FieldNamed("unit"),
      row.FieldNamed("price"),
      row.FieldNamed("cost"),
      row.FieldNamed("mrp"),
      row.FieldNamed("stockable"),
      row.FieldNamed("attrs"),
      Field("parentId", &I::ParentID).stored("parent_id"),
      Field("size", &I::Size).stored("size"),
      Field("colour", &I::Colour).stored("colour"),
      Field("sizeSort", &I::SizeSort).stored("size_sort"),
      row.FieldNamed("createdAt"),
      row.FieldNamed("updatedAt"),
  };
  return table;
}

// Name and unit are left to copyToVariants; cost is in neither set, so an existing variant keeps
// its own.
const core::FieldTable<Item>& variantEditFields() {
  const core::FieldTable<Item>& row = variantRowFields();
  static const core::FieldTable<Item> table{
      row.FieldNamed("size"), row.FieldNamed("colour"),  row.FieldNamed("sizeSort"),  row.FieldNamed("price"),
      row.FieldNamed("mrp"),  row.FieldNamed("barcode"), row.FieldNamed("updatedAt"),
  };
  return table;
}

// What a variant always takes from its parent. Price, MRP, barcode and cost stay out, or each save
// would overwrite the variants' own values.
const core::FieldTable<Item>& variantSharedFields() {
  const core::FieldTable<Item>& row = itemRowFields();
  static const core::FieldTable<Item> table{
      row.FieldNamed("group"),    row.FieldNamed("groupId"), row.FieldNamed("unit"),      row.FieldNamed("taxBp"),
      row.FieldNamed("hsn"),      row.FieldNamed("ownTax"),  row.FieldNamed("stockable"), row.FieldNamed("track"),
      row.FieldNamed("zeroKind"), row.FieldNamed("rcm"),     row.FieldNamed("updatedAt"),
  };
  return table;
}

void insertVariant(sqlite::WriteTx& tx, const Item& row) {
  static const std::string sql = variantRowFields().InsertSql("items");
  sqlite::Insert(tx, sql, variantRowFields(), row);
}

// Also sets active to 1, which brings back a variant that was switched off.
int64_t editVariant(sqlite::WriteTx& tx, const Item& row) {
  static const std::string sql = variantEditFields().UpdateSql("items", "id = ?", "active = 1");
  return sqlite::Update(tx, sql, variantEditFields(), row, row.ID);
}

// Parent "Shirt" with size M and colour Red gives "Shirt (M / Red)", with M alone "Shirt (M)".
// Starting from the parent's name keeps repeated saves from stacking labels.
int64_t copyToVariants(sqlite::WriteTx& tx, const Item& parent) {
  // The name's "?" follows the fields' numbered ones, so it binds first after
  // them, and the condition's after it.
  static const std::string sql = variantSharedFields().UpdateSql(
      "items", "parent_id = ? AND active = 1",
      "name = ? || ' (' || CASE WHEN size <> '' AND colour <> '' THEN size || ' / ' || colour"
      " WHEN size <> '' THEN size ELSE colour END || ')'");
  return sqlite::Update(tx, sql, variantSharedFields(), parent, parent.Name, parent.ID);
}

std::vector<ItemSize> readSizes(const core::Json& children, std::string_view today) {
  std::vector<ItemSize> out;
  if (!children.is_array()) return out;
  for (const auto& c : children) {
    if (!c.is_object()) continue;
    ItemSize v;
    v.ID = c.value("id", "");
    v.Name = c.value("name", "");
    v.Colour = c.value("colour", "");
    v.Price = c.value("price", int64_t{0});
    v.MRP = c.value("mrp", int64_t{0});
    v.Barcode = c.value("barcode", "");
    // Off holds for the one stored day only. The check for an empty today keeps a missing offDay
    // from matching it.
    v.Off = !today.empty() && c.value("offDay", "") == today;
    // Set even when the key is absent, so a list saved back with it has its stock compared again.
    v.Opening = c.value("opening", 0.0);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace detail

// Extends the full stored list rather than passing only the additions, because writeSizes switches
// off whatever a list omits.
Item AddVariants(sqlite::WriteTx& tx, std::string_view sector, std::string_view itemID,
                 const std::optional<company::BarcodeSettings>& codes, const std::vector<ItemSize>& add) {
  if (add.empty() || add.size() > kMaxSizes) throw InvalidError("Pick the sizes or colours to add");
  Item it = GetItem(tx, itemID);
  if (!it.ParentID.empty() || !it.Sizes || it.Sizes->empty()) throw InvalidError("This item has no sizes or colours");
  std::set<std::string> labels;
  std::map<std::string, int64_t> firstPrice;
  for (auto& v : *it.Sizes) {
    labels.insert(core::FoldCase(VariantLabel(v.Name, v.Colour)));
    // emplace keeps the first price seen for a size name, whatever its later colours cost.
    firstPrice.emplace(core::FoldCase(v.Name), v.Price);
    v.Opening.reset();  // stored quantities are not written again
  }
  for (const auto& want : add) {
    ItemSize v;
    v.Name = core::Tidy(want.Name);
    v.Colour = core::Tidy(want.Colour);
    std::string label = VariantLabel(v.Name, v.Colour);
    // Sizes already there, or repeated within add, are skipped without an error.
    if (label.empty() || !labels.insert(core::FoldCase(label)).second) continue;
    v.MRP = want.MRP;
    auto same = firstPrice.find(core::FoldCase(v.Name));
    // With M / Red at 500, adding M / Blue without a price gives 500; a new size name falls back
    // to the item's price.
    v.Price = want.Price > 0 ? want.Price : same != firstPrice.end() ? same->second : it.Price;
    it.Sizes->push_back(std::move(v));
  }
  it.VariantCodes = codes;
  // Unset, unlike the empty list in normalizeSizes, as the stored stock is not being edited here.
  it.Opening.reset();
  return UpdateItem(tx, sector, std::move(it));
}

}  // namespace zlm::items
