// Self-install on Windows: the install folder under %LOCALAPPDATA%, the
// installed program's name, and the shortcuts PowerShell makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/errors.h"
#include "core/sys.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/win/shortcuts.h"

namespace zlm::update {
namespace {

namespace fs = std::filesystem;

TEST(WindowsInstall, TheInstallFolderIsInTheUsersProgramsFolder) {
  testing::ScopedEnv env;
  env.set("LOCALAPPDATA", "C:\\Users\\Asha\\AppData\\Local");
  // The same path, whichever separator the system writes.
  EXPECT_EQ(core::PathOf(InstallDir("Zelmora-Restaurant")),
            core::PathOf("C:\\Users\\Asha\\AppData\\Local\\Programs\\Zelmora-Restaurant"));
  EXPECT_EQ(InstallDir(""), "");
  EXPECT_EQ(core::PathOf(InstalledProgram(InstallDir("Zelmora-Restaurant"), "Zelmora-Restaurant")),
            core::PathOf("C:\\Users\\Asha\\AppData\\Local\\Programs\\Zelmora-Restaurant\\Zelmora-Restaurant.exe"));
  env.set("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(InstallDir("Zelmora-Restaurant"), "");
}

// The script makes each shortcut as the shop expects it, and takes the name
// and target from the environment only: a shop name cannot become code.
TEST(WindowsInstall, TheShortcutScriptTakesItsValuesFromTheEnvironment) {
  const std::vector<std::string> args = ShortcutArgs();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  const std::string& script = args[5];
  EXPECT_EQ(script, ShortcutScript());
  for (const char* part : {"New-Object -ComObject WScript.Shell", "@('Desktop', 'Programs')",
                           "$shell.SpecialFolders.Item($folder)", "if (-not $dir) { continue }",
                           "($env:ZLM_NAME + '.lnk')", "$link.TargetPath = $env:ZLM_TARGET",
                           "$link.WorkingDirectory = (Split-Path -Parent $env:ZLM_TARGET)", "$link.WindowStyle = 7",
                           "$link.IconLocation = $env:ZLM_TARGET + ',0'", "$link.Description = $env:ZLM_NAME",
                           "$link.Save()"})
    EXPECT_NE(script.find(part), std::string::npos) << part;
  // Passed as one argument: nothing in it that the command line would split
  // or that PowerShell's own reading of it would end early.
  EXPECT_EQ(script.find('"'), std::string::npos);
}

// Run for real: on Windows the two shortcuts exist afterwards; where
// PowerShell answers success without making them (Wine's stand-in), the step
// fails and says so instead of reporting shortcuts that are not there.
TEST(WindowsInstall, MakingShortcutsIsJudgedByTheFilesItLeaves) {
  testing::TempDir dir;
  const std::string program = dir / "Zelmora-Test.exe";
  try {
    MakeShortcuts(program, "Zelmora: Test");
  } catch (const core::Error& e) {
    std::printf("Shortcuts could not be made: %s\n", e.what());
    EXPECT_NE(std::string(e.what()).find("Zelmora  Test.lnk"), std::string::npos) << e.what();
    return;
  }
  // Made: the shortcut is in the user's desktop folder (and is taken away).
  const char* profile = std::getenv("USERPROFILE");
  ASSERT_NE(profile, nullptr);
  const fs::path link = core::PathOf(profile) / "Desktop" / "Zelmora  Test.lnk";
  EXPECT_TRUE(fs::exists(link));
  std::error_code ec;
  fs::remove(link, ec);
}

}  // namespace
}  // namespace zlm::update
