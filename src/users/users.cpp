#include "users/users.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/clock.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"

namespace zlm::users {

using core::InvalidError;
using core::NotFoundError;
using sqlite::Conn;
using sqlite::Stmt;

namespace {

// Rounds of PBKDF2-SHA256 for every PIN hash this process makes and checks.
std::atomic<int> pinRounds{kPINHashRounds};
constexpr int64_t kSessionIdleSeconds = 30LL * 24 * 3600;
constexpr std::size_t kDeviceBytes = 60;

bool validPIN(const std::string& pin) {
  if (pin.size() != kPINDigits) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string derive(const std::string& pin, const std::string& salt, std::size_t len) {
  std::string key(len, '\0');
  if (len == 0 ||
      PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        pinRounds.load(std::memory_order_relaxed), EVP_sha256(), static_cast<int>(len),
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    return {};
  return key;
}

// The checks of a user's input, in their order, inside the write
// transaction that stores it; tidies the input in place.
void checkUser(Conn& tx, const std::string& id, UserInput& in) {
  in.name = core::TidyName(in.name);
  if (in.name.empty()) throw InvalidError("Type a name");
  core::CheckName(in.name);
  if (core::LetterCount(in.name) > 40) throw InvalidError("The name is too long");
  auto other = tx.oneText("SELECT id FROM users WHERE name = ? COLLATE NOCASE AND id <> ? LIMIT 1", in.name, id);
  if (other) throw InvalidError(core::Format("%s is already there. Choose another name.", in.name));
  if (!in.pin.empty() && !validPIN(in.pin)) throw InvalidError(core::Format("The PIN must be %d digits", kPINDigits));
  in.perms.normalize();
}

std::string permsText(const Perms& p) { return core::DumpJson(p.toJson()); }

// The fourteen voucher types and money voucher kinds, in their order.
const std::vector<std::string>& knownVouchers() {
  static const std::vector<std::string> list = {
      "sale",        "sale_order",          "sale_challan",    "purchase", "purchase_order",
      "purchase_challan", "sale_return",    "sale_challan_return", "purchase_return",
      "purchase_challan_return", "payment", "receipt",         "contra",   "journal"};
  return list;
}

void deleteSessions(sqlite::WriteTx& c, const std::string& userID) { c.exec("DELETE FROM sessions WHERE user_id = ?", userID); }

}  // namespace

// ---- Perms -------------------------------------------------------------

void Perms::normalize() {
  if (job == "waiter" || job == "kitchen") {
    Perms kept;
    kept.job = job;
    kept.remote = remote;
    *this = kept;
    return;
  }
  job.clear();
  std::vector<std::string> kept;
  for (const auto& name : knownVouchers()) {
    bool held = std::find(vouchers.begin(), vouchers.end(), name) != vouchers.end();
    if (!held) continue;
    if (!seeCost && name.compare(0, 8, "purchase") == 0) continue;
    kept.push_back(name);
  }
  vouchers = std::move(kept);
  if (!seeCost) accounts = false;
  if (!discount || maxDiscount < 0 || maxDiscount > 100) maxDiscount = 0;
}

bool Perms::Can(std::string_view voucher) const {
  return std::find(vouchers.begin(), vouchers.end(), voucher) != vouchers.end();
}

Perms Perms::all() {
  Perms p;
  p.vouchers = knownVouchers();
  p.bills = p.items = p.parties = p.accounts = p.today = p.backdate = p.seeCost = p.exportData = true;
  p.discount = p.editPrice = p.editBills = p.editItems = p.newItems = p.remote = true;
  return p;
}

Perms Perms::defaultStaff() {
  Perms p;
  p.vouchers = {"sale", "sale_order", "sale_challan", "sale_return", "sale_challan_return", "receipt"};
  p.bills = p.items = p.parties = p.today = p.discount = true;
  p.maxDiscount = 10;
  return p;
}

namespace {

const core::FieldTable<Perms>& permsFields() {
  using core::Field;
  using P = Perms;
  static const core::FieldTable<P> table{
      Field("vouchers", &P::vouchers),
      Field("bills", &P::bills),
      Field("items", &P::items),
      Field("parties", &P::parties),
      Field("accounts", &P::accounts),
      Field("today", &P::today),
      Field("backdate", &P::backdate),
      Field("seeCost", &P::seeCost),
      Field("export", &P::exportData),
      Field("discount", &P::discount),
      Field("maxDiscount", &P::maxDiscount),
      Field("editPrice", &P::editPrice),
      Field("editBills", &P::editBills),
      Field("editItems", &P::editItems),
      Field("newItems", &P::newItems),
      Field("remote", &P::remote),
      Field("job", &P::job),
  };
  return table;
}

const core::FieldTable<User>& userFields() {
  using core::Field;
  static const core::FieldTable<User> table{
      Field("id", &User::id),
      Field("name", &User::name),
      Field("role", &User::role),
      Field("hasPin", &User::hasPin),
      Field(
          "perms", &User::perms, [](const core::Json& v, Perms& out) { out = Perms::fromJson(v); },
          [](const Perms& p, core::Json& out) { permsFields().Write(p, out); }),
      Field("active", &User::active),
      Field("createdAt", &User::createdAt),
      Field("lastLogin", &User::lastLogin),
  };
  return table;
}

}  // namespace

core::Json Perms::toJson() const {
  core::Json j;
  permsFields().Write(*this, j);
  return j;
}

Perms Perms::fromJson(const core::Json& v) {
  if (!v.is_object()) throw core::Error("perms: not an object");
  Perms p;
  auto flag = [&](const char* key, bool& out) {
    if (const core::Json* f = core::FindKey(v, key)) {
      if (f->is_null()) return;
      if (!f->is_boolean()) throw core::Error(core::Format("perms: %s is not true or false", key));
      out = f->get<bool>();
    }
  };
  if (const core::Json* f = core::FindKey(v, "vouchers"); f && !f->is_null()) {
    if (!f->is_array()) throw core::Error("perms: vouchers is not a list");
    for (const auto& e : *f) {
      if (!e.is_string()) throw core::Error("perms: vouchers holds a non-text");
      p.vouchers.push_back(e.get<std::string>());
    }
  }
  flag("bills", p.bills);
  flag("items", p.items);
  flag("parties", p.parties);
  flag("accounts", p.accounts);
  flag("today", p.today);
  flag("backdate", p.backdate);
  flag("seeCost", p.seeCost);
  flag("export", p.exportData);
  flag("discount", p.discount);
  flag("editPrice", p.editPrice);
  flag("editBills", p.editBills);
  flag("editItems", p.editItems);
  flag("newItems", p.newItems);
  flag("remote", p.remote);
  if (const core::Json* f = core::FindKey(v, "maxDiscount"); f && !f->is_null()) {
    // Unsigned first: the integer test is true for both kinds.
    if (f->is_number_unsigned()) {
      auto u = f->get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) throw core::Error("perms: maxDiscount is out of range");
      p.maxDiscount = static_cast<int64_t>(u);
    } else if (f->is_number_integer()) {
      p.maxDiscount = f->get<int64_t>();
    } else {
      throw core::Error("perms: maxDiscount is not a whole number");
    }
  }
  if (const core::Json* f = core::FindKey(v, "job"); f && !f->is_null()) {
    if (!f->is_string()) throw core::Error("perms: job is not a text");
    p.job = f->get<std::string>();
  }
  return p;
}

core::Json User::toJson() const {
  core::Json j;
  userFields().Write(*this, j);
  return j;
}

// ---- PIN hashes and tokens ----------------------------------------------

void SetPINHashRounds(int rounds) { pinRounds.store(std::max(rounds, 1), std::memory_order_relaxed); }

std::string HashPIN(const std::string& pin) {
  std::string salt = core::RandomBytes(16);
  return core::HexEncode(salt) + "$" + core::HexEncode(derive(pin, salt, 32));
}

bool PinMatches(const std::string& stored, const std::string& pin) {
  auto dollar = stored.find('$');
  if (dollar == std::string::npos) return false;
  std::string salt, want;
  if (!core::HexDecode(std::string_view(stored).substr(0, dollar), salt)) return false;
  if (!core::HexDecode(std::string_view(stored).substr(dollar + 1), want)) return false;
  std::string got = derive(pin, salt, want.size());
  if (got.empty() || got.size() != want.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < want.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ want[i]);
  return diff == 0;
}

std::string TokenHash(const std::string& token) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), md);
  return core::HexEncode(std::string_view(reinterpret_cast<char*>(md), sizeof md));
}

// ---- user rows --------------------------------------------------------------

namespace {

// A users row as stored; the PIN hash and the rights' JSON text become the
// user's flag and rights once read.
struct UserRow {
  std::string id;
  std::string name;
  std::string role;
  std::string pin;
  std::string perms;
  bool active = false;
  std::string createdAt;
  std::string lastLogin;
};

const core::FieldTable<UserRow>& userRowFields() {
  using core::Field;
  static const core::FieldTable<UserRow> table{
      Field("id", &UserRow::id).column("u.id"),
      Field("name", &UserRow::name).column("u.name"),
      Field("role", &UserRow::role).column("u.role"),
      Field("pin", &UserRow::pin).column("u.pin"),
      Field("perms", &UserRow::perms).column("u.perms"),
      Field("active", &UserRow::active).column("u.active IS 1"),
      Field("createdAt", &UserRow::createdAt).column("u.created_at"),
      Field("lastLogin", &UserRow::lastLogin).column("u.last_login"),
  };
  return table;
}

}  // namespace

const std::string& userColumns() {
  static const std::string columns = userRowFields().Columns();
  return columns;
}

int userColumnCount() { return userRowFields().ColumnCount(); }

std::pair<User, std::string> scanUser(const Stmt& row, int first) {
  UserRow r;
  userRowFields().ReadColumns(sqlite::StmtRow(row), r, first);
  User u;
  u.id = std::move(r.id);
  u.name = std::move(r.name);
  u.role = std::move(r.role);
  u.active = r.active;
  u.createdAt = std::move(r.createdAt);
  u.lastLogin = std::move(r.lastLogin);
  u.hasPin = !r.pin.empty();
  if (u.Admin()) {
    u.perms = Perms::all();
  } else if (r.perms.empty()) {
    u.perms = Perms::defaultStaff();
    u.perms.normalize();
  } else {
    try {
      u.perms = Perms::fromJson(core::ParseFirstJson(r.perms));
    } catch (const core::Error&) {
      u.perms = Perms::defaultStaff();
    }
    u.perms.normalize();
  }
  return {std::move(u), std::move(r.pin)};
}

namespace {

std::pair<User, std::string> readUser(Conn& q, const std::string& id) {
  auto row = q.query("SELECT " + userColumns() + " FROM users u WHERE u.id = ?", id);
  if (!row.next()) throw NotFoundError();
  return scanUser(row);
}

void putSetting(sqlite::WriteTx& tx, std::string_view key, std::string_view value) {
  tx.exec("INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
          value);
}

// A new session row for userID; answers the token, of which only the hash is
// stored.
std::string insertSession(sqlite::WriteTx& tx, const std::string& userID, const SessionInput& s) {
  std::string token = core::RandomHex(32);
  std::string at = core::Timestamp();
  // At most 60 bytes, cut back to a character boundary so the cut never
  // splits a multi-byte character.
  std::size_t cut = std::min<std::size_t>(s.device.size(), kDeviceBytes);
  if (cut < s.device.size())
    while (cut > 0 && (static_cast<unsigned char>(s.device[cut]) & 0xC0) == 0x80) --cut;
  tx.exec(
      "INSERT INTO sessions(token, user_id, device, created_at, seen_at, remote, approved, ip) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
      TokenHash(token), userID, s.device.substr(0, cut), at, at, s.remote ? 1 : 0, s.approved ? 1 : 0, s.address);
  tx.exec("UPDATE users SET last_login = ? WHERE id = ?", at, userID);
  return token;
}

}  // namespace

// ---- reading users --------------------------------------------------------

std::vector<User> Users(Conn& q) {
  std::vector<User> out;
  auto row = q.query("SELECT " + userColumns() +
                     " FROM users u ORDER BY (u.role = 'admin') DESC, u.created_at, u.name");
  while (row.next()) out.push_back(scanUser(row).first);
  return out;
}

User GetUser(Conn& q, const std::string& id) { return readUser(q, id).first; }

User Owner(Conn& q) {
  auto row = q.query("SELECT " + userColumns() +
                     " FROM users u WHERE u.role = 'admin' ORDER BY u.created_at LIMIT 1");
  if (!row.next()) throw NotFoundError();
  return scanUser(row).first;
}

std::string LoginMode(Conn& q) {
  // No row is "off"; a stored value, even an empty one, is answered as it is.
  return q.oneText("SELECT value FROM settings WHERE key = 'login_mode'").value_or("off");
}

Verified VerifyPIN(Conn& q, const std::string& id, const std::string& pin) {
  // A stand-in hash to check against when there is none, so that an unknown
  // id or a user without a PIN costs the same derivation as a real check.
  static const std::string standIn = HashPIN("0000");
  std::optional<std::pair<User, std::string>> found;
  try {
    found = readUser(q, id);
  } catch (const NotFoundError&) {
    PinMatches(standIn, pin);
    throw;
  }
  auto& [user, hash] = *found;
  bool right = hash.empty() ? (PinMatches(standIn, pin), false) : PinMatches(hash, pin);
  if (!user.active || !right) throw WrongPINError();
  return {std::move(user), std::move(hash)};
}

SessionCheck FindSession(Conn& q, const std::string& token) {
  SessionCheck out;
  if (token.empty()) return out;
  auto row = q.query("SELECT " + userColumns() +
                         ", s.seen_at FROM sessions s JOIN users u ON u.id = s.user_id "
                         "WHERE s.token = ? AND s.remote = 0",
                     TokenHash(token));
  if (!row.next()) return out;
  User user = scanUser(row).first;
  auto seenAt = core::ParseRFC3339(row.text(userColumnCount()));
  auto idle = seenAt ? std::chrono::duration_cast<std::chrono::seconds>(core::ProgramClock().now() - *seenAt).count()
                     : std::numeric_limits<int64_t>::max();
  if (!user.active || idle > kSessionIdleSeconds) {
    out.ended = true;
    return out;
  }
  out.stale = idle > 3600;
  out.user = std::move(user);
  return out;
}

// ---- changing users -------------------------------------------------------

User CreateUser(sqlite::WriteTx& tx, UserInput in) {
  checkUser(tx, "", in);
  if (in.pin.empty()) throw InvalidError(core::Format("Choose a %d-digit PIN", kPINDigits));
  std::string id = core::NewID();
  tx.exec("INSERT INTO users(id, name, role, pin, perms, created_at) VALUES(?, ?, 'user', ?, ?, ?)", id, in.name,
          HashPIN(in.pin), permsText(in.perms), core::Timestamp());
  return GetUser(tx, id);
}

User UpdateUser(sqlite::WriteTx& tx, const std::string& id, UserInput in) {
  User old = GetUser(tx, id);
  checkUser(tx, id, in);
  bool active = (in.active && !old.Admin()) ? *in.active : old.active;
  std::string perms = old.Admin() ? "" : permsText(in.perms);
  tx.exec("UPDATE users SET name = ?, perms = ?, active = ? WHERE id = ?", in.name, perms, active ? 1 : 0, id);
  if (!in.pin.empty()) tx.exec("UPDATE users SET pin = ? WHERE id = ?", HashPIN(in.pin), id);
  if (!in.pin.empty() || !active) deleteSessions(tx, id);
  return GetUser(tx, id);
}

void DeleteUser(sqlite::WriteTx& tx, const std::string& id) {
  User u = GetUser(tx, id);
  if (u.Admin()) throw InvalidError("The owner cannot be removed");
  deleteSessions(tx, id);
  tx.exec("DELETE FROM users WHERE id = ?", id);
}

// ---- sign-in and sessions ---------------------------------------------------

std::string SignIn(sqlite::WriteTx& tx, const Verified& v, const SessionInput& s) {
  auto [user, hash] = readUser(tx, v.user.id);
  if (!user.active || hash != v.pinHash) throw WrongPINError();
  return insertSession(tx, user.id, s);
}

std::string OpenSession(sqlite::WriteTx& tx, const std::string& userID, const SessionInput& s) {
  if (!GetUser(tx, userID).active) throw NotFoundError();
  return insertSession(tx, userID, s);
}

void TouchSession(sqlite::WriteTx& tx, const std::string& token) {
  tx.exec("UPDATE sessions SET seen_at = ? WHERE token = ?", core::Timestamp(), TokenHash(token));
}

void Logout(sqlite::WriteTx& tx, const std::string& token) { tx.exec("DELETE FROM sessions WHERE token = ?", TokenHash(token)); }

void SetLoginMode(sqlite::WriteTx& tx, const std::string& mode) {
  if (mode != "off" && mode != "phones" && mode != "all") throw InvalidError("Unknown login choice");
  if (mode != "off" && !Owner(tx).hasPin) throw InvalidError("Set the owner's PIN first");
  putSetting(tx, "login_mode", mode);
}

void SetOwnerPIN(sqlite::WriteTx& tx, const std::string& pin) {
  User owner = Owner(tx);
  if (!validPIN(pin)) throw InvalidError(core::Format("The PIN must be %d digits", kPINDigits));
  UserInput in;
  in.name = owner.name;
  in.pin = pin;
  UpdateUser(tx, owner.id, in);
}

}  // namespace zlm::users
