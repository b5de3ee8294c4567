/*
 * Reads and writes the shop's WhatsApp choices as one JSON value in the settings table. Reading
 * parses the text, picks out the members of the right type and cleans them; saving cleans first
 * and then writes. Both directions pass through Normalized, so callers get the same shape either
 * way. A missing row gives default settings.
 */
#include "whatsapp/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json.h"
#include "core/utf8.h"
#include "sqlite/db.h"

namespace zlm::whatsapp {

namespace {

constexpr std::string_view kSettingKey = "whatsapp";

bool settingKind(std::string_view kind) {
  const auto& kinds = SettingKinds();
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Drops a CR only when an LF follows it, so "a\r\nb" becomes "a\nb" while a lone CR stays.
std::string withoutCR(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

const std::vector<std::string>& SettingKinds() {
  static const std::vector<std::string> kinds = {"sale",    "sale_order", "sale_challan", "sale_return",
                                                 "receipt", "due",        "ready"};
  return kinds;
}

WASettings WASettings::Normalized() const {
  WASettings out;
  for (const auto& [kind, on] : Auto) {
    if (settingKind(kind)) out.Auto[kind] = on;
  }
  for (const auto& [kind, text] : Templates) {
    if (!settingKind(kind)) continue;
    // Trimmed before the tests below, so a template of blanks counts as empty and spaces at the
    // ends do not use up the letter limit.
    std::string t = core::TrimSpace(withoutCR(text));
    if (t.empty()) continue;
    if (core::LetterCount(t) > kMaxTemplateLetters) t = core::FirstLetters(t, kMaxTemplateLetters);
    out.Templates[kind] = std::move(t);
  }
  if (Lang == "en" || Lang == "hi" || Lang == "ar") out.Lang = Lang;
  return out;
}

bool WASettings::AutoOn(std::string_view kind) const {
  // A stored true for "due" has no effect, since this test comes before the lookup.
  if (kind == "due") return false;
  auto it = Auto.find(std::string(kind));
  return it == Auto.end() || it->second;
}

core::Json WASettingsJson(const WASettings& s) {
  core::Json autoOn = core::Json::object();
  for (const auto& [kind, on] : s.Auto) autoOn[kind] = on;
  core::Json templates = core::Json::object();
  for (const auto& [kind, text] : s.Templates) templates[kind] = text;
  return {{"auto", std::move(autoOn)}, {"templates", std::move(templates)}, {"lang", s.Lang}};
}

WASettings WASettingsFromJson(const core::Json& v) {
  WASettings s;
  if (!v.is_object()) return s;
  if (const core::Json* a = core::FindKey(v, "auto"); a && a->is_object()) {
    // Unknown kinds are taken in here too; Normalized drops them at the end.
    for (const auto& [kind, on] : a->items()) {
      if (on.is_boolean()) s.Auto[kind] = on.get<bool>();
    }
  }
  if (const core::Json* t = core::FindKey(v, "templates"); t && t->is_object()) {
    for (const auto& [kind, text] : t->items()) {
      if (text.is_string()) s.Templates[kind] = text.get<std::string>();
    }
  }
  if (const core::Json* l = core::FindKey(v, "lang"); l && l->is_string()) s.Lang = l->get<std::string>();
  return s.Normalized();
}

WASettings ReadWASettings(sqlite::Conn& q) {
  const std::string stored = q.oneText("SELECT value FROM settings WHERE key = ?", kSettingKey).value_or("");
  if (stored.empty()) return {};
  // With exceptions off, broken JSON parses to a discarded value, which is not an object, so the
  // settings come out as defaults.
  return WASettingsFromJson(core::Json::parse(stored, nullptr, false));
}

WASettings SaveWASettings(sqlite::WriteTx& tx, const WASettings& s) {
  WASettings clean = s.Normalized();
  tx.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          kSettingKey, core::DumpJson(WASettingsJson(clean)));
  return clean;
}

}  // namespace zlm::whatsapp
