// The Linux stand-ins of self-install: the install folder in the user's
// data folder and the ".desktop" launchers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "support/env.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/posix/launchers.h"

namespace zlm::update {
namespace {

namespace fs = std::filesystem;

using EnvFor = testing::ScopedEnv;

std::string ReadText(const std::string& path) {
  std::string out;
  EXPECT_TRUE(core::ReadFile(path, out)) << path;
  return out;
}

bool runnable(const std::string& path) {
  const auto mode = testing::PermissionBits(path);
  return fs::exists(path) && mode && (*mode & 0100);
}

TEST(InstallPlaces, TheInstallFolderFollowsTheUsersDataFolder) {
  EnvFor env;
  env.set("XDG_DATA_HOME", "/home/asha/.data");
  env.set("HOME", "/home/asha");
  EXPECT_EQ(InstallDir("Zelmora-Restaurant"), "/home/asha/.data/Zelmora-Restaurant");
  EXPECT_EQ(InstallDir(""), "");
  env.set("XDG_DATA_HOME", "relative/data");  // not absolute: not taken
  EXPECT_EQ(InstallDir("Zelmora-Restaurant"), "/home/asha/.local/share/Zelmora-Restaurant");
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(InstallDir("Zelmora-Restaurant"), "/home/asha/.local/share/Zelmora-Restaurant");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(InstallDir("Zelmora-Restaurant"), "");
}

TEST(InstallPlaces, LaunchersGoToTheMenuAndAnExistingDesktop) {
  testing::TempDir home;
  EnvFor env;
  env.set("HOME", home.path());
  env.set("XDG_DATA_HOME", home / "data");
  env.set("XDG_DESKTOP_DIR", std::nullopt);
  const std::string program = home / "data/Zelmora-Optical/my $shop \"1\"/Zelmora-Optical";
  // No desktop folder: the menu only.
  MakeShortcuts(program, "Zelmora: Optical");
  const std::string menu = home / "data/applications/Zelmora  Optical.desktop";
  ASSERT_TRUE(fs::exists(menu));
  EXPECT_FALSE(fs::exists(home / "Desktop"));
  const std::string entry = ReadText(menu);
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=Zelmora  Optical\n"), std::string::npos) << entry;
  // Quoted for the launcher: \" \$ inside the quotes, each backslash doubled
  // once more by the value's own escapes.
  EXPECT_NE(
      entry.find("\nExec=\"" + home.path() + "/data/Zelmora-Optical/my \\\\$shop \\\\\"1\\\\\"/Zelmora-Optical\"\n"),
      std::string::npos)
      << entry;
  EXPECT_TRUE(runnable(menu));

  fs::create_directories(home / "Desktop");
  MakeShortcuts(program, "Zelmora: Optical");
  EXPECT_EQ(ReadText(home / "Desktop/Zelmora  Optical.desktop"), entry);
}

TEST(InstallPlaces, TheInstalledProgramHasTheEditionsName) {
  EXPECT_EQ(InstalledProgram("/home/asha/.local/share/Zelmora-Restaurant", "Zelmora-Restaurant"),
            "/home/asha/.local/share/Zelmora-Restaurant/Zelmora-Restaurant");
}

}  // namespace
}  // namespace zlm::update
