#pragma once
// A new company database for a test's store, copied from one made once.
#include <filesystem>
#include <string>

#include "store/store.h"
#include "support/temp_dir.h"

namespace zlm::testing {

// A new company database, made once per test program and copied for each
// store: its migrations cost about half a second under the sanitizers, and
// most tests of a program start from one. Its folder goes at exit.
inline const std::string& NewCompanyFile() {
  static const TempDir dir;
  static const std::string file = [] {
    std::string f = dir / "zelmora.db";
    store::Store::Open(f, "")->Close();
    return f;
  }();
  return file;
}

// Where a new company's database is copied to before a store opens it: the
// file as a new store leaves it, its log too if one was kept.
inline std::string CopyOfNewCompany(const std::string& to) {
  const std::string& from = NewCompanyFile();
  std::filesystem::copy_file(from, to);
  if (std::filesystem::exists(from + "-wal")) std::filesystem::copy_file(from + "-wal", to + "-wal");
  return to;
}

}  // namespace zlm::testing
