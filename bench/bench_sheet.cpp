// Workbook downloads hold every row a list selects: how long the bill
// workbook of 100,000 bills and the line workbook of their 300,000 lines take
// to write, and how much heap writing needs beyond the rows themselves (every
// allocation counted, libzip's and zlib's too). The ratio printed is that
// peak against the size of the sheet's XML: well below 1 means the XML was
// never held whole.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "heap_peak.h"
#include "sheet/xlsx.h"
#include "sheet/xlsx_parts.h"

namespace {

using zlm::sheet::Sheet;

std::string money(long paise) { return std::to_string(paise / 100) + "." + std::to_string(100 + paise % 100).substr(1); }

Sheet bills(int n) {
  Sheet s;
  s.Name = "Bills";
  s.HeadRows = 3;
  s.Widths = {12, 16, 10, 28, 13, 7, 26, 13, 13, 13, 12, 12, 14};
  s.TextCols = {2, 4};
  s.Rows = {{"Ravi General Stores"}, {"Bills"}, {"Date", "Voucher", "No.", "Party", "Mobile", "Items", "First item",
                                                "Total", "Paid", "Due", "Status", "Cancelled on", "Made by"}};
  for (int i = 0; i < n; ++i) {
    s.Rows.push_back({"14-12-2026", "Sale", "A-" + std::to_string(i + 1), "Customer " + std::to_string(i % 977),
                      "98" + std::to_string(10000000 + i), "3", "Basmati rice 5 kg & more", money(123456 + i),
                      money(100000), money(23456 + i), i % 5 == 0 ? "Ready" : "", "", "Owner"});
  }
  return s;
}

Sheet lines(int bills) {
  Sheet s;
  s.Name = "Bills with items";
  s.HeadRows = 3;
  s.Widths = {12, 16, 10, 26, 13, 30, 24, 16, 10, 12, 11, 18, 8, 7, 12, 11, 13, 7, 12, 13, 13, 13, 13, 12};
  s.TextCols = {2, 4, 6, 7, 8, 9, 11};
  s.Rows = {{"Ravi General Stores"}, {"Bills with items"}, {}};
  s.Rows.back().resize(24, "Heading");
  for (int i = 0; i < bills; ++i) {
    for (int l = 0; l < 3; ++l) {
      s.Rows.push_back({"14-12-2026", "Sale", "A-" + std::to_string(i + 1), "Customer " + std::to_string(i % 977),
                        "98" + std::to_string(10000000 + i), "Item number " + std::to_string((i * 3 + l) % 5000), "",
                        "890" + std::to_string(1000000 + l), "1006", "", "", "", "2.5", "kg", money(4500 + l),
                        l == 0 ? "5.00" : "", money(11250), "5", money(562), money(11812), l == 0 ? money(35436) : "",
                        l == 0 ? money(30000) : "", l == 0 ? money(5436) : "", ""});
    }
  }
  return s;
}

void run(const char* what, const std::vector<Sheet>& book) {
  const Sheet& s = book[0];
  std::size_t xml = 0;
  {
    zlm::sheet::SheetXML gen(s);
    std::string piece;
    for (bool more = true; more;) {
      piece.clear();
      more = gen.next(piece, 1 << 16);
      xml += piece.size();
    }
  }
  const long long before = zlm::bench::resetPeak();
  std::size_t out = 0;
  const auto start = std::chrono::steady_clock::now();
  zlm::sheet::WriteXLSX(
      [&](std::string_view p) {
        out += p.size();
        return true;
      },
      book);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double extra = static_cast<double>(zlm::bench::heapPeak.load() - before);
  std::printf("%-30s rows %7zu  time %6.2f s  sheet XML %6.1f MiB  file %5.1f MiB  peak heap of writing %5.1f MiB  "
              "peak/XML %.3f\n",
              what, s.Rows.size(), secs, xml / 1048576.0, out / 1048576.0, extra / 1048576.0,
              extra / static_cast<double>(xml));
}

}  // namespace

int main() {
  run("bill workbook, 100,000 bills", {bills(100000)});
  run("line workbook, 100,000 bills", {lines(100000)});
  return 0;
}
