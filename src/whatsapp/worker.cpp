/*
 * Takes queued messages from the outbox one at a time, hands them to the link and records how each
 * send ended. RunWorker calls SendDue in a loop and prunes old rows between passes. SendDue reads
 * through env.reader, writes through env.writer and sends through env.link. A row is marked only
 * after its send has ended, so a pass cut short before that leaves it unmarked. SendVia is the
 * network side of one send: look up, upload, send.
 */
#include "whatsapp/worker.h"

#include <array>
#include <ctime>

#include "core/log.h"
#include "core/random.h"
#include "sqlite/db.h"
#include "whatsapp/outbox.h"

namespace zlm::whatsapp {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Indexed by the row's Tries before the failure: Tries 0 waits 1 minute, Tries 4 waits 3 hours,
// and from 5 on SendDue passes an empty time instead.
constexpr std::array<core::Duration, 5> kRetryWaits = {minutes(1), minutes(5), minutes(15), hours(1), hours(3)};

// Midnight of t's local calendar date, days calendar days later.
core::Time localMidnight(core::Time t, int days) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // mktime normalises a day past the month's end, so 31 January plus 1 becomes 1 February. The -1
  // makes it work out summer time for the new date instead of keeping t's.
  tm.tm_mday += days;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

core::Duration randomGap() {
  std::string b = core::RandomBytes(4);
  uint32_t r = 0;
  for (unsigned char c : b) r = (r << 8) | c;
  return seconds(4) + core::Duration(r % 5000);
}

}  // namespace

std::string Digits(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Zeros are dropped only while out is empty, so "0091 98-0" gives "91980". A string of zeros
    // alone gives an empty result, which SendVia refuses.
    if (c >= '0' && c <= '9' && !(out.empty() && c == '0')) out.push_back(c);
  }
  return out;
}

std::string SendVia(const Client& c, const std::string& secret, const std::string& key, const std::string& phone,
                    const std::string& text, const Doc* doc, const core::Signal& stop) {
  std::string digits = Digits(phone);
  if (digits.empty()) throw NotOnWhatsAppError();
  Lookup who = c.LookupPhone(secret, digits);
  if (!who.OnWhatsApp || who.JID.empty()) throw NotOnWhatsAppError();
  if (doc && !doc->Data.empty()) {
    OutDoc d{c.Upload(secret, doc->Data, doc->Mime), doc->Mime, doc->Name, text};
    return c.Send(secret, key, who.JID, text, &d, stop);
  }
  return c.Send(secret, key, who.JID, text, nullptr, stop);
}

void SendDue(WorkerEnv& env, const core::Signal& stop) {
  while (!stop.closed()) {
    if (!env.link.Online()) return;
    core::Time now = env.clock.now();
    WAMessage m;
    std::string doc;
    try {
      core::Time dayStart = localMidnight(now, 0);
      WACount n = env.reader.with([&](sqlite::Conn& c) { return WACounts(c, dayStart); });
      if (n.Sent >= kDailyLimit) {
        sqlite::InTx(env.writer, [&](sqlite::WriteTx& w) { DelayWA(w, localMidnight(now, 1) + hours(9)); });
        return;
      }
      auto due = env.reader.with([&](sqlite::Conn& c) { return DueWA(c, now, 1); });
      if (due.empty()) return;
      m = std::move(due.front());
      if (m.HasDoc) doc = env.reader.with([&](sqlite::Conn& c) { return WADoc(c, m.ID); });
    } catch (const std::exception& e) {
      core::Logf("whatsapp outbox: %v", e.what());
      return;
    }
    Doc d{m.DocName, "application/pdf", doc};
    bool sent = false;
    std::string word;
    try {
      env.link.Send(m.ID, m.Phone, m.Body, doc.empty() ? nullptr : &d, stop);
      sent = true;
    } catch (const NotLinkedError&) {
      // Nothing is written to the row, so a lost link uses up no retry.
      return;
    } catch (const NotOnWhatsAppError&) {
      word = "not_on_whatsapp";
    } catch (const std::exception& e) {
      core::Logf("whatsapp send %s %s: %v", m.Kind, m.RefNo, e.what());
      word = "network";
    }
    if (sent && env.afterSendForTest) env.afterSendForTest();
    try {
      core::Time at = env.clock.now();
      sqlite::InTx(env.writer, [&](sqlite::WriteTx& w) {
        if (sent) {
          MarkWASent(w, m.ID, at);
        } else if (word == "network" && m.Tries < static_cast<int64_t>(kRetryWaits.size())) {
          MarkWAFailed(w, m.ID, word, at + kRetryWaits[static_cast<std::size_t>(m.Tries)]);
        } else {
          MarkWAFailed(w, m.ID, word, core::Time{});
        }
      });
    } catch (const std::exception& e) {
      core::Logf("whatsapp outbox: %v", e.what());
      return;
    }
    env.publish();
    if (!env.clock.sleep(env.gap ? env.gap() : randomGap(), stop)) return;
  }
}

void RunWorker(WorkerEnv& env, const core::Signal& done) {
  std::optional<core::Time> lastPrune;
  while (!done.closed()) {
    SendDue(env, done);
    core::Time now = env.clock.now();
    if (!lastPrune || now - *lastPrune > hours(1)) {
      // Set before the attempt, so a failed prune also waits an hour before the next one.
      lastPrune = now;
      try {
        sqlite::InTx(env.writer, [&](sqlite::WriteTx& w) { PruneWA(w, now - hours(24 * 30)); });
      } catch (const std::exception& e) {
        core::Logf("whatsapp prune: %v", e.what());
      }
    }
    if (env.waitForWork) {
      // This wait is not given done, so a stop is seen only once it returns and the loop condition
      // runs.
      env.waitForWork(seconds(20));
    } else if (!env.clock.sleep(seconds(20), done)) {
      return;
    }
  }
}

}  // namespace zlm::whatsapp
