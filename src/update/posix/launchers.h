#pragma once
// The Linux stand-in for the Windows shortcuts: ".desktop" launchers.
#include <string>

namespace zlm::update {

// The text of a launcher of program named name.
std::string DesktopEntry(const std::string& program, const std::string& name);

}  // namespace zlm::update
