#pragma once
// Text helpers. Limits "in letters" count Unicode code points.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zlm::core {

// Decodes the character that starts at byte at of s into cp; answers its
// length in bytes, or 0 for a byte that starts no valid character.
std::size_t DecodeRune(std::string_view s, std::size_t at, int32_t& cp);

bool ValidUtf8(std::string_view s);
// The number of code points (an invalid byte counts as one).
std::size_t LetterCount(std::string_view s);
// The first n code points of s.
std::string FirstLetters(std::string_view s, std::size_t n);
std::string ToLower(std::string_view s);
// The value 0-9 of a decimal digit of any script ("7", "७", "٧"), or -1.
int DecimalDigit(int32_t cp);
std::string ToUpper(std::string_view s);
// Unicode simple case folding, for comparing without regard to case.
std::string FoldCase(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// Every run of white space collapsed to one blank, the ends trimmed.
std::string CollapseSpaces(std::string_view s);
std::string TrimSpace(std::string_view s);

// A name or a line as typed, made tidy: every run of white space one blank,
// the ends trimmed (CollapseSpaces).
std::string Tidy(std::string_view s);

// Text in Unicode normal form C, so "é" typed as one letter or as "e" and
// its accent is the same text. Invalid UTF-8 comes back unchanged.
std::string NFC(std::string_view s);
// A name (of a user, a person, the shop) as typed made tidy (Tidy) and in
// NFC; names are stored and compared in that form.
std::string TidyName(std::string_view s);
// Whether s holds a control character or a text-direction override or
// isolate (U+202A-U+202E, U+2066-U+2069), which no name may hold: they
// disguise one name as another.
bool HasHiddenControls(std::string_view s);
// The sentence that refuses such a name.
inline constexpr const char* kHiddenControlsMessage =
    "A name cannot hold control characters or text-direction marks. Type it again.";
// The check of every name the program stores (a party, an account, a group,
// an item, a user, the company, a name learnt from a supplier's bill), made
// where the name is tidied: throws InvalidError(kHiddenControlsMessage) when
// name holds hidden controls.
void CheckName(std::string_view name);

}  // namespace zlm::core
