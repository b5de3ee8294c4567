// libFuzzer target of the spreadsheet readers: any bytes must give rows or
// UnsupportedError, and nothing else (no crash, no other exception, no
// sanitizer report). Built and run by `make fuzz`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sheet/read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the name the upload came with.
  static constexpr std::string_view kNames[] = {"book.xlsx", "items.csv", "old.xls", "list", "list.tsv"};
  const std::string_view name = size > 0 ? kNames[data[0] % std::size(kNames)] : "";
  try {
    zlm::sheet::Read(name, bytes.substr(size > 0 ? 1 : 0));
  } catch (const zlm::sheet::UnsupportedError&) {
  }
  try {
    zlm::sheet::ReadXLSX(bytes);
  } catch (const zlm::sheet::UnsupportedError&) {
  }
  return 0;
}
