// The parts of the file seam that are the same on every system.
#include "core/files.h"

#include <cstring>

namespace zlm::core {

// The C library's reason in the sentence's case ("no such file…"), keeping
// a reason that opens with an abbreviation ("EOF…") as it is.
std::string SysErrorText(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  std::string s(op);
  s += ' ';
  s += path;
  s += ": ";
  s += reason;
  return s;
}

}  // namespace zlm::core
