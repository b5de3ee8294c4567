#pragma once
// The Windows shortcuts: made by PowerShell through the WScript.Shell object.
#include <string>
#include <vector>

namespace zlm::update {

// The fixed script PowerShell runs. The shortcut's name and target reach it
// only through the variables ZLM_NAME and ZLM_TARGET, never in its text.
const std::string& ShortcutScript();
// PowerShell's arguments around the script.
std::vector<std::string> ShortcutArgs();

}  // namespace zlm::update
