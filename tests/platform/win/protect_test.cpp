// Windows' own data protection through crypt32 (run under Wine, whose data
// protection is not bound to the machine: "another computer" is tested with
// the fake in dpapi_test.cpp).
#include <gtest/gtest.h>

#include "core/random.h"
#include "platform/protect.h"

namespace zlm::platform {
namespace {

constexpr std::string_view kEntropy = "zelmora-shop-key-protection";

TEST(WindowsProtect, SealsAndOpensThroughCrypt32) {
  Protection& p = SystemProtection();
  const std::string key = core::RandomBytes(32);
  const std::string blob = p.Protect(key, kEntropy);
  EXPECT_TRUE(IsDpapiBlob(blob)) << "Windows' own blob";
  EXPECT_EQ(blob.find(key), std::string::npos);
  EXPECT_EQ(p.Unprotect(blob, kEntropy), key);
  EXPECT_FALSE(ProtectData("", kEntropy).empty());
  EXPECT_EQ(UnprotectData(ProtectData("", kEntropy), kEntropy), "");
}

TEST(WindowsProtect, AWrongEntropyOrADamagedBlobIsRefused) {
  Protection& p = SystemProtection();
  const std::string blob = p.Protect(core::RandomBytes(32), kEntropy);
  std::string flipped = blob;
  flipped[flipped.size() - 5] ^= 1;
  for (const auto& [blobCase, entropy] :
       std::vector<std::pair<std::string, std::string_view>>{{blob, "zelmora-shop-key-protectioN"},
                                                            {blob, ""},
                                                            {flipped, kEntropy}}) {
    try {
      p.Unprotect(blobCase, entropy);
      ADD_FAILURE() << "opened with entropy " << entropy;
    } catch (const core::OtherComputerError& e) {
      ADD_FAILURE() << "answered another computer: " << e.what();
    } catch (const core::Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("CryptUnprotectData failed: ")) << e.what();
    }
  }
}

// A key file copied from a Linux computer holds the stand-in's seal.
TEST(WindowsProtect, TheLinuxSealIsAnotherComputers) {
  std::string linuxSeal = std::string(1, '\x01') + core::RandomBytes(8 + 12 + 32 + 16);
  EXPECT_THROW(SystemProtection().Unprotect(linuxSeal, kEntropy), core::OtherComputerError);
}

}  // namespace
}  // namespace zlm::platform
