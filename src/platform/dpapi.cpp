#include "platform/dpapi.h"

#include <openssl/crypto.h>

namespace zlm::platform {

namespace {

// The calls take non-const pointers; they only read their input.
DataBlob blobOf(std::string_view s) {
  return {static_cast<uint32_t>(s.size()), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data()))};
}

// Gives the system's output buffer back on every path, wiped first: it may
// hold a key in the clear.
struct Given {
  DpapiCalls& calls;
  DataBlob& out;
  ~Given() {
    if (!out.pb) return;
    OPENSSL_cleanse(out.pb, out.cb);
    calls.Free(out.pb);
  }
};

std::string copyOf(const DataBlob& b) {
  return b.cb ? std::string(reinterpret_cast<const char*>(b.pb), b.cb) : std::string();
}

void tooLong(std::string_view s) {
  if (s.size() > UINT32_MAX) throw core::Error("the data is too long to protect");
}

}  // namespace

std::string DpapiProtection::Protect(std::string_view data, std::string_view entropy) {
  tooLong(data);
  tooLong(entropy);
  DataBlob out;
  uint32_t error = 0;
  const bool ok = calls_.Protect(blobOf(data), blobOf(entropy), kProtectFlags, out, error);
  Given given{calls_, out};
  if (!ok) throw core::Error(calls_.ErrorText("CryptProtectData", error));
  return copyOf(out);
}

std::string DpapiProtection::Unprotect(std::string_view blob, std::string_view entropy) {
  // The Linux stand-in's seal: a folder copied from a Linux computer.
  if (IsMachineSealBlob(blob)) throw core::OtherComputerError("the data was protected on another computer");
  if (!IsDpapiBlob(blob)) throw core::Error("the protected data is damaged (not Windows data protection)");
  tooLong(blob);
  tooLong(entropy);
  DataBlob out;
  uint32_t error = 0;
  const bool ok = calls_.Unprotect(blobOf(blob), blobOf(entropy), kUnprotectFlags, out, error);
  Given given{calls_, out};
  if (!ok) {
    if (error == kBadKeyState)
      throw core::OtherComputerError("the data was protected on another computer");
    throw core::Error(calls_.ErrorText("CryptUnprotectData", error));
  }
  return copyOf(out);
}

}  // namespace zlm::platform
