#pragma once
// Helpers of the store tests: a data key, rows of the tables the file summary
// counts, and files in a test's folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/random.h"
#include "sqlite/db.h"
#include "support/temp_dir.h"

namespace zlm::testing {

using sqlite::Conn;

namespace fs = std::filesystem;

inline std::string newKey() { return core::RandomBytes(32); }

inline void addSale(Conn& c, const std::string& id, int no, const std::string& date) {
  c.exec(
      "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable, tax,"
      " round_off, total, paid, due, created_at) VALUES(?, 'S', ?, ?, 'general', 'inclusive', 100, 0, 0, 100, 0, 0, 100, 100,"
      " 0, '2026-01-01T10:00:00Z')",
      id, no, date);
}

inline void addParty(Conn& c, const std::string& id, const std::string& attrs) {
  c.exec(
      "INSERT INTO parties(id, name, attrs, created_at, updated_at) VALUES(?, ?, ?, '2026-01-01T10:00:00Z',"
      " '2026-01-01T10:00:00Z')",
      id, "Party " + id, attrs);
}

inline void addItem(Conn& c, const std::string& id) {
  c.exec(
      "INSERT INTO items(id, sector, name, price, created_at, updated_at) VALUES(?, 'general', ?, 100,"
      " '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z')",
      id, "Item " + id);
}

// Flips the bits of mask in the byte at offset at of the file: damage as a
// disk makes it.
inline void flipBits(const std::string& path, int64_t at, uint8_t mask) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  char c = 0;
  f.get(c);
  f.seekp(at);
  f.put(static_cast<char>(static_cast<uint8_t>(c) ^ mask));
}

// Files in the folder whose names begin with prefix.
inline int filesStartingWith(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

}  // namespace zlm::testing

namespace zlm::testing {

// How many of this process's open file descriptors point into dir.
inline int openFilesIn(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(dir.string(), 0) == 0) ++n;
  }
  return n;
}

}  // namespace zlm::testing
