/*
 * Turns a printf-style format and a list of tagged arguments into text, along with the quoting,
 * shortest-float and strict integer parsing that go with it. Vformat walks the format once,
 * gathers a placeholder's flags, width and precision in a Spec, takes the next argument and hands
 * it to the converter for its verb. The converters settle sign and precision but leave width to
 * pad, which runs last. A mistake in the format does not stop the call: it shows up in the output
 * as a marker starting with %!.
 */
#include "core/fmt.h"

#include "core/utf8.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zlm::core {
namespace {

struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  // For width and precision, -1 means not given, which is not the same as 0: %.0f asks for no
  // decimals, while %f falls back to six.
  int width = -1;
  int prec = -1;
};

std::string pad(std::string s, const Spec& sp, bool numeric) {
  // Width counts characters, not bytes.
  std::size_t len = 0;
  for (unsigned char c : s) len += (c & 0xC0) != 0x80;
  if (sp.width < 0 || len >= static_cast<std::size_t>(sp.width)) return s;
  std::size_t fill = sp.width - len;
  // Tested before the zero flag, so left alignment wins: zeros added on the right would change the
  // number's value.
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    // Zeros go between the sign and the digits, so width 5 turns -5 into -0005.
    std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    s.insert(at, std::string(fill, '0'));
    return s;
  }
  return std::string(fill, ' ') + s;
}

// Works on a sign and an unsigned magnitude, so one digit conversion serves signed, unsigned, bool
// and float arguments in any of the bases.
std::string intText(const FmtArg& a, int base, bool upper, const Spec& sp) {
  bool neg = false;
  uint64_t mag = 0;
  switch (a.kind) {
    case FmtArg::Kind::Int:
      neg = a.i < 0;
      // Negating in unsigned arithmetic keeps the lowest int64_t valid: its magnitude, 2^63, does
      // not fit in int64_t.
      mag = neg ? uint64_t(0) - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
      break;
    case FmtArg::Kind::Uint: mag = a.u; break;
    case FmtArg::Kind::Bool: mag = a.b; break;
    case FmtArg::Kind::Float: {
      double v = a.f;
      neg = v < 0;
      // The cast drops the fraction, so -2.7 prints as -2.
      mag = static_cast<uint64_t>(std::fabs(v));
      break;
    }
    case FmtArg::Kind::Text: return "%!d(string=" + a.text + ")";
  }
  // Base 2 needs up to 64 digits. to_chars writes no terminator, so the string is built from the
  // end pointer it returns.
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper)
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Precision is the least number of digits, not counting the sign: %.3d of -7 gives -007.
  if (sp.prec >= 0 && digits.size() < static_cast<std::size_t>(sp.prec))
    digits.insert(0, sp.prec - digits.size(), '0');
  std::string sign = neg ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
  return sign + digits;
}

std::string hexText(std::string_view s, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* d = upper ? up : lo;
  std::string out;
  out.reserve(s.size() * 2);
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index into the digit
  // table.
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string floatText(double v, char verb, const Spec& sp) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : (sp.plus ? "+Inf" : "+Inf");
  // Only these forms use the shortest digits; %g with a precision goes through snprintf below.
  if (verb == 'v' || (verb == 'g' && sp.prec < 0)) {
    std::string s = ShortestDouble(v);
    if (sp.plus && v >= 0) s.insert(0, "+");
    return s;
  }
  char fmtbuf[16];
  int prec = sp.prec < 0 ? 6 : sp.prec;
  // Builds a format for snprintf: the plus flag, precision 2 and verb f give %+.2f. The width is
  // left out because pad applies it.
  std::snprintf(fmtbuf, sizeof fmtbuf, "%%%s.%d%c", sp.plus ? "+" : "", prec, verb);
  char buf[512];
  std::snprintf(buf, sizeof buf, fmtbuf, v);
  return buf;
}

std::string plain(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::Text: return a.text;
    case FmtArg::Kind::Int: return std::to_string(a.i);
    case FmtArg::Kind::Uint: return std::to_string(a.u);
    case FmtArg::Kind::Float: return ShortestDouble(a.f);
    case FmtArg::Kind::Bool: return a.b ? "true" : "false";
  }
  return {};
}

}  // namespace

// Gives the fewest digits that read back as the same double, which is what to_chars does when no
// precision is passed.
std::string ShortestDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  // Zero has to leave here: it is below 1e-4 and would otherwise come out in exponent form.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Go's %v: the shortest digits, in %e form when the exponent is < -4 or >= 21.
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // 1e20 is written out with all its zeros and 1e21 becomes 1e+21; 0.0001 stays as it is and
  // 0.00001 becomes 1e-05.
  if (a < 1e-4 || a >= 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // to_chars writes e+21 / e-05; Go writes e+21 / e-05 too: keep two digits.
    return s;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Copies printable characters through and escapes the rest, so the result stays on one line and
// shows stray bytes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    int32_t cp = 0;
    std::size_t n = DecodeRune(s, i, cp);
    // A length of 0 is taken as a byte that does not decode. It is escaped alone, 0xFF as \xff,
    // and the scan moves one byte so that it cannot stall.
    if (n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: {
        auto cat = utf8proc_category(cp);
        bool printable = cp == ' ' ||
                         !(cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF ||
                           cat == UTF8PROC_CATEGORY_CS || cat == UTF8PROC_CATEGORY_CO ||
                           cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_ZS ||
                           cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP);
        if (printable) {
          out.append(s.substr(i, n));
        } else {
          char buf[16];
          if (cp < 0x80)
            std::snprintf(buf, sizeof buf, "\\x%02x", cp);
          else if (cp < 0x10000)
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
          else
            std::snprintf(buf, sizeof buf, "\\U%08x", cp);
          out += buf;
        }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string Vformat(std::string_view fmt, const FmtArg* args, std::size_t n) {
  std::string out;
  out.reserve(fmt.size() + 16 * n);
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (++i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    // Flags may come in any order and repeat; the first other character ends them.
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      if (f == '-') sp.minus = true;
      else if (f == '+') sp.plus = true;
      else if (f == '0') sp.zero = true;
      else if (f == ' ') sp.space = true;
      else if (f == '#') sp.sharp = true;
      else break;
    }
    // The flag loop has already taken any leading zero, so %05d gets here with zero set and reads
    // a width of 5.
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      sp.width = (sp.width < 0 ? 0 : sp.width * 10) + (fmt[i] - '0');
      ++i;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A point with no digits after it means precision 0.
      sp.prec = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') sp.prec = sp.prec * 10 + (fmt[i++] - '0');
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[i];
    // Tested before an argument is taken, so %% uses none up.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= n) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    bool numeric = a.kind != FmtArg::Kind::Text;
    std::string piece;
    switch (verb) {
      case 'v':
      case 'w':
        piece = a.kind == FmtArg::Kind::Float ? floatText(a.f, 'v', sp) : plain(a);
        // plain knows nothing of flags, so the plus sign is added here; floatText adds its own.
        if (a.kind == FmtArg::Kind::Int && sp.plus && a.i >= 0) piece.insert(0, "+");
        break;
      case 's': piece = plain(a); break;
      case 'q': piece = a.kind == FmtArg::Kind::Text ? Quote(a.text) : Quote(plain(a)); break;
      case 'd': piece = intText(a, 10, false, sp); break;
      case 'x':
      case 'X':
        piece = a.kind == FmtArg::Kind::Text ? hexText(a.text, verb == 'X')
                                             : intText(a, 16, verb == 'X', sp);
        break;
      case 'o': piece = intText(a, 8, false, sp); break;
      case 'b': piece = intText(a, 2, false, sp); break;
      case 'c': {
        char32_t cp = a.kind == FmtArg::Kind::Int ? static_cast<char32_t>(a.i) : static_cast<char32_t>(a.u);
        utf8proc_uint8_t buf[4];
        // The encoder returns 0 for a value above U+10FFFF, which leaves the piece empty.
        auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
        piece.assign(reinterpret_cast<char*>(buf), len);
        // The argument is a number but the result is a character, so it is padded with spaces, not
        // zeros.
        numeric = false;
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'g': {
        double v = a.kind == FmtArg::Kind::Float  ? a.f
                   : a.kind == FmtArg::Kind::Int  ? static_cast<double>(a.i)
                   : a.kind == FmtArg::Kind::Uint ? static_cast<double>(a.u)
                                                  : 0.0;
        piece = floatText(v, verb == 'F' ? 'f' : verb, sp);
        break;
      }
      case 't': piece = plain(a); break;
      default:
        // An unknown verb still uses up its argument, keeping later ones in step: %z of 5 gives
        // %!z(5).
        piece = std::string("%!") + verb + "(" + plain(a) + ")";
    }
    out += pad(std::move(piece), sp, numeric && verb != 's' && verb != 'v' ? true : numeric && sp.zero);
  }
  // Arguments without a placeholder are listed at the end: format a with 1 and 2 gives a%!(EXTRA
  // 1, 2).
  if (next < n) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < n; ++k) {
      if (k > next) out += ", ";
      out += plain(args[k]);
    }
    out += ")";
  }
  return out;
}

// Reads a decimal integer that must fill the whole string; empty text, a lone plus, spaces,
// trailing characters and values outside int64_t give nullopt.
std::optional<int64_t> ParseInt(std::string_view s) {
  // from_chars does not accept a leading plus, so one is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops quietly at the first character it cannot use, so 12a is caught only by
  // comparing end.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace zlm::core
