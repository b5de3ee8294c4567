#include "platform/protect.h"

#include <atomic>

namespace zlm::platform {

namespace {

std::atomic<Protection*> inUse{nullptr};

Protection& current() {
  Protection* p = inUse.load();
  return p ? *p : SystemProtection();
}

// Windows' protected data begins with its version, 1 as four little-endian
// bytes, and the provider's id: on Windows the GUID
// {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} as Windows stores it; Wine writes a
// text of its own in its place.
constexpr std::string_view kDpapiVersion{"\x01\x00\x00\x00", 4};
constexpr std::string_view kWindowsProvider{"\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 16};
constexpr std::string_view kWineProvider{"Wine Crypt32 ok\0", 16};

// The stand-in's blob: version 1, an 8-byte machine tag, a 12-byte nonce, the
// sealed bytes and a 16-byte tag.
constexpr unsigned char kSealVersion = 1;
constexpr std::size_t kSealMinBytes = 1 + 8 + 12 + 16;

}  // namespace

void UseProtection(Protection* p) { inUse.store(p); }

std::string ProtectData(std::string_view data, std::string_view entropy) {
  return current().Protect(data, entropy);
}

std::string UnprotectData(std::string_view blob, std::string_view entropy) {
  return current().Unprotect(blob, entropy);
}

bool IsDpapiBlob(std::string_view blob) {
  if (!blob.starts_with(kDpapiVersion) || blob.size() < kDpapiVersion.size() + 16) return false;
  const std::string_view provider = blob.substr(kDpapiVersion.size(), 16);
  return provider == kWindowsProvider || provider == kWineProvider;
}

bool IsMachineSealBlob(std::string_view blob) {
  return !IsDpapiBlob(blob) && blob.size() >= kSealMinBytes &&
         static_cast<unsigned char>(blob[0]) == kSealVersion;
}

}  // namespace zlm::platform
