// zlm_ts_records: writes the web application's TypeScript copy of the
// records the program answers (web/src/generated/records.ts) from the field
// tables that write their JSON, so a field added to a record shows in the
// browser's type too. The build runs it into its own folder; the test
// records.ts compares that with the committed copy.
//
// Usage: zlm_ts_records <output file>
#include <cstdio>
#include <fstream>
#include <string>

#include "items/internal.h"
#include "sales/internal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zlm_ts_records <output file>\n");
    return 2;
  }
  const std::string text =
      "// Made by zlm_ts_records (tests/tools/ts_records.cpp) from the records' field tables: do not edit.\n"
      "// `cmake --build build --target web_records` writes it again.\n\n" +
      zlm::sales::recordTypeScript() + "\n" + zlm::items::detail::itemTypeScript();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "zlm_ts_records: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
