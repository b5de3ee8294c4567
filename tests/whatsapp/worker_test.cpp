/*
 * Runs the sending pass against a real outbox file and a fake service. A test queues rows, calls
 * SendDue, and then compares what the service received with what the rows say. The link passes
 * each message on over the real client, so addresses, secrets and error answers take their normal
 * path. Time comes from a fake clock that the tests move by hand, which makes retries and the
 * daily limit exact to the second. The last tests check which service addresses are accepted and
 * how digits are taken from a number.
 */
#include "whatsapp/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/random.h"
#include "outbox_fixture.h"
#include "sqlite/db.h"
#include "support/fakes/wa_service.h"
#include "whatsapp/client.h"
#include "whatsapp/outbox.h"

namespace zlm::whatsapp {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// 15:30 in India.
const core::Time kNoon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + hours(10);

// The link as the worker sees it, sending through the fake service.
class ServiceLink : public Sender {
 public:
  // The url must be one that ServiceURL accepts, as its optional answer is used directly.
  ServiceLink(std::string url, std::string secret) : client_(*ServiceURL(url)), secret_(std::move(secret)) {}
  // Tests switch this off to act as a device that is not linked.
  bool online = true;
  bool Online() const override { return online; }
  std::string Send(const std::string& key, const std::string& phone, const std::string& text, const Doc* doc,
                   const core::Signal& stop) override {
    // Thrown before the client is used, so a message held back this way makes no call to the
    // service.
    if (!online) throw NotLinkedError();
    return SendVia(client_, secret_, key, phone, text, doc, stop);
  }

 private:
  Client client_;
  std::string secret_;
};

class WorkerTest : public ::testing::Test {
 protected:
  // The daily limit counts from local midnight and resumes at nine local time, so the expected
  // times hold only in a fixed zone. The zone belongs to the whole process and takes effect with
  // tzset; the destructor undoes it for the tests that follow.
  WorkerTest() {
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
  }
  ~WorkerTest() override {
    unsetenv("TZ");
    tzset();
  }

  // The order of these members matters: link is built from the service's url and secret, and env
  // refers to the database handles, the link and the clock. A test can therefore change link or
  // clock later and the next pass sees it.
  testing::FakeWAService service;
  testing::OutboxFiles f;
  core::FakeClock clock{kNoon};
  ServiceLink link{service.url(), service.secret()};
  // The last slot is empty here. The test with the kill fills it with a function that runs after
  // the service has taken a message and before the row is marked.
  WorkerEnv env{*f.writer, *f.reader, link, clock, [] {}, [] { return core::Duration(0); }, {}};
  core::Signal stop;

  // Each message gets a ref of its own. With a shared one, a manual send would cancel the message
  // queued before it.
  WAMessage queue(const std::string& phone, const std::string& body, const std::string& doc = "") {
    WAMessage m;
    m.Kind = "sale";
    m.Ref = core::NewID();
    m.RefNo = "B-7";
    m.Phone = phone;
    m.Body = body;
    m.DocName = doc.empty() ? "" : "B-7.pdf";
    return sqlite::InTx(*f.writer, [&](sqlite::WriteTx& tx) { return QueueWA(tx, doc, false, m, clock.now()); }).Msg;
  }
  WAMessage row(const std::string& id) {
    // 500 is the largest limit the list accepts; a larger one would fall back to 100 and could
    // miss the row. The fullest test here holds 303 rows.
    auto all = f.reader->with([](sqlite::Conn& c) { return WAMessages(c, "", 500); });
    for (auto& m : all) {
      if (m.ID == id) return m;
    }
    throw std::runtime_error("no row " + id);
  }
};

// The address is built from the digits alone, without plus sign, blanks or leading zeros. For a
// document the body travels as the caption. Once sent, the row gives up its document, and the
// successful try is counted too.
TEST_F(WorkerTest, SendsTextAndDocumentsAndMarksThemSent) {
  WAMessage text = queue("+91 98765 43210", "Thank you");
  WAMessage pdf = queue("00971501234567", "Your bill", "%PDF-1.7 bytes");
  SendDue(env, stop);
  auto got = service.delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].To, "919876543210@s.whatsapp.net");
  EXPECT_EQ(got[0].Text, "Thank you");
  EXPECT_EQ(got[1].To, "971501234567@s.whatsapp.net");
  EXPECT_EQ(got[1].FileName, "B-7.pdf");
  EXPECT_EQ(got[1].Mime, "application/pdf");
  EXPECT_EQ(got[1].Caption, "Your bill");
  EXPECT_EQ(got[1].DocBytes, std::string("%PDF-1.7 bytes").size());
  for (const auto& id : {text.ID, pdf.ID}) {
    WAMessage m = row(id);
    EXPECT_EQ(m.State, "sent");
    EXPECT_EQ(m.Tries, 1);
    EXPECT_FALSE(m.HasDoc);
    EXPECT_EQ(m.SentAt, "2026-12-14T10:00:00Z");
  }
}

TEST_F(WorkerTest, NotOnWhatsAppFailsAtOnceAndNotLinkedLeavesTheRow) {
  service.notOnWhatsApp("911111111111");
  WAMessage absent = queue("911111111111", "hello");
  // No digits are left of this number, so it ends like one that has no account.
  WAMessage zeros = queue("000", "hello");
  SendDue(env, stop);
  for (const auto& id : {absent.ID, zeros.ID}) {
    WAMessage m = row(id);
    EXPECT_EQ(m.State, "failed");
    EXPECT_EQ(m.Error, "not_on_whatsapp");
    EXPECT_EQ(m.Tries, 1);
  }
  link.online = false;
  WAMessage waiting = queue("919876543210", "later");
  SendDue(env, stop);
  EXPECT_EQ(row(waiting.ID).State, "queued");
  // Waiting for the link costs no try, so a long time offline does not use up the retries.
  EXPECT_EQ(row(waiting.ID).Tries, 0);
  // Covers all three messages: the two bad numbers were failed before a send was attempted, and
  // the third was held back by the link.
  EXPECT_EQ(service.sendCalls(), 0);
}

TEST_F(WorkerTest, NetworkFailuresFollowTheRetryLadderThenFail) {
  WAMessage m = queue("919876543210", "hello");
  // More failures than the six tries need, so the service does not recover during the test.
  service.failSends(100);
  // Waits after the first to the fifth failure, each counted from the try before it. Starting at
  // 10:00 UTC, the tries fall at 10:00, 10:01, 10:06, 10:21, 11:21 and 14:21.
  const core::Duration waits[] = {minutes(1), minutes(5), minutes(15), hours(1), hours(3)};
  core::Time expected = kNoon;
  for (int i = 0; i < 5; ++i) {
    SendDue(env, stop);
    expected = clock.now() + waits[i];
    WAMessage r = row(m.ID);
    ASSERT_EQ(r.State, "queued") << i;
    EXPECT_EQ(r.Tries, i + 1);
    EXPECT_EQ(r.Error, "network");
    EXPECT_EQ(r.NextAt, WATime(expected));
    // Not due a second early.
    clock.set(expected - seconds(1));
    SendDue(env, stop);
    // The pass one second early must not have reached the service, so the count still equals the
    // number of real tries.
    EXPECT_EQ(service.sendCalls(), i + 1);
    clock.set(expected);
  }
  // The sixth failure finds no wait left in the ladder, so the row becomes failed instead of
  // getting another time.
  SendDue(env, stop);
  WAMessage r = row(m.ID);
  EXPECT_EQ(r.State, "failed");
  EXPECT_EQ(r.Tries, 6);
  EXPECT_EQ(r.Error, "network");
  // Four hours and twenty-one minutes from the first try to the last.
  EXPECT_EQ(clock.now() - kNoon, hours(4) + minutes(21));
}

TEST_F(WorkerTest, DailyLimitMovesTheQueueToNineNextMorning) {
  // Writes sent rows directly, as queueing and sending hundreds would be slow. Their time, 04:00
  // UTC, is 09:30 in India on the test's day, so they count towards the limit.
  auto fillSent = [&](int n) {
    sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) {
      for (int i = 0; i < n; ++i) {
        w.exec("INSERT INTO wa_outbox(id, kind, phone, body, state, next_at, created_at, sent_at) "
               "VALUES(?, 'test', '91', 'x', 'sent', ?, ?, ?)",
               core::NewID(), "2026-12-14T04:00:00Z", "2026-12-14T04:00:00Z", "2026-12-14T04:00:00Z");
      }
    });
  };
  // Sent yesterday (before 00:00 IST = 18:30 UTC) does not count.
  sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) {
    // One second before the day starts in India. If this row counted, the day would stand at 300
    // before the pass and the first message would not go out.
    w.exec("INSERT INTO wa_outbox(id, kind, phone, body, state, next_at, created_at, sent_at) "
           "VALUES('old', 'test', '91', 'x', 'sent', '', '', '2026-12-13T18:29:59Z')");
  });
  // The limit is 300 a day: 299 here and the first message fill it, and the second is moved.
  fillSent(299);
  WAMessage a = queue("919876543210", "one more");
  WAMessage b = queue("919876543211", "too many");
  SendDue(env, stop);
  EXPECT_EQ(row(a.ID).State, "sent");
  EXPECT_EQ(row(b.ID).State, "queued");
  EXPECT_EQ(row(b.ID).NextAt, "2026-12-15T03:30:00Z");  // 09:00 in India
  // The moved message was not offered to the service at all.
  EXPECT_EQ(service.sendCalls(), 1);
  // A row queued later the same day is moved on the next pass.
  clock.advance(hours(2));
  WAMessage c = queue("919876543212", "later today");
  SendDue(env, stop);
  EXPECT_EQ(row(c.ID).NextAt, "2026-12-15T03:30:00Z");
  // 09:00 in India on the next day. The new day's count starts at zero and both moved rows are
  // due, so one pass sends them.
  clock.set(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + hours(3) + minutes(30));
  SendDue(env, stop);
  EXPECT_EQ(row(b.ID).State, "sent");
  EXPECT_EQ(row(c.ID).State, "sent");
}

TEST_F(WorkerTest, TheDeviceSecretReachesNoLogLine) {
  std::mutex mu;
  std::string logged;
  // The sink refers to the two locals above, so the old one has to be put back before they go out
  // of scope.
  core::LogSink old = core::SetLogSink([&](std::string_view line) {
    std::lock_guard lk(mu);
    logged.append(line).push_back('\n');
  });
  queue("919876543210", "hello");
  // One forced failure makes the worker write a log line about a message, which is the line that
  // could carry the secret.
  service.failSends(1);
  SendDue(env, stop);
  ServiceLink wrong{service.url(), "not-the-secret"};
  try {
    wrong.Send("k", "919876543210", "x", nullptr, stop);
    ADD_FAILURE() << "a wrong secret was taken";
  } catch (const StatusAnswer& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(std::string(e.what()).find("not-the-secret"), std::string::npos);
  }
  core::SetLogSink(old);
  // Shows that the sink did catch the worker's line; with an empty log the check for the secret
  // would pass without proving anything.
  EXPECT_NE(logged.find("whatsapp send sale B-7"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(service.secret()), std::string::npos);
  // Every request carried the secret to the service, and only there.
  EXPECT_EQ(service.authHeaders().front(), "Bearer " + service.secret());
}

// The worker is killed after the service took a message and before the row
// says so: the row is still queued, and the retry under the same key gives
// the service's first id back without a second delivery.
TEST_F(WorkerTest, AMessageCaughtByAKillIsRetriedAndDeliveredOnce) {
  WAMessage m = queue("919876543210", "exactly once");
  const std::string path = f.dir / "zelmora.db";
  // Copied before the fork, so the child needs only plain strings and not the service object,
  // which goes on answering in the parent.
  const std::string url = service.url(), secret = service.secret();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens handles of its own, because an SQLite connection must not be carried across
    // a fork.
    auto w = testing::openOutboxDb(path);
    auto r = testing::openOutboxDb(path);
    ServiceLink childLink{url, secret};
    core::FakeClock childClock{kNoon};
    // The last function kills the child in the gap between delivery and the row's update. SIGKILL
    // cannot be caught, so no destructor or handler gets to tidy up.
    WorkerEnv childEnv{*w, *r, childLink, childClock, [] {}, [] { return core::Duration(0); },
                       [] { raise(SIGKILL); }};
    core::Signal never;
    SendDue(childEnv, never);
    // Leaves without running the parent's exit handlers and destructors a second time. The parent
    // sees a normal exit with 3 instead of a signal and fails the test.
    _exit(3);  // reached only when nothing was sent
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(service.delivered().size(), 1u);
  EXPECT_EQ(row(m.ID).State, "queued");

  // The parent takes the still queued row and sends it again. The service counts two calls, one
  // from each process, but one delivery, as both carried the row's id as key.
  SendDue(env, stop);
  EXPECT_EQ(service.sendCalls(), 2);
  ASSERT_EQ(service.delivered().size(), 1u);
  EXPECT_EQ(service.delivered()[0].Key, m.ID);
  EXPECT_EQ(row(m.ID).State, "sent");
}

TEST(ServiceURLTest, HttpsOrLoopbackOnly) {
  // Plain http is accepted for loopback hosts only, and the whole host must match:
  // 127.0.0.1.evil.com merely begins like one. A user name before the host is refused there too.
  // Port and path are kept and slashes at the end are dropped, so /api// becomes /api.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://wa.example.com/", "https://wa.example.com"},
      {"https://wa.example.com:8443/api//", "https://wa.example.com:8443/api"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://wa.example.com", std::nullopt},
      {"http://127.0.0.1.evil.com", std::nullopt},
      {"http://user@127.0.0.1:9000", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ServiceURL(in), want) << in;
}

// Only zeros at the front go; those inside a number stay, as in 9080. A number of nothing but
// zeros becomes empty, which is how the worker comes to fail the message to 000.
TEST(DigitsTest, KeepsDigitsWithoutLeadingZeros) {
  EXPECT_EQ(Digits("+91 98765-43210"), "919876543210");
  EXPECT_EQ(Digits("00 971 50"), "97150");
  EXPECT_EQ(Digits("0000"), "");
  EXPECT_EQ(Digits("9080"), "9080");
}

}  // namespace
}  // namespace zlm::whatsapp
