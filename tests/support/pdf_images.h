#pragma once
// The pictures of a PDF of page images as a PDF reader sees them: each image
// stream inflated and, where its DecodeParms name the PNG predictors, each
// row's filter undone. Written from the PNG and PDF definitions alone, so a
// test of the writer does not rest on the writer's own code.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace zlm::testing {

struct PdfImage {
  int width = 0, height = 0;
  std::string rgb;  // width × height × 3 bytes, row by row
};

inline int pdfIntAfter(const std::string& dict, const std::string& key) {
  const std::size_t at = dict.find(key + " ");
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + dict);
  return std::stoi(dict.substr(at + key.size() + 1));
}

// Undoes the PNG filters of rows of `columns` pixels of three 8-bit samples.
inline std::string undoPngPredictors(const std::string& in, int columns) {
  const std::size_t bpp = 3, row = static_cast<std::size_t>(columns) * bpp;
  if (in.size() % (row + 1) != 0) throw std::runtime_error("rows of the wrong length");
  std::string out;
  std::vector<uint8_t> prior(row, 0), cur(row);
  for (std::size_t at = 0; at < in.size(); at += row + 1) {
    const int type = static_cast<uint8_t>(in[at]);
    for (std::size_t i = 0; i < row; ++i) {
      const int raw = static_cast<uint8_t>(in[at + 1 + i]);
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
      int pred = 0;
      if (type == 1) pred = a;
      if (type == 2) pred = b;
      if (type == 3) pred = (a + b) >> 1;
      if (type == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      }
      if (type > 4) throw std::runtime_error("bad filter type");
      cur[i] = static_cast<uint8_t>(raw + pred);
    }
    out.append(cur.begin(), cur.end());
    prior = cur;
  }
  return out;
}

inline std::vector<PdfImage> PdfImages(const std::string& pdf) {
  std::vector<PdfImage> out;
  for (std::size_t at = pdf.find("/Subtype /Image"); at != std::string::npos;
       at = pdf.find("/Subtype /Image", at + 1)) {
    const std::size_t open = pdf.rfind("<<", at), close = pdf.find("stream\n", at);
    const std::string dict = pdf.substr(open, close - open);
    const std::size_t from = close + 7;
    const std::size_t len = static_cast<std::size_t>(pdfIntAfter(dict, "/Length"));
    if (pdf.compare(from + len, 10, "\nendstream") != 0) throw std::runtime_error("stream length wrong");
    PdfImage img;
    img.width = pdfIntAfter(dict, "/Width");
    img.height = pdfIntAfter(dict, "/Height");
    const bool predicted = dict.find("/DecodeParms") != std::string::npos;
    if (predicted) {
      if (pdfIntAfter(dict, "/Predictor") < 10 || pdfIntAfter(dict, "/Colors") != 3 ||
          pdfIntAfter(dict, "/BitsPerComponent") != 8 || pdfIntAfter(dict, "/Columns") != img.width)
        throw std::runtime_error("unexpected DecodeParms " + dict);
    }
    const std::size_t rowBytes = static_cast<std::size_t>(img.width) * 3 + (predicted ? 1 : 0);
    std::string raw(rowBytes * img.height + 1, '\0');  // one byte more shows a stream too long
    uLongf got = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &got, reinterpret_cast<const Bytef*>(pdf.data() + from),
                   len) != Z_OK)
      throw std::runtime_error("image stream does not inflate");
    raw.resize(got);
    img.rgb = predicted ? undoPngPredictors(raw, img.width) : raw;
    out.push_back(std::move(img));
  }
  return out;
}

}  // namespace zlm::testing
