// The web application's files: compressed copies chosen by the browser's
// Accept-Encoding, the index page compressed as it is sent, long caching
// under assets/, and revalidation by ETag.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "api/server.h"
#include "app_fixture.h"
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

// A gzip stream unpacked by zlib, apart from the server's compressor;
// "(not gzip)" when it is not one whole stream.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "(no zlib)";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "(not gzip)";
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
  // The page itself, in gzip as the browser takes it.
  EXPECT_EQ(a.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(a.body), "<html><head><title></title></head><body></body></html>");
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

TEST(WebFiles, IndexGoesInGzipToABrowserThatTakesIt) {
  WebShop s;
  // A page long enough for compression to tell.
  std::string plain = "<html><head><title></title></head><body>";
  for (int i = 0; i < 200; ++i) plain += "<p class=\"row\">the counter, row " + std::to_string(i) + "</p>";
  plain += "</body></html>";
  std::string stored = plain;
  stored.replace(stored.find("<title></title>"), 15, "<title>Zelmora</title>");
  s.ui->put("index.html", stored);
  s.srv = std::make_unique<Server>([&] {
    Server::Parts p;
    p.st = s.db.st;
    p.ui = s.ui;
    return p;
  }());
  s.h = s.srv->Handler();
  struct Case {
    const char* target;
    std::vector<std::pair<const char*, const char*>> headers;
    bool packed;
  } cases[] = {
      {"/", {{"Accept-Encoding", "gzip, deflate, br"}}, true},
      {"/orders/today", {{"Accept-Encoding", "gzip"}}, true},
      {"/index.html", {{"Accept-Encoding", "br;q=0, *"}}, true},
      {"/", {{"Accept-Encoding", "br"}}, false},
      {"/", {{"Accept-Encoding", "gzip;q=0"}}, false},
      {"/", {}, false},
      // A byte range counts in the plain page.
      {"/", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-5"}}, false},
  };
  auto send = [&](const char* target, std::vector<std::pair<const char*, const char*>> headers) {
    Request q = Request::make("GET", target);
    for (auto [k, v] : headers) q.headers.add(k, v);
    return answer(s.h, q);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + (c.headers.empty() ? "" : c.headers[0].second));
    auto a = send(c.target, c.headers);
    bool ranged = c.headers.size() > 1;
    EXPECT_EQ(a.status, ranged ? 206 : 200);
    EXPECT_EQ(a.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.headers.get("Cache-Control"), "no-cache");
    EXPECT_EQ(a.headers.get("Vary"), "Accept-Encoding");
    EXPECT_EQ(a.headers.get("Content-Encoding"), c.packed ? "gzip" : "");
    if (c.packed) {
      EXPECT_EQ(gunzip(a.body), plain);
      EXPECT_LT(a.body.size(), plain.size() / 4);
    } else {
      EXPECT_EQ(a.body, ranged ? plain.substr(0, 6) : plain);
    }
    if (ranged) continue;
    // The tag is of the bytes sent: the same copy revalidates, the other one does not.
    std::string tag = a.headers.get("ETag");
    EXPECT_EQ(tag, expectedTag(a.body));
    auto withTag = c.headers;
    withTag.emplace_back("If-None-Match", tag.c_str());
    auto same = send(c.target, withTag);
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.headers.get("Content-Encoding"), "");
    auto other = send(c.target, {{"Accept-Encoding", c.packed ? "identity" : "gzip"}, {"If-None-Match", tag.c_str()}});
    EXPECT_EQ(other.status, 200);
  }
  // HEAD says the length of the copy it would send.
  auto head = s.get("/", {{"Accept-Encoding", "gzip"}}, "HEAD");
  EXPECT_EQ(head.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(s.get("/", {{"Accept-Encoding", "gzip"}}).body.size()));
}

// A shop with sign-in on everywhere, whose index page keeps the empty slot
// for the sign-in screen's settings. Its name and a user's name are made to
// break out of a script element.
struct SignInShop {
  static constexpr const char* kPage =
      "<html><head><title>Zelmora</title><script type=\"application/json\" id=\"zlm-config\"></script>"
      "<script>start()</script></head><body></body></html>";
  static constexpr const char* kShopName = "Asha </script><script>alert(1)</script><!-- & \"Sons\"";
  testing::TempStore db;
  std::unique_ptr<Server> srv;
  Handler h;

  SignInShop() {
    auto ui = std::make_shared<core::MemoryTree>();
    ui->put("index.html", kPage);
    Server::Parts p;
    p.st = db.st;
    p.ui = ui;
    p.ping = [] {};
    p.masks = std::make_shared<const masks::Registry>(masks::Load());
    srv = std::make_unique<Server>(std::move(p));
    h = srv->Handler();
    auto setup = call("POST", "/api/setup",
                      core::DumpJson(core::Json{
                          {"shopName", kShopName}, {"sector", "general"}, {"currency", "INR"}, {"taxSystem", "gst"}}),
                      testapp::kHere);
    EXPECT_EQ(setup.status, 200) << setup.body;
    testing::writeOn(*db.st, users::SetOwnerPIN, std::string("1111"));
    addStaff("Ravi </script>", "2222");
    testing::writeOn(*db.st, users::SetLoginMode, std::string("all"));
  }
  void addStaff(const std::string& name, const std::string& pin) {
    users::UserInput in;
    in.name = name;
    in.pin = pin;
    in.perms = users::Perms::defaultStaff();
    testing::writeOn(*db.st, users::CreateUser, in);
  }
  http::Answer call(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& addr = testapp::kPhone,
                    std::initializer_list<std::pair<const char*, std::string>> headers = {}) {
    Request q = Request::make(method, target, body);
    q.remoteAddr = addr;
    for (const auto& [k, v] : headers) q.headers.add(k, v);
    return answer(h, q);
  }
};

// The text of the page's config slot, as a browser's parser ends a script
// element: at the first "</script" after its start tag.
std::string slotText(const std::string& page) {
  const std::string open = R"(<script type="application/json" id="zlm-config">)";
  auto from = page.find(open);
  if (from == std::string::npos) return "(no slot)";
  from += open.size();
  return page.substr(from, page.find("</script", from) - from);
}

TEST(WebFiles, IndexCarriesTheSignInSettingsOfAVisitorNotSignedIn) {
  SignInShop s;
  for (const char* target : {"/", "/index.html", "/orders/today"}) {
    SCOPED_TRACE(target);
    auto page = s.call("GET", target);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.get("Cache-Control"), "no-cache");
    EXPECT_EQ(page.headers.get("Content-Type"), "text/html; charset=utf-8");
    // The slot holds what the settings route answers this visitor, and the
    // names, however written, stay inside it: the page's elements are its own.
    auto api = s.call("GET", "/api/config");
    ASSERT_EQ(api.status, 200);
    auto carried = core::Json::parse(slotText(page.body));
    EXPECT_EQ(carried, core::Json::parse(api.body));
    EXPECT_EQ(carried["company"]["name"], SignInShop::kShopName);
    EXPECT_TRUE(carried["auth"]["me"].is_null());
    ASSERT_EQ(carried["auth"]["users"].size(), 2u);
    EXPECT_EQ(carried["auth"]["users"][1]["name"], "Ravi </script>");
    EXPECT_EQ(page.body.find("<!--"), std::string::npos);
    std::size_t ends = 0;
    for (auto at = page.body.find("</script"); at != std::string::npos; at = page.body.find("</script", at + 1)) ++ends;
    EXPECT_EQ(ends, 2u);  // the slot's and the page script's
    std::string title = "<title></title>";
    EXPECT_EQ(page.body.substr(0, page.body.find(title) + title.size()), "<html><head><title></title>");
    EXPECT_TRUE(page.body.ends_with("<script>start()</script></head><body></body></html>"));
    // The tag is of the bytes sent: the same page answers 304, and HEAD says its length.
    std::string tag = page.headers.get("ETag");
    EXPECT_EQ(tag, expectedTag(page.body));
    auto again = s.call("GET", target, "", testapp::kPhone, {{"If-None-Match", tag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    auto head = s.call("HEAD", target);
    EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(page.body.size()));
  }
  // A new user changes the page: a browser's copy of the old one is not kept.
  std::string before = s.call("GET", "/").headers.get("ETag");
  s.addStaff("Meena", "3333");
  auto changed = s.call("GET", "/", "", testapp::kPhone, {{"If-None-Match", before}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(core::Json::parse(slotText(changed.body))["auth"]["users"].size(), 3u);
}

TEST(WebFiles, IndexKeepsTheSlotEmptyForASignedInBrowser) {
  SignInShop s;
  auto login = s.call("POST", "/api/auth/login", testapp::App::loginBody("admin", "1111"));
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = testapp::App::cookieToken(login);
  ASSERT_FALSE(token.empty());
  auto page = s.call("GET", "/", "", testapp::kPhone, {{"Cookie", "zlm_session=" + token}});
  ASSERT_EQ(page.status, 200);
  std::string expected = SignInShop::kPage;
  expected.replace(expected.find("Zelmora"), 7, "");
  EXPECT_EQ(page.body, expected);
  EXPECT_EQ(page.headers.get("ETag"), expectedTag(expected));
}

}  // namespace
}  // namespace zlm::api
