#include "core/utf8.h"

#include <utf8proc.h>

#include <cstdlib>

#include "core/errors.h"

namespace zlm::core {
namespace {

template <class F>
void eachRune(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    int32_t cp = 0;
    std::size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      f(-1, s.substr(i, 1));
      ++i;
    } else {
      f(cp, s.substr(i, n));
      i += n;
    }
  }
}

void put(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<char*>(buf), n);
}

bool isSpace(utf8proc_int32_t cp) {
  if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0) return true;
  if (cp < 0x80) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::size_t DecodeRune(std::string_view s, std::size_t at, int32_t& cp) {
  utf8proc_int32_t c = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                            static_cast<utf8proc_ssize_t>(s.size() - at), &c);
  if (n <= 0) return 0;
  cp = c;
  return static_cast<std::size_t>(n);
}

bool ValidUtf8(std::string_view s) {
  bool ok = true;
  eachRune(s, [&](utf8proc_int32_t cp, std::string_view) { ok = ok && cp >= 0; });
  return ok;
}

std::size_t LetterCount(std::string_view s) {
  std::size_t n = 0;
  eachRune(s, [&](utf8proc_int32_t, std::string_view) { ++n; });
  return n;
}

std::string FirstLetters(std::string_view s, std::size_t n) {
  std::string out;
  std::size_t k = 0;
  eachRune(s, [&](utf8proc_int32_t, std::string_view b) {
    if (k++ < n) out.append(b);
  });
  return out;
}

int DecimalDigit(int32_t cp) {
  if (cp >= '0' && cp <= '9') return cp - '0';
  auto isDigit = [](int32_t c) { return c > 0 && utf8proc_category(c) == UTF8PROC_CATEGORY_ND; };
  if (cp < 0x80 || !isDigit(cp)) return -1;
  // Every script's digits are a run of ten from zero, and runs of several
  // scripts that touch (the mathematical digits) each start at a zero.
  int32_t first = cp;
  while (isDigit(first - 1)) --first;
  return (cp - first) % 10;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachRune(s, [&](utf8proc_int32_t cp, std::string_view b) {
    if (cp < 0) out.append(b);
    else put(out, utf8proc_tolower(cp));
  });
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachRune(s, [&](utf8proc_int32_t cp, std::string_view b) {
    if (cp < 0) out.append(b);
    else put(out, utf8proc_toupper(cp));
  });
  return out;
}

namespace {

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Plain ASCII folds to its lower case; JSON keys are nearly always that.
  if (isAscii(s)) {
    for (char c : s) out.push_back(lowerAscii(c));
    return out;
  }
  eachRune(s, [&](utf8proc_int32_t cp, std::string_view b) {
    if (cp < 0) {
      out.append(b);
      return;
    }
    utf8proc_int32_t buf[8];
    utf8proc_option_t opt = UTF8PROC_CASEFOLD;
    auto n = utf8proc_decompose_char(cp, buf, 8, opt, nullptr);
    if (n <= 0) put(out, cp);
    else
      for (int i = 0; i < n; ++i) put(out, buf[i]);
  });
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
  }
  return FoldCase(a) == FoldCase(b);
}

std::string CollapseSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  eachRune(s, [&](utf8proc_int32_t cp, std::string_view b) {
    if (cp >= 0 && isSpace(cp)) {
      pending = !out.empty();
      return;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.append(b);
  });
  return out;
}

std::string TrimSpace(std::string_view s) {
  std::size_t start = std::string_view::npos, end = 0, i = 0;
  eachRune(s, [&](utf8proc_int32_t cp, std::string_view b) {
    if (!(cp >= 0 && isSpace(cp))) {
      if (start == std::string_view::npos) start = i;
      end = i + b.size();
    }
    i += b.size();
  });
  if (start == std::string_view::npos) return {};
  return std::string(s.substr(start, end - start));
}

std::string Tidy(std::string_view s) { return CollapseSpaces(s); }

std::string NFC(std::string_view s) {
  if (!ValidUtf8(s)) return std::string(s);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    std::free(out);
    return std::string(s);
  }
  std::string r(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return r;
}

std::string TidyName(std::string_view s) { return NFC(Tidy(s)); }

bool HasHiddenControls(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    int32_t cp = 0;
    std::size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    i += n;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;
  }
  return false;
}

void CheckName(std::string_view name) {
  if (HasHiddenControls(name)) throw InvalidError(kHiddenControlsMessage);
}

}  // namespace zlm::core
