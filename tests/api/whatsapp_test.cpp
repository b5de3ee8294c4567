// The WhatsApp routes with a linked device: a document is queued as a PDF in
// the outbox, which the outbox routes list, cancel and retry.
#include <gtest/gtest.h>

#include "api/whatsapp/wa_compose.h"
#include "app_fixture.h"
#include "print/money.h"
#include "sales_shop.h"
#include "core/base64.h"
#include "sqlite/db.h"
#include "support/png_pages.h"
#include "support/temp_dir.h"
#include "whatsapp/outbox.h"
#include "whatsapp/templates.h"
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
  for (int i = 0; i < pages; ++i) list.push_back(core::Base64Encode(::zlm::testing::SolidPNG(8, 8)));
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

// A garments shop named "A:B Garments" with the linked device, the owner
// signed in as "owner" and the usual staff as "staff".
struct WAShop : testshop::SalesShop {
  std::shared_ptr<whatsapp::Service> wa = linkedOffline(dir);
  WAShop() {
    st->PutSetting("shop_name", "A:B Garments");
    srv->UseWhatsApp(wa);
  }
  ~WAShop() { wa->Close(); }
  Json get(const std::string& who, const std::string& target, int want = 200) {
    auto a = call(who, "GET", target);
    EXPECT_EQ(a.status, want) << target << " " << a.body;
    return Json::parse(a.body);
  }
  Json send(const std::string& who, const std::string& method, const std::string& target, const Json& body,
            int want = 200) {
    auto a = call(who, method, target, body.dump());
    EXPECT_EQ(a.status, want) << target << " " << a.body;
    return Json::parse(a.body);
  }
};

// A link file but no service address: linking is refused with the sentence
// for a computer that cannot link, not as a network failure.
TEST(WhatsAppRoutes, LinkingWithoutAServiceAddressSaysThisComputerCannotLink) {
  ::zlm::testing::TempDir dir;
  sqlite::ConnOptions o;
  o.path = dir / "whatsapp.db";
  whatsapp::ServiceOptions so;
  so.url = "";
  std::shared_ptr<whatsapp::Service> wa = whatsapp::Service::Open(o, "Zelmora", so);
  App app;
  app.srv->UseWhatsApp(wa);
  app.ready();
  auto a = app.call("POST", "/api/whatsapp/link", "{}", testapp::kPhone, "");
  EXPECT_EQ(a.status, 503) << a.body;
  EXPECT_EQ(Json::parse(a.body),
            Json::parse(R"({"error":"WhatsApp cannot be linked on this computer.","code":"unavailable"})"));
  wa->Close();
}

TEST(WhatsAppMessages, SettingsAreKeptCleanAndTheInfoShowsTheShopsDefaults) {
  WAShop t;
  const std::string longText(2000, 'a');
  Json saved = t.send("owner", "PUT", "/api/whatsapp/settings",
                      {{"auto", {{"sale", false}, {"lens_order", true}}},
                       {"templates", {{"status:pending", "x"}, {"ready", "  Ready {name}\r\nCome  "}, {"due", longText}}},
                       {"lang", "fr"}});
  EXPECT_EQ(saved, Json::parse(R"({"auto":{"sale":false},"templates":{"due":")" + std::string(1500, 'a') +
                               R"(","ready":"Ready {name}\nCome"},"lang":""})"));
  t.send("owner", "PUT", "/api/whatsapp/settings", {{"auto", {{"sale", "yes"}}}}, 400);
  t.send("staff", "PUT", "/api/whatsapp/settings", Json::object(), 403);

  Json info = t.get("staff", "/api/whatsapp");
  EXPECT_EQ(info["settings"], saved);
  EXPECT_EQ(info["lang"], "en");
  EXPECT_EQ(info["cap"], 300);
  EXPECT_EQ(info["kinds"], Json::parse(R"(["sale","sale_order","sale_challan","sale_return","receipt","due","ready"])"));
  // A garments shop: its own texts where it has them, the general ones else.
  EXPECT_EQ(info["defaults"]["sale"], whatsapp::DefaultWATemplate("sale", "", "en"));
  EXPECT_EQ(info["defaults"]["ready"], whatsapp::DefaultWATemplate("ready/garments", "", "en"));
  EXPECT_EQ(info["defaults"]["status:pending"], whatsapp::DefaultWATemplate("status:pending/garments", "", "en"));
  EXPECT_EQ(info["defaults"]["status:delivered"], whatsapp::DefaultWATemplate("status:delivered", "", "en"));
  EXPECT_EQ(info["defaults"]["status:"], whatsapp::DefaultWATemplate("status:", "", "en"));

  // The test message goes to the shop's own number in the message language.
  t.send("owner", "PUT", "/api/whatsapp/settings", {{"lang", "hi"}});
  Json test = t.send("owner", "POST", "/api/whatsapp/test", Json::object());
  EXPECT_EQ(test["kind"], "test");
  EXPECT_EQ(test["ref"], "");
  EXPECT_EQ(test["phone"], "919000000001");
  EXPECT_EQ(test["name"], "Asha Stores");
  EXPECT_EQ(test["body"], "✅ A:B Garments का WhatsApp जुड़ गया है। अब बिल अपने-आप ग्राहकों को जाएँगे।");
  t.send("staff", "POST", "/api/whatsapp/test", Json::object(), 403);
}

TEST(WhatsAppMessages, ABillIsComposedSentByHandAndNotTwiceByItself) {
  WAShop t;
  t.send("owner", "PUT", "/api/whatsapp/settings",
         {{"auto", {{"sale", false}}}, {"templates", {{"ready", "Ready, {name}: {no}\nDue {due}"}}}});
  Json bill = t.send("owner", "POST", "/api/sales", testshop::shirtBill("bill-whatsapp-0001"));
  const std::string id = bill["id"], no = bill["series"].get<std::string>() + "-" + std::to_string(bill["billNo"].get<int64_t>());
  const std::string date = bill["billDate"];
  const std::string shownDate = date.substr(8, 2) + "-" + date.substr(5, 2) + "-" + date.substr(0, 4);

  Json d = t.get("staff", "/api/whatsapp/compose?kind=bill&ref=" + id);
  EXPECT_EQ(d["kind"], "sale");
  EXPECT_EQ(d["refNo"], no);
  EXPECT_EQ(d["mobile"], "9876543210");
  EXPECT_EQ(d["phone"], "919876543210");
  EXPECT_EQ(d["name"], "");
  EXPECT_EQ(d["docName"], no + " A B Garments.pdf");
  EXPECT_EQ(d["linked"], true);
  EXPECT_EQ(d["auto"], false);
  // Nothing is paid and nothing owed on the bill line stays; the receiver
  // without a name is the customer.
  const int64_t total = bill["total"], due = bill["due"];
  std::string want = "Hello Customer 🙏\nThank you for shopping at A:B Garments.\nBill no.: " + no + " (" + shownDate +
                     ")\nTotal: " + print::MoneyText("INR", total);
  if (due > 0) want += "\nBalance due: " + print::MoneyText("INR", due);
  want += "\nSee you again!";
  EXPECT_EQ(d["text"], want);
  // Another number typed in the draft.
  EXPECT_EQ(t.get("staff", "/api/whatsapp/compose?kind=sale&ref=" + id + "&mobile=0501234567")["phone"],
            "91501234567");  // the leading 0 goes

  struct Refusal {
    std::string target;
    int status;
    const char* error;
  };
  const Refusal refusals[] = {
      {"kind=sale_order&ref=" + id, 400, "This voucher is not sent to customers."},
      {"kind=status:stitched&ref=" + id, 400, "This status is not there any more."},
      {"kind=receipt&ref=" + id, 404, "Not found"},
      {"kind=lens_order&ref=" + id, 400, "This is not a lens order."},
      {"kind=greeting&ref=" + id, 400, "Unknown message."},
      {"kind=bill&ref=nothing", 404, "Not found"},
      {"kind=due&ref=", 404, "Not found"},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(t.get("staff", "/api/whatsapp/compose?" + r.target, r.status)["error"], r.error) << r.target;
  EXPECT_EQ(t.get("staff", "/api/whatsapp/compose?kind=ready&ref=" + id)["text"],
            due > 0 ? "Ready, Customer: " + no + "\nDue " + print::MoneyText("INR", due) : "Ready, Customer: " + no);

  // By itself: off for sales in the settings; by hand it goes with the
  // edited text, and an automatic send after that finds it standing.
  Json a = t.send("staff", "POST", "/api/whatsapp/send", {{"kind", "bill"}, {"ref", id}, {"auto", true}});
  EXPECT_EQ(a["skipped"], "off");
  EXPECT_FALSE(a.contains("message"));
  a = t.send("staff", "POST", "/api/whatsapp/send", {{"kind", "bill"}, {"ref", id}, {"text", "Thanks!"}});
  EXPECT_FALSE(a.contains("skipped"));
  EXPECT_EQ(a["message"]["body"], "Thanks!");
  EXPECT_EQ(a["message"]["kind"], "sale");
  EXPECT_EQ(a["message"]["phone"], "919876543210");
  EXPECT_EQ(a["message"]["userName"], "Asha");
  EXPECT_EQ(a["message"]["docName"], "");  // no pages, no document
  t.send("owner", "PUT", "/api/whatsapp/settings", {{"auto", {{"sale", true}}}});
  Json again = t.send("staff", "POST", "/api/whatsapp/send", {{"kind", "bill"}, {"ref", id}, {"auto", true}});
  EXPECT_EQ(again["skipped"], "sent_before");
  EXPECT_EQ(again["message"]["id"], a["message"]["id"]);
  t.send("staff", "POST", "/api/whatsapp/send", Json::array(), 400);

  // A status change queues its message by itself; a quiet one would not.
  t.send("owner", "PUT", "/api/sales/" + id + "/status", {{"status", "ready"}});
  Json list = t.get("owner", "/api/whatsapp/messages?ref=" + id);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["kind"], "ready");
  EXPECT_EQ(list[0]["body"], t.get("owner", "/api/whatsapp/compose?kind=ready&ref=" + id)["text"]);
}

// A job moved on its own route tells the customer as a bill's status does:
// once for a status, and not at all for "ready" where the shop has that off.
TEST(WhatsAppMessages, AJobStatusQueuesItsMessageOnceWhereTheShopHasItOn) {
  WAShop t;
  Json body = testshop::shirtBill("job-whatsapp-000001");
  body["attrs"] = {{"alter", Json::array({"Hemming"})}};
  const std::string id = t.send("owner", "POST", "/api/sales", body)["id"];
  const Json ready = {{"field", "alter"}, {"status", "ready"}};
  t.send("owner", "PUT", "/api/jobs/" + id + "/status", ready);
  t.send("owner", "PUT", "/api/jobs/" + id + "/status", ready);
  Json list = t.get("owner", "/api/whatsapp/messages?ref=" + id);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["kind"], "ready");
  EXPECT_EQ(list[0]["phone"], "919876543210");
  EXPECT_EQ(list[0]["userName"], "Admin");  // the owner moved it

  t.send("owner", "PUT", "/api/whatsapp/settings", {{"auto", {{"ready", false}}}});
  body["id"] = "job-whatsapp-000002";
  const std::string other = t.send("owner", "POST", "/api/sales", body)["id"];
  t.send("owner", "PUT", "/api/jobs/" + other + "/status", ready);
  EXPECT_EQ(t.get("owner", "/api/whatsapp/messages?ref=" + other).size(), 0u);
  t.send("owner", "PUT", "/api/jobs/" + other + "/status", {{"field", "alter"}, {"status", "delayed"}});
  list = t.get("owner", "/api/whatsapp/messages?ref=" + other);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["kind"], "status:delayed");
}

// A draft member for member; its document's name only when it has one.
TEST(WhatsAppDraft, IsAnsweredWithEveryMember) {
  WADraft d{"sale", "b1", "A-7", "919876543210", "98765 43210", "Kiran", "Your bill", "A-7 Shop.pdf", true, false};
  EXPECT_EQ(waDraftJson(d).dump(),
            R"({"kind":"sale","ref":"b1","refNo":"A-7","phone":"919876543210","mobile":"98765 43210","name":"Kiran",)"
            R"("text":"Your bill","docName":"A-7 Shop.pdf","linked":true,"auto":false})");
  d.DocName.clear();
  d.Auto = true;
  EXPECT_EQ(waDraftJson(d).dump(),
            R"({"kind":"sale","ref":"b1","refNo":"A-7","phone":"919876543210","mobile":"98765 43210","name":"Kiran",)"
            R"("text":"Your bill","linked":true,"auto":true})");
}

}  // namespace
}  // namespace zlm::api
