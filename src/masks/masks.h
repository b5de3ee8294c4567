#pragma once
// Business-type masks. A mask describes one business type (sector) for both
// the server and the web application: its names in three languages, whether
// prices include tax, the usual tax rate, whether items hold stock, the extra
// fields of a bill, extra shop details, defaults for new items, demo items
// and presets only the web application reads.
//
// One JSON file per sector is built into the program ("masks/<sector>.json").
// They are read once at start-up into a Registry, which is never changed
// afterwards (cutting it makes a new one), so it is read without locks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zlm::core {
class FileTree;
}
namespace zlm::editions {
struct Edition;
}

namespace zlm::masks {

// A text by language code ("en", "hi", "ar"). JSON: an object of language to text.
struct Text : std::map<std::string, std::string, std::less<>> {
  using map::map;
  // The text of lang when present and not empty, else the English text, else "".
  std::string In(std::string_view lang) const;
};

// One choice of a "choice" or "tags" field.
struct Option {
  std::string Value;  // the stored value
  Text Label;
};

// One row of an eye grid.
struct Eye {
  std::string Key;  // the row's key in the grid value
  Text Label;
};

// One column of an eye grid.
struct EyeCol {
  std::string Key;
  std::string Label;     // one plain text, not per language
  bool FarOnly = false;  // no cell in the near-vision rows
};

// One extra field of a bill.
struct Field {
  std::string Key;   // the attribute name under which the bill stores the value
  std::string Type;  // "choice", "tags", "date", "text", "number", "pick", "eyeGrid"
  Text Label;
  bool Print = false;           // printed on the bill
  std::vector<Option> Options;  // choices of a "choice" or "tags" field
  std::vector<Eye> Eyes;        // distance-vision rows of an eye grid
  std::vector<EyeCol> Cols;     // columns of an eye grid
  std::vector<Eye> NearEyes;    // near-vision rows of an eye grid
  std::string KindField;        // key of the field saying spectacles or contact lens
  std::string VisionField;      // key of the field saying distance, near or both
  std::string InGrid;           // key of the eye-grid field this field is shown inside

  // The label in lang of the first option whose value equals value exactly,
  // else value itself (so typed tags print as typed).
  std::string OptionLabel(std::string_view value, std::string_view lang) const;
};

// An extra shop detail asked at setup and printed on bills.
struct ShopField {
  std::string Key;  // key in the company profile's attributes
  Text Label;
  Text Hint;  // help shown at the input
  bool Print = false;
};

// Defaults for new items of a business type.
struct ItemDefaults {
  std::string Track;  // "batch" for batches with expiry
  std::string Unit;   // unit code
  std::string HSN;
  int Loose = 0;          // loose units in one unit, 0 for none
  std::string LooseUnit;  // unit code of a loose piece
};

// Opening stock of a demo item.
struct DemoBatch {
  std::string Batch;  // may be empty
  int MfgMonths = 0;  // made that many months before setup, 0 for no date
  int ExpMonths = 0;  // expires that many months after setup, 0 for no date
  double Qty = 0;
  int64_t Rate = 0;  // cost per unit in hundredths
  int64_t MRP = 0;   // hundredths
};

// A sample item made at setup and shown as an import example.
struct DemoItem {
  std::string Name;
  std::string Group;  // group path, levels joined by "›"
  std::string Barcode;
  std::string Unit;   // empty: the mask's default unit
  int64_t Price = 0;  // hundredths
  int TaxBP = 0;
  bool Service = false;  // never holds stock
  bool Stock = false;    // holds stock even where the mask's default is false
  std::vector<std::string> Sizes;
  std::vector<std::string> Colours;
  int64_t Cost = 0;
  int64_t MRP = 0;
  std::string HSN;                   // empty: the mask's default HSN
  std::optional<std::string> Track;  // absent: the mask's default; present (even "") as written
  std::optional<int> Loose;          // absent: the mask's default; present (even 0) as written
  std::string LooseUnit;             // empty: the mask's default
  std::vector<DemoBatch> Batches;
};

// One business type.
struct Mask {
  std::string Sector;  // required; the registry's key
  int Order = 0;       // position in the sector picker, smallest first
  std::string Icon;    // a pictogram character shown before the name
  Text Name;           // its English text is the shop name setup uses when none is typed
  Text Tagline;
  std::string PriceMode;  // "inclusive" or "exclusive"
  int DefaultTaxBP = 0;
  std::optional<bool> StockByDefault;  // absent means true
  std::vector<masks::Field> Fields;    // extra bill fields, in screen order
  std::vector<DemoItem> DemoItems;
  masks::ItemDefaults ItemDefaults;
  std::vector<ShopField> ShopFields;
  // Bill-line column presets by side ("sale", "purchase") as compact JSON
  // text; empty when the file has none.
  std::string Columns;
  // The file's whole top-level object without "demoItems", as compact JSON
  // text: what the web application gets as "mask".
  std::string Client;

  // The first field whose key equals key exactly, or nullptr.
  const masks::Field* Field(std::string_view key) const;
  // Whether new items hold stock: StockByDefault when present, else true.
  bool Stocked() const;
};

// What the sector picker needs of a mask.
struct Summary {
  std::string Sector;
  std::string Icon;
  Text Name;
  Text Tagline;
  std::vector<ShopField> ShopFields;
};

// {"sector","icon","name","tagline"[,"shopFields"]}: "shopFields" is left out
// when there are none.
core::Json ToJson(const Summary& s);
core::Json ToJson(const std::vector<Summary>& list);

// The masks by sector and in picker order.
class Registry {
 public:
  Registry() = default;

  // The mask of sector, or nullptr. Valid while this registry or a copy of it lives.
  const Mask* Get(std::string_view sector) const;
  // A new registry holding only the mask of sector, or nothing when it has none.
  std::optional<Registry> Only(std::string_view sector) const;
  // One summary per mask, in picker order.
  std::vector<Summary> Summaries() const;
  // The masks in picker order.
  std::vector<const Mask*> List() const;
  std::size_t size() const { return list_.size(); }

 private:
  friend Registry Load(const core::FileTree& files);
  std::map<std::string, std::shared_ptr<const Mask>, std::less<>> bySector_;
  std::vector<std::shared_ptr<const Mask>> list_;
};

// Reads every "*.json" at the top of files (the tree of mask files) in name
// order. Throws core::Error:
//   "mask %s: %w"                                        unreadable file
//   "mask %s: sector is empty"
//   "mask %s: priceMode must be inclusive or exclusive"
Registry Load(const core::FileTree& files);
// The masks built into the program.
Registry Load();
// The built-in masks cut to the edition's sector; every mask without an
// edition. Throws core::Error "edition %s: business type %q is missing" when
// the edition's sector has no mask.
Registry LoadFor(const editions::Edition* edition);

}  // namespace zlm::masks
