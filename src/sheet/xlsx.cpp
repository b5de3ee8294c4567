#include "sheet/xlsx.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sheet/xlsx_parts.h"

namespace zlm::sheet {
namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::size_t kPiece = 64 * 1024;
// Deflate level: the fastest one. Sheet XML repeats itself so much that
// higher levels save little and cost a large list its download time.
constexpr zip_uint32_t kLevel = 1;

void appendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

bool xmlChar(int32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;
}

std::string contentTypes(std::size_t n) {
  std::string s(kDecl);
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  s += "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
  s += "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  s += "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  s += "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  for (std::size_t i = 1; i <= n; ++i) {
    s += core::format(
        "<Override PartName=\"/xl/worksheets/sheet%d.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
        i);
  }
  s += "</Types>";
  return s;
}

std::string packageRels() {
  std::string s(kDecl);
  s += core::format("<Relationships xmlns=\"%s\">", kRelNS);
  s += core::format("<Relationship Id=\"rId1\" Type=\"%s/officeDocument\" Target=\"xl/workbook.xml\"/>", kDocRelNS);
  s += "</Relationships>";
  return s;
}

std::string workbook(const std::vector<std::string>& names) {
  std::string s(kDecl);
  s += core::format("<workbook xmlns=\"%s\" xmlns:r=\"%s\"><sheets>", kMainNS, kDocRelNS);
  for (std::size_t i = 0; i < names.size(); ++i) {
    s += "<sheet name=\"";
    appendEsc(s, names[i]);
    s += core::format("\" sheetId=\"%d\" r:id=\"rId%d\"/>", i + 1, i + 1);
  }
  s += "</sheets></workbook>";
  return s;
}

std::string workbookRels(std::size_t n) {
  std::string s(kDecl);
  s += core::format("<Relationships xmlns=\"%s\">", kRelNS);
  for (std::size_t i = 1; i <= n; ++i) {
    s += core::format("<Relationship Id=\"rId%d\" Type=\"%s/worksheet\" Target=\"worksheets/sheet%d.xml\"/>", i,
                       kDocRelNS, i);
  }
  s += core::format("<Relationship Id=\"rId%d\" Type=\"%s/styles\" Target=\"styles.xml\"/>", n + 1, kDocRelNS);
  s += "</Relationships>";
  return s;
}

std::string styles() {
  std::string s(kDecl);
  s += core::format("<styleSheet xmlns=\"%s\">", kMainNS);
  s += "<fonts count=\"2\">"
       "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
       "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>"
       "</fonts>";
  s += "<fills count=\"3\">"
       "<fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill>"
       "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFDCE6F5\"/><bgColor indexed=\"64\"/></patternFill></fill>"
       "</fills>";
  s += "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
  s += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
  s += "<cellXfs count=\"4\">"
       "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
       "<xf numFmtId=\"49\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" "
       "applyFont=\"1\" applyFill=\"1\" applyNumberFormat=\"1\"/>"
       "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
       "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
       "<alignment wrapText=\"1\" vertical=\"top\"/></xf>"
       "</cellXfs>";
  // The named default style: readers that miss it warn and supply their own.
  s += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  s += "</styleSheet>";
  return s;
}

// A libzip source that makes one worksheet's XML as libzip reads it, so the
// part is never whole in memory.
class SheetSource {
 public:
  explicit SheetSource(const Sheet& s) : sheet_(s) { zip_error_init(&err_); }
  ~SheetSource() { zip_error_fini(&err_); }

  static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
    return static_cast<SheetSource*>(self)->serve(data, len, cmd);
  }

 private:
  zip_int64_t serve(void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
    try {
      switch (cmd) {
        case ZIP_SOURCE_OPEN:
          gen_ = std::make_unique<SheetXML>(sheet_);
          buf_.clear();
          at_ = 0;
          more_ = true;
          return 0;
        case ZIP_SOURCE_READ:
          return read(static_cast<char*>(data), len);
        case ZIP_SOURCE_CLOSE:
          gen_.reset();
          std::string().swap(buf_);
          return 0;
        case ZIP_SOURCE_STAT: {
          auto* st = static_cast<zip_stat_t*>(data);
          zip_stat_init(st);
          return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
          return zip_error_to_data(&err_, data, len);
        case ZIP_SOURCE_FREE:
          return 0;
        case ZIP_SOURCE_SUPPORTS:
          return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
          zip_error_set(&err_, ZIP_ER_OPNOTSUPP, 0);
          return -1;
      }
    } catch (const std::bad_alloc&) {
      zip_error_set(&err_, ZIP_ER_MEMORY, 0);
    } catch (...) {
      zip_error_set(&err_, ZIP_ER_INTERNAL, 0);
    }
    return -1;
  }

  zip_int64_t read(char* data, zip_uint64_t len) {
    zip_uint64_t n = 0;
    while (n < len) {
      if (at_ == buf_.size()) {
        if (!more_) break;
        buf_.clear();
        at_ = 0;
        more_ = gen_->next(buf_, kPiece);
        continue;
      }
      const std::size_t take = std::min<std::size_t>(len - n, buf_.size() - at_);
      std::memcpy(data + n, buf_.data() + at_, take);
      at_ += take;
      n += take;
    }
    return static_cast<zip_int64_t>(n);
  }

  const Sheet& sheet_;
  zip_error_t err_;
  std::unique_ptr<SheetXML> gen_;
  std::string buf_;
  std::size_t at_ = 0;
  bool more_ = true;
};

[[noreturn]] void fail(std::string_view what, zip_error_t* e) {
  throw core::IOError(core::format("xlsx: %s: %s", what, zip_error_strerror(e)));
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Adds name to the archive from src (which the archive then owns), deflated.
void addEntry(zip_t* za, const char* name, zip_source_t* src) {
  zip_int64_t idx = zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    fail(name, zip_get_error(za));
  }
  auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, kLevel) != 0) {
    fail(name, zip_get_error(za));
  }
}


// The bytes of a closed archive.
std::string readAll(zip_source_t* src) {
  if (zip_source_open(src) != 0) fail("read", zip_source_error(src));
  std::string bytes;
  char piece[kPiece];
  for (;;) {
    const zip_int64_t n = zip_source_read(src, piece, sizeof piece);
    if (n < 0) {
      zip_source_close(src);
      fail("read", zip_source_error(src));
    }
    if (n == 0) break;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
  zip_source_close(src);
  return bytes;
}

uint32_t le(const std::string& b, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// libzip always stamps a date; the entries carry none, so the same sheets
// give the same bytes. Zeroes the time and date of every local header and
// central directory record (neither is covered by a checksum).
void clearTimes(std::string& b) {
  const std::size_t eocd = b.rfind("PK\x05\x06");
  if (eocd == std::string::npos || eocd + 22 > b.size()) throw core::InternalError("xlsx: no end of central directory");
  const std::size_t count = le(b, eocd + 10, 2);
  std::size_t at = le(b, eocd + 16, 4);
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 46 > b.size() || b.compare(at, 4, "PK\x01\x02") != 0) {
      throw core::InternalError("xlsx: bad central directory");
    }
    const std::size_t local = le(b, at + 42, 4);
    if (local + 30 > b.size() || b.compare(local, 4, "PK\x03\x04") != 0) {
      throw core::InternalError("xlsx: bad local header");
    }
    b.replace(at + 12, 4, 4, '\0');
    b.replace(local + 10, 4, 4, '\0');
    at += 46 + le(b, at + 28, 2) + le(b, at + 30, 2) + le(b, at + 32, 2);
  }
}

}  // namespace

void appendEsc(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default:
          if (c < 0x20) {
            appendReplacement(out);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    int32_t cp = 0;
    const std::size_t n = core::decodeRune(s, i, cp);
    if (n == 0) {
      appendReplacement(out);
      ++i;
    } else {
      if (xmlChar(cp)) {
        out.append(s.substr(i, n));
      } else {
        appendReplacement(out);
      }
      i += n;
    }
  }
}

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEsc(out, s);
  return out;
}

bool isNumber(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  if (s[0] == '0' && s.size() > 1 && s[1] != '.') return false;
  std::size_t i = s[0] == '-' ? 1 : 0;
  bool digit = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

std::string columnName(int n) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

std::string_view cellText(std::string_view s) {
  if (s.size() <= kCellLimit) return s;  // never more units than bytes
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    int32_t cp = 0;
    std::size_t n = core::decodeRune(s, i, cp);
    const std::size_t u = n != 0 && cp > 0xFFFF ? 2 : 1;
    if (n == 0) n = 1;
    if (units + u > kCellLimit) break;
    units += u;
    i += n;
  }
  return s.substr(0, i);
}

std::string sheetName(std::string_view name, int n) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    s += std::string_view("[]:*?/\\").find(c) != std::string_view::npos ? '-' : c;
  }
  if (core::letterCount(s) > 31) s = core::firstLetters(s, 31);
  if (s.empty()) s = core::format("Sheet%d", n);
  return s;
}

std::vector<std::string> sheetNames(const std::vector<Sheet>& sheets) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string base = sheetName(sheets[i].Name, static_cast<int>(i + 1));
    if (base.front() == '\'') base.front() = '-';
    if (base.back() == '\'') base.back() = '-';
    std::string name = base;
    for (int k = 2; taken.count(core::foldCase(name)) != 0; ++k) {
      const std::string tail = core::format(" (%d)", k);
      name = core::firstLetters(base, 31 - tail.size()) + tail;
    }
    taken.insert(core::foldCase(name));
    names.push_back(std::move(name));
  }
  return names;
}

void SheetXML::head(std::string& out) const {
  out += kDecl;
  out += core::format("<worksheet xmlns=\"%s\"><sheetViews><sheetView workbookViewId=\"0\"", kMainNS);
  if (s_.RTL) out += " rightToLeft=\"1\"";
  if (s_.HeadRows > 0) {
    out += core::format(
        "><pane ySplit=\"%d\" topLeftCell=\"A%d\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView>",
        s_.HeadRows, s_.HeadRows + 1);
  } else {
    out += "/>";
  }
  out += "</sheetViews>";
  std::size_t cols = s_.Widths.size();
  for (const auto& r : s_.Rows) cols = std::max(cols, r.size());
  if (cols > 0) {
    out += "<cols>";
    for (std::size_t i = 0; i < cols; ++i) {
      const double w = i < s_.Widths.size() && s_.Widths[i] > 0 ? s_.Widths[i] : 14;
      const int style = s_.TextCols.count(static_cast<int>(i)) != 0 ? 2 : 0;
      out += core::format("<col min=\"%d\" max=\"%d\" width=\"%.1f\" customWidth=\"1\" style=\"%d\"/>", i + 1,
                          i + 1, w, style);
    }
    out += "</cols>";
  }
  out += "<sheetData>";
}

void SheetXML::row(std::string& out, std::size_t i) const {
  const std::string rowNo = std::to_string(i + 1);
  out += "<row r=\"";
  out += rowNo;
  out += "\">";
  const bool heading = i < static_cast<std::size_t>(std::max(s_.HeadRows, 0));
  const auto& cells = s_.Rows[i];
  for (std::size_t j = 0; j < cells.size(); ++j) {
    const std::string_view text = cellText(cells[j]);
    if (text.empty()) continue;
    out += "<c r=\"";
    out += columnName(static_cast<int>(j + 1));
    out += rowNo;
    int style = 3;
    if (heading) {
      style = 1;
    } else if (s_.TextCols.count(static_cast<int>(j)) != 0) {
      style = 2;
    } else if (isNumber(text)) {
      out += "\"><v>";
      out += text;
      out += "</v></c>";
      continue;
    }
    out += "\" s=\"";
    out += static_cast<char>('0' + style);
    out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    appendEsc(out, text);
    out += "</t></is></c>";
  }
  out += "</row>";
}

bool SheetXML::next(std::string& out, std::size_t want) {
  if (ended_) return false;
  const std::size_t start = out.size();
  if (!started_) {
    head(out);
    started_ = true;
  }
  while (row_ < s_.Rows.size() && out.size() - start < want) row(out, row_++);
  if (row_ == s_.Rows.size()) {
    out += "</sheetData></worksheet>";
    ended_ = true;
  }
  return !ended_;
}

std::string sheetXML(const Sheet& s) {
  std::string out;
  SheetXML gen(s);
  while (gen.next(out, kPiece)) {
  }
  return out;
}

void WriteXLSX(const Sink& out, const std::vector<Sheet>& sheets) {
  const auto names = sheetNames(sheets);
  // The fixed parts are made first and stay alive until the archive is closed.
  const std::vector<std::pair<std::string, std::string>> fixed{
      {"[Content_Types].xml", contentTypes(sheets.size())},
      {"_rels/.rels", packageRels()},
      {"xl/workbook.xml", workbook(names)},
      {"xl/_rels/workbook.xml.rels", workbookRels(sheets.size())},
      {"xl/styles.xml", styles()},
  };
  std::vector<std::unique_ptr<SheetSource>> sources;
  for (const auto& s : sheets) sources.push_back(std::make_unique<SheetSource>(s));

  zip_error_t ze;
  zip_error_init(&ze);
  std::unique_ptr<zip_source_t, SourceFree> file(zip_source_buffer_create(nullptr, 0, 0, &ze));
  if (!file) fail("buffer", &ze);
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(file.get(), ZIP_CREATE | ZIP_TRUNCATE, &ze));
  if (!za) fail("open", &ze);
  zip_source_keep(file.get());  // read back after the archive is closed

  for (const auto& [name, text] : fixed) {
    zip_source_t* src = zip_source_buffer(za.get(), text.data(), text.size(), 0);
    if (!src) fail(name, zip_get_error(za.get()));
    addEntry(za.get(), name.c_str(), src);
  }
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string name = core::format("xl/worksheets/sheet%d.xml", i + 1);
    zip_source_t* src = zip_source_function(za.get(), &SheetSource::call, sources[i].get());
    if (!src) fail(name, zip_get_error(za.get()));
    addEntry(za.get(), name.c_str(), src);
  }
  if (zip_close(za.get()) != 0) fail("close", zip_get_error(za.get()));
  za.release();  // closed: freed by zip_close

  std::string bytes = readAll(file.get());
  clearTimes(bytes);
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    if (!out(std::string_view(bytes).substr(at, kPiece))) {
      throw core::IOError("xlsx: the workbook could not be sent");
    }
  }
}

}  // namespace zlm::sheet
