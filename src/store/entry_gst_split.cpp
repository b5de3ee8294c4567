// The one-time upgrade of money vouchers saved before the GST split existed:
// each older voucher with tax gets central and state tax (1) or integrated tax
// (2), decided as a new voucher of its kind would be with no place chosen.
#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"
#include "store/store.h"

namespace zlm::store {

namespace {

struct IndianState {
  const char* code;
  const char* name;
  std::vector<const char*> aliases;
};

// The GST state codes with the spellings people type.
const std::vector<IndianState>& indianStates() {
  static const std::vector<IndianState> t = {
      {"35", "Andaman and Nicobar Islands", {"AN", "Andaman", "Andaman & Nicobar", "Andaman & Nicobar Islands"}},
      {"37", "Andhra Pradesh", {"AP", "AD"}},
      {"12", "Arunachal Pradesh", {"AR"}},
      {"18", "Assam", {"AS"}},
      {"10", "Bihar", {"BR", "BH"}},
      {"04", "Chandigarh", {"CH"}},
      {"22", "Chhattisgarh", {"CG", "CT", "Chattisgarh", "Chhatisgarh"}},
      {"26", "Dadra and Nagar Haveli and Daman and Diu",
       {"DN", "DD", "DNHDD", "Daman", "Diu", "Daman and Diu", "Daman & Diu", "Dadra and Nagar Haveli",
        "Dadra & Nagar Haveli", "Silvassa"}},
      {"07", "Delhi", {"DL", "New Delhi", "NCT of Delhi", "NCT Delhi"}},
      {"30", "Goa", {"GA"}},
      {"24", "Gujarat", {"GJ", "Gujrat"}},
      {"06", "Haryana", {"HR"}},
      {"02", "Himachal Pradesh", {"HP"}},
      {"01", "Jammu and Kashmir", {"JK", "J&K", "Jammu & Kashmir", "Jammu", "Kashmir"}},
      {"20", "Jharkhand", {"JH"}},
      {"29", "Karnataka", {"KA"}},
      {"32", "Kerala", {"KL"}},
      {"38", "Ladakh", {"LA", "Leh"}},
      {"31", "Lakshadweep", {"LD"}},
      {"23", "Madhya Pradesh", {"MP"}},
      {"27", "Maharashtra", {"MH", "Maharastra", "Maharashtra State"}},
      {"14", "Manipur", {"MN"}},
      {"17", "Meghalaya", {"ML"}},
      {"15", "Mizoram", {"MZ"}},
      {"13", "Nagaland", {"NL"}},
      {"21", "Odisha", {"OD", "OR", "Orissa"}},
      {"34", "Puducherry", {"PY", "Pondicherry", "Pondy"}},
      {"03", "Punjab", {"PB"}},
      {"08", "Rajasthan", {"RJ"}},
      {"11", "Sikkim", {"SK"}},
      {"33", "Tamil Nadu", {"TN", "Tamilnadu"}},
      {"36", "Telangana", {"TS", "TG", "Telengana"}},
      {"16", "Tripura", {"TR"}},
      {"09", "Uttar Pradesh", {"UP"}},
      {"05", "Uttarakhand", {"UK", "UT", "Uttaranchal"}},
      {"19", "West Bengal", {"WB", "Bengal"}},
      {"97", "Other Territory", {"OT"}},
  };
  return t;
}

// The text reduced for comparison: lower case, "&" read as "and", only
// letters and digits kept (bytes beyond ASCII are kept as they are).
std::string reduce(std::string_view s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '&') out += "and";
    else if (std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
    else if (c >= 0x80) out.push_back(ch);
  }
  return out;
}

bool sameCode(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The code of the Indian state the text names by name, code or alias.
std::string findState(std::string_view text) {
  std::string k = reduce(text);
  if (k.empty()) return "";
  for (const auto& st : indianStates()) {
    if (reduce(st.name) == k || sameCode(st.code, text)) return st.code;
    for (const char* a : st.aliases)
      if (reduce(a) == k) return st.code;
  }
  return "";
}

// The state code at the start of a GSTIN-shaped text.
std::string gstinState(std::string_view text) {
  std::string t = core::toUpper(core::trimSpace(text));
  if (t.size() != 15 || !std::isdigit(static_cast<unsigned char>(t[0])) ||
      !std::isdigit(static_cast<unsigned char>(t[1])))
    return "";
  std::string code = t.substr(0, 2);
  for (const auto& st : indianStates())
    if (code == st.code) return code;
  return "";
}

std::string textOf(const core::Json& attrs, const char* key) {
  auto it = attrs.find(key);
  if (it == attrs.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The place of supply a party's details give: "96" for a party abroad, else
// its state when it is trusted (the flag, or the party has a GSTIN), else the
// state of its GSTIN, else the shop's state.
std::string placeOf(const std::string& shopState, bool trustState, const core::Json& attrs) {
  std::string country = core::toUpper(core::trimSpace(textOf(attrs, "country")));
  if (!country.empty() && country != "IN") return "96";
  std::string state = findState(core::trimSpace(textOf(attrs, "state")));
  std::string fromTaxID = gstinState(textOf(attrs, "taxId"));
  if (!state.empty() && (trustState || !fromTaxID.empty())) return state;
  if (state.empty() && !fromTaxID.empty()) return fromTaxID;
  return shopState;
}

std::string setting(Conn& c, const char* key) {
  return c.oneText("SELECT value FROM settings WHERE key = ?", key).value_or("");
}

}  // namespace

void Store::splitOldEntryGST() {
  bool done = w_->with([](Conn& c) {
    return c.oneText("SELECT value FROM settings WHERE key = 'entry_gst_split'").has_value();
  });
  if (done) return;

  inTx(*w_, [](Conn& c) {
    std::string currency = setting(c, "currency");
    std::string country = setting(c, "country");
    std::string taxSystem = setting(c, "tax_system");
    // The profile's defaults: rupees, so India, under GST.
    if (currency.empty()) currency = "INR";
    if (country.empty() && currency == "INR") country = "IN";
    if (taxSystem.empty()) taxSystem = "gst";

    if (country == "IN" && taxSystem == "gst") {
      std::string state = setting(c, "state");
      std::string shopState = state.empty() ? gstinState(setting(c, "tax_id")) : findState(state);

      struct Old {
        std::string id, kind;
        std::optional<std::string> attrs;
      };
      std::vector<Old> old;
      {
        Stmt st = c.query(
            "SELECT e.id, e.kind, p.attrs FROM entries e LEFT JOIN parties p ON p.id = e.party_id"
            " WHERE e.gst_split = 0"
            " AND EXISTS (SELECT 1 FROM entry_lines l WHERE l.entry_id = e.id AND l.tax <> 0)"
            " ORDER BY e.rowid");
        while (st.next()) old.push_back({st.text(0), st.text(1), st.optText(2)});
      }
      for (const auto& e : old) {
        int split = 1;
        if (e.attrs) {
          core::Json attrs = core::Json::object();
          try {
            core::Json j = core::Json::parse(*e.attrs);
            if (j.is_object()) attrs = std::move(j);
          } catch (const nlohmann::json::exception&) {
            // Details that do not read count as none.
          }
          std::string place = placeOf(shopState, e.kind != "receipt", attrs);
          if (place == "96" || (!place.empty() && !shopState.empty() && place != shopState)) split = 2;
        }
        c.exec("UPDATE entries SET gst_split = ? WHERE id = ?", split, e.id);
      }
    }
    c.exec("INSERT INTO settings(key, value) VALUES('entry_gst_split', '1')");
  });
}

}  // namespace zlm::store
