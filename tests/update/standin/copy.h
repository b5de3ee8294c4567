#pragma once
// Copies of the stand-in program (tests/update/standin/standin.cpp) for the
// update tests, each with its behaviour written at its end.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/sys.h"

namespace zlm::testing {

// The bytes of the stand-in program as built.
inline const std::string& StandInBytes() {
  static const std::string bytes = [] {
    std::ifstream in(core::PathOf(ZLM_UPDATE_STANDIN), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }();
  return bytes;
}

// A program file that behaves as told.
inline std::string StandIn(const nlohmann::json& behaviour) {
  return StandInBytes() + "\n#zlm-standin#" + behaviour.dump();
}

// The extension of this system's programs: ".exe" on Windows, none on Linux.
inline std::string ProgramExtension() { return core::PathText(core::PathOf(ZLM_UPDATE_STANDIN).extension()); }

// Writes a program file, runnable by its owner.
inline void PutProgram(const std::string& path, const std::string& bytes) {
  const auto p = core::PathOf(path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(p, std::filesystem::perms(0755));
}

}  // namespace zlm::testing
