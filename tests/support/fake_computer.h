#pragma once
// Windows' data protection played by a fake bound to a computer's name, on
// both systems: what one fake computer seals, only a fake of the same name
// opens; another name answers as Windows does for a blob whose master key is
// not on the computer (NTE_BAD_KEY_STATE), a wrong entropy as Windows does
// for a blob that does not check (ERROR_INVALID_DATA). The system buffers it
// hands out are counted, so a test sees each one given back.
//
// FakeComputer puts the fake in place of the system's protection for the
// test's life: become("another") makes the same folders seen from another
// computer.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dpapi.h"
#include "platform/protect.h"

namespace zlm::testing {

class FakeDpapi : public platform::DpapiCalls {
 public:
  static constexpr uint32_t kInvalidData = 13;

  explicit FakeDpapi(std::string computer) : computer_(std::move(computer)) {}

  void become(std::string computer) {
    std::lock_guard lk(mu_);
    computer_ = std::move(computer);
  }

  bool Protect(const platform::DataBlob& in, const platform::DataBlob& entropy, uint32_t flags,
               platform::DataBlob& out, uint32_t& error) override {
    std::lock_guard lk(mu_);
    calls.push_back({"protect", flags, text(entropy)});
    if (failNext) {
      error = failNext;
      failNext = 0;
      return false;
    }
    // The header Windows writes, the computer's name, a check of the
    // entropy and the data, then the data hidden under the name.
    std::string blob(kHeader);
    blob += computer_;
    blob.push_back('\0');
    blob += check(text(entropy) + text(in));
    blob += hide(text(in), computer_);
    out = give(blob);
    return true;
  }

  bool Unprotect(const platform::DataBlob& in, const platform::DataBlob& entropy, uint32_t flags,
                 platform::DataBlob& out, uint32_t& error) override {
    std::lock_guard lk(mu_);
    calls.push_back({"unprotect", flags, text(entropy)});
    const std::string blob = text(in);
    const std::size_t end = blob.find('\0', kHeader.size());
    if (!blob.starts_with(kHeader) || end == std::string::npos || blob.size() < end + 1 + 8) {
      error = kInvalidData;
      return false;
    }
    if (blob.substr(kHeader.size(), end - kHeader.size()) != computer_) {
      error = platform::kBadKeyState;
      return false;
    }
    const std::string data = hide(blob.substr(end + 9), computer_);
    if (blob.substr(end + 1, 8) != check(text(entropy) + data)) {
      error = kInvalidData;
      return false;
    }
    out = give(data);
    return true;
  }

  void Free(unsigned char* p) override {
    std::lock_guard lk(mu_);
    if (!given_.erase(p)) throw std::logic_error("a buffer freed that was not handed out");
    delete[] p;
  }

  std::string ErrorText(std::string_view call, uint32_t error) override {
    return std::string(call) + " failed: error " + std::to_string(error);
  }

  // Buffers handed out and not given back yet.
  std::size_t outstanding() {
    std::lock_guard lk(mu_);
    return given_.size();
  }

  struct Call {
    std::string what;
    uint32_t flags;
    std::string entropy;
  };
  std::vector<Call> calls;
  uint32_t failNext = 0;  // the error code the next Protect answers with

 private:
  static constexpr std::string_view kHeader{
      "\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 20};

  static std::string text(const platform::DataBlob& b) {
    return b.cb ? std::string(reinterpret_cast<const char*>(b.pb), b.cb) : std::string();
  }
  static std::string check(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return std::string(reinterpret_cast<const char*>(&h), 8);
  }
  // Not a cipher: only keeps the data out of the blob in the clear.
  static std::string hide(std::string s, const std::string& name) {
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<char>(s[i] ^ (0x5a + i * 31 + (name.empty() ? 0 : name[i % name.size()])));
    return s;
  }
  platform::DataBlob give(const std::string& s) {
    auto* p = new unsigned char[s.size() + 1];
    std::copy(s.begin(), s.end(), p);
    given_.insert(p);
    return {static_cast<uint32_t>(s.size()), p};
  }

  std::mutex mu_;
  std::string computer_;
  std::set<unsigned char*> given_;
};

class FakeComputer {
 public:
  explicit FakeComputer(std::string name = "this-computer") : dpapi_(std::move(name)), protection_(dpapi_) {
    platform::UseProtection(&protection_);
  }
  ~FakeComputer() { platform::UseProtection(nullptr); }
  FakeComputer(const FakeComputer&) = delete;
  FakeComputer& operator=(const FakeComputer&) = delete;

  // The same folders, seen from the computer of that name.
  void become(std::string name) { dpapi_.become(std::move(name)); }
  FakeDpapi& dpapi() { return dpapi_; }

 private:
  FakeDpapi dpapi_;
  platform::DpapiProtection protection_;
};

}  // namespace zlm::testing
