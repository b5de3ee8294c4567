#pragma once
// Reads a workbook's bytes with a real spreadsheet reader (Debian's openpyxl)
// and answers what it shows, as JSON: per sheet "title", "rtl", "freeze",
// "rows", "cols" (letter to "width", "numFmt") and "cells" (reference to
// "value", "type", "bold", "fill", "numFmt", "wrap"). A workbook the reader
// refuses, or one it warns about, fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace zlm::testing {

inline nlohmann::json readWorkbook(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir / "book.xlsx";
  const std::string errPath = dir / "err.txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
  }
  const std::string cmd =
      "/usr/bin/python3 " ZLM_SOURCE_DIR "/tests/support/read_xlsx.py '" + path + "' 2>'" + errPath + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  const int rc = pclose(p.release());
  std::ifstream errFile(errPath);
  const std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
  if (rc != 0) {
    ADD_FAILURE() << "openpyxl could not read the workbook: " << err;
    return nlohmann::json::array();
  }
  EXPECT_EQ(err, "") << "openpyxl warned";
  return nlohmann::json::parse(out);
}

}  // namespace zlm::testing
