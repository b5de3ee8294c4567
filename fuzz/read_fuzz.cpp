// libFuzzer target of the spreadsheet readers: any bytes must give rows or
// UnsupportedError, and nothing else (no crash, no other exception, no
// sanitizer report). Built and run by `make fuzz`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sheet/read.h"
#include "sheet/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Inputs that start with "<" go straight to the XML steps, which the
  // archive around them would otherwise hide from most mutations.
  if (size > 0 && data[0] == '<') {
    try {
      const auto shared = zlm::sheet::sharedStrings(bytes);
      zlm::sheet::sheetCells(bytes, shared);
    } catch (const zlm::sheet::UnsupportedError&) {
    }
    try {
      zlm::sheet::sheetCells(bytes, {"a", "b"});
    } catch (const zlm::sheet::UnsupportedError&) {
    }
    return 0;
  }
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
