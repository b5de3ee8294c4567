// Self-install on Windows: the folder "Programs" of the user's local
// application data folder, and shortcuts on the desktop and in the Start
// menu made by PowerShell.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/sys.h"
#include "core/utf8.h"
#include "core/win/text.h"
#include "update/install.h"
#include "update/win/shortcuts.h"

namespace fs = std::filesystem;

namespace zlm::update {
namespace {

constexpr int kPowerShellMs = 120 * 1000;

// A known folder of the user; empty when Windows names none.
std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = core::win::Narrow(p);
  CoTaskMemFree(p);
  return out;
}

// Sets a variable of this process's environment (the child started next
// inherits it) and takes it away again when it goes.
struct EnvFor {
  std::wstring name;
  EnvFor(const wchar_t* n, const std::string& value) : name(n) {
    SetEnvironmentVariableW(name.c_str(), core::win::Wide(value).c_str());
  }
  ~EnvFor() { SetEnvironmentVariableW(name.c_str(), nullptr); }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;
};

// Windows' own PowerShell, by its full path in the system folder: a bare
// "powershell" would be looked for in the folder of the downloaded file
// first, where anything could lie under that name.
std::string powerShell() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw core::Error("the system folder is unknown");
  return core::PathText(fs::path(dir) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe");
}

}  // namespace

const std::string& ShortcutScript() {
  static const std::string script =
      "$ErrorActionPreference = 'Stop'\n"
      "$shell = New-Object -ComObject WScript.Shell\n"
      "foreach ($folder in @('Desktop', 'Programs')) {\n"
      "  $dir = $shell.SpecialFolders.Item($folder)\n"
      "  if (-not $dir) { continue }\n"
      "  $link = $shell.CreateShortcut((Join-Path $dir ($env:ZLM_NAME + '.lnk')))\n"
      "  $link.TargetPath = $env:ZLM_TARGET\n"
      "  $link.WorkingDirectory = (Split-Path -Parent $env:ZLM_TARGET)\n"
      "  $link.WindowStyle = 7\n"
      "  $link.IconLocation = $env:ZLM_TARGET + ',0'\n"
      "  $link.Description = $env:ZLM_NAME\n"
      "  $link.Save()\n"
      "}\n";
  return script;
}

std::vector<std::string> ShortcutArgs() {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", ShortcutScript()};
}

std::string InstallDir(const std::string& editionFile) {
  if (editionFile.empty()) return "";
  const char* base = std::getenv("LOCALAPPDATA");
  if (!base || !*base) return "";
  return core::PathText(core::PathOf(base) / "Programs" / core::PathOf(editionFile));
}

std::string InstalledProgram(const std::string& installDir, const std::string& editionFile) {
  return core::PathText(core::PathOf(installDir) / core::PathOf(editionFile + ".exe"));
}

void MakeShortcuts(const std::string& program, const std::string& name) {
  const std::string safe = ShortcutName(name);
  std::string out;
  int status = 0;
  {
    EnvFor n(L"ZLM_NAME", safe), t(L"ZLM_TARGET", program);
    core::Child::Options o;
    o.captureOutput = true;
    std::unique_ptr<core::Child> ps = core::Child::Start(powerShell(), ShortcutArgs(), o);
    const bool ended = ps->readOutput(out, 65536, kPowerShellMs);
    if (!ended) ps->kill();
    status = ps->wait();
    if (!ended) throw core::Error(core::Format("PowerShell did not finish: %s", core::TrimSpace(out)));
  }
  if (status != 0) throw core::Error(core::Format("PowerShell ended with %d: %s", status, core::TrimSpace(out)));
  // An answer of success is not taken on its word: each folder that exists
  // must now hold the shortcut.
  for (const KNOWNFOLDERID* id : {&FOLDERID_Desktop, &FOLDERID_Programs}) {
    const std::string dir = knownFolder(*id);
    if (dir.empty()) continue;
    const fs::path link = core::PathOf(dir) / core::PathOf(safe + ".lnk");
    std::error_code ec;
    if (!fs::exists(link, ec))
      throw core::Error(core::Format("PowerShell made no shortcut %s: %s", core::PathText(link), core::TrimSpace(out)));
  }
}

}  // namespace zlm::update
