#pragma once
// The WhatsApp outbox: every message to a customer is first a row of the
// company's wa_outbox table; the send worker takes due rows one at a time.
// Rows go queued -> sent | failed | cancelled; a row stays "queued" while it
// is in flight, so a process killed between the send and its record retries
// it (the send carries the row id, which the service uses to answer a
// repeated send with the first send's id instead of delivering twice).
//
// Thread safety: free functions on the caller's connection; writes take the
// writer's connection inside the caller's write transaction or run one
// statement each. Errors: InvalidError for a message that cannot be queued,
// NotFoundError for RetryWA/CancelWA on no qualifying row, SqliteError as is.
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"

namespace zlm::sqlite {
class Conn;
class WriteTx;
}

namespace zlm::whatsapp {

// One outbox row as the API shows it; the document bytes stay out.
struct WAMessage {
  std::string ID;         // "id"
  std::string Kind;       // "kind"
  std::string Ref;        // "ref"
  std::string RefNo;      // "refNo"
  std::string Phone;      // "phone"
  std::string Name;       // "name"
  std::string Body;       // "body"
  std::string DocName;    // "docName"
  bool HasDoc = false;    // "hasDoc"
  std::string State;      // "state"
  int64_t Tries = 0;      // "tries"
  std::string Error;      // "error"
  std::string NextAt;     // "nextAt"
  std::string CreatedAt;  // "createdAt"
  std::string SentAt;     // "sentAt"
  std::string UserName;   // "userName"
};

struct Queued {
  WAMessage Msg;
  bool Added = false;  // false: an earlier row for the same ref and kind stands
};

struct WACount {
  int64_t Queued = 0;
  int64_t Failed = 0;
  int64_t Sent = 0;
};

inline constexpr std::size_t kMaxBodyLetters = 4000;

// The UTC timestamp text of the outbox: 2026-12-14T04:00:00Z.
std::string WATime(core::Time t);

// Queues msg (Kind, Ref, RefNo, Phone, Name, Body, DocName, UserName) with
// doc at now. Run inside one write transaction (the dedupe reads and the
// insert must see one state).
Queued QueueWA(sqlite::WriteTx& tx, const std::string& doc, bool automatic, WAMessage msg, core::Time now);
std::vector<WAMessage> DueWA(sqlite::Conn& c, core::Time now, int limit);
std::string WADoc(sqlite::Conn& c, const std::string& id);
void MarkWASent(sqlite::WriteTx& w, const std::string& id, core::Time at);
// A zero next (core::Time{}) fails the row for good.
void MarkWAFailed(sqlite::WriteTx& w, const std::string& id, const std::string& word, core::Time next);
void DelayWA(sqlite::WriteTx& w, core::Time until);
void RetryWA(sqlite::WriteTx& w, const std::string& id, core::Time now);
void CancelWA(sqlite::WriteTx& w, const std::string& id);
// Newest first; limit outside 1..500 means 100.
std::vector<WAMessage> WAMessages(sqlite::Conn& c, const std::string& ref, int limit);
WACount WACounts(sqlite::Conn& c, core::Time since);
void PruneWA(sqlite::WriteTx& w, core::Time cut);

}  // namespace zlm::whatsapp

namespace zlm::whatsapp {

// A typed mobile number as international digits for the company's country
// (two capital letters, may be empty): "00" or "+" numbers keep their own
// code; others get the country's dialling code unless they already carry it.
std::string WAPhone(std::string_view number, std::string_view country);

}  // namespace zlm::whatsapp
