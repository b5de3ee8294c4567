/*
 * Answers lookups of regions by code, name or alias from one JSON table that is parsed once and
 * then only read. ParseTable turns the text into lists, build adds the reduced keys and table()
 * holds the result; the lookups reach it through country(), so the first of them reads the table
 * if Load has not. Canonical and Label sit on Find and ByCode, and the GSTIN checks take India's
 * codes from ByCode. Countries are looked up in upper case, so the table's own country keys must
 * be upper case to be found.
 */
#include "regions/regions.h"

#include <utf8proc.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/embed.h"
#include "core/errors.h"
#include "core/utf8.h"

namespace zlm::regions {
namespace {

constexpr std::string_view kTableFile = "tables/regions.json";

// One country's regions with their names and aliases already reduced, so a
// search reduces only the typed text.
struct Country {
  // Parallel to keys: keys[i] belongs to regions[i], and Find walks both with one index.
  std::vector<Region> regions;
  std::vector<std::vector<std::string>> keys;  // per region: name key, then alias keys
};

struct Table {
  std::unordered_map<std::string, Country> countries;
};

Table build(std::string_view text) {
  Table t;
  for (auto& [code, regions] : ParseTable(text)) {
    Country c;
    c.keys.reserve(regions.size());
    for (const auto& r : regions) {
      std::vector<std::string> k{Key(r.Name)};
      for (const auto& a : r.Aliases) k.push_back(Key(a));
      c.keys.push_back(std::move(k));
    }
    // Moved only after the loop, which still reads the names and aliases from it.
    c.regions = std::move(regions);
    t.countries.emplace(code, std::move(c));
  }
  return t;
}

// Built on first use (start-up calls Load for that); read-only afterwards.
const Table& table() {
  // The language runs this initialiser once even when threads race for it. If it throws, t stays
  // unset and the next call tries again.
  static const Table t = [] {
    auto text = core::Embedded().read(kTableFile);
    if (!text) throw core::Error("regions.json: the file is missing from the program");
    return build(*text);
  }();
  return t;
}

const Country* country(std::string_view name) {
  const auto& t = table();
  auto it = t.countries.find(core::ToUpper(name));
  return it == t.countries.end() ? nullptr : &it->second;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigitOrLetter(char c) { return isDigit(c) || isUpperLetter(c); }

// Letter-by-letter comparison under simple case folding: "ß" is not "SS",
// while the Kelvin sign is "k". Codes are short, so no folded copies are made.
bool sameFold(std::string_view a, std::string_view b) {
  // Each text has its own index because equal letters can differ in length: the Kelvin sign takes
  // three bytes in UTF-8, "k" one.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    int32_t x = 0, y = 0;
    std::size_t n = core::DecodeRune(a, i, x);
    std::size_t m = core::DecodeRune(b, j, y);
    if (n == 0 || m == 0) {  // broken bytes match only themselves
      if (n > 0 || m > 0 || a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    i += n;
    j += m;
    // Agreement in either direction is enough. The two small sigmas differ in lower case but share
    // one capital, so they match.
    if (x != y && utf8proc_tolower(x) != utf8proc_tolower(y) &&
        utf8proc_toupper(x) != utf8proc_toupper(y))
      return false;
  }
  // Both texts must be used up, or "MH" would match "MHX".
  return i == a.size() && j == b.size();
}

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

std::vector<std::pair<std::string, std::vector<Region>>> ParseTable(std::string_view text) {
  std::vector<std::pair<std::string, std::vector<Region>>> out;
  try {
    auto doc = nlohmann::ordered_json::parse(text);
    if (!doc.is_object()) throw core::Error("the table is not a JSON object");
    for (auto& [code, list] : doc.items()) {
      std::vector<Region> regions;
      for (const auto& r : list) {
        Region reg;
        reg.Code = r.at("c").get<std::string>();
        reg.Name = r.at("n").get<std::string>();
        // Only the aliases may be absent; at() throws for a missing code or name, and the handler
        // below turns that into a core::Error.
        if (auto a = r.find("a"); a != r.end()) reg.Aliases = a->get<std::vector<std::string>>();
        regions.push_back(std::move(reg));
      }
      out.emplace_back(code, std::move(regions));
    }
  } catch (const nlohmann::json::exception& e) {
    throw core::Error(std::string("regions.json: ") + e.what());
  } catch (const core::Error& e) {
    throw core::Error("regions.json: " + e.message());
  }
  return out;
}

void Load() { table(); }

std::string Key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    int32_t cp = 0;
    std::size_t n = core::DecodeRune(text, i, cp);
    if (n == 0) {  // a broken byte is no letter
      ++i;
      continue;
    }
    i += n;
    if (cp == '&') {
      out += "and";
      continue;
    }
    // Lowered before the category is read, so the letter that is judged is the one stored. Spaces,
    // punctuation and combining marks fall to the default and vanish: "Tamil-Nadu" and "tamil
    // nadu" both give "tamilnadu".
    cp = utf8proc_tolower(cp);
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND: {
        utf8proc_uint8_t buf[4];
        auto len = utf8proc_encode_char(cp, buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

const std::vector<Region>& List(std::string_view name) {
  static const std::vector<Region> none;
  const Country* c = country(name);
  return c ? c->regions : none;
}

// A text without letters or digits has an empty key and names nothing. Regions are tried in table
// order, each with its name, code and aliases, so an earlier region's alias wins over a later
// region's name.
const Region* Find(std::string_view name, std::string_view text) {
  std::string k = Key(text);
  if (k.empty()) return nullptr;
  const Country* c = country(name);
  if (!c) return nullptr;
  for (std::size_t i = 0; i < c->regions.size(); ++i) {
    const Region& r = c->regions[i];
    const auto& keys = c->keys[i];
    if (keys[0] == k || sameFold(r.Code, text)) return &r;
    for (std::size_t j = 1; j < keys.size(); ++j)
      if (keys[j] == k) return &r;
  }
  return nullptr;
}

const Region* ByCode(std::string_view name, std::string_view code) {
  const Country* c = country(name);
  if (!c) return nullptr;
  for (const auto& r : c->regions)
    if (r.Code == code) return &r;
  return nullptr;
}

std::string Canonical(std::string_view country, std::string_view text) {
  if (const Region* r = Find(country, text)) return r->Name;
  return core::CollapseSpaces(text);
}

std::string Label(std::string_view country, std::string_view code) {
  bool india = sameFold(country, "IN");
  // Answered before the table is asked, so this label does not depend on an entry for 96.
  if (india && code == "96") return "96-Other Countries";
  const Region* r = ByCode(country, code);
  if (!r) return std::string(code);
  if (india) return std::string(code) + "-" + r->Name;
  return r->Name;
}

std::string GSTINState(std::string_view text) {
  std::string s = core::ToUpper(core::TrimSpace(text));
  // The length is tested first, which makes s[0] and s[1] valid to read. The other 13 bytes are
  // not looked at here.
  if (s.size() != 15 || !isDigit(s[0]) || !isDigit(s[1])) return {};
  std::string code = s.substr(0, 2);
  if (!ByCode("IN", code)) return {};
  return code;
}

bool ValidGSTIN(std::string_view text) {
  std::string s = core::ToUpper(core::TrimSpace(text));
  // A non-empty state also proves that s has 15 bytes, which the loops below rely on.
  if (GSTINState(s).empty()) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    char c = s[i];
    bool ok = false;
    if (i < 2) ok = isDigit(c);                  // state code
    else if (i < 7) ok = isUpperLetter(c);       // PAN letters
    else if (i < 11) ok = isDigit(c);            // PAN digits
    else if (i == 11) ok = isUpperLetter(c);     // PAN check letter
    else ok = isDigitOrLetter(c);                // entity number, default, check
    if (!ok) return false;
  }
  int sum = 0;
  for (std::size_t i = 0; i < 14; ++i) {
    // The character check above leaves only digits and capitals, so find always hits and v is 0 to
    // 35.
    int v = static_cast<int>(kAlphabet.find(s[i]));
    int product = v * (i % 2 == 0 ? 1 : 2);
    // Adds the two base-36 digits of the product. A "Z" at an odd index gives 35 * 2 = 70, which
    // adds 70 / 36 + 70 % 36 = 1 + 34 = 35.
    sum += product / 36 + product % 36;
  }
  // The outer remainder covers a sum that divides evenly: 100 gives 36 - 28 = 8, while 72 gives
  // 36, which becomes 0 and stays inside the alphabet.
  int check = (36 - sum % 36) % 36;
  return s[14] == kAlphabet[static_cast<std::size_t>(check)];
}

}  // namespace zlm::regions
