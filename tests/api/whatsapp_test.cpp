// The WhatsApp routes with a linked device: a document is queued as a PDF in
// the outbox, which the outbox routes list, cancel and retry.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/base64.h"
#include "sqlite/db.h"
#include "support/png_pages.h"
#include "support/temp_dir.h"
#include "whatsapp/outbox.h"
#include "whatsapp/whatsapp.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;

// A link database holding a paired device; the service at a loopback port
// nobody listens on, so the link stays offline and nothing is sent.
std::shared_ptr<whatsapp::Service> linkedOffline(const ::zlm::testing::TempDir& dir) {
  sqlite::ConnOptions o;
  o.path = dir / "whatsapp.db";
  {
    auto c = sqlite::Conn::open(o);
    c->execScript(
        "CREATE TABLE wa_device (id TEXT PRIMARY KEY, secret TEXT NOT NULL, phone TEXT NOT NULL DEFAULT '', "
        "name TEXT NOT NULL DEFAULT '');"
        "INSERT INTO wa_device VALUES('d1', 'device-secret-1', '919000000001', 'Asha Stores');");
  }
  whatsapp::ServiceOptions so;
  so.url = "http://127.0.0.1:9";
  return whatsapp::Service::Open(o, "Zelmora", so);
}

struct WAApp {
  ::zlm::testing::TempDir dir;
  App app;
  std::shared_ptr<whatsapp::Service> wa = linkedOffline(dir);
  std::string token;
  WAApp() {
    app.srv->UseWhatsApp(wa);
    app.ownerPIN("1111");
    app.mode("all");
    app.ready();
    token = app.signIn("admin", "1111");
  }
  ~WAApp() { wa->Close(); }
  auto call(const std::string& method, const std::string& target, const Json& body = nullptr) {
    return app.call(method, target, body.is_null() ? "" : body.dump(), testapp::kPhone, token);
  }
};

Json docBody(const std::string& mobile, int pages = 1) {
  Json list = Json::array();
  for (int i = 0; i < pages; ++i) list.push_back(core::base64Encode(::zlm::testing::SolidPNG(8, 8)));
  return {{"mobile", mobile}, {"name", "  Ravi  "}, {"text", " Your bill "}, {"title", "Bill 7"}, {"pages", list}};
}

TEST(WhatsAppRoutes, ADocumentIsQueuedAsAPDFAndTheOutboxRoutesActOnIt) {
  WAApp t;
  auto a = t.call("GET", "/api/whatsapp");
  ASSERT_EQ(a.status, 200) << a.body;
  Json info = Json::parse(a.body);
  EXPECT_EQ(info["status"], Json::parse(R"({"state":"offline","phone":"919000000001","name":"Asha Stores","hasQr":false})"));
  // Linking again while linked is refused.
  a = t.call("POST", "/api/whatsapp/link", Json::object());
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"error":"WhatsApp could not be linked.","code":"linked"})"));

  a = t.call("POST", "/api/whatsapp/doc", docBody(""));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["code"], "no_mobile");
  a = t.call("POST", "/api/whatsapp/doc", docBody("+91 98765 43210", 0));
  EXPECT_EQ(Json::parse(a.body)["error"], "The pages could not be read. Please try again.");

  a = t.call("POST", "/api/whatsapp/doc", docBody("+91 98765 43210"));
  ASSERT_EQ(a.status, 200) << a.body;
  Json out = Json::parse(a.body);
  Json m = out["message"];
  EXPECT_EQ(m["kind"], "doc");
  EXPECT_EQ(m["ref"], "");
  EXPECT_EQ(m["refNo"], "Bill 7");
  EXPECT_EQ(m["phone"], "919876543210");
  EXPECT_EQ(m["name"], "Ravi");
  EXPECT_EQ(m["body"], "Your bill");
  EXPECT_EQ(m["hasDoc"], true);
  EXPECT_EQ(m["state"], "queued");
  EXPECT_EQ(m["userName"], "Admin");  // the owner as signed in
  EXPECT_EQ(out["status"]["state"], "offline");
  const std::string id = m["id"];
  std::string pdf = t.app.srv->read([&](sqlite::Conn& c) { return whatsapp::WADoc(c, id); });
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);

  a = t.call("GET", "/api/whatsapp/messages?limit=5");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(Json::parse(a.body).size(), 1u);
  EXPECT_EQ(Json::parse(a.body)[0]["id"], id);
  EXPECT_EQ(Json::parse(t.call("GET", "/api/whatsapp").body)["queued"], 1);

  EXPECT_EQ(t.call("POST", "/api/whatsapp/messages/" + id + "/cancel").status, 200);
  EXPECT_EQ(t.call("POST", "/api/whatsapp/messages/" + id + "/cancel").status, 404);
  EXPECT_EQ(t.call("POST", "/api/whatsapp/messages/" + id + "/retry").status, 200);
  a = t.call("GET", "/api/whatsapp/messages?ref=");
  Json row = Json::parse(a.body)[0];
  EXPECT_EQ(row["state"], "queued");
  EXPECT_EQ(row["hasDoc"], false);  // a cancelled message goes again without its document
  // No answer carries the device's secret.
  EXPECT_EQ(a.body.find("device-secret-1"), std::string::npos);
  EXPECT_EQ(t.call("GET", "/api/whatsapp").body.find("device-secret-1"), std::string::npos);
}

}  // namespace
}  // namespace zlm::api
