// First-run setup: the few answers of the first screen made into a whole
// company profile.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/utf8.h"
#include "company/company.h"
#include "company/years.h"
#include "sqlite/db.h"

namespace zlm::company {

using sqlite::Conn;

void Setup(sqlite::WriteTx& tx, int64_t defaultTaxBP, const SetupInput& in) {
  Company c = LoadCompany(tx);
  c.Name = in.ShopName;
  c.Sector = in.Sector;
  c.DefaultStatus = DefaultStatusFor(in.Sector);

  // Until a profile was saved the voucher types follow the business type;
  // their series stay as read.
  if (SettingOf(tx, "vouchers_chosen").empty()) {
    for (auto& [type, v] : c.Vouchers) {
      VoucherSetting d = VoucherDefault(type, in.Sector);
      v.Stock = d.Stock;
      v.Ledger = d.Ledger;
      v.Off = VoucherOffByDefault(type, in.Sector);
    }
  }

  if (!in.Currency.empty()) {
    c.Currency = in.Currency;
    c.Country = CurrencyCountryOf(core::ToUpper(in.Currency));
  }
  if (!in.TaxSystem.empty()) c.TaxSystem = in.TaxSystem;
  if (IsLang(in.Lang)) c.Lang = in.Lang;

  // The default tax is filled only while none was ever chosen.
  if (c.DefaultTaxBP < 0) {
    c.DefaultTaxBP = defaultTaxBP;
    if (auto vat = VatRateOf(c.Country); vat && c.TaxSystem == "vat") {
      c.DefaultTaxBP = *vat;
      if (c.TaxRates.empty()) {
        c.TaxRates.assign(vatRates.begin(), vatRates.end());
        if (std::find(c.TaxRates.begin(), c.TaxRates.end(), *vat) == c.TaxRates.end())
          c.TaxRates.push_back(*vat);
      }
    }
  }

  for (const auto& [k, v] : in.Attrs) c.Attrs[k] = v;

  // Column presets only for a company that never saved its own.
  if (!in.Columns.empty() && SettingOf(tx, "columns").empty()) {
    auto presets = c.Columns;
    try {
      ColumnsFromJson(core::Json::parse(in.Columns), presets);
      c.Columns = std::move(presets);
    } catch (const nlohmann::json::exception&) {
    } catch (const core::InvalidError&) {
    }
  }

  SaveCompany(tx, c);

  if (!c.Country.empty() && c.Country != "IN")
    tx.exec("UPDATE accounts SET name = ? WHERE id = 'upi' AND name = ?", "Bank Transfer", DefaultPayName("upi"));
}

}  // namespace zlm::company
