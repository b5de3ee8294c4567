// The machine secret made by several processes at once (children made by
// fork).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "platform/machine_seal.h"
#include "platform/protect.h"
#include "support/temp_dir.h"

namespace zlm::platform {
namespace {

constexpr std::string_view kEntropy = "twenty-seven bytes entropy!";

class ProtectRace : public ::testing::Test {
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

// Processes that make the secret at the same moment all end with one secret:
// what any of them sealed, every one of them opens.
TEST_F(ProtectRace, RacingProcessesShareOneSecret) {
  constexpr int kProcs = 8;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 1;
      try {
        std::string blob = ProtectData("shared", kEntropy);
        std::ofstream f(tmp / ("blob" + std::to_string(i)), std::ios::binary);
        f << blob;
        rc = f.good() ? 0 : 1;
      } catch (...) {
      }
      _exit(rc);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kProcs; i++) {
    std::string blob;
    ASSERT_TRUE(core::ReadFile(tmp / ("blob" + std::to_string(i)), blob));
    EXPECT_EQ(UnprotectData(blob, kEntropy), "shared") << "process " << i;
  }
  for (const auto& e : std::filesystem::directory_iterator(tmp / "machine"))
    EXPECT_EQ(e.path().filename(), "machine.key") << "no leftover temporary file";
}

}  // namespace
}  // namespace zlm::platform
