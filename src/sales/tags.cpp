// Learnt tag values: the words a shop types into a "tags" field of its bills,
// counted per business type and field in one settings row each.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/log.h"
#include "core/utf8.h"
#include "sales/internal.h"
#include "sales/sale.h"

namespace zlm::sales {

using core::Json;
using sqlite::Conn;

namespace {

constexpr std::size_t kMaxTexts = 200;
constexpr std::size_t kMaxLetters = 40;

// The stored counts in their stored order; a value that does not read gives none.
std::vector<std::pair<std::string, int64_t>> readCounts(std::string_view text) {
  std::vector<std::pair<std::string, int64_t>> out;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.value().is_number_integer()) out.emplace_back(it.key(), it.value().get<int64_t>());
  return out;
}

std::string SettingOf(Conn& q, const std::string& key) {
  return q.oneText("SELECT value FROM settings WHERE key = ?", key).value_or("");
}

// Adds one field's posted texts to its stored counts.
void learnField(sqlite::WriteTx& tx, const std::string& key, const Json& values) {
  auto counts = readCounts(SettingOf(tx, key));
  for (const auto& e : values) {
    if (!e.is_string()) continue;
    std::string text = core::Tidy(e.get<std::string>());
    if (text.empty() || core::LetterCount(text) > kMaxLetters) continue;
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& c) { return core::EqualFold(c.first, text); });
    if (it == counts.end()) {
      counts.emplace_back(text, 0);
      it = counts.end() - 1;
    }
    ++it->second;
  }
  if (counts.size() > kMaxTexts) {
    // The most used stay; of equal counts the ones learnt first.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    counts.resize(kMaxTexts);
  }
  Json out = Json::object();
  for (const auto& [t, n] : counts) out[t] = n;
  tx.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          key, core::DumpJson(out));
}

}  // namespace

std::string tagsKey(std::string_view sector, std::string_view field) {
  return "tags:" + std::string(sector) + ":" + std::string(field);
}

bool TagFieldOK(std::string_view field) {
  if (field.empty() || field.size() > 40) return false;
  return std::all_of(field.begin(), field.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void LearnTags(sqlite::WriteTx& tx, std::string_view sector, const std::vector<std::string>& tagFields, std::string_view attrs) {
  Json posted = Json::parse(attrs, nullptr, false);
  if (!posted.is_object()) return;
  for (const auto& field : tagFields) {
    auto v = posted.find(field);
    if (v == posted.end() || !v->is_array() || v->empty()) continue;
    std::string key = tagsKey(sector, field);
    // Learning never fails the bill it learns from: a failing field is
    // logged and skipped.
    try {
      learnField(tx, key, *v);
    } catch (const core::Error& e) {
      core::Logf("tags %s: %v", key, e.what());
    }
  }
}

Json Tags(Conn& q, std::string_view sector, std::string_view field) {
  Json out = Json::object();
  for (const auto& [t, n] : readCounts(SettingOf(q, tagsKey(sector, field)))) out[t] = n;
  return out;
}

}  // namespace zlm::sales
