#pragma once
// Queries of the trigram indexes (fts5, tokenize 'trigram case_sensitive 0')
// that narrow a search for typed text to the rows that can hold it.
#include <string>
#include <string_view>

namespace zlm::sqlite {

// The index query that finds every text holding q as LIKE finds it: trigrams
// of q's first letters side by side, and the one that ends them, all
// together. Empty when the index cannot look q up: fewer than three letters,
// text that is not valid UTF-8, or a control character (a NUL would end the
// index's reading of the query). The index only narrows the rows read; the
// caller still tests each.
std::string TrigramQuery(std::string_view q);

// Whether q is valid UTF-8 free of control characters: text that an indexed
// text of fields joined by line breaks holds just where one field does.
bool PlainText(std::string_view q);

}  // namespace zlm::sqlite
