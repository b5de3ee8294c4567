#pragma once
// The printable bill of a stored voucher: the voucher, the company profile,
// the voucher's party and the business type's extra fields turned into one
// Invoice whose texts are already chosen in the bill's language.
//
// Thread safety: pure functions over their arguments.
// Ownership: the Invoice is the caller's; nothing is kept.
// Errors: none. Text that does not read prints as what is there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "print/invoice.h"
#include "print/labels.h"

namespace zlm::company {
struct Company;
}
namespace zlm::masks {
struct Mask;
struct Field;
}
namespace zlm::sales {
struct Sale;
}

namespace zlm::print {

// What a bill uses of the voucher's party record.
struct PartyRecord {
  std::string Attrs = "{}";        // the party's stored fields, a JSON object text
  std::optional<int64_t> Balance;  // the party's running balance, when known
};

// The printable bill of a stored voucher. party and mask may be null; terms
// is the terms text printed at the foot. Never fails.
Invoice FromSale(const company::Company& co, const sales::Sale& s, const PartyRecord* party,
                 const masks::Mask* mask, std::string_view lang, std::string_view terms);

// The printed text of one decoded value: trimmed text, a number without
// trailing zeros, "✓" for true; nothing for false, null, lists and objects.
std::string Str(const core::Json& v);

// A batch date day first: "2026-03" as "03/2026", "2026-03-31" as
// "31/03/2026"; any other text unchanged.
std::string ShowExpiry(std::string_view date);

// The text of a tags field: each value's option label, joined with ", ".
std::string TagsText(const masks::Field& f, const core::Json& v, std::string_view lang);

// The eye-prescription grid of an "eyeGrid" field, and whether any cell has
// a value. attrs are the voucher's decoded fields.
std::pair<Grid, bool> EyeGrid(const masks::Mask& mask, const core::Json& value, const core::Json& attrs,
                              std::string_view lang, const Labels& t, const masks::Field& f);

}  // namespace zlm::print
