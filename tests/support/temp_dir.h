#pragma once
// A fresh folder under the system's temp folder, removed with everything in it
// when the test ends.
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace zlm::testing {

class TempDir {
 public:
  // A random name made anew until one is free: create_directory makes it
  // only where nothing stands (mkdtemp is POSIX only).
  TempDir() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 100; ++tries) {
      char name[32];
      std::snprintf(name, sizeof name, "zlm-test-%012llx",
                    static_cast<unsigned long long>(gen() & 0xffffffffffffULL));
      std::error_code ec;
      if (std::filesystem::create_directory(base / name, ec)) {
        path_ = (base / name).generic_string();
        return;
      }
      if (ec) throw std::runtime_error("temp folder: " + ec.message());
    }
    throw std::runtime_error("temp folder: no free name");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zlm::testing
