#pragma once
// The Linux stand-in for Windows' data protection (platform/posix/protect.cpp):
// a seal keyed by a random 32-byte machine secret kept outside every data
// folder (owner-only file in an owner-only folder) and bound to the machine's
// identity (/etc/machine-id), so a secret copied to a computer with another
// identity opens nothing there either. A sealed blob names the machine it was
// made on by a short public tag, so "made on another computer" is a definite
// answer, told apart from damage. Built on Linux only.
#include <optional>
#include <string>

namespace zlm::platform {

// The folder of the machine secret: the one set by SetMachineSecretDir, else
// $ZLM_MACHINE_SECRET_DIR, else $XDG_CONFIG_HOME/zelmora, else
// ~/.config/zelmora.
std::string MachineSecretDir();

// Puts the machine secret in another folder (tests, other installs); an empty
// text goes back to the default choice.
void SetMachineSecretDir(std::string dir);

// Stands in another machine identity for /etc/machine-id (tests); nullopt
// reads the system's again.
void SetMachineIdOverride(std::optional<std::string> id);

// Reads the machine identity from another file than /etc/machine-id (tests);
// an empty text goes back to /etc/machine-id.
void SetMachineIdPath(std::string path);

}  // namespace zlm::platform
