#include "platform/protect.h"

#include <atomic>

namespace zlm::platform {

namespace {

std::atomic<Protection*> inUse{nullptr};

Protection& current() {
  Protection* p = inUse.load();
  return p ? *p : SystemProtection();
}

// The header of Windows' protected data: version 1 as four little-endian
// bytes, then the provider's GUID {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} as
// Windows stores it.
constexpr std::string_view kDpapiHeader{
    "\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 20};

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

bool IsDpapiBlob(std::string_view blob) { return blob.starts_with(kDpapiHeader); }

bool IsMachineSealBlob(std::string_view blob) {
  return !IsDpapiBlob(blob) && blob.size() >= kSealMinBytes &&
         static_cast<unsigned char>(blob[0]) == kSealVersion;
}

}  // namespace zlm::platform
