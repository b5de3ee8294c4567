// A route handler's server for a benchmark company, and a response writer that
// counts the answer's bytes without keeping them, so the answer itself does
// not count in a heap peak.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "api/server.h"
#include "core/embed.h"
#include "http/http.h"
#include "masks/masks.h"
#include "platform/printer.h"
#include "print/service.h"
#include "store/store.h"

namespace zlm::bench {

class SizeOnlyWriter : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool write(std::string_view data) override {
    writeHeader(200);
    bytes_ += data.size();
    return true;
  }
  bool flush() override { return true; }
  bool canFlush() const override { return true; }
  int status() const override { return status_; }
  std::size_t bytes() const { return bytes_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::size_t bytes_ = 0;
};

// A query value percent-escaped, every byte but letters and digits.
inline std::string escaped(std::string_view v) {
  std::string out;
  for (const unsigned char c : v) {
    if (std::isalnum(c) != 0) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The server of the benchmark's company.
inline std::unique_ptr<api::Server> ServerOf(std::shared_ptr<store::Store> st) {
  api::Server::Parts p;
  p.ping = [s = st.get()] { s->Ping(); };
  p.st = st;
  p.masks = std::make_shared<const masks::Registry>(masks::Load());
  auto ui = std::make_shared<core::MemoryTree>();
  ui->put("index.html", "<title>Zelmora</title>");
  p.ui = ui;
  p.print = print::NewService(platform::Unsupported(), {});
  return std::make_unique<api::Server>(std::move(p));
}

}  // namespace zlm::bench
