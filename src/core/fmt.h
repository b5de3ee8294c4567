#pragma once
// Messages in the system's own sentences use the format verbs of Go:
//   %v  the plain value (an error as its message)   %s  a text
//   %q  a text in double quotes with its special characters escaped
//   %d  an integer   %f %g  a number   %x %X  hexadecimal   %w  like %v
//   %%  a percent sign
// Flags, width and precision work as in printf ("%02d", "%.2f", "%-8s").
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zlm::core {

struct FmtArg {
  enum class Kind { Text, Int, Uint, Float, Bool } kind = Kind::Text;
  std::string text;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;

  FmtArg(std::string_view s) : text(s) {}
  FmtArg(const std::string& s) : text(s) {}
  FmtArg(const char* s) : text(s ? s : "") {}
  FmtArg(char* s) : text(s ? s : "") {}
  FmtArg(const std::exception& e) : text(e.what()) {}
  FmtArg(bool v) : kind(Kind::Bool), b(v) {}
  FmtArg(char c) : kind(Kind::Int), i(c) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                          !std::is_same_v<T, bool> && !std::is_same_v<T, char>,
                                      int> = 0>
  FmtArg(T v) : kind(Kind::Int), i(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                          !std::is_same_v<T, bool>,
                                      int> = 0>
  FmtArg(T v) : kind(Kind::Uint), u(v) {}
  FmtArg(double v) : kind(Kind::Float), f(v) {}
  FmtArg(float v) : kind(Kind::Float), f(v) {}
};

std::string Vformat(std::string_view fmt, const FmtArg* args, std::size_t n);

template <class... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return Vformat(fmt, nullptr, 0);
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return Vformat(fmt, list, sizeof...(Args));
  }
}

// Go's strconv.Quote: double quotes around s, with \" \\ and control or
// unprintable characters escaped; printable Unicode stays as it is.
std::string Quote(std::string_view s);

// The shortest text that reads back as the same double ("3", "0.1", "1e+21").
std::string ShortestDouble(double v);

// A decimal integer as Go's strconv.Atoi reads it (an optional sign, then
// digits, within 64 bits); nothing for any other text.
std::optional<int64_t> ParseInt(std::string_view s);

}  // namespace zlm::core
