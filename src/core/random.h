#pragma once
// The secure random source.
#include <cstddef>
#include <string>

namespace zlm::core {

// n bytes from the operating system's secure source; throws when it fails.
std::string RandomBytes(std::size_t n);
// n random bytes as 2n lower-case hexadecimal characters.
std::string RandomHex(std::size_t n);
// Lower-case hexadecimal of any bytes, two characters a byte.
std::string HexEncode(std::string_view bytes);
// Bytes from hexadecimal (either case); false when s is not even-length hex.
bool HexDecode(std::string_view s, std::string& out);

// A new record id: 32 lower-case hex characters from 16 random bytes.
std::string NewID();

}  // namespace zlm::core
