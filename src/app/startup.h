#pragma once
#include <string>

namespace zlm::app {

// The whole life of the process; answers its exit status.
int Run(int argc, char** argv);

// Build settings, fixed when the program is built.
struct BuildSettings {
  std::string edition;        // the built-in edition id; empty in a developer build
  std::string version;        // three dot-separated numbers
  std::string accountServer;  // the maker's account server
  std::string releaseKey;     // base64 of the 32-byte release key
};
const BuildSettings& Build();

// The 32-byte key of base64 text (spaces around it ignored). Throws when it
// does not decode to exactly 32 bytes.
std::string ParsePublicKey(const std::string& text);

}  // namespace zlm::app
