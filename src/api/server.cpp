#include "api/server.h"

#include <openssl/sha.h>

#include "http/respond.h"
#include "core/random.h"
#include "api/http_names.h"

namespace zlm::api {
namespace {

DriveClientMaker& driveMaker() {
  static DriveClientMaker m;
  return m;
}

}  // namespace

void setDriveClientMaker(DriveClientMaker make) { driveMaker() = std::move(make); }

std::string Product::Name() const { return Edition ? Edition->Product : "Zelmora"; }

std::string Product::icon() const {
  if (Edition) return Edition->Icon;
  std::optional<std::string_view> b;
  if (editionFiles) b = editionFiles->read("icons/default.svg");
  else b = core::embedded().read("editions/icons/default.svg");
  return b ? std::string(*b) : std::string();
}

Server::Server(Parts p)
    : st_(std::move(p.st)),
      ping_(std::move(p.ping)),
      masks_(std::move(p.masks)),
      ui_(std::move(p.ui)),
      port_(p.port),
      gen_(std::move(p.gen)),
      prints_(std::move(p.prints)),
      product_(std::move(p.product)),
      hub_(std::make_shared<Hub>()) {
  if (!ui_) ui_ = std::shared_ptr<const core::FileTree>(core::subTree(core::embedded(), "web/"));
  if (auto idx = ui_->read("index.html")) {
    unsigned char sum[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(idx->data()), idx->size(), sum);
    uiBuild_ = core::hexEncode(std::string_view(reinterpret_cast<const char*>(sum), 6));
    std::string page(*idx);
    constexpr std::string_view title = "<title>Zelmora</title>";
    if (auto at = page.find(title); at != std::string::npos) page.replace(at, title.size(), "<title></title>");
    index_ = std::move(page);
  }
}

Server::~Server() = default;

void Server::UseCompanies(CompaniesConfig c) { cos_ = std::move(c); }
void Server::SetLocalName(std::string name) { localName_ = std::move(name); }

void Server::UseBackup(BackupConfig c) {
  bk_ = std::move(c);
  if (driveMaker()) gdc_ = driveMaker()();
}

void Server::UseWhatsApp(std::shared_ptr<WALink> wa) {
  wa_ = std::move(wa);
  waKick_ = std::make_shared<Kick>();
}

void Server::UseRemote(std::shared_ptr<RemoteLink> link) {
  remote_ = std::move(link);
  remoteTries_.setLock(std::chrono::minutes(15));
}
void Server::UseUpdate(std::shared_ptr<update::Service> upd) { upd_ = std::move(upd); }

void Server::CloseEvents() { hub_->close(); }

void Server::WAChanged() {
  hub_->publish("whatsapp");
  if (waKick_) waKick_->kick();
}

api::Handler Server::Handler() {
  router_ = std::make_unique<Router>();
  registerRoutes(*router_);
  api::Handler h = router_->handler();
  h = live(std::move(h));
  h = auth(std::move(h));
  h = sameCompany(std::move(h));
  h = hostGuard(std::move(h));
  return recoverer(std::move(h));
}

void Kick::kick() {
  std::lock_guard lk(mu_);
  sig_.close();
}

bool Kick::wait(core::Duration d) {
  core::Signal s;
  {
    std::lock_guard lk(mu_);
    s = sig_;
  }
  bool woken = !core::clock().sleep(d, s);
  if (woken) {
    std::lock_guard lk(mu_);
    if (sig_.closed()) sig_ = core::Signal();
  }
  return woken;
}

}  // namespace zlm::api
