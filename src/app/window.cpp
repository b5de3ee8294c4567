#include "app/window.h"

#include "core/errors.h"
#include "core/log.h"

namespace zlm::app {

std::vector<std::string> AppWindowArgs(const std::string& address) {
  return {"/c", "start", "", "msedge", "--app=" + address};
}

void OpenAppWindow(const std::string& address, WindowCalls& calls) {
  int code = 0;
  try {
    code = calls.RunInterpreter(AppWindowArgs(address));
  } catch (const core::Error&) {
    core::Logf("Open %s in a browser to start billing.", address);
    return;
  }
  if (code == 0) return;
  // start answers a failure when it finds no Edge: the shop still gets a
  // window, in whatever browser the computer has.
  core::Logf("Microsoft Edge did not start (the command interpreter answered %d); opening %s in the default browser.",
             code, address);
  try {
    calls.OpenDefault(address);
  } catch (const std::exception& e) {
    core::Logf("The default browser did not start either: %v", e);
    core::Logf("Open %s in a browser to start billing.", address);
  }
}

}  // namespace zlm::app
