#include "accounts/parties.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/random.h"
#include "core/utf8.h"
#include "sqlite/exact_sum.h"

namespace zlm::accounts {
namespace {

// The first code point of each run of ten decimal digits outside ASCII that
// phones are typed in (Arabic-Indic, Indic scripts, Thai, Lao, Tibetan,
// Myanmar, full width).
constexpr int32_t kDigitZeros[] = {0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66,
                                   0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20,
                                   0x1040, 0x17E0, 0x1810, 0xFF10};

int digitOf(int32_t cp) {
  if (cp >= '0' && cp <= '9') return cp - '0';
  for (int32_t zero : kDigitZeros)
    if (cp >= zero && cp < zero + 10) return cp - zero;
  return -1;
}

}  // namespace

std::string NormalizeMobile(std::string_view phone) {
  std::string digits;
  for (std::size_t i = 0; i < phone.size();) {
    int32_t cp = 0;
    std::size_t n = core::decodeRune(phone, i, cp);
    if (n == 0) n = 1;
    i += n;
    int d = digitOf(cp);
    if (d >= 0) digits.push_back(static_cast<char>('0' + d));
  }
  if (digits.size() == 12 && digits.starts_with("91")) return digits.substr(2);
  if (digits.size() == 11 && digits.starts_with("0")) return digits.substr(1);
  return digits;
}

std::optional<std::string> partyAttrs(sqlite::Conn& q, std::string_view id) {
  return q.oneText("SELECT attrs FROM parties WHERE id = ?", id);
}

std::optional<std::string> upsertParty(sqlite::WriteTx& tx, std::string_view group, const PartyTyped& p) {
  std::string now = core::Timestamp();
  auto update = [&](const std::string& id, const std::string& stored) {
    std::string attrs = core::MergeObjects(stored, p.Attrs.empty() ? "{}" : p.Attrs);
    tx.exec(
        "UPDATE parties SET name = CASE WHEN ?2 = '' THEN name ELSE ?2 END, attrs = ?3, "
        "updated_at = ?4 WHERE id = ?1",
        id, p.Name, attrs, now);
    return id;
  };
  if (!p.ID.empty()) {
    std::optional<std::string> stored = partyAttrs(tx, p.ID);
    if (!stored) throw core::InvalidError("This party was removed. Please choose the party again.");
    return update(p.ID, *stored);
  }
  if (!p.Mobile.empty()) {
    // "mobile <> ''" lets the planner use the index of known mobile numbers.
    sqlite::Stmt st = tx.query(
        "SELECT id, attrs FROM parties WHERE mobile = ? AND mobile <> '' ORDER BY created_at, id LIMIT 1", p.Mobile);
    if (st.next()) {
      std::string id = st.text(0), attrs = st.text(1);
      return update(id, attrs);
    }
  } else if (!p.Keep || p.Name.empty()) {
    return std::nullopt;
  }
  std::string id = core::NewID();
  tx.exec(
      "INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at, group_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, p.Name, p.Mobile, core::ObjectOrEmpty(p.Attrs), now, now, group);
  return id;
}

std::string partyKey(std::string_view id) { return "p:" + std::string(id); }

namespace {

// Every read of a party: its columns and the two parts of its balance, what
// its bills and its money entries move, each summed exactly (exact_sum).
constexpr const char* kPartyRead =
    "SELECT p.id, p.name, p.mobile, p.group_id, p.opening, p.opening_date, p.attrs, "
    "  (SELECT exact_sum(m.amount) FROM party_bill_moves m WHERE m.party_id = p.id), "
    "  (SELECT exact_sum(l.amount) FROM entry_lines l WHERE l.account = 'p:' || p.id) "
    "FROM parties p ";

Party scanParty(sqlite::Stmt& st) {
  Party p;
  p.ID = st.text(0);
  p.Name = st.text(1);
  p.Mobile = st.text(2);
  p.GroupID = st.text(3);
  p.Opening = st.int64(4);
  p.OpeningDate = st.text(5);
  p.Attrs = st.text(6);
  p.Balance = sqlite::Saturated(static_cast<__int128>(p.Opening) + st.int64(7) + st.int64(8));
  return p;
}

}  // namespace

Party GetParty(sqlite::Conn& q, std::string_view id) {
  sqlite::Stmt st = q.query(std::string(kPartyRead) + "WHERE p.id = ?", id);
  if (!st.next()) throw core::NotFoundError("party " + std::string(id));
  return scanParty(st);
}

std::optional<Party> PartyByMobile(sqlite::Conn& q, std::string_view mobile) {
  // The mobile index holds only parties that have one: saying so lets it serve.
  sqlite::Stmt st = q.query(std::string(kPartyRead) + "WHERE p.mobile = ? AND p.mobile <> ''", mobile);
  if (!st.next()) return std::nullopt;
  return scanParty(st);
}

Settled settledLater(sqlite::Conn& tx, std::string_view saleID) {
  sqlite::Stmt st = tx.query(
      "SELECT COALESCE(SUM(amount), 0), COALESCE(group_concat(no, ', '), '') FROM "
      "(SELECT b.amount, e.series || '-' || e.no AS no FROM entry_bills b JOIN entries e ON e.id = b.entry_id "
      " WHERE b.sale_id = ? ORDER BY e.date, e.created_at)",
      saleID);
  Settled out;
  if (st.next()) {
    out.Amount = st.int64(0);
    out.Numbers = st.text(1);
  }
  return out;
}

}  // namespace zlm::accounts
