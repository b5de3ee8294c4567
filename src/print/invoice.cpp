/*
 * Chooses the wording printed before a tax id, from a fixed table by country, with Arabic bills
 * using one Arabic label for all countries.
 */
#include "print/invoice.h"

#include "core/utf8.h"
#include "print/labels.h"

namespace zlm::print {

std::string TaxIDLabel(std::string_view country, std::string_view lang) {
  if (lang == "ar") return OwnLabel("ar", "tax_id");
  struct Row {
    const char* label;
    std::initializer_list<std::string_view> codes;
  };
  static const Row kRows[] = {
      {"GSTIN", {"IN"}},
      {"VAT ID", {"AT", "BE", "DE", "ES", "FI", "FR", "GR", "IT", "NL", "PT"}},
      {"VAT No.", {"EG", "GB", "IE", "SA", "ZA"}},
      {"GST No.", {"AU", "CA", "NZ", "SG"}},
      {"TRN", {"AE", "BH"}},
      {"VATIN", {"OM"}},
      {"SST No.", {"MY"}},
      {"PAN/VAT", {"NP"}},
      {"KRA PIN", {"KE"}},
      {"NTN", {"PK"}},
      {"BIN", {"BD"}},
  };
  // Upper-cased because the table is matched exactly, so "in" still finds "IN".
  const std::string c = core::ToUpper(country);
  for (const Row& r : kRows)
    for (std::string_view code : r.codes)
      if (c == code) return r.label;
  // Reached for an empty or unlisted country.
  return Label(LabelSet(lang), "tax_id");
}

}  // namespace zlm::print
