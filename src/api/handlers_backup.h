#pragma once
// The backup routes: the backup status, a backup by hand, and downloading a
// backup. All answer only on the main computer.
#include "api/route.h"

namespace zlm::api {

void backupStatus(Server& s, Request& r, ResponseWriter& w);
void makeBackup(Server& s, Request& r, ResponseWriter& w);
void downloadBackup(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
