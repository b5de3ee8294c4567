#pragma once
// Windows' data protection in machine scope, step by step, over its calls
// behind DpapiCalls: crypt32 on Windows (platform/win/protect.cpp), a fake in
// the tests of both systems (Wine's data protection is not bound to the
// machine, so "another computer" is shown with the fake alone).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/protect.h"

namespace zlm::platform {

// The system's DATA_BLOB: a length and a pointer to the bytes.
struct DataBlob {
  uint32_t cb = 0;
  unsigned char* pb = nullptr;
};

// No user interface (1), local machine (4).
inline constexpr uint32_t kProtectFlags = 5;
// No user interface.
inline constexpr uint32_t kUnprotectFlags = 1;
// NTE_BAD_KEY_STATE: the master key that sealed the blob is not on this
// computer, the answer for a blob sealed on another one.
inline constexpr uint32_t kBadKeyState = 0x8009000B;

// The calls, as Windows makes them. Protect and Unprotect answer false with
// the system's error code in error; on success out points at a buffer of the
// system's, which the caller gives back with Free.
class DpapiCalls {
 public:
  virtual ~DpapiCalls() = default;
  // CryptProtectData with no description, no reserved value and no prompt.
  virtual bool Protect(const DataBlob& in, const DataBlob& entropy, uint32_t flags, DataBlob& out,
                       uint32_t& error) = 0;
  // CryptUnprotectData with no description output, no reserved value and no prompt.
  virtual bool Unprotect(const DataBlob& in, const DataBlob& entropy, uint32_t flags, DataBlob& out,
                         uint32_t& error) = 0;
  // LocalFree.
  virtual void Free(unsigned char* p) = 0;
  // "<call> failed: <the system's sentence for the code>".
  virtual std::string ErrorText(std::string_view call, uint32_t error) = 0;
};

class DpapiProtection : public Protection {
 public:
  explicit DpapiProtection(DpapiCalls& calls) : calls_(calls) {}
  std::string Protect(std::string_view data, std::string_view entropy) override;
  std::string Unprotect(std::string_view blob, std::string_view entropy) override;

 private:
  // One call, protecting (seal) or unprotecting, its buffer given back on every path.
  std::string call(bool seal, std::string_view in, std::string_view entropy);
  DpapiCalls& calls_;
};

}  // namespace zlm::platform
