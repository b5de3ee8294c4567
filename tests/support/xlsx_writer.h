#pragma once
// Makes a workbook with a real spreadsheet writer (Debian's openpyxl), so a
// test uploads the file another program would make: sheets of rows whose
// cells are JSON text, numbers or null.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace zlm::testing {

inline std::string writeWorkbook(const nlohmann::json& sheets) {
  TempDir dir;
  const std::string src = dir / "rows.json", path = dir / "book.xlsx";
  {
    std::ofstream f(src, std::ios::binary);
    f << sheets.dump();
  }
  const std::string cmd = "/usr/bin/python3 " ZLM_SOURCE_DIR "/tests/support/write_xlsx.py '" + src + "' '" + path + "'";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "openpyxl could not write the workbook";
    return "";
  }
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace zlm::testing
