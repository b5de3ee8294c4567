#include "users/remote.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/fields.h"

namespace zlm::users {

namespace {

using sqlite::Conn;

constexpr int64_t kRemoteIdleSeconds = 30LL * 24 * 3600;
constexpr std::size_t kRemoteDeviceBytes = 60;

const core::FieldTable<RemoteDevice>& remoteDeviceFields() {
  using core::Field;
  static const core::FieldTable<RemoteDevice> table{
      Field("id", &RemoteDevice::ID).column("substr(s.token, 1, 16)"),
      Field("userId", &RemoteDevice::UserID).column("s.user_id"),
      Field("user", &RemoteDevice::User).column("u.name"),
      Field("device", &RemoteDevice::Device).column("s.device"),
      Field("ip", &RemoteDevice::IP).column("s.ip"),
      Field("since", &RemoteDevice::Since).column("s.created_at"),
      Field("seen", &RemoteDevice::Seen).column("s.seen_at"),
      Field("approved", &RemoteDevice::Approved).column("s.approved <> 0"),
  };
  return table;
}

const core::FieldTable<RemoteEvent>& remoteEventFields() {
  using core::Field;
  static const core::FieldTable<RemoteEvent> table{
      Field("at", &RemoteEvent::At).column("at"),
      Field("event", &RemoteEvent::Event).column("event"),
      Field("user", &RemoteEvent::User).column("user_name"),
      Field("device", &RemoteEvent::Device).column("device"),
      Field("ip", &RemoteEvent::IP).column("ip"),
  };
  return table;
}

// At most 60 bytes, cut back to a character boundary.
std::string cutDeviceName(const std::string& device) {
  std::size_t cut = std::min(device.size(), kRemoteDeviceBytes);
  if (cut < device.size())
    while (cut > 0 && (static_cast<unsigned char>(device[cut]) & 0xC0) == 0x80) --cut;
  return device.substr(0, cut);
}

const std::string& deviceQuery() {
  static const std::string q = "SELECT " + remoteDeviceFields().Columns() +
                               " FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.remote = 1";
  return q;
}

}  // namespace

core::Json RemoteDevice::toJson() const {
  core::Json o;
  remoteDeviceFields().Write(*this, o);
  return o;
}

core::Json RemoteEvent::toJson() const {
  core::Json o;
  remoteEventFields().Write(*this, o);
  return o;
}

bool RemoteOn(Conn& q) { return q.oneText("SELECT value FROM settings WHERE key = 'remote_on'").value_or("") == "1"; }

void SetRemote(sqlite::WriteTx& tx, bool on) {
  if (on) {
    if (!Owner(tx).hasPin) throw core::InvalidError("Set the owner's PIN first");
  } else {
    tx.exec("DELETE FROM sessions WHERE remote = 1");
  }
  tx.exec("INSERT INTO settings(key, value) VALUES('remote_on', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          on ? "1" : "0");
}

RemoteCheck FindRemoteSession(Conn& q, const std::string& token) {
  RemoteCheck out;
  if (token.empty()) return out;
  auto row = q.query("SELECT " + userColumns() +
                         ", s.seen_at, s.approved FROM sessions s JOIN users u ON u.id = s.user_id "
                         "WHERE s.token = ? AND s.remote = 1",
                     TokenHash(token));
  if (!row.next()) return out;
  User user = scanUser(row).first;
  sqlite::StmtRow cols(row);
  auto seenAt = core::ParseRFC3339(cols.text(userColumnCount()));
  const bool approved = cols.int64(userColumnCount() + 1) != 0;
  auto idle = seenAt ? std::chrono::duration_cast<std::chrono::seconds>(core::ProgramClock().now() - *seenAt).count()
                     : std::numeric_limits<int64_t>::max();
  if (!user.active || !user.MayUseRemote() || idle > kRemoteIdleSeconds) {
    out.ended = true;
    return out;
  }
  out.waiting = !approved;
  out.stale = approved && idle > 3600;
  out.user = std::move(user);
  return out;
}

std::vector<RemoteDevice> RemoteDevices(Conn& q) {
  auto st = q.query(deviceQuery() + " ORDER BY s.approved, s.created_at DESC, s.token");
  std::vector<RemoteDevice> out;
  while (st.next()) remoteDeviceFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

int64_t RemoteAsks(Conn& q) {
  return q.oneInt("SELECT COUNT(*) FROM sessions WHERE remote = 1 AND approved = 0").value_or(0);
}

namespace {

// The device with exactly that id; NotFoundError otherwise.
RemoteDevice remoteDeviceOf(Conn& q, const std::string& id) {
  if (id.size() != kDeviceIDLength) throw core::NotFoundError();
  auto st = q.query(deviceQuery() + " AND substr(s.token, 1, 16) = ? ORDER BY s.token LIMIT 1", id);
  if (!st.next()) throw core::NotFoundError();
  RemoteDevice d;
  remoteDeviceFields().ReadColumns(sqlite::StmtRow(st), d);
  return d;
}

}  // namespace

RemoteDevice ApproveRemote(sqlite::WriteTx& tx, const std::string& id) {
  RemoteDevice d = remoteDeviceOf(tx, id);
  tx.exec("UPDATE sessions SET approved = 1, seen_at = ? WHERE remote = 1 AND substr(token, 1, 16) = ?",
          core::Timestamp(), id);
  return d;
}

RemoteDevice RemoveRemote(sqlite::WriteTx& tx, const std::string& id) {
  RemoteDevice d = remoteDeviceOf(tx, id);
  tx.exec("DELETE FROM sessions WHERE remote = 1 AND substr(token, 1, 16) = ?", id);
  return d;
}

void LogRemote(sqlite::WriteTx& tx, const std::string& event, const std::string& userName, const std::string& device,
               const std::string& ip) {
  tx.exec("INSERT INTO remote_log(at, event, user_name, device, ip) VALUES(?, ?, ?, ?, ?)", core::Timestamp(), event,
          userName, cutDeviceName(device), ip);
  tx.exec("DELETE FROM remote_log WHERE id <= (SELECT MAX(id) FROM remote_log) - ?", int64_t{kRemoteLogRows});
}

std::vector<RemoteEvent> RemoteLog(Conn& q, int limit) {
  auto st = q.query("SELECT " + remoteEventFields().Columns() + " FROM remote_log ORDER BY id DESC LIMIT ?",
                    int64_t{limit});
  std::vector<RemoteEvent> out;
  while (st.next()) remoteEventFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

}  // namespace zlm::users
