#pragma once
// Text helpers. Limits "in letters" count Unicode code points.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zlm::core {

// Decodes the character that starts at byte at of s into cp; answers its
// length in bytes, or 0 for a byte that starts no valid character.
std::size_t decodeRune(std::string_view s, std::size_t at, int32_t& cp);

bool validUtf8(std::string_view s);
// The number of code points (an invalid byte counts as one).
std::size_t letterCount(std::string_view s);
// The first n code points of s.
std::string firstLetters(std::string_view s, std::size_t n);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Unicode simple case folding, for comparing without regard to case.
std::string foldCase(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);
// Every run of white space collapsed to one blank, the ends trimmed.
std::string collapseSpaces(std::string_view s);
std::string trimSpace(std::string_view s);

// A name or a line as typed, made tidy: every run of white space one blank,
// the ends trimmed (collapseSpaces).
std::string Tidy(std::string_view s);

}  // namespace zlm::core
