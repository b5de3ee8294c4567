#pragma once
// A shop's printing choices, stored as one JSON object under the settings
// key "print".
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "print/layout.h"

namespace zlm::sqlite {
class Conn;
class WriteTx;
}

namespace zlm::print {

inline constexpr std::string_view kSettingsKey = "print";

struct Settings {
  std::string Layout;  // "layout": empty leaves the choice to the web application
  bool Landscape = false;
  bool Logo = true;
  bool TaxSummary = true;
  bool Due = true;
  bool Terms = false;
  std::string TermsText;
  bool ShopAddress = true;
  bool ShopContact = true;
  bool ShopTaxID = true;
  bool PartyAddress = true;
  bool PartyMobile = true;
  bool PartyTaxID = true;
  bool Details = true;
  bool Notes = true;
  std::string Lang;
  std::map<std::string, std::string> Printers;  // layout → printer name
  std::string KotPrinter;

  bool operator==(const Settings&) const = default;

  // Strict: a value of the wrong type throws InvalidError (request bodies).
  void read(const core::JsonIn& in);
  // Every key, printers as an object.
  core::Json json() const;
  // Tidies the value in place: unknown layout or language empty, terms text
  // with line feeds only and at most 1,000 letters, printers only for real
  // layouts with names of 1 to 260 letters, an over-long kitchen printer empty.
  void normalize();
  Settings Normalized() const;
};

Settings DefaultSettings();

// The stored text over the defaults, normalized. Never fails: a value that
// does not read keeps its default.
Settings LoadSettings(std::string_view stored);

// The stored settings (defaults when missing or unreadable).
Settings ReadSettings(sqlite::Conn& c);
// Normalizes and stores s inside the caller's write transaction; gives what
// was stored.
Settings WriteSettings(sqlite::WriteTx& tx, Settings s);

}  // namespace zlm::print
