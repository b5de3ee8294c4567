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
  return call(true, data, entropy);
}

std::string DpapiProtection::Unprotect(std::string_view blob, std::string_view entropy) {
  // The Linux stand-in's seal: a folder copied from a Linux computer.
  if (IsMachineSealBlob(blob)) throw core::OtherComputerError("the data was protected on another computer");
  if (!IsDpapiBlob(blob)) throw core::Error("the protected data is damaged (not Windows data protection)");
  return call(false, blob, entropy);
}

std::string DpapiProtection::call(bool seal, std::string_view in, std::string_view entropy) {
  tooLong(in);
  tooLong(entropy);
  DataBlob out;
  uint32_t error = 0;
  const bool ok = seal ? calls_.Protect(blobOf(in), blobOf(entropy), kProtectFlags, out, error)
                       : calls_.Unprotect(blobOf(in), blobOf(entropy), kUnprotectFlags, out, error);
  Given given{calls_, out};
  if (!ok) {
    if (!seal && error == kBadKeyState) throw core::OtherComputerError("the data was protected on another computer");
    throw core::Error(calls_.ErrorText(seal ? "CryptProtectData" : "CryptUnprotectData", error));
  }
  return copyOf(out);
}

}  // namespace zlm::platform
