#pragma once
// Standard base64 (RFC 4648, "+" and "/", with "=" padding).
#include <string>
#include <string_view>

namespace zlm::core {

std::string Base64Encode(std::string_view bytes);
// The length must be a multiple of 4 with correct padding and
// only alphabet characters; line breaks (CR, LF) are skipped. False otherwise.
bool Base64Decode(std::string_view text, std::string& out);

}  // namespace zlm::core
