#include "platform/machine.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/errors.h"
#include "core/files.h"

namespace zlm::platform::detail {

std::string SystemMachineId() {
  std::string id;
  // A system without the file binds the seal by the secret alone. A file that
  // is there but does not read is an error: taking it as empty would give
  // another machine tag, and so a false "another computer".
  if (!core::ReadFile("/etc/machine-id", id)) return "";
  return id;
}

std::string UserConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) home = res->pw_dir;
  }
  if (home.empty()) throw core::Error("no home folder for the machine secret");
  return home + "/.config";
}

}  // namespace zlm::platform::detail
