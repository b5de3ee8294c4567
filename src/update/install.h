#pragma once
// Self-install and the hand-over between copies. A program file downloaded
// anywhere and started installs itself for the user: it copies itself into
// the user's own programs folder, makes shortcuts on the desktop and in the
// applications menu, and starts the installed copy. A newer file started
// later updates the installed copy instead: it hands itself over to the copy
// that runs (with the release token kept beside it as "<file>.release"; the
// running copy refuses a file whose token does not verify), or switches the
// installed program in place when none runs.
//
// Where the user's programs folder is and how shortcuts are made differ by
// system (update/posix, update/win): on Windows the folder "Programs" of
// %LOCALAPPDATA% and shortcut files made by PowerShell; on Linux
// $XDG_DATA_HOME (else ~/.local/share) and ".desktop" launchers.
//
// Thread safety: plain functions for the start-up road, one thread
// (MakeShortcuts sets two variables of this process's environment for the
// program it starts).
// Errors: MakeShortcuts and HandOver throw core::Error; SelfInstall logs
// every problem and never throws.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "update/update.h"

namespace zlm::update {

// The install folder of an edition's file name; empty without one or when
// the system names no folder for the user's programs.
std::string InstallDir(const std::string& editionFile);
// The installed program in the install folder: the edition's file name and
// the system's program extension (".exe" on Windows).
std::string InstalledProgram(const std::string& installDir, const std::string& editionFile);
// A product name made safe as a file name: \ / : * ? " < > | and control
// characters become blanks.
std::string ShortcutName(std::string_view name);
// Makes the shortcuts of program, named by the safe form of name, on the
// user's desktop and in the applications menu; throws when none could be
// made (a step that answers success without leaving the files is a failure).
void MakeShortcuts(const std::string& program, const std::string& name);
// The release token kept beside a program file ("<file>.release"), trimmed;
// empty when there is none.
std::string ReleaseTokenBeside(const std::string& program);
// Hands program over to the copy on port (POST /api/update/local, 2 min at
// most). Throws "<status line> <error>" when it refuses.
void HandOver(int port, const std::string& program, const std::string& token);
// Whether the copy on port answers its health check with version before
// limit passes: the first try at once, then one a second.
bool WaitVersion(int port, const std::string& version, core::Duration limit, const core::Clock& clock = core::ProgramClock());

// What self-install asks of the world; the program fills in the real steps.
struct InstallSteps {
  std::function<ProbeAnswer(const std::string& program)> probe;
  // The product name of the copy answering on the port; none when nobody does.
  std::function<std::optional<std::string>(int port)> running;
  // Starts the installed program with this process's arguments; false when
  // it could not be started.
  std::function<bool(const std::string& program)> start;
  std::function<void(const std::string& address)> open;
  // MakeShortcuts in the program.
  std::function<void(const std::string& program, const std::string& name)> shortcuts;
  std::function<void(int port, const std::string& program)> handOver;
  std::function<bool(int port, const std::string& version)> waitVersion;
  std::function<void(const std::string& from, const std::string& file, const std::string& to, const Place& place)>
      doSwitch;
  std::function<int64_t(const std::string& path)> fileSchema;
};

struct InstallRequest {
  std::string Self;         // this program file
  std::string EditionFile;  // the edition's file name
  std::string Product;      // the product name
  std::string Version;
  int Port = 8080;
  bool Open = true;
  std::vector<std::string> DBFiles;  // the main company's database files, by name
  std::string TempDir;               // the system's temporary folder
};

// Installs, hands over or switches as the situation asks; true when this
// process must end now, false when it runs on from where it is.
bool SelfInstall(const InstallRequest& q, const InstallSteps& s);

}  // namespace zlm::update
