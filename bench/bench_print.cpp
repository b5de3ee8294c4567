// Printing a bill: the browser posts page images and the server turns them
// into a PDF (page bills) or an ESC/POS raster (receipts). How long a
// 200-line A4 bill (six pages drawn at 200/96) takes to become a PDF, how
// long a long receipt (576 dots, 6,000 rows) takes to become ESC/POS, and
// the peak memory of the process afterwards (max_rss_mb). Beside the PDF, its
// floor: the same six pages' RGB compressed by zlib at the level of the PDF's
// page rows, one call each, on one thread (goal: the PDF under 150 ms). Run
// with repetitions, the figures are the medians of the repetitions.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>
#include <sys/resource.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image_pdf.h"
#include "print/escpos.h"
#include "print/pdf.h"
#include "print/png.h"
#include "report.h"

namespace {

// A page with rows of "text": dark strokes on white every 40 pixels, like
// bill lines, so compression works on realistic content.
std::string page(int w, int h) {
  std::vector<uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y % 40 < 14 && (x * 7 + y * 3) % 23 < 9) {
        uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = p[1] = p[2] = static_cast<uint8_t>((x + y) % 90);
      }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr)) throw std::runtime_error("png");
  out.resize(size);
  return out;
}

void maxRSS(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void PageBillToPDF(benchmark::State& state) {
  const std::vector<std::string> pages(6, page(1654, 2339));
  for (auto _ : state) {
    std::string pdf = zlm::print::PagesPDF(pages, "a4", false);
    benchmark::DoNotOptimize(pdf.data());
  }
  maxRSS(state);
}
BENCHMARK(PageBillToPDF)->Unit(benchmark::kMillisecond);

void RawZlibSixPages(benchmark::State& state) {
  const std::vector<uint8_t> rgb = zlm::platform::RGBOverWhite(zlm::print::DecodePNG(page(1654, 2339), "bad page"));
  std::vector<uint8_t> out(compressBound(rgb.size()));
  for (auto _ : state) {
    for (int p = 0; p < 6; ++p) {
      uLongf len = out.size();
      if (compress2(out.data(), &len, rgb.data(), rgb.size(), zlm::print::kPageRowsLevel) != Z_OK)
        throw std::runtime_error("zlib");
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(RawZlibSixPages)->Unit(benchmark::kMillisecond);

void LongReceiptToESCPOS(benchmark::State& state) {
  const std::string png = page(1152, 12000);  // drawn at 2 pixels per page pixel
  for (auto _ : state) {
    auto img = zlm::print::DecodePNG(png, "bad page");
    std::string out = zlm::print::ESCPOS(img, 576);
    benchmark::DoNotOptimize(out.data());
  }
  maxRSS(state);
}
BENCHMARK(LongReceiptToESCPOS)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zlm::bench::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double pdf = rep.timeOf("PageBillToPDF"), floor = rep.timeOf("RawZlibSixPages");
  if (pdf > 0) {
    std::printf(
        "A4 bill of 6 pages to PDF: %.0f ms; raw zlib at level %d on its 6 pages' pixels: %.0f ms  "
        "[goal < 150 ms]\n",
        pdf / 1e6, zlm::print::kPageRowsLevel, floor / 1e6);
    std::printf("figure a4_pdf_6_pages_ms %.0f  goal < 150\n", pdf / 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
