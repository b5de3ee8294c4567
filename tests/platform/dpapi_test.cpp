// The steps of Windows' data protection over fake calls, on both systems:
// the flags and entropy each call gets, every system buffer given back, and
// which failures mean "another computer".
#include <gtest/gtest.h>

#include "core/random.h"
#include "platform/dpapi.h"
#include "support/fake_computer.h"

namespace zlm::platform {
namespace {

using core::OtherComputerError;
using zlm::testing::FakeDpapi;

constexpr std::string_view kEntropy = "twenty-seven bytes entropy!";

// Expects a plain error: not the definite "other computer" answer.
template <class F>
std::string plainError(F f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const OtherComputerError& e) {
    ADD_FAILURE() << "answered other computer: " << e.what();
  } catch (const core::Error& e) {
    return e.what();
  }
  return "";
}

TEST(Dpapi, SealsInMachineScopeAndOpensWithoutAPrompt) {
  FakeDpapi calls("shop-pc");
  DpapiProtection p(calls);
  const std::string key = core::RandomBytes(32);
  const std::string blob = p.Protect(key, kEntropy);
  EXPECT_TRUE(IsDpapiBlob(blob));
  EXPECT_EQ(blob.find(key), std::string::npos);
  EXPECT_EQ(p.Unprotect(blob, kEntropy), key);
  EXPECT_EQ(p.Unprotect(p.Protect("", kEntropy), kEntropy), "");

  ASSERT_EQ(calls.calls.size(), 4u);
  for (const auto& c : calls.calls) {
    EXPECT_EQ(c.flags, c.what == "protect" ? 5u : 1u) << c.what;
    EXPECT_EQ(c.entropy, kEntropy) << c.what;
  }
  EXPECT_EQ(calls.outstanding(), 0u) << "every system buffer given back";
}

TEST(Dpapi, OnlyTheMissingMasterKeyMeansAnotherComputer) {
  FakeDpapi calls("shop-pc");
  DpapiProtection p(calls);
  const std::string blob = p.Protect("secret", kEntropy);

  calls.become("another-pc");
  EXPECT_THROW(p.Unprotect(blob, kEntropy), OtherComputerError);
  calls.become("shop-pc");

  EXPECT_EQ(plainError([&] { p.Unprotect(blob, "another entropy"); }),
            "CryptUnprotectData failed: error 13");
  std::string cut = blob.substr(0, 22);
  plainError([&] { p.Unprotect(cut, kEntropy); });
  calls.failNext = 8;  // not enough memory
  EXPECT_EQ(plainError([&] { p.Protect("secret", kEntropy); }), "CryptProtectData failed: error 8");
  EXPECT_EQ(calls.outstanding(), 0u);
}

// Blobs that are not Windows' never reach the system: the Linux stand-in's
// seal (a folder copied from a Linux computer) is another computer's; other
// bytes are damage.
TEST(Dpapi, BlobsOfAnotherFormAreAnsweredByTheirForm) {
  FakeDpapi calls("shop-pc");
  DpapiProtection p(calls);
  std::string linuxSeal = std::string(1, '\x01') + core::RandomBytes(8 + 12 + 32 + 16);
  EXPECT_TRUE(IsMachineSealBlob(linuxSeal));
  EXPECT_THROW(p.Unprotect(linuxSeal, kEntropy), OtherComputerError);
  EXPECT_EQ(plainError([&] { p.Unprotect("not sealed at all", kEntropy); }),
            "the protected data is damaged (not Windows data protection)");
  plainError([&] { p.Unprotect("", kEntropy); });
  EXPECT_TRUE(calls.calls.empty());
}

}  // namespace
}  // namespace zlm::platform
