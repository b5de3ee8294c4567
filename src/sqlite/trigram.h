#pragma once
// Queries of the trigram indexes (fts5, tokenize 'trigram case_sensitive 0')
// that narrow a search for typed text to the rows that can hold it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::sqlite {

// The index query that finds every text holding q as LIKE finds it: trigrams
// of q's first letters side by side, and the one that ends them, all
// together. Empty when the index cannot look q up: fewer than three letters,
// text that is not valid UTF-8, or a control character (a NUL would end the
// index's reading of the query). The index only narrows the rows read; the
// caller still tests each.
std::string TrigramQuery(std::string_view q);

// The trigrams TrigramQuery looks up, each as an index string; none when it
// is empty. overlapping: the other trigrams of the same letters after them,
// each a list to narrow by further (RareTrigramRows).
std::vector<std::string> TrigramTerms(std::string_view q, bool overlapping = false);

class Conn;

// The rows of index (the name of one of the schema's trigram tables) whose
// texts hold every term (of TrigramTerms) whose list there is short, at
// most few rows, in order. A long list (a letter run nearly every text
// holds) narrows the rows little but costs its whole reading: it is read
// only up to few + 1 rows to tell, and left out, which finds more rows,
// never fewer; those still pass the caller's tests or not. Nothing when no
// term's list is short: then only all of them together can narrow. Terms
// are read in order; once rows are found, a list of more than a few times
// their number counts as long. A list once found long in a database file is
// not read again where it would count as long again.
std::optional<std::vector<int64_t>> RareTrigramRows(Conn& q, std::string_view index,
                                                    const std::vector<std::string>& terms, int64_t few);

// Whether q is valid UTF-8 free of control characters: text that an indexed
// text of fields joined by line breaks holds just where one field does.
bool PlainText(std::string_view q);

}  // namespace zlm::sqlite
