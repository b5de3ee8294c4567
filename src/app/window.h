#pragma once
// The shop's window on Windows: the billing page as an app window of
// Microsoft Edge, started through the command interpreter's start command,
// and the default browser where Edge is missing. The steps run over the
// process calls behind WindowCalls: the system's in app/win/process.cpp, a
// fake in the tests of both systems.
#include <string>
#include <vector>

namespace zlm::app {

class WindowCalls {
 public:
  virtual ~WindowCalls() = default;
  // Runs the command interpreter "cmd" with args, without a console window,
  // and answers its exit code. Throws core::Error when it cannot be started.
  virtual int RunInterpreter(const std::vector<std::string>& args) = 0;
  // Opens address in the default browser. Throws core::Error when that fails.
  virtual void OpenDefault(const std::string& address) = 0;
};

// The interpreter's arguments: "/c", "start", "" (the window title),
// "msedge", "--app=" and the address.
std::vector<std::string> AppWindowArgs(const std::string& address);

// Opens the window and waits for the interpreter. It exits with a failure
// when start finds no Edge (a computer without it): the default browser
// opens then, and the log says so. Logs "Open %s in a browser to start
// billing." when nothing could be started.
void OpenAppWindow(const std::string& address, WindowCalls& calls);

}  // namespace zlm::app
