#include "whatsapp/whatsapp.h"

#include "core/errors.h"
#include "sqlite/db.h"

namespace zlm::whatsapp {

Service::Service(std::unique_ptr<sqlite::Conn> db, std::string productName)
    : db_(std::move(db)), productName_(std::move(productName)) {}

Service::~Service() { Close(); }

std::shared_ptr<Service> Service::Open(const sqlite::ConnOptions& options, const std::string& productName) {
  try {
    auto db = sqlite::Conn::open(options);
    // Reading the schema proves the file is a database under this key.
    db->oneInt("SELECT count(*) FROM sqlite_master");
    return std::shared_ptr<Service>(new Service(std::move(db), productName));
  } catch (const core::Error&) {
    core::rethrowWrapped("whatsapp link file: ");
  }
}

std::string Service::State() const {
  std::lock_guard lk(mu_);
  return state_;
}

void Service::OnChange(std::function<void()> f) {
  std::lock_guard lk(mu_);
  onChange_ = std::move(f);
}

void Service::Run(const core::Signal& done) {
  // Without a linked device there is nothing to connect.
  done.wait();
  Close();
}

void Service::Close() {
  std::unique_ptr<sqlite::Conn> db;
  {
    std::lock_guard lk(mu_);
    db.swap(db_);
  }
}

}  // namespace zlm::whatsapp
