#include "platform/image_pdf.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace zlm::platform {
namespace {

std::string printfStr(const char* fmt, auto... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// Page pictures are mostly white with runs of text: level 6 makes them about
// a tenth bigger than level 9 in a fifth of the time.
constexpr int kPageLevel = 6;
// Rows converted and compressed at a time: no whole-page RGB copy or
// worst-case output buffer is made, whose fresh pages cost more than the
// compression itself.
constexpr int kPdfBandRows = 64;

// The n pixels from the first on, over white paper, as RGB bytes in out.
// Every pixel format reads through Image::at, 8-bit and 16-bit alike.
void rgbOverWhite(const Image& img, std::size_t first, std::size_t n, std::vector<uint8_t>& out) {
  out.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    Pixel64 px = img.at(first + i);
    uint32_t white = 65535 - px.a;  // what shows through of the paper
    out[i * 3] = static_cast<uint8_t>((px.r + white) / 256);
    out[i * 3 + 1] = static_cast<uint8_t>((px.g + white) / 256);
    out[i * 3 + 2] = static_cast<uint8_t>((px.b + white) / 256);
  }
}

std::string deflatePage(const Image& img) {
  z_stream z{};
  if (deflateInit(&z, kPageLevel) != Z_OK) throw core::InternalError("compress page image");
  std::string out;
  out.reserve(1 << 20);
  const std::size_t width = static_cast<std::size_t>(img.width);
  std::vector<uint8_t> rgb;
  uint8_t chunk[1 << 16];
  try {
    for (int y = 0; y < img.height; y += kPdfBandRows) {
      const int rows = std::min(kPdfBandRows, img.height - y);
      rgbOverWhite(img, static_cast<std::size_t>(y) * width, static_cast<std::size_t>(rows) * width, rgb);
      const bool last = y + rows >= img.height;
      z.next_in = rgb.data();
      z.avail_in = static_cast<uInt>(rgb.size());
      int rc = Z_OK;
      do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) throw core::InternalError("compress page image");
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
      } while (last ? rc != Z_STREAM_END : z.avail_out == 0);
    }
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

std::vector<uint8_t> RGBOverWhite(const Image& img) {
  std::vector<uint8_t> out;
  rgbOverWhite(img, 0, static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height), out);
  return out;
}

std::string PdfNum(double points) { return printfStr("%.2f", points); }

void ImagePdf::add(const Image& img, double pageW, double pageH) { add(img, pageW, pageH, 0, 0, pageW, pageH); }

void ImagePdf::add(const Image& img, double pageW, double pageH, double x, double y, double drawW,
                   double drawH) {
  add(Compress(img), pageW, pageH, x, y, drawW, drawH);
}

ImagePdf::Picture ImagePdf::Compress(const Image& img) { return {img.width, img.height, deflatePage(img), false}; }

void ImagePdf::add(Picture pic, double pageW, double pageH) { add(std::move(pic), pageW, pageH, 0, 0, pageW, pageH); }

void ImagePdf::add(Picture pic, double pageW, double pageH, double x, double y, double drawW, double drawH) {
  pages_.push_back({pic.width, pic.height, std::move(pic.data), pic.pngRows, pageW, pageH, x, y, drawW, drawH});
}

std::string ImagePdf::finish() const {
  std::string b = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& dict) {
    offsets.push_back(b.size());
    b += printfStr("%d 0 obj\n", static_cast<int>(offsets.size()));
    b += dict;
  };
  auto end = [&] { b += "\nendobj\n"; };
  auto stream = [&](const std::string& dict, const std::string& data) {
    object(dict);
    b += "\nstream\n";
    b += data;
    b += "\nendstream";
    end();
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  end();
  std::string kids;
  for (std::size_t j = 0; j < pages_.size(); ++j) {
    if (j) kids += ' ';
    kids += printfStr("%d 0 R", static_cast<int>(3 * j + 3));
  }
  object(printfStr("<< /Type /Pages /Kids [%s] /Count %d >>", kids.c_str(), static_cast<int>(pages_.size())));
  end();
  for (std::size_t j = 0; j < pages_.size(); ++j) {
    const Page& p = pages_[j];
    int n = static_cast<int>(j);
    object(printfStr(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Resources << /XObject << /Im%d %d 0 R >> >> "
        "/Contents %d 0 R >>",
        PdfNum(p.pageW).c_str(), PdfNum(p.pageH).c_str(), n, 3 * n + 4, 3 * n + 5));
    end();
    const std::string predictor =
        p.pngRows ? printfStr("/DecodeParms << /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns %d >> ", p.width)
                  : std::string();
    stream(printfStr("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                     "/BitsPerComponent 8 /Filter /FlateDecode %s/Length %d >>",
                     p.width, p.height, predictor.c_str(), static_cast<int>(p.data.size())),
           p.data);
    std::string content;
    if (p.x == 0 && p.y == 0)
      content = printfStr("q %s 0 0 %s 0 0 cm /Im%d Do Q", PdfNum(p.drawW).c_str(), PdfNum(p.drawH).c_str(), n);
    else
      content = printfStr("q %s 0 0 %s %s %s cm /Im%d Do Q", PdfNum(p.drawW).c_str(), PdfNum(p.drawH).c_str(),
                          PdfNum(p.x).c_str(), PdfNum(p.y).c_str(), n);
    stream(printfStr("<< /Length %d >>", static_cast<int>(content.size())), content);
  }
  std::size_t xref = b.size();
  b += printfStr("xref\n0 %d\n0000000000 65535 f \n", static_cast<int>(offsets.size() + 1));
  for (std::size_t off : offsets) b += printfStr("%010d 00000 n \n", static_cast<int>(off));
  b += printfStr("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n", static_cast<int>(offsets.size() + 1),
                 static_cast<int>(xref));
  return b;
}

}  // namespace zlm::platform
