// Self-install on Linux: the user's data folder as the programs folder and
// ".desktop" launchers in the applications menu and on the desktop.
#include <cstdlib>
#include <filesystem>

#include "core/errors.h"
#include "core/fmt.h"
#include "update/install.h"
#include "update/internal.h"
#include "update/posix/launchers.h"

namespace fs = std::filesystem;

namespace zlm::update {
namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; empty
// without either.
std::string userDataHome() {
  std::string x = envOr("XDG_DATA_HOME");
  if (!x.empty() && x.front() == '/') return x;
  std::string home = envOr("HOME");
  if (home.empty() || home.front() != '/') return "";
  return home + "/.local/share";
}

// A value of a launcher key: the escapes of the desktop entry format.
std::string entryValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// The program quoted as the launcher's command: inside double quotes, ",
// `, $ and \ take a backslash; % is doubled; then the value's own escapes.
std::string execValue(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return entryValue(quoted);
}

}  // namespace

std::string InstallDir(const std::string& editionFile) {
  if (editionFile.empty()) return "";
  const std::string base = userDataHome();
  if (base.empty()) return "";
  return base + "/" + editionFile;
}

std::string InstalledProgram(const std::string& installDir, const std::string& editionFile) {
  return installDir + "/" + editionFile;
}

std::string DesktopEntry(const std::string& program, const std::string& name) {
  const std::string safe = entryValue(ShortcutName(name));
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + safe + "\nComment=" + safe +
         "\nExec=" + execValue(program) + "\nPath=" + entryValue(fs::path(program).parent_path().string()) +
         "\nTerminal=false\nCategories=Office;Finance;\n";
}

void MakeShortcuts(const std::string& program, const std::string& name) {
  const std::string file = ShortcutName(name) + ".desktop";
  const std::string entry = DesktopEntry(program, name);
  const std::string data = userDataHome();
  if (data.empty()) throw core::Error("no folder for the applications menu");
  const std::string apps = data + "/applications";
  std::error_code ec;
  fs::create_directories(apps, ec);
  if (ec) throw core::Error(core::Format("making %s: %s", apps, ec.message()));
  writeWhole(apps + "/" + file, entry, 0755);
  std::string desktop = envOr("XDG_DESKTOP_DIR");
  if (desktop.empty() || desktop.front() != '/') {
    const std::string home = envOr("HOME");
    desktop = home.empty() ? "" : home + "/Desktop";
  }
  if (!desktop.empty() && fs::is_directory(desktop, ec)) writeWhole(desktop + "/" + file, entry, 0755);
}

}  // namespace zlm::update
