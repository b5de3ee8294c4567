#include "print/invoice.h"

#include "core/utf8.h"
#include "print/labels.h"

namespace zlm::print {

std::string taxIDLabel(std::string_view country, std::string_view lang) {
  if (lang == "ar") return ownLabel("ar", "tax_id");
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
  const std::string c = core::toUpper(country);
  for (const Row& r : kRows)
    for (std::string_view code : r.codes)
      if (c == code) return r.label;
  return label(labelSet(lang), "tax_id");
}

}  // namespace zlm::print
