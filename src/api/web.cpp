// The web application: files of the embedded tree, and the index page for
// every page address of the single-page application. Scripts and style
// sheets built with compressed copies beside them ("x.js.br", "x.js.gz")
// go out compressed to a browser that takes the encoding, as does the index
// page, compressed for each request; every file carries an ETag, so a
// revalidation of an unchanged file costs no body.
#include <libdeflate.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/config.h"
#include "api/handlers_web.h"
#include "api/server.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "http/content.h"
#include "http/router.h"

namespace zlm::api {
namespace {

// A HEAD answer carries no body but says the length GET would send.
void writeOrSayLength(const Request& r, ResponseWriter& w, int status, std::string_view data) {
  if (r.method == "HEAD") w.header().set("Content-Length", std::to_string(data.size()));
  w.writeHeader(status);
  if (r.method != "HEAD") w.write(data);
}

const std::map<std::string, std::string, std::less<>>& contentTypes() {
  static const std::map<std::string, std::string, std::less<>> m{
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".gz", "application/gzip"},
      {".zip", "application/zip"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  return m;
}

std::string contentTypeOf(std::string_view name) {
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(name.substr(dot));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = contentTypes().find(ext);
  return it == contentTypes().end() ? "application/octet-stream" : it->second;
}

// A strong validator of the bytes sent: the first 8 bytes of their SHA-256.
std::string etagOf(std::string_view data) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sum);
  return "\"" + core::HexEncode(std::string_view(reinterpret_cast<const char*>(sum), 8)) + "\"";
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight a browser's Accept-Encoding gives a coding ("gzip;q=0.5"):
// its own entry, else "*", else 0. A malformed weight counts as 0.
double acceptWeight(const Request& r, std::string_view coding) {
  double own = -1, any = -1;
  for (auto part : http::HeaderList(r, "Accept-Encoding")) {
    auto semi = part.find(';');
    auto name = trimSpace(part.substr(0, semi));
    double q = 1;
    if (semi != std::string_view::npos) {
      auto param = trimSpace(part.substr(semi + 1));
      if (param.size() < 2 || std::tolower(static_cast<unsigned char>(param[0])) != 'q' || param[1] != '=') {
        q = 0;
      } else {
        auto num = trimSpace(param.substr(2));
        auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), q);
        if (num.empty() || ec != std::errc() || end != num.data() + num.size() || !(q >= 0 && q <= 1)) q = 0;
      }
    }
    if (http::EqualFold(name, coding)) own = std::max(own, q);
    else if (name == "*") any = std::max(any, q);
  }
  if (own >= 0) return own;
  return any >= 0 ? any : 0;
}

// Answers a file: 304 when the browser's copy is this one, else its bytes
// or the byte range asked for.
void serveFile(Request& r, ResponseWriter& w, std::string_view data) {
  http::Content c;
  c.size = static_cast<int64_t>(data.size());
  c.etag = etagOf(data);
  c.send = [&](int64_t from, int64_t n) {
    return w.write(data.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(n)));
  };
  http::ServeContent(r, w, c);
}

void notFound(ResponseWriter& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

// The empty element the index page keeps for the sign-in screen's settings.
constexpr std::string_view kConfigSlot = R"(<script type="application/json" id="zlm-config"></script>)";

// The index page as this visitor gets it. On a phone on a slow line every
// round trip shows, so the page carries what "GET /api/config" answers a
// visitor who is not signed in (the sign-in screen's facts, which anyone
// who reaches the page may ask for), in its empty config slot: the sign-in
// is drawn with the page's own script, without asking again. A signed-in
// browser gets the slot empty, as does any visitor when the settings
// cannot be read: the settings of a session are not written into a page the
// browser keeps, and a failure is answered, with its sentence, to the
// application's own call for them.
std::string indexFor(Server& s, const Request& r, const std::string& page) {
  auto slot = page.find(kConfigSlot);
  if (slot == std::string::npos) return page;
  core::Json config;
  try {
    config = configAnswer(s, r);
  } catch (const std::exception& e) {
    core::Logf("the index page goes without the sign-in settings: %v", e.what());
    return page;
  }
  auto auth = config.find("auth");
  if (auth == config.end() || !auth->is_object() || !auth->value("me", core::Json()).is_null()) return page;
  std::string filled = page;
  // DumpJson writes "<", ">" and "&" as \u escapes: no stored text (a
  // shop's or a user's name) can close the element or open a comment.
  filled.insert(slot + kConfigSlot.find("</script>"), core::DumpJson(config));
  return filled;
}

// The page in gzip. It carries the first screen's script and style rules
// and, for most visitors, the shop's sign-in settings, so it is made for
// each request: about half a millisecond for its 23 kB.
std::string gzipped(std::string_view page) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(9),
                                                                                  &libdeflate_free_compressor);
  if (!c) throw std::bad_alloc();
  std::string out(libdeflate_gzip_compress_bound(c.get(), page.size()), '\0');
  std::size_t n = libdeflate_gzip_compress(c.get(), page.data(), page.size(), out.data(), out.size());
  if (n == 0) throw core::InternalError("the index page could not be compressed");
  out.resize(n);
  return out;
}

}  // namespace

void favicon(Server& s, Request& r, ResponseWriter& w) {
  w.header().set("Content-Type", "image/svg+xml");
  w.header().set("Cache-Control", "no-cache");
  writeOrSayLength(r, w, 200, s.product().icon());
}

void webApp(Server& s, Request& r, ResponseWriter& w) {
  const core::FileTree& ui = s.ui();
  std::string name = http::CleanPath(r.path);
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  name.erase(0, 1);
  auto isFolder = [&](const std::string& n) { return !ui.list(n + "/").empty(); };
  if (!name.empty() && !ui.read(name) && !isFolder(name)) name.clear();
  if ((name.empty() || name == "index.html") && s.index()) {
    w.header().set("Cache-Control", "no-cache");
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.header().set("Vary", "Accept-Encoding");
    std::string page = indexFor(s, r, *s.index());
    // A byte range is asked of the plain page, as the browser counts it.
    if (!r.headers.has("Range") && acceptWeight(r, "gzip") > 0) {
      w.header().set("Content-Encoding", "gzip");
      page = gzipped(page);
    }
    serveFile(r, w, page);
    return;
  }
  // A folder is served by its own index page when it has one; folders are never listed.
  if (name.empty() || (!ui.read(name) && isFolder(name))) name = name.empty() ? "index.html" : name + "/index.html";
  auto data = ui.read(name);
  if (!data) return notFound(w);
  w.header().set("Cache-Control", name.rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
  w.header().set("Content-Type", contentTypeOf(name));
  // The compressed copies made at build time, best first; a byte range is
  // asked of the plain file, as the browser counts it.
  static constexpr std::pair<std::string_view, std::string_view> kCodings[] = {{"br", ".br"}, {"gzip", ".gz"}};
  bool compressed = false;
  std::optional<std::string_view> chosen;
  for (const auto& [coding, suffix] : kCodings) {
    auto copy = ui.read(name + std::string(suffix));
    if (!copy) continue;
    compressed = true;
    if (!chosen && !r.headers.has("Range") && acceptWeight(r, coding) > 0) {
      chosen = copy;
      w.header().set("Content-Encoding", std::string(coding));
    }
  }
  if (compressed) w.header().set("Vary", "Accept-Encoding");
  serveFile(r, w, chosen ? *chosen : *data);
}

}  // namespace zlm::api
