/*
 * Checks the rules of the outbox table through its own functions on a real database file that each
 * test gets fresh. Writes run in a transaction on the writer handle and results are read back
 * through the reader handle, so a check sees what was committed. Times are passed in as fixed
 * values, which lets a test step over days or a year without waiting. A last group checks how
 * typed phone numbers become international digits.
 */
#include "whatsapp/outbox.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/utf8.h"
#include "outbox_fixture.h"
#include "sqlite/db.h"

namespace zlm::whatsapp {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// 10:00 UTC, the base that the other times in these tests are offset from.
const core::Time kT0 = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + hours(10);

class OutboxTest : public ::testing::Test {
 protected:
  testing::OutboxFiles f;

  // Queues one message in a transaction of its own and returns what QueueWA answered. An empty doc
  // means no document, and only then is the file name left empty as well. The phone is fixed, so
  // messages here differ by ref, kind, time and document.
  Queued queue(const std::string& ref, const std::string& kind, bool automatic, core::Time at = kT0,
               const std::string& doc = "", std::string body = "Your bill") {
    WAMessage m;
    m.Kind = kind;
    m.Ref = ref;
    m.RefNo = "B-1";
    m.Phone = "919876543210";
    m.Body = std::move(body);
    m.DocName = doc.empty() ? "" : "bill.pdf";
    return sqlite::InTx(*f.writer, [&](sqlite::WriteTx& tx) { return QueueWA(tx, doc, automatic, m, at); });
  }
  // The id must be one that queue returned, as the answer is dereferenced without a look at
  // whether a row was found.
  std::string state(const std::string& id) {
    return f.reader->with([&](sqlite::Conn& c) { return *c.oneText("SELECT state FROM wa_outbox WHERE id = ?", id); });
  }
  int64_t rows() { return *f.reader->with([](sqlite::Conn& c) { return c.oneInt("SELECT count(*) FROM wa_outbox"); }); }
};

TEST_F(OutboxTest, TimesAreUTCWithZ) { EXPECT_EQ(WATime(kT0 + seconds(5)), "2026-12-14T10:00:05Z"); }

// An automatic send is matched on ref and kind together. The second call adds nothing and hands
// back the id of the first row, so a caller must read Added to know whether a message is new. A
// cancelled row no longer stands in the way.
TEST_F(OutboxTest, AutomaticSendKeepsTheStandingRowUntilItFailsOrIsCancelled) {
  Queued a = queue("bill1", "sale", true);
  ASSERT_TRUE(a.Added);
  Queued b = queue("bill1", "sale", true);
  EXPECT_FALSE(b.Added);
  EXPECT_EQ(b.Msg.ID, a.Msg.ID);
  EXPECT_EQ(rows(), 1);
  // Another kind for the same bill is a message of its own.
  EXPECT_TRUE(queue("bill1", "ready", true).Added);
  sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) { CancelWA(w, a.Msg.ID); });
  EXPECT_TRUE(queue("bill1", "sale", true).Added);
}

// A manual send replaces the waiting message for the same bill and kind instead of being refused.
TEST_F(OutboxTest, ManualSendCancelsTheQueuedOneButNotASentOne) {
  Queued a = queue("bill1", "sale", false, kT0, "%PDF-1");
  Queued b = queue("bill1", "sale", false);
  EXPECT_TRUE(b.Added);
  EXPECT_EQ(state(a.Msg.ID), "cancelled");
  // The cancel also empties the document column, so the file does not stay behind with a row that
  // will not be sent.
  EXPECT_EQ(f.reader->with([&](sqlite::Conn& c) { return c.oneInt("SELECT doc IS NULL FROM wa_outbox WHERE id = ?", a.Msg.ID); }), 1);
  sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) { MarkWASent(w, b.Msg.ID, kT0); });
  Queued c = queue("bill1", "sale", false);
  EXPECT_TRUE(c.Added);
  EXPECT_EQ(state(b.Msg.ID), "sent");
}

TEST_F(OutboxTest, BodyRules) {
  struct Case {
    std::string phone, body, doc, error;
  };
  const std::string four = "\xE0\xA4\x95";  // one Devanagari letter, three bytes
  std::string at4000, at4001;
  // 4000 letters of three bytes make 12000 bytes, so a limit that counted bytes would refuse this
  // body. One more letter, 4001, must be refused.
  for (int i = 0; i < 4000; ++i) at4000 += four;
  at4001 = at4000 + "x";
  // A blank body is refused on its own but accepted with a document, as the file is then the
  // message. An empty error means that the case must be accepted.
  const Case cases[] = {
      {"", "hi", "", "There is no mobile number to send this to."},
      {"91", "   ", "", "The message is empty."},
      {"91", "  \n", "%PDF", ""},
      {"91", at4000, "", ""},
      {"91", at4001, "", "The message is too long; keep it under 4000 letters."},
  };
  for (const auto& c : cases) {
    WAMessage m;
    m.Kind = "test";
    m.Phone = c.phone;
    m.Body = c.body;
    // Both directions are caught: a case accepted against expectation fails on its non-empty
    // error, and one refused against expectation fails when its message is compared with the empty
    // string.
    try {
      Queued q = sqlite::InTx(*f.writer, [&](sqlite::WriteTx& tx) { return QueueWA(tx, c.doc, false, m, kT0); });
      // Prints the size only, as the long bodies would flood the output.
      EXPECT_EQ(c.error, "") << c.body.size();
      EXPECT_EQ(q.Msg.Body, core::TrimSpace(c.body));
    } catch (const core::InvalidError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

// A sent row can be neither retried nor cancelled, and both calls say so by throwing. The throws
// are caught inside the transaction, so it goes on and commits the sent mark.
TEST_F(OutboxTest, RetryAndCancelAnswerNotFoundWhereNothingQualifies) {
  Queued a = queue("b", "sale", false);
  sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) {
    MarkWASent(w, a.Msg.ID, kT0);
    EXPECT_THROW(RetryWA(w, a.Msg.ID, kT0), core::NotFoundError);
    EXPECT_THROW(CancelWA(w, a.Msg.ID), core::NotFoundError);
  });
  Queued b = queue("c", "sale", false);
  sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) {
    // The failure sets the next try an hour ahead. The retry pulls it forward to one second after
    // kT0 and clears the count and the error, so DueWA finds the row at that second with zero
    // tries.
    MarkWAFailed(w, b.Msg.ID, "network", kT0 + hours(1));
    RetryWA(w, b.Msg.ID, kT0 + seconds(1));
  });
  auto due = f.reader->with([&](sqlite::Conn& c) { return DueWA(c, kT0 + seconds(1), 5); });
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Tries, 0);
  EXPECT_EQ(due[0].Error, "");
}

TEST_F(OutboxTest, ListLimits) {
  // 120 rows are more than the fallback of 100 and fewer than the maximum of 500, so the two sizes
  // can be told apart below. Each row is a second younger than the one before.
  for (int i = 0; i < 120; ++i) queue("", "test", false, kT0 + seconds(i));
  // A limit of zero, below zero or above 500 falls back to 100; it is not cut down to 500.
  for (int limit : {0, -5, 501}) {
    EXPECT_EQ(f.reader->with([&](sqlite::Conn& c) { return WAMessages(c, "", limit); }).size(), 100u) << limit;
  }
  auto all = f.reader->with([&](sqlite::Conn& c) { return WAMessages(c, "", 500); });
  ASSERT_EQ(all.size(), 120u);
  // Newest first. The times are UTC text of one fixed form, so comparing them as text gives the
  // order in time.
  EXPECT_GT(all.front().CreatedAt, all.back().CreatedAt);
}

TEST_F(OutboxTest, PruneDropsDocumentsAfter30DaysAndRowsAfterAYearMore) {
  Queued failed = queue("a", "sale", false, kT0, "%PDF");
  Queued queued = queue("b", "sale", false, kT0, "%PDF");
  // An empty time means no further try, so this row is failed for good and open to pruning, unlike
  // the queued one.
  sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) { MarkWAFailed(w, failed.Msg.ID, "network", core::Time{}); });
  auto hasDoc = [&](const std::string& id) {
    return *f.reader->with([&](sqlite::Conn& c) { return c.oneInt("SELECT doc IS NOT NULL FROM wa_outbox WHERE id = ?", id); });
  };
  // PruneWA takes the cut-off, not the present time. At day 29 the cut-off lies a day before kT0
  // and nothing is old enough; at day 31 it lies a day after, and the failed row loses its
  // document.
  auto prune = [&](core::Time now) { sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) { PruneWA(w, now - hours(24 * 30)); }); };
  prune(kT0 + hours(24 * 29));
  EXPECT_EQ(hasDoc(failed.Msg.ID), 1);
  prune(kT0 + hours(24 * 31));
  EXPECT_EQ(hasDoc(failed.Msg.ID), 0);
  EXPECT_EQ(hasDoc(queued.Msg.ID), 1);
  // Rows go a year after the cut-off for documents. Day 394 puts the cut-off at day 364, so both
  // rows stay; day 396 puts it at day 366, and the failed row goes.
  prune(kT0 + hours(24 * (365 + 29)));
  EXPECT_EQ(rows(), 2);
  prune(kT0 + hours(24 * (365 + 31)));
  EXPECT_EQ(rows(), 1);  // the queued row is never deleted
}

// The start time bounds the sent and failed counts. The message sent at one hour past kT0 counts
// from kT0 but not from two hours past it.
TEST_F(OutboxTest, CountsSinceATime) {
  Queued a = queue("a", "sale", false, kT0);
  Queued b = queue("b", "sale", false, kT0);
  queue("c", "sale", false, kT0);
  sqlite::InTx(*f.writer, [&](sqlite::WriteTx& w) {
    MarkWASent(w, a.Msg.ID, kT0 + hours(1));
    MarkWAFailed(w, b.Msg.ID, "not_on_whatsapp", core::Time{});
  });
  WACount n = f.reader->with([&](sqlite::Conn& c) { return WACounts(c, kT0); });
  EXPECT_EQ(n.Queued, 1);
  EXPECT_EQ(n.Failed, 1);
  EXPECT_EQ(n.Sent, 1);
  n = f.reader->with([&](sqlite::Conn& c) { return WACounts(c, kT0 + hours(2)); });
  EXPECT_EQ(n.Sent, 0);
  EXPECT_EQ(n.Failed, 0);
}

}  // namespace
}  // namespace zlm::whatsapp

namespace zlm::whatsapp {
namespace {

TEST(WAPhoneTest, InternationalDigitsForTheCountry) {
  struct Case {
    const char *number, *country, *want;
  };
  // A leading + or 00 marks a number as international already, so it gets no second country code.
  // 9198765432 starts with 91 but has only ten digits, so it is read as a national number and gets
  // the code in front. Without a country only the leading zeros go, and input without digits gives
  // an empty string.
  const Case cases[] = {
      {"98765 43210", "IN", "919876543210"},    {"098765-43210", "in", "919876543210"},
      {"919876543210", "IN", "919876543210"},   {"+44 20 7946 0958", "IN", "442079460958"},
      {"00971 50 123 4567", "IN", "971501234567"}, {"050 123 4567", "AE", "971501234567"},
      {"9198765432", "IN", "919198765432"},     {"0123", "", "123"},
      {"", "IN", ""},                            {"+", "IN", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WAPhone(c.number, c.country), c.want) << c.number << " " << c.country;
}

}  // namespace
}  // namespace zlm::whatsapp
