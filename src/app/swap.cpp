#include "app/swap.h"

#include <chrono>
#include <filesystem>
#include <shared_mutex>
#include <utility>

#include "account/account.h"
#include "app/process.h"
#include "backup/backup.h"
#include "companies/companies.h"
#include "core/log.h"
#include "core/files.h"
#include "core/sys.h"
#include "gdrive/gdrive.h"
#include "remote/remote.h"
#include "sqlite/dbfile.h"
#include "store/store.h"
#include "update/update.h"
#include "whatsapp/whatsapp.h"

namespace zlm::app {

namespace {

sqlite::ConnOptions whatsAppOptions(const std::string& path, const vault::Key& key) {
  return {.path = path, .key = sqlite::RegisterKey(key.bytes()), .busyTimeout = std::chrono::seconds(10),
          .journalMode = sqlite::JournalMode::kWal, .foreignKeys = true};
}

}  // namespace

vault::Key ShopKey(const std::string& dir, const std::string& dbPath) {
  try {
    return vault::LoadOrCreate(dir).key;
  } catch (const core::OtherComputerError&) {
    // Only the vault's definite answer sets data aside; every other failure
    // stops the opening and leaves the data where it is.
  }
  std::string moved;
  try {
    moved = backup::SetAsideLocked(dir, dbPath);
  } catch (const core::Error&) {
    core::rethrowWrapped(core::Format("the data in %s belongs to another computer and could not be set aside: ", dir));
  }
  core::Logf(
      "The data in %s was made on another computer; it was moved to %s and can be brought back from the start "
      "screen.",
      dir, moved);
  return vault::LoadOrCreate(dir).key;
}

std::shared_ptr<whatsapp::Service> OpenWhatsApp(const std::string& dir, const vault::Key& key,
                                                const std::string& productName) {
  const std::string path = dir + "/" + dbFiles[1];
  try {
    return whatsapp::Service::Open(whatsAppOptions(path, key), productName);
  } catch (const std::exception& e) {
    core::Logf("The WhatsApp link could not be opened, it has to be linked again: %v", e);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) (void)core::RemoveFile((path + suffix));
  try {
    return whatsapp::Service::Open(whatsAppOptions(path, key), productName);
  } catch (const std::exception& e) {
    core::Logf("WhatsApp is not available: %v", e);
    return nullptr;
  }
}

std::string LogoCache::get(const std::string& id) {
  const std::string dir = book_->Dir(id);
  const std::string db = dir + "/" + dbFiles[0];
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(core::PathOf(db), ec);
  if (ec) return "";
  auto mod = std::chrono::time_point_cast<core::Time::duration>(std::chrono::file_clock::to_sys(written));

  // Held to the end: two lookups never read databases at the same time.
  std::lock_guard lk(mu_);
  if (auto it = seen_.find(id); it != seen_.end() && it->second.mod == mod) return it->second.logo;
  std::string logo;
  try {
    auto k = vault::Load(dir);
    logo = store::FileLogo(db, k.key.bytes());
  } catch (const std::exception& e) {
    core::Logf("reading the logo of company %s: %v", id, e);
    logo.clear();
  }
  seen_[id] = Cached{mod, logo};
  return logo;
}

Swap::Swap(ShopParams p, std::shared_ptr<Context> ctx) : p_(std::move(p)), ctx_(std::move(ctx)) {}

Swap::~Swap() {
  ctx_->cancel();
  std::vector<Task> tasks;
  {
    std::lock_guard lk(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks)
    if (t.t.joinable()) t.t.join();
}

void Swap::spawn(std::function<void()> f) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([f = std::move(f), finished] {
    try {
      f();
    } catch (const std::exception& e) {
      core::Logf("company task: %v", e);
    }
    finished->store(true);
  });
  std::lock_guard lk(tasksMu_);
  // Join the tasks of companies closed earlier, so threads do not pile up.
  std::erase_if(tasks_, [](Task& x) {
    if (!x.finished->load()) return false;
    x.t.join();
    return true;
  });
  tasks_.push_back(Task{std::move(t), std::move(finished)});
}

Shop Swap::open() {
  const std::string id = p_.book->Active();
  const std::string dir = p_.book->Dir(id);
  const std::string dbPath = dir + "/" + dbFiles[0];
  // Before the key is read: a restore cut off may still have to put its key
  // in place.
  backup::Recover(dir, dbPath);
  backup::ClearRestoreLeftovers(dir);
  vault::Key key = ShopKey(dir, dbPath);
  std::shared_ptr<store::Store> st(store::Store::Open(dbPath, key.bytes()));

  std::shared_ptr<Context> cctx;
  std::shared_ptr<whatsapp::Service> wa;
  try {
    std::shared_ptr<api::Server> srv(api::Server::New(st, p_.reg, p_.ui, p_.prod.Edition, p_.prod.Version));
    if (!p_.localName.empty()) srv->SetLocalName(p_.localName);
    srv->SetPort(p_.port);
    if (p_.remote) srv->UseRemote(p_.remote);
    if (p_.accountClient) srv->UseAccount(p_.accountClient);
    if (p_.upd) srv->UseUpdate(p_.upd);
    // The Google settings are read once, at the first opening.
    static const gdrive::Config kGoogle = gdrive::ConfigFromEnv();
    srv->UseGDrive(gdrive::New(kGoogle));

    backup::Config bc;
    bc.DataDir = dir;
    bc.DBPath = dbPath;
    bc.Store = st;
    bc.Key = key.bytes();
    bc.Product = p_.product;
    bc.ProductName = p_.prod.Name();
    bc.Version = p_.prod.Version;
    if (auto acct = p_.accountClient) bc.Customer = [acct] { return acct->status().Customer; };
    else bc.Customer = [] { return int64_t{0}; };
    bc.Now = [] { return core::ProgramClock().now(); };
    std::shared_ptr<backup::Service> bk = backup::Service::New(std::move(bc));

    api::BackupConfig abc;
    abc.Service = bk;
    abc.DataDir = dir;
    abc.Key = key.bytes();
    abc.Product = p_.product;
    abc.Restore = [this, bk](const backup::Source& src, const std::string& k, int64_t account) {
      restore(bk, src, k, account);
    };
    srv->UseBackup(std::move(abc));

    api::CompaniesConfig cc;
    cc.Book = p_.book;
    cc.Open = [this](const std::string& to) { openCompany(to); };
    cc.Logo = [logos = p_.logos](const std::string& of) { return logos->get(of); };
    srv->UseCompanies(std::move(cc));

    cctx = ctx_->child();
    // Ends every open event stream of this company when it closes.
    spawn([srv, cctx] {
      cctx->done().wait();
      srv->CloseEvents();
    });

    spawn([srv, cctx] { srv->RunBackup(cctx->done()); });

    std::function<void()> stop = [cctx] { cctx->cancel(); };
    wa = OpenWhatsApp(dir, key, p_.prod.Name());
    if (wa) {
      std::weak_ptr<api::Server> weak = srv;
      wa->OnChange([weak] {
        if (auto s = weak.lock()) s->WAChanged();
      });
      srv->UseWhatsApp(wa);
      spawn([wa, cctx] { wa->Run(cctx->done()); });
      spawn([srv, cctx] { srv->RunWhatsApp(cctx->done()); });
      stop = [cctx, wa] {
        cctx->cancel();
        wa->Close();
      };
    }

    api::Handler h = srv->Handler();
    return Shop{st, srv, std::move(h), std::move(stop), dir};
  } catch (...) {
    if (cctx) cctx->cancel();
    if (wa) wa->Close();
    try {
      st->Close();
    } catch (const std::exception& e) {
      core::Logf("closing the database: %v", e);
    }
    throw;
  }
}

void Swap::setCurrent(Shop shop) {
  std::unique_lock lk(mu_);
  cur_ = std::move(shop);
  hasCur_ = true;
}

std::string Swap::currentDir() {
  std::shared_lock lk(mu_);
  return cur_.dir;
}

void Swap::ServeHTTP(api::Request& r, api::ResponseWriter& w) {
  // Holds the read lock from here until release or the end, also when the
  // handler fails.
  struct Held {
    RWLock& mu;
    bool held = true;
    void release() {
      if (std::exchange(held, false)) mu.unlock_shared();
    }
    ~Held() { release(); }
  };
  mu_.lock_shared();
  Held lock{mu_};
  // A copy keeps the shop's server alive for as long as this request uses it,
  // also after a switch has replaced it.
  Shop s = cur_;
  // The route the request matches says whether it runs under the lock.
  const api::RouteTable& routes = s.srv ? s.srv->routes() : api::RouteTable::program();
  const api::Route* route = routes.match(r);
  if (route && route->lock == api::Lock::kNone) lock.release();
  if (s.h) s.h(r, w);
}

void Swap::stopCurrent(const char* closeMsg) {
  if (!hasCur_) return;
  if (cur_.stop) cur_.stop();
  try {
    if (cur_.st) cur_.st->Close();
  } catch (const std::exception& e) {
    core::Logf(closeMsg, e);
  }
}

void Swap::openCompany(const std::string& id) {
  std::lock_guard busy(busy_);
  std::unique_lock lk(mu_);
  const std::string prev = p_.book->Active();
  if (id == prev) return;
  stopCurrent("closing the database to open another company: %v");
  std::exception_ptr err;
  try {
    p_.book->SetActive(id);
    cur_ = open();
    hasCur_ = true;
    core::Logf("Company %s opened: %s", id, cur_.dir);
    return;
  } catch (const std::exception& e) {
    err = std::current_exception();
    core::Logf("company %s could not be opened, %s opens again: %v", id, prev, e);
  }
  try {
    p_.book->SetActive(prev);
  } catch (const std::exception&) {
    // Opening again below shows whether the book still names a company that opens.
  }
  try {
    cur_ = open();
  } catch (const std::exception& e) {
    fatalf("the data could not be opened again: %v", e);
  }
  std::rethrow_exception(err);
}

void Swap::restore(std::shared_ptr<backup::Service> svc, const backup::Source& src, const std::string& key,
                   int64_t escrow) {
  std::lock_guard busy(busy_);
  std::unique_lock lk(mu_);
  stopCurrent("closing the database for the restore: %v");
  std::exception_ptr err;
  std::string errText;
  try {
    svc->Commit(src, key, escrow);
  } catch (const std::exception& e) {
    err = std::current_exception();
    errText = e.what();
  }
  try {
    cur_ = open();
  } catch (const std::exception& e) {
    fatalf("the data could not be opened after the restore: %v", e);
  }
  if (err) {
    core::Logf("restore failed, the earlier data is still in use: %v", errText);
    std::rethrow_exception(err);
  }
  core::Logf("Data brought back from the backup made %s", src.Header.Created);
}

void Swap::close() {
  std::call_once(closed_, [this] {
    std::unique_lock lk(mu_);
    stopCurrent("closing the database: %v");
  });
}

bool Swap::remoteEnabled() {
  std::shared_lock lk(mu_);
  if (!hasCur_ || !cur_.st || !p_.accountClient) return false;
  try {
    return cur_.st->Setting("remote_on") == "1";
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zlm::app
