// CSV and tab-separated uploads, file detection, and the CSV writer. The
// reader follows the lax quoting of common CSV readers: a quote inside an
// unquoted field is an ordinary character, a stray quote inside a quoted
// field is kept, a quoted field left open runs to the end of the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "sheet/read.h"
#include "sheet/internal.h"

namespace zlm::sheet {
namespace {

void putUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there
// do not begin one (overlong forms, surrogates and values above U+10FFFF
// are invalid). cp receives its code point.
std::size_t utf8At(std::string_view s, std::size_t i, uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char x = b(k);
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (x & 0x3F);
  }
  return n;
}

bool validUTF8(std::string_view s) {
  uint32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8At(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Every byte that does not begin a valid sequence becomes U+FFFD.
std::string fixUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  uint32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8At(s, i, cp);
    if (n == 0) {
      putUTF8(out, kReplacement);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string windows1252(std::string_view s) {
  // 0x80 to 0x9F; 0 marks the five undefined positions.
  static constexpr uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                         0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    if (c >= 0x80 && c <= 0x9F) {
      const uint16_t cp = kHigh[c - 0x80];
      putUTF8(out, cp ? cp : kReplacement);
    } else {
      putUTF8(out, c);
    }
  }
  return out;
}

// Go-style CSV records over decoded text, with lazy quotes.
class CSVReader {
 public:
  CSVReader(std::string_view text, char sep) : text_(text), sep_(sep) {}

  Rows all() {
    Rows rows;
    std::string_view line;
    while (true) {
      // Blank lines are skipped.
      bool eof = false;
      do {
        eof = !readLine(line);
      } while (!eof && line.size() == nlLen(line));
      if (eof) break;
      std::vector<std::string> rec = record(line);
      if (full_) {
        ++past_;
      } else {
        rows.push_back(std::move(rec));
      }
    }
    if (full_) throw TooBigError("too many cells", rows.size() + past_);
    return rows;
  }

 private:
  static std::size_t nlLen(std::string_view l) { return !l.empty() && l.back() == '\n' ? 1 : 0; }

  // The next line with its "\n" (CRLF as "\n"; a CR before the end of the
  // text dropped); false at the end of the text.
  bool readLine(std::string_view& line) {
    if (pos_ >= text_.size()) {
      line = {};
      return false;
    }
    const auto nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    line = text_.substr(pos_, nl + 1 - pos_);
    pos_ = nl + 1;
    if (line.size() >= 2 && line[line.size() - 2] == '\r') {
      // Keep the view, but read it as ending in a bare "\n".
      buf_.assign(line.substr(0, line.size() - 2));
      buf_ += '\n';
      line = buf_;
    }
    return true;
  }

  // Past kMaxCells fields are dropped: the records are only counted.
  void addField(std::vector<std::string>& rec, std::string& field) {
    if (++cells_ > kMaxCells) full_ = true;
    if (!full_) rec.push_back(std::move(field));
    field.clear();
  }

  std::vector<std::string> record(std::string_view line) {
    std::vector<std::string> rec;
    std::string field;
    std::string held;  // the current line, when it lives in buf_ that the next read overwrites
    while (true) {
      if (line.empty() || line[0] != '"') {
        const auto i = line.find(sep_);
        field.assign(i == std::string_view::npos ? line.substr(0, line.size() - nlLen(line)) : line.substr(0, i));
        addField(rec, field);
        if (i == std::string_view::npos) return rec;
        line.remove_prefix(i + 1);
        continue;
      }
      line.remove_prefix(1);
      while (true) {
        const auto i = line.find('"');
        if (i != std::string_view::npos) {
          field.append(line.substr(0, i));
          line.remove_prefix(i + 1);
          if (!line.empty() && line[0] == '"') {
            field += '"';
            line.remove_prefix(1);
          } else if (!line.empty() && line[0] == sep_) {
            line.remove_prefix(1);
            addField(rec, field);
            break;
          } else if (line.size() == nlLen(line)) {
            addField(rec, field);
            return rec;
          } else {
            field += '"';  // a stray quote is kept
          }
        } else if (!line.empty()) {
          // The field goes on past the end of the line.
          field.append(line);
          if (!readLine(line)) {
            addField(rec, field);
            return rec;
          }
          held.assign(line);
          line = held;
        } else {
          // The text ended inside the quotes.
          addField(rec, field);
          return rec;
        }
      }
    }
  }

  std::string_view text_;
  char sep_;
  std::size_t pos_ = 0;
  std::string buf_;
  std::size_t cells_ = 0;
  bool full_ = false;
  std::size_t past_ = 0;  // records read once full
};

// Whether the field is a plain number ([+-]digits[.digits]), which a
// spreadsheet reads as a number, not a formula.
bool plainNumber(std::string_view f) {
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) f.remove_prefix(1);
  const auto dot = f.find('.');
  const std::string_view whole = f.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view("0") : f.substr(dot + 1);
  const auto digitsOnly = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digitsOnly(whole) && digitsOnly(frac);
}

bool startsWithSpace(std::string_view f) {
  if (f.empty()) return false;
  uint32_t cp = 0;
  if (utf8At(f, 0, cp) == 0) return false;
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string utf16Text(std::string_view data, bool bigEndian) {
  std::string out;
  out.reserve(data.size() * 3 / 2);
  const std::size_t units = data.size() / 2;
  const auto unit = [&](std::size_t k) -> uint32_t {
    const auto a = static_cast<unsigned char>(data[2 * k]);
    const auto b = static_cast<unsigned char>(data[2 * k + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const uint32_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        putUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    putUTF8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  return out;
}

std::string decodeText(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) return fixUTF8(data.substr(3));
  if (data.starts_with("\xFF\xFE")) return utf16Text(data.substr(2), false);
  if (data.starts_with("\xFE\xFF")) return utf16Text(data.substr(2), true);
  if (validUTF8(data)) return std::string(data);
  return windows1252(data);
}

char delimiter(std::string_view text) {
  const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
  int commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : first) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  char sep = ',';
  int best = commas;
  if (semicolons > best) {
    sep = ';';
    best = semicolons;
  }
  if (tabs > best) sep = '\t';
  return sep;
}

Rows ReadCSV(std::string_view data) {
  const std::string text = decodeText(data);
  return CSVReader(text, delimiter(text)).all();
}

Rows Read(std::string_view name, std::string_view data) {
  std::string ext;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && name.find_first_of("/\\", dot) == std::string_view::npos) {
    for (char c : name.substr(dot)) ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const bool zip = data.size() >= 4 && data.starts_with(std::string_view("PK\x03\x04", 4));
  if (zip) return ReadXLSX(data);
  // An old binary workbook, or any other kind of file.
  if (ext == ".csv" || ext == ".txt" || ext == ".tsv" || ext.empty()) return ReadCSV(data);
  throw UnsupportedError();
}

void WriteCSV(const Sink& out, const Rows& rows) {
  const auto put = [&out](std::string_view s) {
    if (!out(s)) throw core::IOError("write CSV: the receiver stopped taking bytes");
  };
  put("\xEF\xBB\xBF");
  std::string line;
  for (const auto& row : rows) {
    line.clear();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += ',';
      std::string_view f = row[i];
      std::string guarded;
      if (!f.empty() && (f[0] == '=' || f[0] == '+' || f[0] == '-' || f[0] == '@') && !plainNumber(f)) {
        // Spreadsheet programs would run it as a formula.
        guarded = "'" + std::string(f);
        f = guarded;
      }
      const bool quote =
          !f.empty() && (f == "\\." || f.find_first_of(",\"\r\n") != std::string_view::npos || startsWithSpace(f));
      if (!quote) {
        line += f;
        continue;
      }
      line += '"';
      for (char c : f) {
        if (c == '"') {
          line += "\"\"";
        } else if (c == '\n') {
          line += "\r\n";
        } else if (c != '\r') {
          line += c;
        }
      }
      line += '"';
    }
    line += "\r\n";
    put(line);
  }
}

}  // namespace zlm::sheet
