#pragma once
// The item master: the Item record as it travels between the browser, the
// domain and the items table; its tidy-and-check step; the codes rule; and
// create, update and read inside the caller's connection.
//
// Write functions take the caller's connection inside its open write
// transaction and never commit; a throw leaves the caller to roll back, so a
// save is all or nothing. Reads take any connection.
//
// Errors thrown: InvalidError with the user's sentence, NotFoundError,
// database errors unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "company/company.h"
#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::items {

// One line of an item's opening stock.
struct OpeningStock {
  double Qty = 0;      // "qty"
  int64_t Rate = 0;    // "rate", purchase rate
  std::string Batch;   // "batch", tidied upper case
  std::string Mfg;     // "mfg", stored batch date
  std::string Expiry;  // "expiry", stored batch date
  std::string Serials; // "serials", joined by ", "
  std::string Date;    // "date", ISO day
  int64_t MRP = 0;     // "mrp"
  bool operator==(const OpeningStock&) const = default;
};

// One size or colour variant as its parent lists it; each is an item row of
// its own (a child).
struct ItemSize {
  std::string ID;       // "id", empty for a new variant
  std::string Name;     // "name", the size
  std::string Colour;   // "colour"
  int64_t Price = 0;    // "price"
  int64_t MRP = 0;      // "mrp", 0: the parent's
  std::string Barcode;  // "barcode"
  bool Off = false;     // "off", read only
  double Stock = 0;     // "stock", read only: filled by stock::FillSizeStock, never here
  std::optional<double> Opening;  // "opening": when given, the child's opening stock is set to it
  bool operator==(const ItemSize&) const = default;
};

struct Item {
  std::string ID;         // "id"
  std::string Barcode;    // "barcode", the primary code
  std::string Name;       // "name"
  std::string Group;      // "group", the group's path
  std::string GroupID;    // "groupId"
  std::string Unit;       // "unit"
  int64_t Price = 0;      // "price"
  int64_t Cost = 0;       // "cost"
  int64_t MRP = 0;        // "mrp"
  int TaxBP = 0;          // "taxBp"
  std::string HSN;        // "hsn"
  bool OwnTax = true;     // "ownTax"
  std::string ZeroKind;   // "zeroKind"
  bool RCM = false;       // "rcm"
  bool Stockable = true;  // "stockable"
  std::string Track;      // "track": "", "batch" or "serial"
  int Loose = 0;          // "loose"
  std::string LooseUnit;  // "looseUnit"
  std::vector<std::string> savedUnits;  // units the stored item had; never JSON
  double MinQty = 0;      // "minQty"
  double MaxQty = 0;      // "maxQty"
  std::string Location;   // "location"
  bool Off = false;       // "off", read only
  std::string ParentID;   // "parentId", never taken from the client
  std::string Size;       // "size"
  std::string Colour;     // "colour"
  std::optional<std::vector<ItemSize>> Sizes;   // "sizes"; absent keeps the children
  std::string OpeningDate;                      // "openingDate", left out when empty
  std::optional<company::BarcodeSettings> VariantCodes;  // numbering for new variants; never JSON
  std::optional<std::vector<std::string>> Addons;  // "addons"; absent keeps the stored list
  bool AddonsToGroup = false;                   // "addonsToGroup", left out when false
  std::string Attrs = "{}";                     // "attrs", a JSON object as text
  std::optional<std::vector<OpeningStock>> Opening;  // "opening"; absent keeps, [] clears
  std::optional<std::vector<std::string>> Extra;     // "extra"; absent keeps
  std::optional<std::map<std::string, int64_t>> CodePrices;  // "codePrices"; absent keeps
  std::optional<std::map<std::string, int64_t>> CodeMRPs;    // "codeMrps"; absent keeps
  std::map<std::string, std::string> CodeAttrs;              // "codeAttrs", JSON texts, read only
  std::string Photo;                            // "photo", left out when empty
  // The row's sector and times, set by the save and the edit that write
  // them; never JSON, never read back.
  std::string Sector, CreatedAt, UpdatedAt;
  int64_t SizeSort = 0;  // a variant's place among its parent's, as its row keeps it; never JSON
};

// A body read over a fresh record (ownTax and stockable true unless given).
// InvalidError(kUnreadable) for a value of the wrong type.
void ReadItem(const core::Json& body, Item& it);
// The record as the item endpoints answer it.
core::Json ItemJson(const Item& it);
// A JSON list of variants; InvalidError(kUnreadable) for anything else.
std::vector<ItemSize> ParseSizes(const core::Json& list);

// The unit code to store for a typed unit: "PCS" for blank, the unit table's
// code, or the typed form when it is one of saved. InvalidError otherwise.
std::string ItemUnit(std::string_view typed, const std::vector<std::string>& saved);

// Tidies the record in place and checks it, reading no table; the first
// failing check throws its InvalidError. today is the local ISO date given
// to opening lines without one (empty: the clock's).
void NormalizeItem(Item& it, std::string_view today = {});

// The label of a variant: size and colour joined by " / ", else either.
std::string VariantLabel(std::string_view size, std::string_view colour);

// Appends the sizes or colours of add that the item lacks and saves it
// through UpdateItem; codes numbers their barcodes when given.
Item AddVariants(sqlite::WriteTx& tx, std::string_view sector, std::string_view itemID,
                 const std::optional<company::BarcodeSettings>& codes, const std::vector<ItemSize>& add);

// ---- Codes ----

// Nothing when code is free for the item itemID ("" for a new item), else
// InvalidError "Barcode %s already belongs to “%s”". Counts the primary and
// extra codes of active items of every business type.
void BarcodeTaken(sqlite::Conn& tx, std::string_view code, std::string_view itemID);

// Gives an item one more code (see AddItemBarcode); saleID names the bill
// whose line brought it, keepAsExtra keeps an item without a primary code
// from taking it as its primary.
void AddCode(sqlite::WriteTx& tx, std::string_view itemID, std::string_view code, std::string_view saleID,
             bool keepAsExtra);

// Records the rates of one purchased line under code (0 writes nothing).
void SetCodeRates(sqlite::WriteTx& tx, std::string_view itemID, std::string_view code, int64_t cost, int64_t price,
                  int64_t mrp, std::string_view attrs);

// The counter's "add this scanned code to the item": the item must be an
// active item of sector. Answers the item read back.
Item AddItemBarcode(sqlite::WriteTx& tx, std::string_view sector, std::string_view itemID, std::string_view code);

struct CodeOwner {
  std::string Name;    // "name"
  std::string Sector;  // "sector"
};
// The active item of any business type that holds code; NotFoundError when
// none does.
CodeOwner CodeOwnerOf(sqlite::Conn& c, std::string_view code);

// ---- Create, update, read ----

// Stores a new top-level item of sector and answers it as GetItem reads it.
// With codes given, a stockable item without a code gets the next number of
// the company's barcode settings.
Item CreateItem(sqlite::WriteTx& tx, std::string_view sector, const std::optional<company::BarcodeSettings>& codes,
                Item it);
// The same without reading the item back, for writers of many items that
// need only its id (an import).
std::string AddItem(sqlite::WriteTx& tx, std::string_view sector, const std::optional<company::BarcodeSettings>& codes,
                    Item it);

// Rewrites the active item it.ID of sector; NotFoundError when there is none.
Item UpdateItem(sqlite::WriteTx& tx, std::string_view sector, Item it);

// Takes the active item id of sector, with its variants, out of use: it is
// no longer found, sold or counted, and frees its codes, while the bills and
// stock that name it keep it. NotFoundError when there is no such item.
void RetireItem(sqlite::WriteTx& tx, std::string_view sector, std::string_view id);

// The item of that id, any sector, active or not; NotFoundError when none.
Item GetItem(sqlite::Conn& c, std::string_view id);

// The item whose primary barcode or extra code is code among the active
// items of sector; nothing when none.
std::optional<Item> ItemByCode(sqlite::Conn& c, std::string_view sector, std::string_view code);

// The common item columns, in the order ScanItem reads them; a reader may
// select more after them (from items i).
std::string_view ItemColumns();
// ItemColumns() for rows that have no active variant (leaves), read as
// ScanItem reads those: their empty variants list is not looked up.
std::string_view LeafItemColumns();
// Reads one row of ItemColumns() from column 0; today decides "off".
void ScanItem(const sqlite::Stmt& row, Item& it, std::string_view today);

}  // namespace zlm::items
