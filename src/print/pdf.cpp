#include "print/pdf.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/image_pdf.h"
#include "print/budget.h"
#include "print/png.h"

namespace zlm::print {

double PageWidthPt(const std::string& layout, bool landscape, int pixelWidth) {
  constexpr double kA4Width = 595.2755905511812;  // 210 mm
  if (layout == "a5") return landscape ? kA4Width : 419.5275590551181;
  if (layout == "thermal") return pixelWidth * 0.0625 * 2.8346456692913384;  // 1 mm per 16 pixels
  return kA4Width;
}

std::string PagesPDF(const std::vector<std::string>& pngs, const std::string& layout, bool landscape) {
  static const std::string kUnreadable = "The bill pages could not be read. Please try again.";
  std::vector<std::size_t> drawn;
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    PngSize size = PngHeader(pngs[i], kUnreadable);
    if (size.width != 0 && size.height != 0) drawn.push_back(i);
  }
  if (drawn.empty()) throw core::InvalidError("no pages");
  // Pages are made ready on a few threads at once: a six-page bill is ready
  // in about the time of two pages. Each page in work holds its pixels or its
  // rows, so the threads are few, and a page takes its decoded bytes from
  // this request's bound and from the bound of all print requests before it
  // starts, waiting while others hold them. A page the browser drew keeps
  // its own PNG rows; any other is decoded and compressed.
  constexpr std::size_t kPageThreads = 4;
  DecodeBudget request(RequestDecodeBytes());
  std::vector<platform::ImagePdf::Picture> pics(drawn.size());
  std::vector<std::exception_ptr> errs(drawn.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next++) < drawn.size();) {
      try {
        const std::string& png = pngs[drawn[k]];
        const int64_t bytes = DecodedBytes(png);
        const DecodeBudget::Lease mine = request.Take(bytes);
        const DecodeBudget::Lease shared = SharedDecodeBudget().Take(bytes);
        if (auto pic = PictureFromRows(png)) {
          pics[k] = std::move(*pic);
        } else {
          pics[k] = platform::ImagePdf::Compress(DecodePNG(png, kUnreadable));
        }
      } catch (...) {
        errs[k] = std::current_exception();
      }
    }
  };
  const std::size_t threads =
      std::min({drawn.size(), kPageThreads, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the pages left are done here.
  }
  work();
  for (auto& t : helpers) t.join();
  for (const auto& e : errs)
    if (e) std::rethrow_exception(e);
  platform::ImagePdf pdf;
  for (auto& pic : pics) {
    const double w = PageWidthPt(layout, landscape, pic.width);
    const double h = pic.height * w / pic.width;
    pdf.add(std::move(pic), w, h);
  }
  return pdf.finish();
}

}  // namespace zlm::print
