#pragma once
// The Google Drive part of the API server's state: the lock that lets one
// copy, one sign-in's storing of its link or one disconnect run at a time,
// the flag the status shows while a copy uploads, and the sign-ins started
// and not yet finished. The first copy after a sign-in runs as a task of its
// own; the state ends those tasks (closing) and joins them when the server goes.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace zlm::api {

struct GDriveState {
  struct SignIn {
    std::string verifier;  // the PKCE verifier
    std::string redirect;  // the address Google sends the browser back to
    core::Time at;         // when it was started
  };

  // Held for a whole copy, while a finished sign-in stores its link, and
  // through a disconnect.
  std::mutex sync;
  // True while a copy is under way; read without a lock.
  std::atomic<bool> busy{false};
  // Guards signIns and signErr only; never held across a call to Google.
  std::mutex mu;
  std::map<std::string, SignIn> signIns;  // by state value
  std::string signErr;                    // the code of the last failed sign-in

  core::Signal closing;
  std::mutex tasksMu;
  std::vector<std::thread> tasks;

  GDriveState() = default;
  GDriveState(const GDriveState&) = delete;
  ~GDriveState() {
    closing.close();
    std::lock_guard lk(tasksMu);
    for (auto& t : tasks)
      if (t.joinable()) t.join();
  }
};

}  // namespace zlm::api
