#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/files.h"
#include "core/random.h"
#include "platform/machine_seal.h"
#include "platform/protect.h"
#include "support/env.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace zlm::platform {
namespace {

using core::OtherComputerError;

constexpr std::string_view kEntropy = "twenty-seven bytes entropy!";

class Protect : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMachineSecretDir(tmp / "machine");
    SetMachineIdOverride(std::string("machine-one"));
  }
  void TearDown() override {
    SetMachineSecretDir("");
    SetMachineIdOverride(std::nullopt);
  }
  zlm::testing::TempDir tmp;
};

// Expects a plain error: not the definite "other computer" answer.
template <class F>
void expectPlainError(F f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const OtherComputerError& e) {
    ADD_FAILURE() << "answered other computer: " << e.what();
  } catch (const core::Error&) {
  }
}

TEST_F(Protect, RoundTripAndSecretFile) {
  std::string data = core::RandomBytes(32);
  std::string blob = ProtectData(data, kEntropy);
  EXPECT_EQ(blob.size(), 1 + 8 + 12 + data.size() + 16);
  EXPECT_EQ(blob.find(data), std::string::npos);
  EXPECT_EQ(UnprotectData(blob, kEntropy), data);
  EXPECT_EQ(UnprotectData(ProtectData("", kEntropy), kEntropy), "");
  EXPECT_NE(ProtectData(data, kEntropy), blob) << "a fresh nonce every time";

  if (auto mode = zlm::testing::PermissionBits(tmp / "machine")) { EXPECT_EQ(*mode, 0700u); }
  if (auto mode = zlm::testing::PermissionBits(tmp / "machine/machine.key")) { EXPECT_EQ(*mode, 0600u); }
  EXPECT_EQ(std::filesystem::file_size(tmp / "machine/machine.key"), 32u);
}

TEST_F(Protect, AnotherComputerIsADefiniteAnswer) {
  std::string blob = ProtectData("secret", kEntropy);

  SetMachineSecretDir(tmp / "other-machine");  // another computer's secret
  EXPECT_THROW(UnprotectData(blob, kEntropy), OtherComputerError);

  SetMachineSecretDir(tmp / "machine");  // the secret copied to a computer with another id
  SetMachineIdOverride(std::string("machine-two"));
  EXPECT_THROW(UnprotectData(blob, kEntropy), OtherComputerError);

  SetMachineIdOverride(std::string("machine-one"));
  EXPECT_EQ(UnprotectData(blob, kEntropy), "secret");
}

// A key file copied from a Windows computer holds Windows' protected data:
// it belongs to another computer, whatever follows the header.
TEST_F(Protect, WindowsProtectedDataIsAnotherComputers) {
  const std::string header("\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 20);
  EXPECT_THROW(UnprotectData(header + core::RandomBytes(150), kEntropy), OtherComputerError);
  EXPECT_THROW(UnprotectData(header, kEntropy), OtherComputerError);
  // The stand-in's own blob is never taken for Windows'.
  std::string blob = ProtectData("secret", kEntropy);
  EXPECT_TRUE(IsMachineSealBlob(blob));
  EXPECT_FALSE(IsDpapiBlob(blob));
}

TEST_F(Protect, OtherFailuresArePlainErrors) {
  std::string blob = ProtectData("secret", kEntropy);
  std::string flipped = blob;
  flipped[25] ^= 1;  // inside the ciphertext
  std::string badTag = blob;
  badTag.back() ^= 1;
  std::string badVersion = blob;
  badVersion[0] = 9;

  expectPlainError([&] { UnprotectData(flipped, kEntropy); });
  expectPlainError([&] { UnprotectData(badTag, kEntropy); });
  expectPlainError([&] { UnprotectData(badVersion, kEntropy); });
  expectPlainError([&] { UnprotectData(blob.substr(0, 20), kEntropy); });
  expectPlainError([&] { UnprotectData("", kEntropy); });
  expectPlainError([&] { UnprotectData(blob, "another entropy"); });
}

TEST_F(Protect, DamagedSecretIsAPlainError) {
  std::string blob = ProtectData("secret", kEntropy);
  {
    std::ofstream f(tmp / "machine/machine.key", std::ios::trunc);
    f << "short";
  }
  expectPlainError([&] { UnprotectData(blob, kEntropy); });
  expectPlainError([&] { ProtectData("x", kEntropy); });
}

// The machine identity read from its file: a missing file binds by the secret
// alone; a file that does not read is a plain error, never "another computer".
TEST_F(Protect, MachineIdFromItsFile) {
  SetMachineIdOverride(std::nullopt);
  struct Reset {
    ~Reset() { SetMachineIdPath(""); }
  } reset;
  {
    std::ofstream f(tmp / "machine-id");
    f << "0123456789abcdef\n";
  }
  SetMachineIdPath(tmp / "machine-id");
  std::string blob = ProtectData("secret", kEntropy);
  EXPECT_EQ(UnprotectData(blob, kEntropy), "secret");

  std::filesystem::create_directory(tmp / "unreadable-id");
  SetMachineIdPath(tmp / "unreadable-id");
  expectPlainError([&] { UnprotectData(blob, kEntropy); });
  expectPlainError([&] { ProtectData("x", kEntropy); });

  SetMachineIdPath(tmp / "no-such-file");
  std::string noId = ProtectData("secret", kEntropy);
  EXPECT_EQ(UnprotectData(noId, kEntropy), "secret");
  SetMachineIdPath(tmp / "machine-id");
  EXPECT_THROW(UnprotectData(noId, kEntropy), OtherComputerError);
}

TEST_F(Protect, DefaultFolderFollowsTheEnvironment) {
  SetMachineSecretDir("");
  zlm::testing::ScopedEnv env("ZLM_MACHINE_SECRET_DIR", std::nullopt);
  env.set("XDG_CONFIG_HOME", tmp / "config");
  EXPECT_EQ(MachineSecretDir(), tmp / "config/zelmora");
  std::string blob = ProtectData("x", kEntropy);
  EXPECT_TRUE(std::filesystem::exists(tmp / "config/zelmora/machine.key"));

  env.set("ZLM_MACHINE_SECRET_DIR", tmp / "env");
  EXPECT_EQ(MachineSecretDir(), tmp / "env");
  EXPECT_THROW(UnprotectData(blob, kEntropy), OtherComputerError);
}

}  // namespace
}  // namespace zlm::platform
