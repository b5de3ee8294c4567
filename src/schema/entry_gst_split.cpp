// The one-time upgrade of money vouchers saved before the GST split existed:
// each older voucher with tax gets central and state tax (1) or integrated tax
// (2), decided as a new voucher of its kind would be with no place chosen.
#include <nlohmann/json.hpp>

#include <vector>

#include "core/fields.h"
#include "core/json.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "schema/data_steps.h"

namespace zlm::schema {

using sqlite::Conn;
using sqlite::Stmt;

namespace {

// The code of the Indian state the text names, empty when none.
std::string findState(std::string_view text) {
  const regions::Region* r = regions::Find("IN", text);
  return r ? r->Code : "";
}

std::string TextOf(const core::Json& attrs, const char* key) {
  auto it = attrs.find(key);
  if (it == attrs.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The place of supply a party's details give: "96" for a party abroad, else
// its state when it is trusted (the flag, or the party has a GSTIN), else the
// state of its GSTIN, else the shop's state.
std::string placeOf(const std::string& shopState, bool trustState, const core::Json& attrs) {
  std::string country = core::ToUpper(core::TrimSpace(TextOf(attrs, "country")));
  if (!country.empty() && country != "IN") return "96";
  std::string state = findState(core::TrimSpace(TextOf(attrs, "state")));
  std::string fromTaxID = regions::GSTINState(TextOf(attrs, "taxId"));
  if (!state.empty() && (trustState || !fromTaxID.empty())) return state;
  if (state.empty() && !fromTaxID.empty()) return fromTaxID;
  return shopState;
}

std::string setting(Conn& c, const char* key) {
  return c.oneText("SELECT value FROM settings WHERE key = ?", key).value_or("");
}

// A voucher saved before the split, with its party's details (none without
// a party).
struct OldEntry {
  std::string id, kind;
  std::optional<std::string> attrs;
};

const core::FieldTable<OldEntry>& oldEntryFields() {
  using core::Field;
  static const core::FieldTable<OldEntry> table{
      Field("id", &OldEntry::id).column("e.id"),
      Field("kind", &OldEntry::kind).column("e.kind"),
      Field("attrs", &OldEntry::attrs).column("p.attrs"),
  };
  return table;
}

}  // namespace

bool EntryGSTSplitDone(Conn& c) {
  return c.oneText("SELECT value FROM settings WHERE key = 'entry_gst_split'").has_value();
}

void SplitOldEntryGST(Conn& c) {
  std::string currency = setting(c, "currency");
  std::string country = setting(c, "country");
  std::string taxSystem = setting(c, "tax_system");
  // The profile's defaults: rupees, so India, under GST.
  if (currency.empty()) currency = "INR";
  if (country.empty() && currency == "INR") country = "IN";
  if (taxSystem.empty()) taxSystem = "gst";

  if (country == "IN" && taxSystem == "gst") {
    std::string state = setting(c, "state");
    std::string shopState = state.empty() ? regions::GSTINState(setting(c, "tax_id")) : findState(state);

    std::vector<OldEntry> old;
    {
      Stmt st = c.query("SELECT " + oldEntryFields().Columns() +
                        " FROM entries e LEFT JOIN parties p ON p.id = e.party_id"
                        " WHERE e.gst_split = 0"
                        " AND EXISTS (SELECT 1 FROM entry_lines l WHERE l.entry_id = e.id AND l.tax <> 0)"
                        " ORDER BY e.rowid");
      while (st.next()) oldEntryFields().ReadColumns(sqlite::StmtRow(st), old.emplace_back());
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
}

}  // namespace zlm::schema
