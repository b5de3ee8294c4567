// The account-server client against a fake server on loopback: what each
// call sends, how every kind of answer becomes a result or an error.
#include "account/account.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/web.h"
#include "core/base64.h"
#include "support/fakes/account_api.h"
#include "support/temp_dir.h"

namespace zlm::account {
namespace {

using testing::FakeAccountAPI;
using Reply = FakeAccountAPI::Reply;

// One test's own server, data directory and client. Members are built in this order, so srv and
// dir exist when svc takes their address and path, and svc is destroyed first. suffix is put after
// the server's address to try base addresses with trailing slashes.
struct Client {
  FakeAccountAPI srv;
  testing::TempDir dir;
  Service svc;
  explicit Client(const std::string& suffix = "") : svc("shoes", srv.url() + suffix, dir.path(), "1.2.3") {}
};

// What one call ended with: the body, or the error's kind and fields.
struct Outcome {
  std::string body;
  std::string kind;  // "", "manager", "unreachable"
  int status = 0;
  std::string msg, code;
};

// Turns a thrown error into plain fields so that table rows can be compared one by one. Any other
// exception type passes through and fails the test.
Outcome outcomeOf(const std::function<std::string()>& f) {
  Outcome o;
  try {
    o.body = f();
  } catch (const ManagerError& e) {
    o.kind = "manager";
    o.status = e.status();
    o.msg = e.message();
    o.code = e.code();
  } catch (const UnreachableError& e) {
    o.kind = "unreachable";
    o.msg = e.message();
  }
  return o;
}

TEST(Account, AnswersBecomeResultsOrErrors) {
  const std::string proper(kNotProper);
  // Valid JSON of 1,048,586 bytes, 10 over 1 MiB: read whole it would parse, so the expected error
  // shows the cut.
  std::string big = R"({"key":")" + std::string(1 << 20, 'A') + R"("})";
  // 200 KB: a pay link beside 100,000 nested lists.
  std::string deep = R"({"payUrl":"/pay/1","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // Reply holds the status and body the server gives, want the outcome. An error answer without a
  // sentence becomes 502 with code "server", and its real status, such as 503, moves into the
  // text. A missing code alone is no obstacle: the 403 row keeps its status with an empty code.
  struct Case {
    const char* name;
    Reply reply;
    Outcome want;
  } cases[] = {
      {"a refusal keeps its status, sentence and code", {404, R"({"error":"No such ticket.","code":"no_ticket"})"},
       {"", "manager", 404, "No such ticket.", "no_ticket"}},
      {"too many requests", {429, R"({"error":"Slow down.","code":"rate"})"}, {"", "manager", 429, "Slow down.", "rate"}},
      {"an HTML error page names its status", {503, "<html>down</html>"},
       {"", "manager", 502, "The Zelmora server did not answer properly (503). Please try again later.", "server"}},
      {"an error without a sentence", {400, R"({"code":"x"})"},
       {"", "manager", 502, "The Zelmora server did not answer properly (400). Please try again later.", "server"}},
      {"an error without a code", {403, R"({"error":"No."})"}, {"", "manager", 403, "No.", ""}},
      {"a success that is not JSON", {200, "<html>ok</html>"}, {"", "manager", 502, proper, "server"}},
      {"a success past 1 MiB is cut and cannot be read", {200, big}, {"", "manager", 502, proper, "server"}},
      {"a success nested past the reader's depth cannot be read", {200, deep}, {"", "manager", 502, proper, "server"}},
      {"a JSON answer", {200, R"({"tickets":[],"unread":0})"}, {R"({"tickets":[],"unread":0})", "", 0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    cl.srv.on("/api/v1/support/list", c.reply);
    Outcome got = outcomeOf([&] { return cl.svc.Support(core::Signal(), "list", {}); });
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.msg, c.want.msg);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.body, c.want.body);
  }
}

TEST(Account, NoAnswerIsUnreachableWithItsCause) {
  // A port nobody listens on: the server that was there is gone.
  std::string gone;
  {
    FakeAccountAPI srv;
    gone = srv.url();
  }
  testing::TempDir dir;
  Service svc("shoes", gone, dir.path(), "1.0.0");
  Outcome o = outcomeOf([&] { return svc.Support(core::Signal(), "list", {}); });
  EXPECT_EQ(o.kind, "unreachable");
  EXPECT_EQ(o.msg.rfind("could not reach the Zelmora server: ", 0), 0u) << o.msg;
  EXPECT_GT(o.msg.size(), std::string("could not reach the Zelmora server: ").size());
  // A call whose caller has gone fails as unreachable too.
  Client cl;
  cl.srv.on("/api/v1/support/list", Reply{200, "{}"});
  core::Signal cancelled;
  // Closed before the call, while the server stands ready to answer 200, so the failure comes from
  // the signal alone.
  cancelled.close();
  EXPECT_EQ(outcomeOf([&] { return cl.svc.Support(cancelled, "list", {}); }).kind, "unreachable");
}

TEST(Account, EveryRequestCarriesTheCredentialsAndTheVersion) {
  // The base address ends in three slashes, which must not reach the request path checked below.
  Client cl("///");
  cl.srv.on("/api/v1/support/new", Reply{200, "{}"});
  // The braces give id, topic, body and phone in that order. The two calls fill opposite members,
  // so each shows what is left out when the other's are empty.
  cl.svc.Support(core::Signal(), "new", {0, "question", "How do I print?", ""});
  cl.svc.Support(core::Signal(), "new", {9, "", "", "9876543210"});
  auto seen = cl.srv.seen("/api/v1/support/new");
  ASSERT_EQ(seen.size(), 2u);  // no doubled "/" before /api/v1/
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].agent, "Zelmora/1.2.3");
  EXPECT_EQ(seen[0].contentType, "application/json");
  const auto& b = seen[0].body;
  EXPECT_EQ(b["edition"], "shoes");
  ASSERT_TRUE(b["install"].is_string());
  EXPECT_EQ(b["install"].get<std::string>().size(), 32u);
  EXPECT_EQ(b["topic"], "question");
  EXPECT_EQ(b["body"], "How do I print?");
  // Empty members and a zero id are left out.
  EXPECT_FALSE(b.contains("id"));
  EXPECT_FALSE(b.contains("phone"));
  EXPECT_EQ(seen[1].body["id"], 9);
  EXPECT_EQ(seen[1].body["phone"], "9876543210");
  EXPECT_FALSE(seen[1].body.contains("topic"));
  // The same install id every time, and after a restart.
  EXPECT_EQ(seen[1].body["install"], b["install"]);
  // A second Service on the same directory stands for a restart; a matching id shows that it
  // outlives the first object.
  Service again("shoes", cl.srv.url(), cl.dir.path(), "1.2.3");
  again.Support(core::Signal(), "new", {});
  EXPECT_EQ(cl.srv.seen("/api/v1/support/new").back().body["install"], b["install"]);
}

TEST(Account, PayLinksOfTheServerBecomeFullAddresses) {
  // Only a payUrl that is a string starting with "/pay/" inside a JSON object gets the server's
  // address put before it. "/pay" and "/payx" lack the closing slash, and the last two rows have
  // the wrong type, so they come back untouched.
  struct Case {
    const char* answer;
    const char* want;  // "" = byte for byte as answered
  } cases[] = {
      {R"({"ok":true,"payUrl":"/pay/T7-99"})", "BASE/pay/T7-99"},
      {R"({"payUrl":"https://pay.example.com/pay/x"})", ""},
      {R"({"payUrl":"/payx"})", ""},
      {R"({"payUrl":"/pay"})", ""},
      {R"({"payUrl":7})", ""},
      {R"([ "/pay/1" ])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Client cl("/");
    cl.srv.on("/api/v1/support/callback", Reply{200, c.answer});
    std::string got = cl.svc.Support(core::Signal(), "callback", {7, "", "", "9876543210"});
    // want only picks between this branch and the parsed one. The expected link is spelled out
    // there, so the BASE text is not compared.
    if (std::string(c.want).empty()) {
      EXPECT_EQ(got, c.answer);
    } else {
      auto j = nlohmann::json::parse(got);
      EXPECT_EQ(j["payUrl"], cl.srv.url() + "/pay/T7-99");
      EXPECT_EQ(j["ok"], true);
    }
  }
}

TEST(Account, KeyEscrow) {
  Client cl;
  // 32 bytes, the length FetchKey accepts here; the row with 16 bytes is refused although its
  // base64 is sound.
  const std::string key(32, '\x5a');
  // A deposit succeeds on any status below 400, whatever the body holds.
  cl.srv.on("/api/v1/keys/deposit", Reply{202, "not json at all"});
  EXPECT_NO_THROW(cl.svc.DepositKey(core::Signal(), "0123456789abcdef01234567", key));
  auto dep = cl.srv.seen("/api/v1/keys/deposit");
  ASSERT_EQ(dep.size(), 1u);
  EXPECT_EQ(dep[0].body["keyId"], "0123456789abcdef01234567");
  EXPECT_EQ(dep[0].body["key"], core::Base64Encode(key));
  // Registering the path again replaces the earlier reply, so the same call now meets a refusal,
  // which does throw.
  cl.srv.on("/api/v1/keys/deposit", Reply{409, R"({"error":"Already kept.","code":"dup"})"});
  EXPECT_THROW(cl.svc.DepositKey(core::Signal(), "k", key), ManagerError);

  // nullptr marks the good row: its answer needs the encoded key, which is built in the loop. The
  // others cover a wrong length, text that is not base64, a number and a missing member.
  struct Case {
    const char* answer;
    bool ok;
  } cases[] = {
      {nullptr, true},
      {R"({"key":"AAAAAAAAAAAAAAAAAAAAAA=="})", false},  // 16 bytes
      {R"({"key":"not base64!"})", false},
      {R"({"key":5})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    std::string answer = c.answer ? c.answer : nlohmann::json{{"key", core::Base64Encode(key)}}.dump();
    SCOPED_TRACE(answer);
    cl.srv.on("/api/v1/keys/fetch", Reply{200, answer});
    Outcome o = outcomeOf([&] { return cl.svc.FetchKey(core::Signal(), "kid"); });
    if (c.ok) {
      EXPECT_EQ(o.body, key);
    } else {
      EXPECT_EQ(o.kind, "manager");
      EXPECT_EQ(o.status, 502);
      EXPECT_EQ(o.code, "server");
    }
  }
  // seen collects the requests of all the rows, so back is the latest one. A fetch names the key
  // by its id and sends no key.
  EXPECT_EQ(cl.srv.seen("/api/v1/keys/fetch").back().body["keyId"], "kid");
  EXPECT_FALSE(cl.srv.seen("/api/v1/keys/fetch").back().body.contains("key"));
}

TEST(Account, TheCustomerNumberIsLearntFromAnswersAndKept) {
  Client cl;
  EXPECT_EQ(cl.svc.status().Customer, 0);
  cl.srv.on("/api/v1/support/list", Reply{200, R"({"tickets":[],"customer":-3})"});
  cl.svc.Support(core::Signal(), "list", {});
  EXPECT_EQ(cl.svc.status().Customer, 0);
  cl.srv.on("/api/v1/support/list", Reply{200, R"({"tickets":[],"customer":4711})"});
  cl.svc.Support(core::Signal(), "list", {});
  EXPECT_EQ(cl.svc.status().Customer, 4711);
  // This Service makes no call of its own, so 4711 has to come from the shared directory.
  Service again("shoes", cl.srv.url(), cl.dir.path(), "1.2.3");
  EXPECT_EQ(again.status().Customer, 4711);
}

TEST(Account, RelayHelloNeedsAWholeSessionOnASafeRelay) {
  // A session needs a non-empty token, relay and url, with the relay on https or on loopback. The
  // second row shows that expires may be missing and that url itself may be plain http; expires
  // given as text is refused.
  struct Case {
    const char* answer;
    bool ok;
  } cases[] = {
      {R"({"token":"t","expires":1900000000,"relay":"https://relay.example.com/","url":"https://s1.example.com"})", true},
      {R"({"token":"t","relay":"http://127.0.0.1:9","url":"http://x"})", true},
      {R"({"token":"","relay":"https://relay.example.com","url":"https://s"})", false},
      {R"({"token":"t","relay":"","url":"https://s"})", false},
      {R"({"token":"t","relay":"https://relay.example.com"})", false},
      // The relay gets the bearer token and every phone's cookies: never
      // over plain http to another computer.
      {R"({"token":"t","relay":"http://relay.example.com","url":"https://s"})", false},
      {R"({"token":"t","relay":"http://192.168.1.5","url":"https://s"})", false},
      {R"({"token":"t","relay":"ftp://relay.example.com","url":"https://s"})", false},
      {R"({"token":"t","expires":"soon","relay":"https://r.example.com","url":"https://s"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Client cl;
    cl.srv.on("/api/v1/relay/hello", Reply{200, c.answer});
    try {
      RelaySession s = cl.svc.RelayHello(core::Signal());
      // With the check in the catch this covers both ways to go wrong: a bad session that is
      // accepted is reported here, a good one that is refused is reported below.
      EXPECT_TRUE(c.ok);
      EXPECT_EQ(s.Token, "t");
    } catch (const ManagerError& e) {
      EXPECT_FALSE(c.ok);
      EXPECT_EQ(e.status(), 502);
      EXPECT_EQ(e.code(), "server");
    }
  }
  // A fresh client, so that exactly one hello is counted. This answer also carries code, which the
  // table rows leave out.
  Client cl;
  cl.srv.on("/api/v1/relay/hello",
            Reply{200, R"({"token":"t","expires":1900000000,"relay":"https://r.example.com","url":"https://s1.example.com","code":"c","until":"u"})"});
  RelaySession s = cl.svc.RelayHello(core::Signal());
  EXPECT_EQ(s.Expires, 1900000000);
  EXPECT_EQ(s.URL, "https://s1.example.com");
  EXPECT_EQ(s.Code, "c");
  auto hello = cl.srv.seen("/api/v1/relay/hello");
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0].body["edition"], "shoes");
}

TEST(Account, ServerAddressesAreHttpsOrThisComputer) {
  // Trailing slashes are dropped and a path is kept. Plain http passes for the numeric loopback
  // addresses but not for the name localhost or a private network address. A user part, a file
  // address and an empty text are refused too.
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"https://account.example.com/", "https://account.example.com"},
      {"https://account.example.com/base//", "https://account.example.com/base"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:80/", "http://[::1]:80"},
      {"http://localhost:80", nullptr},
      {"http://10.0.0.1", nullptr},
      {"https://user@host", nullptr},
      {"file:///etc", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ServerURL(c.in);
    if (c.want) {
      // ASSERT leaves the test at once, which keeps an empty got from being dereferenced on the
      // next line.
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

}  // namespace
}  // namespace zlm::account
