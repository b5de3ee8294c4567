// The web application's files: compressed copies chosen by the browser's
// Accept-Encoding, long caching under assets/, and revalidation by ETag.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>

#include "api/server.h"
#include "core/random.h"
#include "support/company_fixtures.h"
#include "support/http_helpers.h"

namespace zlm::api {
namespace {

using http::answer;

const std::string kScript = "console.log('the counter');";
const std::string kScriptBr = "BR-BYTES";
const std::string kScriptGz = "GZ-BYTES";
const std::string kStyle = "body{margin:0}";
const std::string kStyleGz = "GZ-STYLE";

// The tag is worked out here from the bytes, apart from the server's code.
std::string expectedTag(const std::string& bytes) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum);
  return "\"" + core::HexEncode(std::string(reinterpret_cast<const char*>(sum), 8)) + "\"";
}

struct WebShop {
  testing::TempStore db;
  std::shared_ptr<core::MemoryTree> ui = std::make_shared<core::MemoryTree>();
  std::unique_ptr<Server> srv;
  Handler h;

  WebShop() {
    ui->put("index.html", "<html><head><title>Zelmora</title></head><body></body></html>");
    ui->put("assets/index-ab12.js", kScript);
    ui->put("assets/index-ab12.js.br", kScriptBr);
    ui->put("assets/index-ab12.js.gz", kScriptGz);
    ui->put("assets/index-cd34.css", kStyle);
    ui->put("assets/index-cd34.css.gz", kStyleGz);
    ui->put("assets/plain-ef56.js", "export{}");
    // A compressed copy with no plain file beside it is no file of the app.
    ui->put("assets/orphan.js.gz", "GZ-ORPHAN");
    Server::Parts p;
    p.st = db.st;
    p.ui = ui;
    srv = std::make_unique<Server>(std::move(p));
    h = srv->Handler();
  }

  http::Answer get(const std::string& target, std::initializer_list<std::pair<const char*, const char*>> headers = {},
                   const std::string& method = "GET") {
    Request q = Request::make(method, target);
    for (auto [k, v] : headers) q.headers.add(k, v);
    return answer(h, q);
  }
};

TEST(WebFiles, CompressedCopyFollowsAcceptEncoding) {
  WebShop s;
  struct Case {
    const char* target;
    const char* accept;  // nullptr: no header
    const char* encoding;
    std::string body;
  } cases[] = {
      {"/assets/index-ab12.js", "gzip, deflate, br", "br", kScriptBr},
      {"/assets/index-ab12.js", "gzip", "gzip", kScriptGz},
      {"/assets/index-ab12.js", "GZIP;q=0.8", "gzip", kScriptGz},
      {"/assets/index-ab12.js", "br;q=0, gzip", "gzip", kScriptGz},
      {"/assets/index-ab12.js", "br;q=0.000, gzip;q=0", "", kScript},
      {"/assets/index-ab12.js", "*", "br", kScriptBr},
      {"/assets/index-ab12.js", "*;q=0", "", kScript},
      {"/assets/index-ab12.js", "br;q=0, *", "gzip", kScriptGz},
      {"/assets/index-ab12.js", "br;q=banana, gzip;q=2", "", kScript},
      {"/assets/index-ab12.js", "identity", "", kScript},
      {"/assets/index-ab12.js", "", "", kScript},
      {"/assets/index-ab12.js", nullptr, "", kScript},
      // The style sheet has only a gzip copy: a browser taking brotli alone gets it plain.
      {"/assets/index-cd34.css", "br", "", kStyle},
      {"/assets/index-cd34.css", "br, gzip", "gzip", kStyleGz},
      // No compressed copy beside the file: the plain file, whatever is accepted.
      {"/assets/plain-ef56.js", "gzip, br", "", "export{}"},
  };
  for (const auto& c : cases) {
    auto a = c.accept ? s.get(c.target, {{"Accept-Encoding", c.accept}}) : s.get(c.target);
    SCOPED_TRACE(std::string(c.target) + " Accept-Encoding: " + (c.accept ? c.accept : "(none)"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.headers.get("Content-Encoding"), c.encoding);
    EXPECT_EQ(a.headers.get("Cache-Control"), "public, max-age=31536000, immutable");
    // The type is the plain file's, whichever copy went out.
    EXPECT_EQ(a.headers.get("Content-Type"), std::string(c.target).ends_with(".css") ? "text/css; charset=utf-8"
                                                                                      : "text/javascript; charset=utf-8");
    // A cache keeps one copy per encoding only where there is a choice.
    bool choice = std::string(c.target) != "/assets/plain-ef56.js";
    EXPECT_EQ(a.headers.get("Vary"), choice ? "Accept-Encoding" : "");
    EXPECT_EQ(a.headers.get("ETag"), expectedTag(c.body));
  }
}

TEST(WebFiles, AcceptEncodingOverSeveralHeaderLines) {
  WebShop s;
  auto a = s.get("/assets/index-ab12.js", {{"Accept-Encoding", "br;q=0"}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(a.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(a.body, kScriptGz);
}

TEST(WebFiles, ByteRangeIsOfThePlainFile) {
  WebShop s;
  auto a = s.get("/assets/index-ab12.js", {{"Accept-Encoding", "gzip, br"}, {"Range", "bytes=0-6"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "console");
  EXPECT_EQ(a.headers.get("Content-Encoding"), "");
  EXPECT_EQ(a.headers.get("Vary"), "Accept-Encoding");
}

TEST(WebFiles, OrphanCompressedCopyIsNotServedForAMissingFile) {
  WebShop s;
  // The missing plain file is a page address: the index page answers, not the copy.
  auto a = s.get("/assets/orphan.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.headers.get("Content-Encoding"), "");
  EXPECT_EQ(a.body.find("GZ-ORPHAN"), std::string::npos);
}

TEST(WebFiles, RevalidationAnswersNotModifiedForTheSameBytes) {
  WebShop s;
  const std::string index = "<html><head><title></title></head><body></body></html>";
  struct Case {
    const char* target;
    const char* accept;
    std::string sent;  // the bytes the tag is of
  } cases[] = {
      {"/", "", index},
      {"/orders/today", "", index},
      {"/assets/index-ab12.js", "gzip", kScriptGz},
      {"/assets/index-ab12.js", "", kScript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.accept);
    auto first = s.get(c.target, {{"Accept-Encoding", c.accept}});
    ASSERT_EQ(first.status, 200);
    std::string tag = first.headers.get("ETag");
    EXPECT_EQ(tag, expectedTag(c.sent));
    for (std::string inm : {tag, "\"other\", " + tag, "W/" + tag, std::string("*")}) {
      auto again = s.get(c.target, {{"Accept-Encoding", c.accept}, {"If-None-Match", inm.c_str()}});
      EXPECT_EQ(again.status, 304) << inm;
      EXPECT_EQ(again.body, "") << inm;
      EXPECT_EQ(again.headers.get("ETag"), tag) << inm;
      EXPECT_EQ(again.headers.get("Content-Encoding"), "") << inm;
      EXPECT_EQ(again.headers.get("Cache-Control"), first.headers.get("Cache-Control")) << inm;
    }
    // A tag of other bytes (the plain file's for a gzip copy, an old build's) gets the file.
    auto stale = s.get(c.target, {{"Accept-Encoding", c.accept}, {"If-None-Match", "\"0011223344556677\""}});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, c.sent);
  }
  // The plain file's tag does not stand for its gzip copy.
  auto plainTag = expectedTag(kScript);
  auto a = s.get("/assets/index-ab12.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", plainTag.c_str()}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kScriptGz);
}

TEST(WebFiles, HeadSaysTheLengthOfTheCopyItWouldSend) {
  WebShop s;
  auto a = s.get("/assets/index-ab12.js", {{"Accept-Encoding", "gzip"}}, "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.headers.get("Content-Length"), std::to_string(kScriptGz.size()));
  EXPECT_EQ(a.headers.get("Content-Encoding"), "gzip");
}

}  // namespace
}  // namespace zlm::api
