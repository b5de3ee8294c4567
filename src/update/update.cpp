#include "update/update.h"

#include <cctype>

#include "core/errors.h"
#include "core/fmt.h"

namespace zlm::update {

bool Requests::offer(Request r) {
  std::function<void()> f;
  {
    std::lock_guard lk(mu_);
    if (r_) return false;
    r_ = std::move(r);
    f = onPut_;
  }
  if (f) f();
  return true;
}

std::optional<Request> Requests::take() {
  std::lock_guard lk(mu_);
  std::optional<Request> out;
  out.swap(r_);
  return out;
}

void Requests::onPut(std::function<void()> f) {
  std::lock_guard lk(mu_);
  onPut_ = std::move(f);
}

bool versionParses(const std::string& v) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == start) return false;
    ++parts;
    if (i == v.size()) break;
    if (v[i] != '.') return false;
    ++i;
  }
  return parts == 3;
}

bool Service::active() const {
  return !c_.Product.empty() && versionParses(c_.Version) && !c_.ManagerURL.empty() && c_.PublicKey.size() == 32;
}

void Service::Run(const core::Signal& done) {
  if (!active()) return;
  // Checking for releases comes with the download and switch steps; until
  // then the service only lives as long as the process.
  done.wait();
}

std::optional<Journal> LoadJournal(const std::string&) {
  // No update record is written by this build.
  return std::nullopt;
}

std::optional<Journal> Startup(const std::string&, const std::string&) {
  // Without an update record no update can have stopped half way.
  return std::nullopt;
}

void Started(const std::string&, const std::string&) {}

void Rollback(const Place&, const Journal&, bool) {
  throw core::Error("the earlier version is not kept on this computer");
}

void Switch(const std::string&, const std::string&, const std::string& to, const Place&) {
  throw core::Error(core::format("this build cannot switch to version %s", to));
}

}  // namespace zlm::update
