#include "sheet/xlsx.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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
constexpr int kLevel = 1;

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
    s += core::Format(
        "<Override PartName=\"/xl/worksheets/sheet%d.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
        i);
  }
  s += "</Types>";
  return s;
}

std::string packageRels() {
  std::string s(kDecl);
  s += core::Format("<Relationships xmlns=\"%s\">", kRelNS);
  s += core::Format("<Relationship Id=\"rId1\" Type=\"%s/officeDocument\" Target=\"xl/workbook.xml\"/>", kDocRelNS);
  s += "</Relationships>";
  return s;
}

std::string workbook(const std::vector<std::string>& names) {
  std::string s(kDecl);
  s += core::Format("<workbook xmlns=\"%s\" xmlns:r=\"%s\"><sheets>", kMainNS, kDocRelNS);
  for (std::size_t i = 0; i < names.size(); ++i) {
    s += "<sheet name=\"";
    appendEsc(s, names[i]);
    s += core::Format("\" sheetId=\"%d\" r:id=\"rId%d\"/>", i + 1, i + 1);
  }
  s += "</sheets></workbook>";
  return s;
}

std::string workbookRels(std::size_t n) {
  std::string s(kDecl);
  s += core::Format("<Relationships xmlns=\"%s\">", kRelNS);
  for (std::size_t i = 1; i <= n; ++i) {
    s += core::Format("<Relationship Id=\"rId%d\" Type=\"%s/worksheet\" Target=\"worksheets/sheet%d.xml\"/>", i,
                       kDocRelNS, i);
  }
  s += core::Format("<Relationship Id=\"rId%d\" Type=\"%s/styles\" Target=\"styles.xml\"/>", n + 1, kDocRelNS);
  s += "</Relationships>";
  return s;
}

std::string styles() {
  std::string s(kDecl);
  s += core::Format("<styleSheet xmlns=\"%s\">", kMainNS);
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

// A ZIP archive written into an unnamed temporary file: each entry is
// deflated as its text is made and its header completed once it ends, so
// neither a part nor the archive is ever whole in memory. Entries carry no
// time, so the same sheets give the same bytes.
class ZipFile {
 public:
  ZipFile() : f_(std::tmpfile()) {
    if (f_ == nullptr) ioFail("temporary file");
    std::setvbuf(f_, nullptr, _IOFBF, kPiece);
  }
  ~ZipFile() {
    if (deflating_) deflateEnd(&z_);
    std::fclose(f_);
  }
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  void begin(const std::string& name) {
    Entry e;
    e.name = name;
    e.offset = at_;
    entries_.push_back(std::move(e));
    localHeader(entries_.back());
    z_ = z_stream{};
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw core::IOError("xlsx: cannot start compressing");
    }
    deflating_ = true;
  }

  void write(std::string_view data) {
    Entry& e = entries_.back();
    e.size += data.size();
    e.crc = crc32_z(e.crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    pump(Z_NO_FLUSH);
  }

  void end() {
    pump(Z_FINISH);
    deflateEnd(&z_);
    deflating_ = false;
    Entry& e = entries_.back();
    if (e.size > kZip32Max) throw core::IOError("xlsx: the workbook is too large");
    // Back to the local header's checksum and sizes, now known.
    std::string fields;
    put32(fields, e.crc);
    put32(fields, static_cast<uint32_t>(e.packed));
    put32(fields, static_cast<uint32_t>(e.size));
    if (std::fflush(f_) != 0 || std::fseek(f_, static_cast<long>(e.offset + 14), SEEK_SET) != 0) ioFail("seek");
    raw(fields);
    if (std::fflush(f_) != 0 || std::fseek(f_, 0, SEEK_END) != 0) ioFail("seek");
  }

  // Writes the central directory and sends the whole archive to out.
  void finish(const Sink& out) {
    const uint64_t dirAt = at_;
    for (const Entry& e : entries_) {
      std::string h;
      put32(h, 0x02014b50);
      put16(h, 20);  // made by: version 2.0
      put16(h, 20);  // needed to extract: deflate
      put16(h, kUTF8Names);
      put16(h, 8);   // deflated
      put32(h, 0);   // time and date
      put32(h, e.crc);
      put32(h, static_cast<uint32_t>(e.packed));
      put32(h, static_cast<uint32_t>(e.size));
      put16(h, static_cast<uint16_t>(e.name.size()));
      put16(h, 0);  // extra field
      put16(h, 0);  // comment
      put16(h, 0);  // disk
      put16(h, 0);  // internal attributes
      put32(h, 0);  // external attributes
      put32(h, static_cast<uint32_t>(e.offset));
      h += e.name;
      emit(h);
    }
    const uint64_t dirSize = at_ - dirAt;
    if (at_ > kZip32Max || entries_.size() > 0xffff) throw core::IOError("xlsx: the workbook is too large");
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint16_t>(entries_.size()));
    put16(end, static_cast<uint16_t>(entries_.size()));
    put32(end, static_cast<uint32_t>(dirSize));
    put32(end, static_cast<uint32_t>(dirAt));
    put16(end, 0);
    emit(end);
    if (std::fflush(f_) != 0 || std::fseek(f_, 0, SEEK_SET) != 0) ioFail("rewind");
    std::string piece(kPiece, '\0');
    for (;;) {
      const std::size_t n = std::fread(piece.data(), 1, piece.size(), f_);
      if (n == 0) {
        if (std::ferror(f_)) ioFail("read");
        break;
      }
      if (!out(std::string_view(piece.data(), n))) throw core::IOError("xlsx: the workbook could not be sent");
    }
  }

 private:
  struct Entry {
    std::string name;
    uint64_t offset = 0, size = 0, packed = 0;
    uint32_t crc = 0;
  };
  static constexpr uint16_t kUTF8Names = 0x0800;
  static constexpr uint64_t kZip32Max = 0xffffffffu;

  [[noreturn]] static void ioFail(const char* what) {
    throw core::IOError(core::Format("xlsx: %s: %s", what, std::strerror(errno)));
  }
  static void put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>(v >> 8);
  }
  static void put32(std::string& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v & 0xffff));
    put16(b, static_cast<uint16_t>(v >> 16));
  }

  void localHeader(const Entry& e) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, kUTF8Names);
    put16(h, 8);
    put32(h, 0);  // time and date
    put32(h, 0);  // checksum and sizes: filled in by end()
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<uint16_t>(e.name.size()));
    put16(h, 0);
    h += e.name;
    emit(h);
  }

  void raw(std::string_view b) {
    if (std::fwrite(b.data(), 1, b.size(), f_) != b.size()) ioFail("write");
  }
  void emit(std::string_view b) {
    raw(b);
    at_ += b.size();
  }

  void pump(int flush) {
    char buf[kPiece];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw core::IOError("xlsx: compression failed");
      const std::size_t n = sizeof buf - z_.avail_out;
      emit(std::string_view(buf, n));
      entries_.back().packed += n;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
    }
  }

  std::FILE* f_;
  z_stream z_{};
  bool deflating_ = false;
  uint64_t at_ = 0;
  std::vector<Entry> entries_;
};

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
    const std::size_t n = core::DecodeRune(s, i, cp);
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
    std::size_t n = core::DecodeRune(s, i, cp);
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
  if (core::LetterCount(s) > 31) s = core::FirstLetters(s, 31);
  if (s.empty()) s = core::Format("Sheet%d", n);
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
    for (int k = 2; taken.count(core::FoldCase(name)) != 0; ++k) {
      const std::string tail = core::Format(" (%d)", k);
      name = core::FirstLetters(base, 31 - tail.size()) + tail;
    }
    taken.insert(core::FoldCase(name));
    names.push_back(std::move(name));
  }
  return names;
}

void SheetXML::head(std::string& out) const {
  out += kDecl;
  out += core::Format("<worksheet xmlns=\"%s\"><sheetViews><sheetView workbookViewId=\"0\"", kMainNS);
  if (s_.RTL) out += " rightToLeft=\"1\"";
  if (s_.HeadRows > 0) {
    out += core::Format(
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
      out += core::Format("<col min=\"%d\" max=\"%d\" width=\"%.1f\" customWidth=\"1\" style=\"%d\"/>", i + 1,
                          i + 1, w, style);
    }
    out += "</cols>";
  }
  out += "<sheetData>";
}

void SheetXML::row(std::string& out, std::size_t i, const std::vector<std::string>& cells) const {
  const std::string rowNo = std::to_string(i + 1);
  out += "<row r=\"";
  out += rowNo;
  out += "\">";
  const bool heading = i < static_cast<std::size_t>(std::max(s_.HeadRows, 0));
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
  while (out.size() - start < want) {
    if (row_ < s_.Rows.size()) {
      row(out, row_, s_.Rows[row_]);
    } else if (s_.More && s_.More(more_)) {
      row(out, row_, more_);
    } else {
      out += "</sheetData></worksheet>";
      ended_ = true;
      break;
    }
    ++row_;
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
  ZipFile zip;
  auto whole = [&](const std::string& name, const std::string& text) {
    zip.begin(name);
    zip.write(text);
    zip.end();
  };
  whole("[Content_Types].xml", contentTypes(sheets.size()));
  whole("_rels/.rels", packageRels());
  whole("xl/workbook.xml", workbook(names));
  whole("xl/_rels/workbook.xml.rels", workbookRels(sheets.size()));
  whole("xl/styles.xml", styles());
  std::string piece;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    zip.begin(core::Format("xl/worksheets/sheet%d.xml", i + 1));
    SheetXML gen(sheets[i]);
    for (bool more = true; more;) {
      piece.clear();
      more = gen.next(piece, kPiece);
      zip.write(piece);
    }
    zip.end();
  }
  zip.finish(out);
}

// ---- RowSpool ----------------------------------------------------------------

// Each row is its cell count, then each cell's length and bytes (lengths as
// 32-bit numbers in this machine's order: the file never leaves the process),
// deflated at the fastest level: where /tmp is held in memory the spool
// takes a tenth of the rows' size.

namespace {

[[noreturn]] void spoolFail(const char* what) {
  throw core::IOError(core::Format("rows: %s: %s", what, std::strerror(errno)));
}

gzFile gzOver(std::FILE* f, const char* mode) {
  const int fd = ::dup(::fileno(f));
  if (fd < 0) spoolFail("temporary file");
  gzFile z = ::gzdopen(fd, mode);
  if (z == nullptr) {
    ::close(fd);
    spoolFail("temporary file");
  }
  ::gzbuffer(z, kPiece);
  return z;
}

}  // namespace

RowSpool::RowSpool() : f_(std::tmpfile()) {
  if (f_ == nullptr) spoolFail("temporary file");
  try {
    z_ = gzOver(f_, "wb1");
  } catch (...) {
    std::fclose(f_);
    throw;
  }
}

RowSpool::~RowSpool() {
  if (z_ != nullptr) ::gzclose(z_);
  std::fclose(f_);
}

void RowSpool::add(const std::vector<std::string>& row) {
  if (reading_) throw core::InternalError("rows: added after reading began");
  auto put = [&](const void* p, std::size_t n) {
    if (n != 0 && ::gzfwrite(p, 1, n, z_) != n) throw core::IOError("rows: the temporary file could not be written");
  };
  const auto cells = static_cast<uint32_t>(row.size());
  put(&cells, sizeof cells);
  for (const auto& c : row) {
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(c.size(), UINT32_MAX));
    put(&n, sizeof n);
    put(c.data(), n);
  }
  ++rows_;
}

bool RowSpool::next(std::vector<std::string>& row) {
  if (!reading_) {
    reading_ = true;
    const int rc = ::gzclose(z_);
    z_ = nullptr;
    if (rc != Z_OK) throw core::IOError("rows: the temporary file could not be written");
    if (std::fseek(f_, 0, SEEK_SET) != 0 || ::lseek(::fileno(f_), 0, SEEK_SET) != 0) spoolFail("rewind");
    z_ = gzOver(f_, "rb");
  }
  if (read_ == rows_) return false;
  auto get = [&](void* p, std::size_t n) {
    if (n != 0 && ::gzfread(p, 1, n, z_) != n) throw core::IOError("rows: the temporary file was cut short");
  };
  uint32_t cells = 0;
  get(&cells, sizeof cells);
  row.resize(cells);
  for (auto& c : row) {
    uint32_t n = 0;
    get(&n, sizeof n);
    c.resize(n);
    get(c.data(), n);
  }
  ++read_;
  return true;
}

}  // namespace zlm::sheet
