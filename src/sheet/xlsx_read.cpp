// Reading the first worksheet of an XLSX workbook: libzip opens the archive
// in memory, expat streams each needed part. Only three parts are read
// (the workbook, its relationships and the shared strings) beside the sheet
// itself, each at most kMaxPartBytes, so a zip bomb stops at that size.
// A document type declaration is refused outright (OOXML has none), which
// closes entity expansion, and element depth is capped.
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sheet/read.h"
#include "sheet/internal.h"

namespace zlm::sheet {
namespace {

// Deeper than any workbook part; expat keeps a frame per open element.
constexpr int kMaxDepth = 256;
constexpr char kNSSep = '\x01';

std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  const auto sep = n.rfind(kNSSep);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

// The value of the attribute whose local name is local and whose namespace
// is ns ("" for none); nullptr when absent.
const XML_Char* attrOf(const XML_Char** attrs, std::string_view local, std::string_view ns = "") {
  for (int i = 0; attrs[i]; i += 2) {
    std::string_view n(attrs[i]);
    const auto sep = n.rfind(kNSSep);
    const std::string_view uri = sep == std::string_view::npos ? std::string_view() : n.substr(0, sep);
    const std::string_view ln = sep == std::string_view::npos ? n : n.substr(sep + 1);
    if (ln == local && uri == ns) return attrs[i + 1];
  }
  return nullptr;
}

// Handlers of one part: start(local name, attributes), end(local name),
// text(character data). Any exception they throw stops the parse and is
// rethrown after it, so none crosses expat.
template <class H>
struct Expat {
  H& h;
  XML_Parser p = nullptr;
  int depth = 0;
  std::exception_ptr failed;
  bool refused = false;

  void stop() {
    refused = true;
    XML_StopParser(p, XML_FALSE);
  }
  static void onStart(void* u, const XML_Char* name, const XML_Char** attrs) {
    auto* x = static_cast<Expat*>(u);
    if (++x->depth > kMaxDepth) return x->stop();
    try {
      x->h.start(localName(name), attrs, x->depth);
    } catch (...) {
      x->failed = std::current_exception();
      x->stop();
    }
  }
  static void onEnd(void* u, const XML_Char* name) {
    auto* x = static_cast<Expat*>(u);
    try {
      x->h.end(localName(name), x->depth);
    } catch (...) {
      x->failed = std::current_exception();
      x->stop();
    }
    --x->depth;
  }
  static void onText(void* u, const XML_Char* s, int len) {
    auto* x = static_cast<Expat*>(u);
    try {
      x->h.text(std::string_view(s, static_cast<std::size_t>(len)));
    } catch (...) {
      x->failed = std::current_exception();
      x->stop();
    }
  }
  static void onDoctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Expat*>(u)->stop();
  }
};

// Parses xml with h; false when the document does not parse (or was refused).
template <class H>
bool parseXML(std::string_view xml, H& h) {
  Expat<H> x{h};
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> p(XML_ParserCreateNS(nullptr, kNSSep),
                                                                                  &XML_ParserFree);
  if (!p) throw std::bad_alloc();
  x.p = p.get();
  XML_SetUserData(x.p, &x);
  XML_SetElementHandler(x.p, &Expat<H>::onStart, &Expat<H>::onEnd);
  XML_SetCharacterDataHandler(x.p, &Expat<H>::onText);
  XML_SetStartDoctypeDeclHandler(x.p, &Expat<H>::onDoctype);
  XML_SetParamEntityParsing(x.p, XML_PARAM_ENTITY_PARSING_NEVER);
  // Fed in pieces: given the whole part at once, expat copies all of it
  // into a buffer of its own first (megabytes of fresh memory for a large
  // sheet); piece by piece its buffer stays small and is reused.
  constexpr std::size_t kPiece = 64 << 10;
  bool ok = true;
  for (std::size_t at = 0; ok && at < xml.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, xml.size() - at);
    ok = XML_Parse(x.p, xml.data() + at, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
  }
  if (ok) ok = XML_Parse(x.p, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
  if (x.failed) std::rethrow_exception(x.failed);
  return ok && !x.refused;
}

// The text of a string item (si or is): the character data inside t
// elements and outside phonetic runs (rPh), rich-text runs joined in order.
struct TextRuns {
  std::string out;
  int t = 0;
  int rPh = 0;
  void start(std::string_view n) {
    if (n == "t") ++t;
    if (n == "rPh") ++rPh;
  }
  void end(std::string_view n) {
    if (n == "t" && t > 0) --t;
    if (n == "rPh" && rPh > 0) --rPh;
  }
  void text(std::string_view s) {
    if (t > 0 && rPh == 0) out += s;
  }
};

struct SharedStrings {
  std::vector<std::string> list;
  bool inItem = false;
  TextRuns runs;
  void start(std::string_view n, const XML_Char**, int) {
    if (inItem) return runs.start(n);
    if (n != "si") return;
    if (list.size() >= kMaxSharedStrings) throw UnsupportedError("too many shared strings");
    inItem = true;
    runs = {};
  }
  void end(std::string_view n, int) {
    if (!inItem) return;
    if (n == "si") {
      list.push_back(std::move(runs.out));
      inItem = false;
      return;
    }
    runs.end(n);
  }
  void text(std::string_view s) {
    if (inItem) runs.text(s);
  }
};

// A leading run of capitals as a bijective base-26 column index from 0
// (A is 0, AA is 26); -1 without one. Saturates above the sheet's width.
int columnIndex(const XML_Char* ref) {
  if (!ref) return -1;
  int64_t n = 0;
  bool any = false;
  for (const char* c = ref; *c >= 'A' && *c <= 'Z'; ++c) {
    any = true;
    n = std::min<int64_t>(n * 26 + (*c - 'A' + 1), int64_t{kMaxColumnIndex} + 2);
  }
  return any ? static_cast<int>(n - 1) : -1;
}

// A whole number as the row attribute gives it; -1 when it is not one.
int64_t wholeNumber(const XML_Char* s) {
  if (!s) return -1;
  std::string_view v(s);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return -1;
  return n;
}

std::string trimBlanks(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kBlank) - b + 1));
}

struct SheetCells {
  const std::vector<std::string>& shared;
  std::vector<std::vector<std::string>> rows;
  int64_t lastRow = 0;
  bool inRowList = false;  // a row has started: cells before any row are dropped
  std::size_t cells = 0;   // every cell and row held, gaps included
  std::size_t textBytes = 0;  // the text of the cells held
  // More than kMaxCells: nothing more is held, the rows are only counted.
  bool full = false;

  // The cell being read.
  bool inCell = false;
  int cellDepth = 0;
  std::string type;
  int column = -1;
  std::string raw;
  int v = 0;
  int is = 0;
  TextRuns inline_;

  // Whether more cells fit; past the bound the sheet is full.
  bool fits(std::size_t more) {
    cells += more;
    if (cells > kMaxCells) full = true;
    return !full;
  }

  void start(std::string_view n, const XML_Char** attrs, int depth) {
    if (inCell) {
      if (is > 0) {
        if (n == "is") ++is;
        return inline_.start(n);
      }
      if (n == "v") {
        if (v++ == 0) raw.clear();
      } else if (n == "is") {
        ++is;
        inline_ = {};
      }
      return;
    }
    if (n == "row") {
      int64_t number = wholeNumber(attrOf(attrs, "r"));
      if (number <= lastRow) number = lastRow + 1;
      if (number > kMaxRow) throw UnsupportedError("too many rows");
      if (!full && fits(static_cast<std::size_t>(number - static_cast<int64_t>(rows.size()))))
        rows.resize(static_cast<std::size_t>(number));
      lastRow = number;
      inRowList = true;
    } else if (n == "c") {
      const XML_Char* t = attrOf(attrs, "t");
      type = t ? t : "";
      column = columnIndex(attrOf(attrs, "r"));
      if (column > kMaxColumnIndex) throw UnsupportedError("too many columns");
      inCell = true;
      cellDepth = depth;
      raw.clear();
      v = 0;
      is = 0;
      inline_ = {};
    }
  }

  void end(std::string_view n, int depth) {
    if (!inCell) return;
    if (n == "c") return finishCell();
    if (is > 0) {
      if (n == "is") {
        --is;
        return;
      }
      return inline_.end(n);
    }
    if (n == "v" && v > 0) --v;
  }

  void text(std::string_view s) {
    if (!inCell) return;
    if (is > 0) return inline_.text(s);
    if (v > 0) raw += s;
  }

  std::string value() {
    if (type == "b") return raw == "1" ? "TRUE" : "FALSE";
    if (type == "e") return "";
    if (type == "s") {
      const int64_t i = wholeNumber(trimBlanks(raw).c_str());
      if (i < 0 || static_cast<uint64_t>(i) >= shared.size()) return "";
      // Counted before it is copied: each cell that names it costs its bytes.
      const std::string& s = shared[static_cast<std::size_t>(i)];
      holdText(s.size());
      return s;
    }
    if (type == "str") return std::move(raw);
    if (type == "inlineStr") return std::move(inline_.out);
    return numberText(raw);
  }

  void holdText(std::size_t bytes) {
    textBytes += bytes;
    if (textBytes > kMaxTextBytes) throw TooBigError("too much text", 0);
  }

  void finishCell() {
    inCell = false;
    if (!inRowList || full) return;
    std::string text = value();
    if (type != "s") holdText(text.size());
    auto& cur = rows.back();
    const std::size_t at = column < 0 ? cur.size() : static_cast<std::size_t>(column);
    if (at > static_cast<std::size_t>(kMaxColumnIndex)) throw UnsupportedError("too many columns");
    if (at >= cur.size()) {
      if (!fits(at + 1 - cur.size())) return;
      cur.resize(at + 1);
    }
    cur[at] = std::move(text);
  }
};

// The first sheet's relationship id from the workbook part.
struct WorkbookSheets {
  bool found = false;
  std::string id;
  bool inSheets = false;
  void start(std::string_view n, const XML_Char** attrs, int depth) {
    if (depth == 2 && n == "sheets") inSheets = true;
    if (depth == 3 && inSheets && n == "sheet" && !found) {
      found = true;
      const XML_Char* r = attrOf(attrs, "id", "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
      if (!r) r = attrOf(attrs, "id", "http://purl.oclc.org/ooxml/officeDocument/relationships");
      id = r ? r : "";
    }
  }
  void end(std::string_view n, int depth) {
    if (depth == 2 && n == "sheets") inSheets = false;
  }
  void text(std::string_view) {}
};

struct Relationships {
  std::string_view wanted;
  bool found = false;
  std::string target;
  void start(std::string_view n, const XML_Char** attrs, int depth) {
    if (found || depth != 2 || n != "Relationship") return;
    const XML_Char* id = attrOf(attrs, "Id");
    if (std::string_view(id ? id : "") != wanted) return;
    const XML_Char* t = attrOf(attrs, "Target");
    found = true;
    target = t ? t : "";
  }
  void end(std::string_view, int) {}
  void text(std::string_view) {}
};

// The workbook archive, open over the caller's bytes.
class Archive {
 public:
  explicit Archive(std::string_view data) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &ze);
    if (src) {
      za_ = zip_open_from_source(src, ZIP_RDONLY, &ze);
      if (!za_) zip_source_free(src);
    }
    zip_error_fini(&ze);
    if (!za_) throw UnsupportedError();
    const zip_int64_t n = zip_get_num_entries(za_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!name) continue;
      std::string_view key(name);
      if (!key.empty() && key[0] == '/') key.remove_prefix(1);
      index_[std::string(key)] = static_cast<zip_uint64_t>(i);  // a later entry of a name wins
    }
  }
  ~Archive() { zip_discard(za_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool has(const std::string& name) const { return index_.count(name) > 0; }

  // The part's bytes, up to kMaxPartBytes.
  std::string part(const std::string& name) {
    const auto it = index_.find(name);
    if (it == index_.end()) throw UnsupportedError(name + " missing");
    // A part that says it is too large is refused before inflating it; one
    // that lies about its size stops at the cap below.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes) {
      throw UnsupportedError(name + " too large");
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(za_, it->second, 0), &zip_fclose);
    // A damaged entry or an unknown compression is the file's fault, not
    // the program's: it is unsupported like the rest, with libzip's words.
    if (!f) throw UnsupportedError(name + ": " + zip_strerror(za_));
    // An entry that inflates past its stated size is damaged (or a bomb
    // that hides its size): it is refused as soon as it does.
    const bool stated = (st.valid & ZIP_STAT_SIZE) != 0;
    const std::size_t most = stated ? static_cast<std::size_t>(st.size) : kMaxPartBytes;
    std::string out;
    out.reserve(most + 1);
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
      const std::size_t at = out.size();
      const std::size_t want = std::min(kChunk, most + 1 - at);
      out.resize(at + want);
      const zip_int64_t got = zip_fread(f.get(), out.data() + at, want);
      if (got < 0) throw UnsupportedError(name + ": " + zip_file_strerror(f.get()));
      out.resize(at + static_cast<std::size_t>(got));
      if (out.size() > most) throw UnsupportedError(name + (stated ? " longer than stated" : " too large"));
      if (got == 0) break;
    }
    return out;
  }

 private:
  zip_t* za_ = nullptr;
  std::map<std::string, zip_uint64_t> index_;
};

std::string firstSheet(Archive& a) {
  WorkbookSheets wb;
  if (!parseXML(a.part("xl/workbook.xml"), wb) || !wb.found) throw UnsupportedError();
  Relationships rels{wb.id};
  if (!parseXML(a.part("xl/_rels/workbook.xml.rels"), rels)) throw UnsupportedError();
  if (!rels.found) throw UnsupportedError();
  return workbookTarget(rels.target);
}

}  // namespace

std::string workbookTarget(std::string_view target) {
  if (!target.empty() && target[0] == '/') return std::string(target.substr(1));
  // "xl" joined with the target, "." and ".." resolved as paths are cleaned.
  std::vector<std::string_view> parts{"xl"};
  std::string_view rest = target;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(seg);
      }
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return ".";
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string numberText(std::string_view raw) {
  const std::string t = trimBlanks(raw);
  std::string_view s = t;
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  // Only decimal digits, a point and an exponent make a number here.
  if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return t;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return t;
  if (v == std::trunc(v) && std::fabs(v) < 1e18) return std::to_string(static_cast<int64_t>(v));
  // Beyond 10^9 a double holds fewer than 9 decimals: nothing to round.
  if (std::fabs(v) < 1e9) v = std::round(v * 1e9) / 1e9;
  if (v == 0) v = 0;  // no "-0"
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::vector<std::string> sharedStrings(std::string_view xml) {
  SharedStrings h;
  if (!parseXML(xml, h)) throw UnsupportedError();
  return std::move(h.list);
}

std::vector<std::vector<std::string>> sheetCells(std::string_view xml, const std::vector<std::string>& shared) {
  SheetCells h{shared};
  if (!parseXML(xml, h)) throw UnsupportedError();
  if (h.full) throw TooBigError("too many cells", static_cast<std::size_t>(h.lastRow));
  return std::move(h.rows);
}

Rows ReadXLSX(std::string_view data) {
  Archive a(data);
  const std::string sheet = firstSheet(a);
  std::vector<std::string> shared;
  if (a.has("xl/sharedStrings.xml")) shared = sharedStrings(a.part("xl/sharedStrings.xml"));
  return sheetCells(a.part(sheet), shared);
}

}  // namespace zlm::sheet
