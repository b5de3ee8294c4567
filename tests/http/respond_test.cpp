#include "http/respond.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "support/http_helpers.h"

namespace zlm::http {
namespace {

using core::DeniedError;
using core::Json;

Answer errAnswer(const std::exception& e) {
  RecordingWriter w;
  WriteErr(w, e);
  return {w.status(), w.sentHeaders(), w.body()};
}

TEST(Respond, WriteJsonEscapesAndEndsWithNewline) {
  RecordingWriter w;
  WriteJson(w, 201, Json{{"a", "<b>&"}, {"n", 3.0}});
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.body(), "{\"a\":\"\\u003cb\\u003e\\u0026\",\"n\":3}\n");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-store");
}

TEST(Respond, WriteErrMapsErrorKinds) {
  std::string logged;
  auto old = core::SetLogSink([&](std::string_view l) { logged += l; });
  struct Case {
    std::function<Answer()> run;
    int status;
    std::string body;
  } cases[] = {
      {[] { return errAnswer(core::InvalidError("Give a name")); }, 400, R"({"error":"Give a name"})"},
      {[] {
         try {
           try {
             throw core::NotFoundError();
           } catch (...) {
             core::rethrowWrapped("get item");
           }
         } catch (const std::exception& e) {
           return errAnswer(e);
         }
         return Answer{};
       },
       404, R"({"error":"Not found"})"},
      {[] { return errAnswer(core::StatusError(429, "pin_locked", "Too many")); }, 429,
       R"({"error":"Too many","code":"pin_locked"})"},
      {[] { return errAnswer(DeniedError("discount_limit", "Too much discount").with("max", 500)); }, 403,
       R"({"error":"Too much discount","code":"discount_limit","max":500})"},
      {[] { return errAnswer(core::Error("disk I/O error")); }, 500,
       R"({"error":"Something went wrong on the main computer. Please try again."})"},
  };
  for (const auto& c : cases) {
    Answer a = c.run();
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body + "\n");
  }
  core::SetLogSink(old);
  EXPECT_NE(logged.find("error: disk I/O error"), std::string::npos);
  EXPECT_EQ(logged.find("Give a name"), std::string::npos);
}

TEST(Respond, RecovererAnswersFaultsAndErrors) {
  std::string logged;
  auto old = core::SetLogSink([&](std::string_view l) { logged += l; });
  auto a = answer(Recoverer([](Request&, ResponseWriter&) { throw std::logic_error("index out of range"); }), "POST",
                  "/api/x");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "{\"error\":\"Unexpected error\"}\n");
  EXPECT_NE(logged.find("panic serving POST /api/x: index out of range"), std::string::npos);

  // After the answer has begun, its status stays; the fault is still logged.
  logged.clear();
  a = answer(Recoverer([](Request&, ResponseWriter& w) {
               w.writeHeader(201);
               w.write("partial");
               throw std::runtime_error("late");
             }),
             "GET", "/api/y");
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, "partial");
  EXPECT_NE(logged.find("panic serving GET /api/y: late"), std::string::npos);

  // Errors of ours are answered by their kind; one that is no kind of its
  // own is logged as an error, not as a fault.
  a = answer(Recoverer([](Request&, ResponseWriter&) { throw core::InvalidError("Name is too long"); }), "POST", "/");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"Name is too long\"}\n");
  logged.clear();
  a = answer(Recoverer([](Request&, ResponseWriter&) { throw core::Error("database is locked"); }), "GET", "/api/z");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "{\"error\":\"Something went wrong on the main computer. Please try again.\"}\n");
  EXPECT_NE(logged.find("error: database is locked"), std::string::npos);
  EXPECT_EQ(logged.find("panic"), std::string::npos);
  core::SetLogSink(old);
}

struct Inner {
  std::string code;
  void read(const JsonIn& in) { in.get("code", code); }
};

struct Record {
  std::string shopName;
  int64_t price = 0;
  bool on = false;
  std::optional<int64_t> disc;
  std::vector<Inner> lines;
  void read(const JsonIn& in) {
    in.get("shopName", shopName);
    in.get("price", price);
    in.get("on", on);
    in.get("disc", disc);
    in.get("lines", lines);
  }
};

TEST(Respond, ReadJsonFillsFieldsWithoutRegardToCase) {
  Request q = Request::make("POST", "/api/x",
                            R"({"SHOPNAME":"A","price":250,"extra":1,"disc":0,"lines":[{"Code":"x"}],"on":true} trailing)");
  Record r;
  ReadJson(q, r);
  EXPECT_EQ(r.shopName, "A");
  EXPECT_EQ(r.price, 250);
  EXPECT_TRUE(r.on);
  ASSERT_TRUE(r.disc.has_value());
  EXPECT_EQ(*r.disc, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].code, "x");
}

TEST(Respond, ReadJsonRefusesUnreadableBodies) {
  const char* bodies[] = {"", "   ", "{\"shopName\":5}", "{\"price\":1.5}", "{\"price\":\"3\"}", "[1,2]",
                          "{\"lines\":{}}", "{\"on\":1}", "{\"shopName\":"};
  for (const char* b : bodies) {
    Request q = Request::make("POST", "/api/x", b);
    Record r;
    try {
      ReadJson(q, r);
      ADD_FAILURE() << "read: " << b;
    } catch (const core::InvalidError& e) {
      EXPECT_EQ(e.message(), "The request could not be read. Please try again.") << b;
    }
  }
}

TEST(Respond, ReadJsonBodyLimit) {
  // Exactly 1 MiB: read.
  std::string pad(kJsonLimit - 16, ' ');
  std::string exact = "{\"shopName\":\"A\"}" + pad;
  ASSERT_EQ(exact.size(), kJsonLimit);
  Request q = Request::make("POST", "/api/x", exact);
  Record r;
  EXPECT_NO_THROW(ReadJson(q, r));
  // A value that runs past the limit.
  std::string big = "{\"shopName\":\"" + std::string(kJsonLimit, 'a') + "\"}";
  Request q2 = Request::make("POST", "/api/x", big);
  EXPECT_THROW(ReadJson(q2, r), core::InvalidError);
  // A number cut at the limit could go on.
  std::string num = std::string(kJsonLimit - 3, ' ') + "12345";
  Request q3 = Request::make("POST", "/api/x", num);
  EXPECT_THROW(ReadJsonValue(q3), core::InvalidError);
}

}  // namespace
}  // namespace zlm::http
