// The print routes over a spooler that records what reaches it.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/base64.h"
#include "support/png_pages.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;

class RecordingSpooler : public platform::Spooler {
 public:
  std::vector<platform::Printer> printers{{"Laser", true, "page", 0, false, "USB001", "HP"},
                                          {"Counter", false, "thermal", 576, false, "USB002", "POS"}};
  std::exception_ptr fail;
  std::vector<std::string> titles;
  void PagePrint(const std::string& printer, const std::string& title, const platform::PageSource& pages,
                 const platform::Paper&) override {
    if (fail) std::rethrow_exception(fail);
    titles.push_back(printer + ":" + title + ":" + std::to_string(pages.count()));
  }
  std::vector<platform::Printer> Printers() override { return printers; }
  void RawPrint(const std::string&, const std::string&, std::string_view) override {}
};

struct PrintApp {
  std::shared_ptr<RecordingSpooler> sp = std::make_shared<RecordingSpooler>();
  App app{{}, print::NewService(sp, {})};
  std::string token;
  PrintApp() {
    app.ownerPIN("1111");
    app.mode("all");
    app.ready();
    token = app.signIn("admin", "1111");
  }
  auto call(const std::string& method, const std::string& target, const Json& body = nullptr) {
    return app.call(method, target, body.is_null() ? "" : body.dump(), testapp::kPhone, token);
  }
};

Json pagesBody(int n, const std::string& title = "Stock Summary") {
  Json pages = Json::array();
  for (int i = 0; i < n; ++i) pages.push_back(core::base64Encode(::zlm::testing::SolidPNG(8, 8)));
  return {{"key", "k-1"}, {"title", title}, {"pages", pages}};
}

TEST(PrintRoutes, PrinterListWithAutomaticChoice) {
  PrintApp p;
  auto a = p.call("GET", "/api/printers");
  ASSERT_EQ(a.status, 200) << a.body;
  Json j = Json::parse(a.body);
  EXPECT_EQ(j["supported"], true);
  EXPECT_EQ(j["printers"][1], Json::parse(R"({"name":"Counter","default":false,"kind":"thermal","dots":576,"offline":false})"));
  EXPECT_EQ(j["auto"], Json::parse(R"({"thermal":"Counter","a4":"Laser","a5":"Laser"})"));
}

TEST(PrintRoutes, ReportPagesPrintOrAnswerThePrinterError) {
  PrintApp p;
  auto a = p.call("POST", "/api/print/pages", pagesBody(40, "a/b: c"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"printer":"Laser"})"));
  EXPECT_EQ(p.sp->titles, std::vector<std::string>{"Laser:a b c:40"});

  a = p.call("POST", "/api/print/pages", pagesBody(41));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "The bill pages could not be read. Please print again.");
  a = p.call("POST", "/api/print/pages", pagesBody(301));
  EXPECT_EQ(Json::parse(a.body)["error"], "The pages could not be read. Please try again.");

  p.sp->fail = std::make_exception_ptr(platform::PrinterError("paper_out", "Laser"));
  Json body = pagesBody(1);
  body["key"] = "k-2";
  a = p.call("POST", "/api/print/pages", body);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"error":"Paper finished. Load paper and print again.",
                                                  "code":"paper_out","printer":"Laser"})"));
}

TEST(PrintRoutes, ReportPdfIsNamedAfterTitleAndShop) {
  PrintApp p;
  auto a = p.call("POST", "/api/print/pdf", pagesBody(2, std::string(100, 'x')));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.get("Content-Type"), "application/pdf");
  EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
  EXPECT_TRUE(a.body.starts_with("%PDF-1.4"));
  std::string cd = a.headers.get("Content-Disposition");
  EXPECT_TRUE(cd.starts_with("attachment; filename*=UTF-8''" + std::string(80, 'x'))) << cd;
  a = p.call("POST", "/api/print/pdf", pagesBody(1, "Stock Summary & /:"));
  EXPECT_TRUE(a.headers.get("Content-Disposition").starts_with("attachment; filename*=UTF-8''Stock%20Summary%20&"))
      << a.headers.get("Content-Disposition");
  a = p.call("POST", "/api/print/pdf", pagesBody(1, "//::"));
  EXPECT_TRUE(a.headers.get("Content-Disposition").find("UTF-8''Report") != std::string::npos);
}

}  // namespace
}  // namespace zlm::api
