#pragma once
// The editions of the product, one per kind of business. An edition fixes the
// business type (sector) of every company the program keeps, the product name
// it shows, the name it installs under, and its icon.
//
// The list is a data file built into the program ("editions/editions.json"
// with one "icons/<id>.svg" per edition). It is read once, on first use, and
// never changed afterwards, so it is read without locks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::core {
class FileTree;
}

namespace zlm::editions {

struct Edition {
  std::string ID;           // "id": required, unique in the list
  std::string Sector;       // "sector": the business type, the sector of a mask; required
  std::string Product;      // "product": the product name shown to users; required
  std::string File;         // "file": install folder and, with ".exe", program file; required
  std::string Color;        // "color": "#" and six hex digits, the icon's colour
  std::string Description;  // "description": one English sentence
  int64_t StartPrice = 0;   // "startPrice": money in hundredths, 0 when missing
  std::string Icon;         // bytes of "icons/<id>.svg"; never read from or written to JSON
};

// The product name of a run without an edition.
inline constexpr std::string_view kDefaultProduct = "Zelmora";
// The icon of a run without an edition, a path among the edition files.
inline constexpr std::string_view kDefaultIconPath = "icons/default.svg";

// Reads "editions.json" and each edition's icon from files (the tree of edition
// files, "editions.json" at its top) and checks the list. Throws core::Error:
//   "editions.json: %w"                                     unreadable list
//   "editions.json: entry %d needs id, sector, product and file"
//   "editions.json: %q is listed twice"
//   "edition %s: %w"                                        icon missing
std::vector<Edition> Load(const core::FileTree& files);

// The built-in edition list, in file order. Loaded on first use; throws the
// error of load when the built-in files fail their checks.
const std::vector<Edition>& List();

// Loads and checks the built-in list, throwing its error. Start-up calls it
// before anything else and ends with exit status 2 when it throws.
void Check();

// The first edition whose id equals id exactly, or nullptr.
const Edition* Find(const std::vector<Edition>& editions, std::string_view id);
const Edition* Find(std::string_view id);

// The ids of the editions in list order, joined with ", ".
std::string Ids(const std::vector<Edition>& editions);

// The edition an id names: nullptr for an empty id; otherwise the edition, or
// core::Error "unknown edition %q (choose one of: %s)".
const Edition* Pick(const std::vector<Edition>& editions, std::string_view id);
const Edition* Pick(std::string_view id);

// The product name: the edition's, else "Zelmora".
std::string ProductName(const Edition* edition);

// The product id: the edition's id, else empty.
std::string ProductID(const Edition* edition);

// The icon bytes: the edition's, else the built-in "icons/default.svg".
std::string_view Icon(const Edition* edition);
std::string_view DefaultIcon();

}  // namespace zlm::editions
