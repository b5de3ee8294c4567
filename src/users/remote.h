#pragma once
// Remote access as the company keeps it: the setting "remote_on", the
// sessions opened through the relay (each waiting for the owner unless the
// owner opened it), and the diary of remote events (table remote_log, the
// newest 500 rows).
//
// Thread safety, connections and errors as users.h: reads take any
// connection, writes the caller's write transaction; NotFoundError for a
// device that is not there; database errors pass on.
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "sqlite/db.h"
#include "users/users.h"

namespace zlm::users {

// A remote session that exists but is not approved yet.
class WaitingError : public core::ErrorKind<WaitingError> {
 public:
  WaitingError() : ErrorKind("waiting for the owner") {}
  using ErrorKind::ErrorKind;
};

// One remote session as the owner sees it.
struct RemoteDevice {
  std::string ID;        // "id": the first 16 characters of the stored token hash
  std::string UserID;    // "userId"
  std::string User;      // "user": the user's name
  std::string Device;    // "device"
  std::string IP;        // "ip": the phone's address at sign-in
  std::string Since;     // "since": created_at
  std::string Seen;      // "seen": seen_at
  bool Approved = false;  // "approved"
  core::Json toJson() const;
};

// One diary row.
struct RemoteEvent {
  std::string At;      // "at"
  std::string Event;   // "event"
  std::string User;    // "user"
  std::string Device;  // "device"
  std::string IP;      // "ip"
  core::Json toJson() const;
};

// The rows the diary keeps.
inline constexpr int kRemoteLogRows = 500;
// A device id's length.
inline constexpr std::size_t kDeviceIDLength = 16;

// Whether "remote_on" reads exactly "1".
bool RemoteOn(sqlite::Conn& q);
// On: needs an owner with a PIN ("Set the owner's PIN first"). Off: ends
// every remote session first.
void SetRemote(sqlite::WriteTx& tx, bool on);

// What a remote session token stands for at the moment of the read.
struct RemoteCheck {
  std::optional<User> user;  // the user of a live session, approved or waiting
  bool waiting = false;      // the session waits for the owner
  // The session is over (unseen for more than 30 days, its user stopped or
  // without the remote right): the caller ends it with Logout.
  bool ended = false;
  // Approved and live, but last seen more than an hour ago: TouchSession.
  bool stale = false;
};
// Only sessions opened through the relay are found here.
RemoteCheck FindRemoteSession(sqlite::Conn& q, const std::string& token);

// Every remote session: waiting ones first, then newest first.
std::vector<RemoteDevice> RemoteDevices(sqlite::Conn& q);
// The number of remote sessions waiting for the owner.
int64_t RemoteAsks(sqlite::Conn& q);
// Lets the device in (again), renewing its seen_at; answers it as it was.
RemoteDevice ApproveRemote(sqlite::WriteTx& tx, const std::string& id);
// Ends the device's session; answers it as it was.
RemoteDevice RemoveRemote(sqlite::WriteTx& tx, const std::string& id);

// Writes one diary row and drops those beyond the newest kRemoteLogRows.
void LogRemote(sqlite::WriteTx& tx, const std::string& event, const std::string& userName, const std::string& device,
               const std::string& ip);
// The newest diary rows, at most limit, newest first.
std::vector<RemoteEvent> RemoteLog(sqlite::Conn& q, int limit);

}  // namespace zlm::users
