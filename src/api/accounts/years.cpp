/*
 * Answers requests about accounting years: one handler reads a summary for a from/to span, and
 * three change the books by closing, undoing or keeping a year. Each change runs in a single write
 * transaction and then replies with the configuration answer, built only after the write has
 * returned. The body structs turn the request's JSON into the inputs of the accounts calls.
 */
#include <nlohmann/json.hpp>

#include "accounts/year_close.h"
#include "api/config.h"
#include "api/accounts/handlers_books.h"
#include "api/http_names.h"
#include "api/server.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"

namespace zlm::api {
namespace {

// A map of texts sent as a JSON object; a member that is not a text makes
// the request unreadable.
std::map<std::string, std::string> textMapOf(const core::Json& j) {
  std::map<std::string, std::string> out;
  // Null gives an empty map, while an array, number or plain text throws: {"a": "x"} yields one
  // entry, [] is refused.
  if (j.is_null()) return out;
  if (!j.is_object()) throw core::InvalidError(std::string(core::kUnreadable));
  for (const auto& [key, value] : j.items()) {
    std::string text;
    core::JsonIn::readValue(value, text);
    out.emplace(key, std::move(text));
  }
  return out;
}

struct CloseYearBody {
  accounts::CloseYearInput in;
  void read(const JsonIn& j) {
    j.get("to", in.To);
    core::Json series, entries;
    // The map is replaced only when get reports the member; otherwise in.Series keeps its default.
    if (j.get("series", series)) in.Series = textMapOf(series);
    if (j.get("entries", entries)) in.Entries = textMapOf(entries);
    j.get("month", in.Month);
  }
};

struct KeepYearBody {
  std::string from;
  void read(const JsonIn& j) { j.get("from", from); }
};

}  // namespace

void yearSummary(Server& s, Request& r, ResponseWriter& w) {
  const std::string from = r.queryValue("from"), to = r.queryValue("to");
  accounts::YearSummary sum = s.read([&](sqlite::Conn& q) { return accounts::YearSummaryOf(q, from, to); });
  WriteJson(w, 200, accounts::YearSummaryJson(sum));
}

void closeYear(Server& s, Request& r, ResponseWriter& w) {
  CloseYearBody body;
  ReadJson(r, body);
  // The clock is read once, so the date and the timestamp passed to CloseYear describe the same
  // instant, even around midnight.
  const core::Time now = core::ProgramClock().now();
  s.write([&](sqlite::WriteTx& tx) {
    accounts::CloseYear(tx, body.in, core::LocalDate(now), core::Rfc3339Local(now));
  });
  WriteJson(w, 200, configAnswer(s, r));
}

void undoYear(Server& s, Request& r, ResponseWriter& w) {
  // An exception leaving the write also skips the answer below.
  s.write([&](sqlite::WriteTx& tx) { accounts::UndoYear(tx); });
  WriteJson(w, 200, configAnswer(s, r));
}

void keepYear(Server& s, Request& r, ResponseWriter& w) {
  KeepYearBody body;
  ReadJson(r, body);
  s.write([&](sqlite::WriteTx& tx) { accounts::KeepYear(tx, body.from); });
  WriteJson(w, 200, configAnswer(s, r));
}

}  // namespace zlm::api
