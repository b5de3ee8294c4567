// The web application: files of the embedded tree, and the index page for
// every page address of the single-page application.
#include <map>

#include "api/handlers_web.h"
#include "api/server.h"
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

// Serves bytes as a static file server does: one byte range when asked
// ("bytes=a-b", "bytes=a-", "bytes=-n"), else the whole content. Several
// ranges in one request are answered with the whole content.
void serveContent(Request& r, ResponseWriter& w, std::string_view data) {
  w.header().set("Accept-Ranges", "bytes");
  std::string range = r.headers.get("Range");
  const std::string_view pre = "bytes=";
  if (!range.empty() && range.compare(0, pre.size(), pre) == 0 && range.find(',') == std::string::npos) {
    std::string spec = range.substr(pre.size());
    auto dash = spec.find('-');
    std::size_t size = data.size();
    bool ok = dash != std::string::npos;
    std::size_t from = 0, to = 0;
    try {
      if (ok && dash == 0) {
        std::size_t n = std::stoull(spec.substr(1));
        if (n == 0) ok = false;
        from = n >= size ? 0 : size - n;
        to = size ? size - 1 : 0;
      } else if (ok) {
        from = std::stoull(spec.substr(0, dash));
        to = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
        if (to >= size) to = size - 1;
        if (to < from) ok = false;
      }
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok || from >= size) {
      w.header().set("Content-Range", "bytes */" + std::to_string(size));
      w.header().set("Content-Type", "text/plain; charset=utf-8");
      w.writeHeader(416);
      w.write("invalid range: failed to overlap\n");
      return;
    }
    w.header().set("Content-Range",
                   "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
    writeOrSayLength(r, w, 206, data.substr(from, to - from + 1));
    return;
  }
  writeOrSayLength(r, w, 200, data);
}

void notFound(ResponseWriter& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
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
    serveContent(r, w, *s.index());
    return;
  }
  // A folder is served by its own index page when it has one; folders are never listed.
  if (name.empty() || (!ui.read(name) && isFolder(name))) name = name.empty() ? "index.html" : name + "/index.html";
  auto data = ui.read(name);
  if (!data) return notFound(w);
  w.header().set("Cache-Control", name.rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
  w.header().set("Content-Type", contentTypeOf(name));
  serveContent(r, w, *data);
}

}  // namespace zlm::api
