// The parts of the file seam that are the same on every system.
#include "core/files.h"

#include <cstring>

namespace zlm::core {

// "op path: reason", the reason in the sentence's case ("no such file…"),
// keeping a reason that opens with an abbreviation ("EOF…") as it is.
std::string SysSentence(std::string_view op, std::string_view path, std::string reason) {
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

std::string SysErrorText(std::string_view op, std::string_view path, int err) {
  return SysSentence(op, path, std::strerror(err));
}

}  // namespace zlm::core
