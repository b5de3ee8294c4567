#include "keys/keys.h"

#include <ctime>
#include <openssl/evp.h>
#include <re2/re2.h>

#include "core/errors.h"
#include "core/random.h"

namespace zlm::keys {

namespace {

// Context labels. They must never change once keys exist: a new id label gives
// every key a new id, a new check label voids every Recovery Key given out.
constexpr std::string_view kKeyIDLabel = "zelmora key id";
constexpr std::string_view kCheckLabel = "zelmora recovery check";

// Crockford's base 32: digits, then capitals without I, L, O and U.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kCodeChars = 55;  // 34 bytes = 272 bits, 5 bits a character

std::string labelledDigest(std::string_view label, std::string_view key) {
  std::string msg;
  msg.reserve(label.size() + 1 + key.size());
  msg.append(label);
  msg.push_back('\0');
  msg.append(key);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(msg.data(), msg.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw core::InternalError("SHA-256 is not available");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string checkValue(std::string_view key) { return labelledDigest(kCheckLabel, key).substr(0, 2); }

std::string encode32(std::string_view bytes) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = acc << 8 | c;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[acc >> (bits - 5) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[acc << (5 - bits) & 31];
  return out;
}

int digitOf(char c) {
  auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

std::string twoDigits(int v) {
  std::string s = std::to_string(v);
  return v < 10 ? "0" + s : s;
}

}  // namespace

std::string KeyID(std::string_view key) {
  return core::HexEncode(labelledDigest(kKeyIDLabel, key).substr(0, 12));
}

bool IsKeyID(std::string_view id) {
  if (id.size() != 24) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string RecoveryCode(std::string_view key) {
  std::string body = encode32(std::string(key) + checkValue(key));
  std::string out = "ZLM";
  for (std::size_t i = 0; i < body.size(); i += 5) {
    out += '-';
    out += body.substr(i, 5);
  }
  return out;
}

std::string KeyOfRecoveryCandidate(std::string_view candidate) {
  std::string chars;
  chars.reserve(candidate.size());
  for (char c : candidate) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ' || c == '-' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    chars += c;
  }
  if (chars.size() != kCodeChars) throw InvalidRecoveryError();
  std::string bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : chars) {
    int d = digitOf(c);
    if (d < 0) throw InvalidRecoveryError();
    acc = (acc << 5 | static_cast<uint32_t>(d)) & 0xffff;
    bits += 5;
    if (bits >= 8) {
      bytes += static_cast<char>(acc >> (bits - 8) & 0xff);
      bits -= 8;
    }
  }
  // 275 bits read: 34 bytes and 3 spare bits, which are ignored.
  if (bytes.size() != kKeyBytes + 2) throw InvalidRecoveryError();
  std::string key = bytes.substr(0, kKeyBytes);
  if (checkValue(key) != bytes.substr(kKeyBytes)) throw InvalidRecoveryError();
  return key;
}

std::string ParseRecovery(std::string_view text) {
  static const RE2 pattern(R"((?i)ZLM[\s-]*((?:[0-9A-Z][\s-]*){55}))");
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece candidate;
  while (RE2::FindAndConsume(&input, pattern, &candidate)) {
    try {
      return KeyOfRecoveryCandidate(std::string_view(candidate.data(), candidate.size()));
    } catch (const InvalidRecoveryError&) {
    }
  }
  throw InvalidRecoveryError();
}

std::string RecoveryFile(std::string_view key, std::string_view product, std::string_view shop,
                         core::Time t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string date = twoDigits(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
                     std::to_string(tm.tm_year + 1900);

  const std::string shopName(shop.empty() ? product : shop);
  const std::string lines[] = {
      std::string(product) + " - Recovery Key",
      "Shop / दुकान: " + shopName,
      "Made / बना: " + date,
      "",
      "    " + RecoveryCode(key),
      "",
      "What is it for?",
      "This key opens the backups of this shop only. If the computer breaks and there is no "
      "internet,",
      "or the email code does not arrive, choose this file on the \"Bring data from a backup\" "
      "screen.",
      "Keep it safe, away from the backups: on a pen drive or printed on paper. Never share it.",
      "Anyone who has this key and a backup file can read your shop's data.",
      "",
      "यह किस काम आती है?",
      "यह चाबी सिर्फ़ इसी दुकान के बैकअप खोलती है। अगर कंप्यूटर ख़राब हो जाए और इंटरनेट न हो, या "
      "ईमेल कोड न आए,",
      "तो \"बैकअप से डेटा लाएँ\" स्क्रीन पर यह फ़ाइल चुनें।",
      "इसे बैकअप से अलग, पेन ड्राइव में या प्रिंट करके सुरक्षित रखें। किसी को न दें।",
      "जिसके पास यह चाबी और बैकअप फ़ाइल दोनों हों, वह आपकी दुकान का डेटा पढ़ सकता है।",
  };
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string RecoveryFileName(std::string_view product, std::string_view shop) {
  std::string name(shop.empty() ? product : shop);
  // The name comes from the shop's settings: keep it one plain file name.
  for (char& c : name)
    if (c == '/' || c == '\\' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = '-';
  return name + " Recovery Key.txt";
}

}  // namespace zlm::keys
