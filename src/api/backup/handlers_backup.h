#pragma once
// The backup routes: the backup status, a backup by hand, and downloading a
// backup. All answer only on the main computer.
#include "api/route.h"
#include "core/clock.h"

namespace zlm::api {

void backupStatus(Server& s, Request& r, ResponseWriter& w);
void makeBackup(Server& s, Request& r, ResponseWriter& w);
void downloadBackup(Server& s, Request& r, ResponseWriter& w);
void driveBackup(Server& s, Request& r, ResponseWriter& w);
// Bringing a backup back: what there is to restore, choosing a source by
// upload or by name, its Recovery Key, the confirmation and cancelling.
void foundBackups(Server& s, Request& r, ResponseWriter& w);
void uploadRestore(Server& s, Request& r, ResponseWriter& w);
void pickRestore(Server& s, Request& r, ResponseWriter& w);
void recoveryKeyRestore(Server& s, Request& r, ResponseWriter& w);
// The key kept by the account server: an e-mailed code asked for again, and
// the code checked before the key is fetched.
void restoreCode(Server& s, Request& r, ResponseWriter& w);
void verifyRestoreCode(Server& s, Request& r, ResponseWriter& w);
void confirmRestore(Server& s, Request& r, ResponseWriter& w);
void cancelRestore(Server& s, Request& r, ResponseWriter& w);
// The conversation as it stands, so a reloaded screen goes on where it was:
// "none", "key" (chosen, no key yet) or "ready" with the staged summary.
void restoreNow(Server& s, Request& r, ResponseWriter& w);
// The Recovery Key file of the open company as a download; notes when it
// was last taken.
void recoveryFile(Server& s, Request& r, ResponseWriter& w);

// One round of the key-escrow loop: deposits the data key when the shop has
// a customer number that the key file does not carry yet; answers the wait
// before the next round.
core::Duration escrowRound(Server& s);

}  // namespace zlm::api
