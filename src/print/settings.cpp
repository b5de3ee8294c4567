/*
 * Keeps the print settings as one JSON object in a row of the settings table. One list of keys and
 * fields drives both reading and writing. Loading starts from the defaults, lays the stored values
 * over them and normalizes; saving normalizes before it writes, so both ways return settings
 * within the same limits.
 */
#include "print/settings.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/utf8.h"
#include "print/labels.h"
#include "sqlite/db.h"

namespace zlm::print {

namespace {

// Both limits count letters, not bytes. Terms that are too long are cut, while a printer name that
// is too long is dropped, since part of a name would match no printer.
constexpr std::size_t kMaxTerms = 1000;
constexpr std::size_t kMaxPrinter = 260;

// Every field with its key, so that reading and writing stay in step.
template <class S, class F>
void eachField(S& s, F&& f) {
  // The keys are the stored format: renaming one makes values saved under the old key fall back to
  // their defaults.
  f("layout", s.Layout);
  f("landscape", s.Landscape);
  f("logo", s.Logo);
  f("taxSummary", s.TaxSummary);
  f("due", s.Due);
  f("terms", s.Terms);
  f("termsText", s.TermsText);
  f("shopAddress", s.ShopAddress);
  f("shopContact", s.ShopContact);
  f("shopTaxId", s.ShopTaxID);
  f("partyAddress", s.PartyAddress);
  f("partyMobile", s.PartyMobile);
  f("partyTaxId", s.PartyTaxID);
  f("details", s.Details);
  f("notes", s.Notes);
  f("lang", s.Lang);
  f("printers", s.Printers);
  f("kotPrinter", s.KotPrinter);
}

// The map is built aside and moved in last, so an exception on a bad entry leaves out unchanged. A
// map that is present replaces the old one whole, without merging.
bool readPrinters(const core::JsonIn& in, std::string_view key, std::map<std::string, std::string>& out) {
  const core::Json* m = in.find(key);
  if (!m) return false;
  if (!m->is_object()) core::JsonIn::fail();
  std::map<std::string, std::string> got;
  for (const auto& [k, v] : m->items()) {
    std::string name;
    core::JsonIn::readValue(v, name);
    got[k] = name;
  }
  out = std::move(got);
  return true;
}

template <class T>
void readOne(const core::JsonIn& in, std::string_view key, T& out) {
  if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
    readPrinters(in, key, out);
  else
    in.get(key, out);
}

}  // namespace

Settings DefaultSettings() {
  Settings s;
  s.TermsText = "Goods once sold will not be taken back or exchanged.\nSubject to local jurisdiction.";
  return s;
}

// Nothing is caught here: the first bad value ends the read and its error reaches the caller,
// unlike in LoadSettings.
void Settings::read(const core::JsonIn& in) {
  eachField(*this, [&](std::string_view key, auto& field) { readOne(in, key, field); });
}

core::Json Settings::json() const {
  core::Json j = core::Json::object();
  eachField(*this, [&](std::string_view key, const auto& field) {
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::map<std::string, std::string>>) {
      // Started as an object, so an empty map is written as {} and not as null, which readPrinters
      // would refuse.
      core::Json p = core::Json::object();
      for (const auto& [k, v] : field) p[k] = v;
      j[std::string(key)] = std::move(p);
    } else {
      j[std::string(key)] = field;
    }
  });
  return j;
}

// Values that do not fit are emptied or shortened, never reported.
void Settings::normalize() {
  if (!Valid(Layout)) Layout.clear();
  if (!Lang.empty() && NormLang(Lang) != Lang) Lang.clear();
  std::string t;
  for (std::size_t i = 0; i < TermsText.size(); ++i) {
    // Drops only a carriage return right before a line feed, so "a\r\nb" becomes "a\nb" and each
    // line break counts once towards the limit.
    if (TermsText[i] == '\r' && i + 1 < TermsText.size() && TermsText[i + 1] == '\n') continue;
    t += TermsText[i];
  }
  t = core::TrimSpace(t);
  if (core::LetterCount(t) > kMaxTerms) t = core::FirstLetters(t, kMaxTerms);
  TermsText = std::move(t);
  std::map<std::string, std::string> kept;
  for (const auto& [k, v] : Printers)
    if (Valid(k) && !v.empty() && core::LetterCount(v) <= kMaxPrinter) kept[k] = v;
  Printers = std::move(kept);
  if (core::LetterCount(KotPrinter) > kMaxPrinter) KotPrinter.clear();
}

Settings Settings::Normalized() const {
  Settings s = *this;
  s.normalize();
  return s;
}

Settings LoadSettings(std::string_view stored) {
  Settings s = DefaultSettings();
  if (!stored.empty()) {
    try {
      const core::Json j = core::ParseFirstJson(stored);
      if (j.is_object()) {
        const core::JsonIn in(j);
        // Field by field, so one value of the wrong type keeps only its own
        // default.
        eachField(s, [&](std::string_view key, auto& field) {
          try {
            readOne(in, key, field);
          } catch (const core::InvalidError&) {
          }
        });
      }
    } catch (const core::Error&) {
      // Unreadable stored text prints with the defaults.
    }
  }
  // Runs on every path, so stored text saved under other limits is brought within these.
  s.normalize();
  return s;
}

Settings ReadSettings(sqlite::Conn& c) {
  return LoadSettings(c.oneText("SELECT value FROM settings WHERE key = ?", kSettingsKey).value_or(""));
}

// Returns the settings as stored, which may differ from those passed in.
Settings WriteSettings(sqlite::WriteTx& tx, Settings s) {
  s.normalize();
  tx.exec("INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          kSettingsKey, core::DumpJson(s.json()));
  return s;
}

}  // namespace zlm::print
