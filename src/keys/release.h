#pragma once
// Release verification: the built-in Ed25519 key that proves a program file
// is the maker's, and the release token that names one program file by its
// edition, version, size and SHA-256.
//
// Thread safety: plain functions without state.
// Errors thrown: ReleaseSignatureError, DamagedReleaseError, core::Error
// (ParsePublicKey).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace zlm::keys {

// The signed description of one program file.
struct Release {
  std::string Product;  // "pid"
  std::string Version;  // "ver"
  int64_t Size = 0;     // "size"
  std::string SHA256;   // "sha256", lower-case hex
};

// The key is not 32 bytes, or the signature does not verify.
class ReleaseSignatureError : public core::ErrorKind<ReleaseSignatureError> {
 public:
  ReleaseSignatureError() : ErrorKind("the release signature does not verify") {}
  using ErrorKind::ErrorKind;
};

// Anything else wrong with a release token.
class DamagedReleaseError : public core::ErrorKind<DamagedReleaseError> {
 public:
  DamagedReleaseError() : ErrorKind("the release token is damaged") {}
  using ErrorKind::ErrorKind;
};

inline constexpr std::string_view kReleasePrefix = "ZLMREL1.";

// 32 bytes from 44 characters of standard base64 (spaces around allowed).
// Throws core::Error for anything else.
std::string ParsePublicKey(std::string_view text);

// Checks the token's signature under key before reading its payload, then
// the payload's rules. Throws ReleaseSignatureError or DamagedReleaseError.
Release VerifyRelease(std::string_view key, std::string_view token);

// base64url without padding; false for any other text.
bool Base64URLDecode(std::string_view text, std::string& out);

}  // namespace zlm::keys
