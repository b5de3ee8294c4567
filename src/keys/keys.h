#pragma once
// Key ids and Recovery Keys: the two text forms of a company's 32-byte data
// key. The key id names a key without revealing it; the Recovery Key is the
// whole key written for people, with a check value, in groups of five
// characters after "ZLM".
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/errors.h"

namespace zlm::keys {

// The only answer of a Recovery Key that does not read: missing text, a wrong
// length, a character outside the alphabet or a wrong check value.
class InvalidRecoveryError : public core::ErrorKind<InvalidRecoveryError> {
 public:
  InvalidRecoveryError() : ErrorKind("not a valid Recovery Key") {}
  using ErrorKind::ErrorKind;
};

// The key id: the first 12 bytes of SHA-256 over the key-id label, a zero byte
// and the key, as 24 lower-case hexadecimal characters. Never fails.
std::string KeyID(std::string_view key);

// True when id has the form of a key id (24 lower-case hexadecimal characters).
bool IsKeyID(std::string_view id);

// The Recovery Key text: "ZLM" and eleven groups of five characters joined by
// "-" (69 characters), carrying the key and a 2-byte check value.
std::string RecoveryCode(std::string_view key);

// Finds a Recovery Key anywhere in text (a pasted file, a typed line in any
// case, with spaces or dashes, O for 0, I or L for 1) and answers the 32-byte
// key it carries. Throws InvalidRecoveryError when no candidate passes.
std::string ParseRecovery(std::string_view text);

// Checks one candidate: the 55 characters after "ZLM" with their separators,
// and answers its key. Throws InvalidRecoveryError.
std::string KeyOfRecoveryCandidate(std::string_view candidate);

// The text of the Recovery Key file (lines ended by CR LF, no byte-order
// mark). The shop line shows product when shop is empty; t is the local time
// of making, shown as "05 Mar 2025".
std::string RecoveryFile(std::string_view key, std::string_view product, std::string_view shop,
                         core::Time t);

// The UTF-8 byte-order mark put before the Recovery Key file's text.
inline constexpr std::string_view kRecoveryFileBOM = "\xEF\xBB\xBF";

// The Recovery Key file's name: the shop's name, or the product's when the
// shop has none, followed by " Recovery Key.txt".
std::string RecoveryFileName(std::string_view product, std::string_view shop);

}  // namespace zlm::keys
