#pragma once
// The words a printed bill shows, in English, Hindi and Arabic.
#include <map>
#include <string>
#include <string_view>

namespace zlm::print {

using Labels = std::map<std::string, std::string, std::less<>>;

// The language when the bill labels have it ("en", "hi", "ar"), else "en".
std::string NormLang(std::string_view lang);

// The English labels overlaid with those of the language.
Labels LabelSet(std::string_view lang);

// The text of one key in one language's own table, or nothing.
std::string OwnLabel(std::string_view lang, std::string_view key);

// The number of keys of one language's own table.
std::size_t LabelCount(std::string_view lang);

// A label read from a set: empty when no table has the key.
std::string Label(const Labels& t, std::string_view key);

// A label with its placeholder filled: "%s" by text, "%d" by numbers in order.
std::string FillText(std::string_view label, std::string_view value);
std::string FillNumbers(std::string_view label, long a, long b);

}  // namespace zlm::print
