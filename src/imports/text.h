#pragma once
// The words of the master-data import: a text in the three languages of the
// shop, the key form of a spreadsheet heading, digits of any script read as
// ASCII, and the Hindi and Arabic forms of the import's English messages.
//
// Thread safety: pure functions; the message table is built once on first
// use under a once-only guard and only read afterwards.
// Ownership: plain values.
// Errors: none thrown.
#include <string>
#include <string_view>

namespace zlm::imports {

// A text in English, Hindi and Arabic; an empty Hindi or Arabic text shows
// the English one.
struct Lt {
  std::string En, Hi, Ar;
  // The text in lang ("en", "hi" or "ar"), English when it has none.
  const std::string& in(std::string_view lang) const;
};

// The language of the import's answers: want when it is en, hi or ar, else
// the company's when it is one of them, else "en".
std::string PickLang(std::string_view want, std::string_view companyLang);

// Every decimal digit of any script replaced by its ASCII digit.
std::string AsciiDigits(std::string_view s);
// The text in Unicode lower case.
std::string LowerText(std::string_view s);
// The key form of a heading: lower case, only letters, decimal digits and
// combining marks kept ("HSN / SAC" gives "hsnsac").
std::string HeadKey(std::string_view s);

// The message in lang when the table knows its English form, with the
// message's own values put back; otherwise the message unchanged.
std::string ImportText(std::string_view msg, std::string_view lang);

}  // namespace zlm::imports
