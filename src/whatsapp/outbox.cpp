/*
 * Keeps outgoing messages as rows of wa_outbox and turns phone numbers into international digits.
 * QueueWA adds a row as queued, DueWA lists those whose time has come, and the sender reports back
 * through MarkWASent or MarkWAFailed, which end the row or set its next time. Changes of state
 * test the present state in their WHERE clause, so a late report cannot overwrite a cancelled row.
 * Nothing is held in memory between calls: writers work in the caller's transaction.
 */
#include "whatsapp/outbox.h"

#include <cctype>
#include <ctime>

#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/sys.h"
#include "core/utf8.h"
#include "sqlite/db.h"

namespace zlm::whatsapp {

namespace {

// An outbox row as stored; the document itself stays in its row, only
// whether there is one is read.
const core::FieldTable<WAMessage>& waRowFields() {
  using core::Field;
  using R = WAMessage;
  // selectWA takes its column list from this table and scanWA reads the row back through it, so
  // the two stay in step. Other SELECTs must not be passed to scanWA.
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("kind", &R::Kind).column("kind"),
      Field("ref", &R::Ref).column("ref"),
      Field("refNo", &R::RefNo).column("ref_no"),
      Field("phone", &R::Phone).column("phone"),
      Field("name", &R::Name).column("name"),
      Field("body", &R::Body).column("body"),
      Field("docName", &R::DocName).column("doc_name"),
      Field("hasDoc", &R::HasDoc).column("doc IS NOT NULL AND length(doc) > 0"),
      Field("state", &R::State).column("state"),
      Field("tries", &R::Tries).column("tries"),
      Field("error", &R::Error).column("error"),
      Field("nextAt", &R::NextAt).column("next_at"),
      Field("createdAt", &R::CreatedAt).column("created_at"),
      Field("sentAt", &R::SentAt).column("sent_at"),
      Field("userName", &R::UserName).column("user_name"),
  };
  return table;
}

WAMessage scanWA(const sqlite::Stmt& st) {
  WAMessage m;
  waRowFields().ReadColumns(sqlite::StmtRow(st), m);
  return m;
}

// The counts since a time (?1) of the outbox's states.
const core::FieldTable<WACount>& waCountFields() {
  using core::Field;
  static const core::FieldTable<WACount> table{
      Field("queued", &WACount::Queued).column("(SELECT count(*) FROM wa_outbox WHERE state = 'queued')"),
      Field("failed", &WACount::Failed)
          .column("(SELECT count(*) FROM wa_outbox WHERE state = 'failed' AND created_at >= ?1)"),
      Field("sent", &WACount::Sent).column("(SELECT count(*) FROM wa_outbox WHERE state = 'sent' AND sent_at >= ?1)"),
  };
  return table;
}

std::vector<WAMessage> collectWA(sqlite::Stmt st) {
  std::vector<WAMessage> out;
  while (st.next()) out.push_back(scanWA(st));
  return out;
}

std::string selectWA(std::string_view rest) {
  return "SELECT " + waRowFields().Columns() + " FROM wa_outbox " + std::string(rest);
}

}  // namespace

// UTC at fixed width, so comparing two of these texts in SQL compares the times. Fractions of a
// second are lost.
std::string WATime(core::Time t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Checks come before any write. An automatic message is not repeated: a queued or sent row of the
// same ref and kind is returned with false, while a failed or cancelled one does not stop a new
// row. A manual message replaces the queued one instead. With an empty ref neither rule applies.
Queued QueueWA(sqlite::WriteTx& tx, const std::string& doc, bool automatic, WAMessage msg, core::Time now) {
  msg.Body = core::TrimSpace(msg.Body);
  if (msg.Phone.empty()) throw core::InvalidError("There is no mobile number to send this to.");
  if (msg.Body.empty() && doc.empty()) throw core::InvalidError("The message is empty.");
  if (core::LetterCount(msg.Body) > kMaxBodyLetters) {
    throw core::InvalidError(core::Format("The message is too long; keep it under %d letters.", kMaxBodyLetters));
  }
  if (!msg.Ref.empty()) {
    if (automatic) {
      auto st = tx.query(selectWA("WHERE ref = ? AND kind = ? AND state IN ('queued', 'sent') "
                                  "ORDER BY created_at DESC LIMIT 1"),
                         msg.Ref, msg.Kind);
      if (st.next()) return {scanWA(st), false};
    } else {
      tx.exec("UPDATE wa_outbox SET state = 'cancelled', doc = NULL WHERE ref = ? AND kind = ? AND state = 'queued'",
              msg.Ref, msg.Kind);
    }
  }
  // Overwrites whatever the caller put in these fields, so the returned message matches the values
  // written in the INSERT.
  msg.ID = core::NewID();
  msg.HasDoc = !doc.empty();
  msg.State = "queued";
  msg.Tries = 0;
  msg.Error.clear();
  msg.NextAt = msg.CreatedAt = WATime(now);
  msg.SentAt.clear();
  auto ins = tx.prepare(
      "INSERT INTO wa_outbox(id, kind, ref, ref_no, phone, name, body, doc_name, doc, state, tries, error, next_at, "
      "created_at, sent_at, user_name) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, 'queued', 0, '', ?, ?, '', ?)");
  ins.bindAll(msg.ID, msg.Kind, msg.Ref, msg.RefNo, msg.Phone, msg.Name, msg.Body, msg.DocName);
  if (doc.empty()) {
    // An absent document is stored as NULL, which the hasDoc column expression reads as false.
    ins.bind(9, sqlite::Null{});
  } else {
    ins.bind(9, sqlite::Blob{doc});
  }
  ins.bind(10, msg.NextAt).bind(11, msg.CreatedAt).bind(12, msg.UserName);
  ins.run();
  return {std::move(msg), true};
}

// Reading does not claim a row: it stays queued until a result is recorded, so after a crash it is
// due again.
std::vector<WAMessage> DueWA(sqlite::Conn& c, core::Time now, int limit) {
  return collectWA(
      c.query(selectWA("WHERE state = 'queued' AND next_at <= ? ORDER BY next_at, created_at LIMIT ?"), WATime(now), limit));
}

std::string WADoc(sqlite::Conn& c, const std::string& id) {
  auto st = c.query("SELECT doc FROM wa_outbox WHERE id = ?", id);
  if (!st.next()) throw core::NotFoundError();
  return st.text(0);
}

// Drops the document, which is no longer needed once sent. A row that has left the queued state
// meanwhile is left alone without an error.
void MarkWASent(sqlite::WriteTx& w, const std::string& id, core::Time at) {
  w.exec("UPDATE wa_outbox SET state = 'sent', sent_at = ?, error = '', doc = NULL, tries = tries + 1 "
         "WHERE id = ? AND state = 'queued'",
         WATime(at), id);
}

// A default next means the failure is final. Otherwise the row stays queued and DueWA returns it
// again from next on. The document is kept in both cases.
void MarkWAFailed(sqlite::WriteTx& w, const std::string& id, const std::string& word, core::Time next) {
  if (next == core::Time{}) {
    w.exec("UPDATE wa_outbox SET state = 'failed', error = ?, tries = tries + 1 WHERE id = ? AND state = 'queued'",
           word, id);
  } else {
    w.exec("UPDATE wa_outbox SET error = ?, tries = tries + 1, next_at = ? WHERE id = ? AND state = 'queued'", word,
           WATime(next), id);
  }
}

// Only pushes times back: with until at 10:05 a row due at 10:01 moves to 10:05, and one due at
// 10:30 stays.
void DelayWA(sqlite::WriteTx& w, core::Time until) {
  std::string t = WATime(until);
  w.exec("UPDATE wa_outbox SET next_at = ? WHERE state = 'queued' AND next_at < ?", t, t);
}

// Accepts queued rows too, so a message waiting for its next try becomes due at once. A sent row
// or an unknown id changes nothing and throws.
void RetryWA(sqlite::WriteTx& w, const std::string& id, core::Time now) {
  if (w.exec("UPDATE wa_outbox SET state = 'queued', tries = 0, error = '', next_at = ? "
             "WHERE id = ? AND state IN ('failed', 'cancelled', 'queued')",
             WATime(now), id) == 0) {
    throw core::NotFoundError();
  }
}

void CancelWA(sqlite::WriteTx& w, const std::string& id) {
  if (w.exec("UPDATE wa_outbox SET state = 'cancelled', doc = NULL WHERE id = ? AND state = 'queued'", id) == 0) {
    throw core::NotFoundError();
  }
}

std::vector<WAMessage> WAMessages(sqlite::Conn& c, const std::string& ref, int limit) {
  // Out of range falls back to 100 and is not clamped: 501 gives 100 rows, not 500.
  if (limit < 1 || limit > 500) limit = 100;
  if (ref.empty()) return collectWA(c.query(selectWA("ORDER BY created_at DESC LIMIT ?"), limit));
  return collectWA(c.query(selectWA("WHERE ref = ? ORDER BY created_at DESC LIMIT ?"), ref, limit));
}

WACount WACounts(sqlite::Conn& c, core::Time since) {
  std::string t = WATime(since);
  // Both ?1 marks share the one bound time. Queued rows count whatever their age, failed ones by
  // creation time and sent ones by sending time.
  auto st = c.query("SELECT " + waCountFields().Columns(), t);
  WACount out;
  if (st.next()) waCountFields().ReadColumns(sqlite::StmtRow(st), out);
  return out;
}

// Works in two steps: failed and cancelled rows older than cut lose their document, and rows a
// further year older are deleted. Queued rows are untouched by both, however old.
void PruneWA(sqlite::WriteTx& w, core::Time cut) {
  w.exec("UPDATE wa_outbox SET doc = NULL WHERE state IN ('failed', 'cancelled') AND doc IS NOT NULL "
         "AND created_at < ?",
         WATime(cut));
  // One calendar year before the cut, in UTC as the column is.
  std::time_t s = std::chrono::system_clock::to_time_t(cut);
  std::tm tm{};
  gmtime_r(&s, &tm);
  tm.tm_year -= 1;
  core::Time yearBefore = std::chrono::system_clock::from_time_t(core::UtcSeconds(tm));
  w.exec("DELETE FROM wa_outbox WHERE state <> 'queued' AND created_at < ?", WATime(yearBefore));
}

}  // namespace zlm::whatsapp

namespace zlm::whatsapp {

namespace {

struct DialCode {
  std::string_view country, code;
};

constexpr DialCode kDialCodes[] = {
    {"IN", "91"},  {"LK", "94"},  {"AU", "61"},  {"TH", "66"}, {"AE", "971"}, {"PK", "92"},  {"NZ", "64"},
    {"VN", "84"},  {"SA", "966"}, {"US", "1"},   {"ZA", "27"}, {"JP", "81"},  {"QA", "974"}, {"CA", "1"},
    {"KE", "254"}, {"CN", "86"},  {"OM", "968"}, {"GB", "44"}, {"NG", "234"}, {"KR", "82"},  {"KW", "965"},
    {"SG", "65"},  {"EG", "20"},  {"TR", "90"},  {"BH", "973"}, {"MY", "60"}, {"ID", "62"},  {"DE", "49"},
    {"NP", "977"}, {"BD", "880"}, {"PH", "63"},  {"FR", "33"},
};

std::string withoutLeadingZeros(const std::string& d) {
  // Text of zeros alone has to be caught, as substr would throw on npos.
  std::size_t i = d.find_first_not_of('0');
  return i == std::string::npos ? std::string() : d.substr(i);
}

}  // namespace

// "0049 30 1234", "+49 30 1234" and "030 1234" with country "DE" all give "49301234". A country
// not in the table adds no code, and a number without digits gives an empty string.
std::string WAPhone(std::string_view number, std::string_view country) {
  std::string trimmed = core::TrimSpace(number);
  bool plus = !trimmed.empty() && trimmed.front() == '+';
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() >= 2 && digits.compare(0, 2, "00") == 0) return withoutLeadingZeros(digits);
  if (plus || digits.empty()) return digits;
  std::string upper(country);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string_view code;
  for (const auto& d : kDialCodes) {
    if (d.country == upper) code = d.code;
  }
  if (code.empty()) return withoutLeadingZeros(digits);
  // Only a number of more than 10 digits is taken to carry its code already. For "IN",
  // "919876543210" stays as it is, but the ten digits "9198765432" may merely begin with 91 and
  // become "919198765432".
  if (digits.size() > 10 && digits.compare(0, code.size(), code) == 0) return digits;
  return std::string(code) + withoutLeadingZeros(digits);
}

}  // namespace zlm::whatsapp
