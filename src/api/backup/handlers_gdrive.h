#pragma once
// The Google Drive link of the open company and its cloud copies: signing in
// with Google, the result page the browser comes back to, a copy now, and
// disconnecting; the copy procedure and its schedule. Every route answers
// only on the main computer.
//
// The link is kept in the company setting "gdrive" as JSON; its refresh
// token is sealed under the company's data key and never logged. Copies go
// to the folder "Zelmora Backup", which keeps the newest 10 backups. The
// Recovery Key is never uploaded: whoever reaches that folder must not also
// find what opens the backups in it.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "api/route.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"

namespace zlm::api {

void gdriveStart(Server& s, Request& r, ResponseWriter& w);
void gdriveDone(Server& s, Request& r, ResponseWriter& w);
void gdriveNow(Server& s, Request& r, ResponseWriter& w);
void gdriveOff(Server& s, Request& r, ResponseWriter& w);

// ---- For this library and its tests ----

inline constexpr const char* kCloudFolder = "Zelmora Backup";
inline constexpr std::size_t kKeepInCloud = 10;

// The value of the setting "gdrive".
struct GDriveLink {
  std::string Refresh;   // "refresh" (stored sealed)
  std::string Email;     // "email"
  std::string Folder;    // "folder"
  std::string LastAt;    // "lastAt"
  std::string LastName;  // "lastName"
  std::string ErrCode;   // "errCode"
  std::string ErrAt;     // "errAt"
};

// The stored link; none when there is none, it does not read, it has no
// refresh token or that does not open with the company's key.
std::optional<GDriveLink> gdLink(Server& s);
// Stores the link (none empties the setting).
void putGDLink(Server& s, const std::optional<GDriveLink>& link);
// The "cloud" member of the backup status.
core::Json cloudStatus(Server& s);

enum class CloudMode { kScheduled, kAfterSignIn, kNow };
// One copy to Google Drive; throws what failed (GDriveNotConnectedError when
// there is no client, backup service or link).
void cloudSync(Server& s, const core::Signal& stop, CloudMode mode);
// The schedule: after 5 minutes and then every hour (15 minutes after an
// offline failure) a scheduled copy while ready() holds, until done; the
// waits are on clock.
void runCloud(Server& s, const core::Signal& done, const std::function<bool()>& ready,
              const core::Clock& clock = core::ProgramClock());
// "gd_revoked", "gd_full", "gd_offline" or "gd_failed".
std::string gdCode(const std::exception& e);

class GDriveNotConnectedError : public core::ErrorKind<GDriveNotConnectedError> {
 public:
  GDriveNotConnectedError() : ErrorKind("google drive not connected") {}
};

}  // namespace zlm::api
