#include "platform/protect.h"

#include <windows.h>
#include <dpapi.h>

#include "core/win/text.h"
#include "platform/dpapi.h"

namespace zlm::platform {

namespace {

DATA_BLOB blobOf(const DataBlob& b) { return {b.cb, b.pb}; }

class Crypt32 : public DpapiCalls {
 public:
  bool Protect(const DataBlob& in, const DataBlob& entropy, uint32_t flags, DataBlob& out,
               uint32_t& error) override {
    DATA_BLOB i = blobOf(in), e = blobOf(entropy), o{};
    if (!CryptProtectData(&i, nullptr, &e, nullptr, nullptr, flags, &o)) {
      error = GetLastError();
      return false;
    }
    out = {o.cbData, o.pbData};
    return true;
  }
  bool Unprotect(const DataBlob& in, const DataBlob& entropy, uint32_t flags, DataBlob& out,
                 uint32_t& error) override {
    DATA_BLOB i = blobOf(in), e = blobOf(entropy), o{};
    if (!CryptUnprotectData(&i, nullptr, &e, nullptr, nullptr, flags, &o)) {
      error = GetLastError();
      return false;
    }
    out = {o.cbData, o.pbData};
    return true;
  }
  void Free(unsigned char* p) override { LocalFree(p); }
  std::string ErrorText(std::string_view call, uint32_t error) override {
    return core::win::ErrorText(call, "failed", error);
  }
};

}  // namespace

Protection& SystemProtection() {
  static Crypt32 calls;
  static DpapiProtection protection(calls);
  return protection;
}

}  // namespace zlm::platform
