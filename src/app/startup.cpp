#include "app/startup.h"

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "account/account.h"
#include "http/listener.h"
#include "api/lan.h"
#include "api/server.h"
#include "app/context.h"
#include "app/flags.h"
#include "app/process.h"
#include "app/signals.h"
#include "app/swap.h"
#include "companies/companies.h"
#include "core/embed.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/sys.h"
#include "editions/editions.h"
#include "keys/release.h"
#include "masks/masks.h"
#include "regions/regions.h"
#include "mdns/mdns.h"
#include "print/print.h"
#include "remote/remote.h"
#include "sqlite/dbfile.h"
#include "schema/schema.h"
#include "update/update.h"
#include "vault/vault.h"

namespace zlm::app {

namespace {

struct Options {
  std::string addr;
  std::string data;
  bool open = true;
  std::string name;
  std::string edition;
  bool version = false;
};

// The account server: the build's, or a valid ZLM_ACCOUNT_URL (https, or
// http to a loopback address). Any other value is refused with a log line
// and the build's setting stays.
std::string accountServerSetting(const std::string& built) {
  const char* env = std::getenv("ZLM_ACCOUNT_URL");
  if (!env) return built;
  if (auto u = update::AccountURL(env)) return *u;
  core::Logf("ZLM_ACCOUNT_URL %q is refused: only https, or http to this computer, is allowed", std::string(env));
  return built;
}

// The release key: ZLM_UPDATE_KEY when set, else the build's. A text that
// does not read leaves no key, which turns updates off.
std::string releaseKeySetting(const std::string& built) {
  const char* env = std::getenv("ZLM_UPDATE_KEY");
  std::string text = env ? std::string(env) : built;
  try {
    return keys::ParsePublicKey(text);
  } catch (const std::exception&) {
    if (env) core::Logf("ZLM_UPDATE_KEY is not a 32-byte base64 key; updates are off");
    return "";
  }
}

api::Product productOf(const editions::Edition* ed, const std::string& version) {
  api::Product p;
  if (ed) p.Edition = api::EditionInfo{ed->ID, ed->Sector, ed->Product, ed->Icon};
  p.Version = version;
  return p;
}

// The schema version of a closed company database file, read with the key
// of the folder that holds it.
int64_t fileSchema(const std::string& path) {
  std::string dir = core::PathText(core::PathOf(path).parent_path());
  if (dir.empty()) dir = ".";
  auto k = vault::Load(dir);
  return sqlite::FileSchema(path, k.key.bytes());
}

// What ended the wait of the main task.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  bool interrupted = false;
};

// Sets the log back to the console alone when start-up ends, however it ends.
struct LogCloser {
  explicit LogCloser(std::unique_ptr<LogFile>& file) : f(file) {}
  LogCloser(const LogCloser&) = delete;
  std::unique_ptr<LogFile>& f;
  ~LogCloser() {
    core::SetLogSink(nullptr);
    f.reset();
  }
};

// Ends the process-wide services and waits for their tasks.
struct TaskJoiner {
  TaskJoiner(std::shared_ptr<Context>& c, std::vector<std::thread>& t) : ctx(c), tasks(t) {}
  TaskJoiner(const TaskJoiner&) = delete;
  std::shared_ptr<Context>& ctx;
  std::vector<std::thread>& tasks;
  ~TaskJoiner() {
    ctx->cancel();
    for (auto& t : tasks)
      if (t.joinable()) t.join();
  }
};

// Closes the open company last thing before the services stop.
struct SwapCloser {
  explicit SwapCloser(std::shared_ptr<Swap>& swap) : s(swap) {}
  SwapCloser(const SwapCloser&) = delete;
  std::shared_ptr<Swap>& s;
  ~SwapCloser() {
    if (s) s->close();
  }
};

// The process from its command line to its end, one named step after the
// other. Members are declared in the order the steps make them, so they are
// taken down in the reverse order: the company closes before the services
// stop, the services before the log goes back to the console, and the log
// before the listener's port is given back.
class Program {
 public:
  Program(int argc, char** argv) : args_(argv + 1, argv + argc), argv0_(argc > 0 ? argv[0] : "zelmora") {}

  int run();

 private:
  // Each step answers an exit status when the process must end there.
  std::optional<int> parseCommandLine();
  std::optional<int> printVersion();
  void pickEdition();
  std::optional<int> selfInstall();
  void chooseDataFolder();
  std::optional<int> listen();
  void openDataFolderAndLog();
  void openCompanyBook();
  std::optional<int> rollBackHalfDoneUpdate();
  void loadMasksAndWebApp();
  void makeShopParams();
  void startLanName();
  void startUpdateService();
  void startRelay();
  void catchInterrupts();
  void openActiveCompany();
  void logStartLines();
  void serve();
  std::optional<update::Request> waitForInterruptOrUpdate();
  void shutDown(const std::optional<update::Request>& req);

  const BuildSettings& b_ = Build();
  std::vector<std::string> args_;
  std::string argv0_;
  Options o_;
  const editions::Edition* ed_ = nullptr;
  std::string productName_;
  std::string dataDir_;
  std::shared_ptr<Swap> swap_;
  std::unique_ptr<http::Listener> ln_;
  int port_ = 0;
  std::unique_ptr<FolderLock> folderLock_;
  std::unique_ptr<LogFile> logFile_;
  std::optional<LogCloser> logCloser_;
  std::shared_ptr<companies::Book> book_;
  update::Place place_;
  std::shared_ptr<const masks::Registry> reg_;
  std::shared_ptr<const core::FileTree> ui_;
  std::shared_ptr<Context> pctx_;
  std::vector<std::thread> tasks_;
  std::optional<TaskJoiner> joiner_;
  ShopParams sp_;
  std::shared_ptr<update::Service> upd_;
  Wake wake_;
  std::optional<Interrupts> interrupts_;
  std::optional<SwapCloser> swapCloser_;
};

int Program::run() {
  // A built-in edition list that fails its checks is a broken build.
  try {
    editions::Check();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (auto rc = parseCommandLine()) return *rc;
  if (auto rc = printVersion()) return *rc;
  pickEdition();
  if (auto rc = selfInstall()) return *rc;
  chooseDataFolder();
  if (auto rc = listen()) return *rc;
  openDataFolderAndLog();
  openCompanyBook();
  if (auto rc = rollBackHalfDoneUpdate()) return *rc;
  loadMasksAndWebApp();
  makeShopParams();
  startLanName();
  startUpdateService();
  swap_ = std::make_shared<Swap>(sp_, pctx_);
  startRelay();
  catchInterrupts();
  openActiveCompany();
  logStartLines();
  serve();
  auto req = waitForInterruptOrUpdate();
  shutDown(req);
  return 0;
}

std::optional<int> Program::parseCommandLine() {
  FlagSet fs(argv0_);
  fs.text("addr", &o_.addr, ":8080", "listen address (all network cards by default, so phones on the LAN can connect)");
  fs.text("data", &o_.data, "", "folder that holds the database (default: data next to the program)");
  fs.boolean("open", &o_.open, true, "open the billing window on start");
  fs.text("name", &o_.name, "billing.local", "network name phones can open instead of the address (empty to switch off)");
  if (b_.edition.empty())
    fs.text("edition", &o_.edition, "",
            "developer build only: run as this shop edition (optical, restaurant, …) with its own data-<edition> folder");
  fs.boolean("version", &o_.version, false, "print the edition and version and stop");
  std::string msg;
  switch (fs.parse(args_, msg)) {
    case FlagSet::Result::Help:
      std::fputs(msg.c_str(), stderr);
      return 0;
    case FlagSet::Result::Error:
      std::fputs(msg.c_str(), stderr);
      return 2;
    case FlagSet::Result::Ok:
      break;
  }
  return std::nullopt;
}

// The version record; nothing else is read or made.
std::optional<int> Program::printVersion() {
  if (!o_.version) return std::nullopt;
  core::Json v = core::Json::object();
  v["product"] = b_.edition;
  v["version"] = b_.version;
  std::fputs((core::DumpJson(v) + "\n").c_str(), stdout);
  return 0;
}

// The edition and the product name.
void Program::pickEdition() {
  try {
    ed_ = editions::Pick(b_.edition.empty() ? o_.edition : b_.edition);
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  productName_ = editions::ProductName(ed_);
  print::SetProductName(productName_);
}

// The per-user install; a copy that handed over to the installed one ends.
std::optional<int> Program::selfInstall() {
  if (!b_.edition.empty() && o_.data.empty()) {
    if (ed_ && app::SelfInstall(ed_->File, productName_, b_.version, PortOf(o_.addr), o_.open, args_, fileSchema))
      return 0;
  }
  return std::nullopt;
}

void Program::chooseDataFolder() {
  dataDir_ = o_.data;
  if (dataDir_.empty()) {
    dataDir_ = DefaultDataDir();
    if (!o_.edition.empty()) dataDir_ += "-" + o_.edition;
  }
}

// The port, or the copy that already holds it.
std::optional<int> Program::listen() {
  // Every connection is an open file: take as many as the system gives.
  http::RaiseOpenFileLimit();
  http::ListenerOptions lopt;
  lopt.readHeaderTimeout = std::chrono::seconds(10);
  lopt.shutdownGrace = std::chrono::seconds(5);
  lopt.quick = api::QuickRequest;
  // Any end of serving other than our own shutdown leaves a process that
  // serves nothing: it ends the program.
  lopt.onServeEnd = [](const std::string& why) { fatalf("serving stopped: %s", why); };
  try {
    ln_ = http::Listener::listen(
        o_.addr, [this](api::Request& r, api::ResponseWriter& w) { swap_->ServeHTTP(r, w); }, lopt);
  } catch (const std::exception& e) {
    int port = PortOf(o_.addr);
    auto other = AlreadyRunning(port);
    if (other && *other != productName_)
      fatalf("%s cannot start: %s is already using port %d. Close it first.", productName_, *other, port);
    if (other) {
      core::Logf("%s is already running; opening its window.", productName_);
      if (o_.open) OpenWindow(core::Format("http://localhost:%d", port));
      return 0;
    }
    fatalf("cannot start on %s: %v", o_.addr, e);
  }
  // From here on the port is the one the listener got.
  port_ = ln_->port();
  return std::nullopt;
}

void Program::openDataFolderAndLog() {
  try {
    core::MakeDirs(dataDir_, 0755);
  } catch (const std::exception& e) {
    fatalf("cannot create data folder %s: %v", dataDir_, e);
  }
  // Before anything in the folder is written: a second copy on another port
  // would otherwise rewrite the company book from its own memory.
  try {
    folderLock_ = FolderLock::take(dataDir_, core::Format("http://localhost:%d", port_));
  } catch (const FolderBusyError& e) {
    std::string who = e.holder.empty() ? "another copy of " + productName_ : "the copy at " + e.holder;
    fatalf("%s cannot start: its data folder %s is already in use by %s. Use that copy, or start this one with another -data folder.",
           productName_, dataDir_, who);
  } catch (const std::exception& e) {
    fatalf("cannot lock data folder %s: %v", dataDir_, e);
  }
  logFile_ = OpenLog(dataDir_);
  if (logFile_) core::SetLogSink([lf = logFile_.get()](std::string_view line) { lf->write(line); });
  logCloser_.emplace(logFile_);
}

void Program::openCompanyBook() {
  try {
    book_ = companies::Book::Open(dataDir_);
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
}

// An update that stopped half way goes back to the earlier version.
std::optional<int> Program::rollBackHalfDoneUpdate() {
  try {
    place_.Exe = ProgramPath();
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  place_.DataDir = dataDir_;
  place_.DBFiles = dbFiles;
  place_.MoreFiles = [book = book_, dataDir = dataDir_] { return CompanyFiles(*book, dataDir); };
  place_.FileSchema = fileSchema;
  place_.Port = port_;
  place_.Args = args_;

  auto su = update::Startup(dataDir_, b_.version);
  if (!su.GoBack || !su.J) return std::nullopt;
  const update::Journal* j = &*su.J;
  // The earlier program needs the port and the data folder.
  ln_.reset();
  folderLock_.reset();
  core::Logf("The update to %s stopped half way last time; going back to %s.", b_.version, j->From);
  try {
    update::Rollback(place_, *j, true);
  } catch (const std::exception& e) {
    core::Logf("Going back did not work: %v", e);
  }
  return 0;
}

void Program::loadMasksAndWebApp() {
  try {
    reg_ = std::make_shared<const masks::Registry>(masks::LoadFor(ed_));
    // The region table is read now, once, and only read afterwards.
    regions::Load();
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  ui_ = core::SubTreeOf(core::Embedded(), "web/");
}

// What every opened company is served with.
void Program::makeShopParams() {
  pctx_ = Context::make();
  joiner_.emplace(pctx_, tasks_);
  sp_.book = book_;
  sp_.logos = std::make_shared<LogoCache>(book_);
  sp_.reg = reg_;
  sp_.ui = ui_;
  sp_.port = port_;
  sp_.prod = productOf(ed_, b_.version);
  sp_.product = editions::ProductID(ed_);
  if (ed_) sp_.accountClient = std::make_shared<account::Service>(ed_->ID, accountServerSetting(b_.accountServer), dataDir_,
                                                              b_.version);
}

void Program::startLanName() {
  if (o_.name.empty()) return;
  try {
    tasks_.push_back(mdns::Serve(pctx_->done(), o_.name));
    sp_.localName = o_.name;
    core::Logf("Phones on the same Wi-Fi can also use: http://%s:%d", o_.name, port_);
  } catch (const std::exception& e) {
    core::Logf("Network name %s is off: %v", o_.name, e);
  }
}

void Program::startUpdateService() {
  update::Config uc;
  uc.Place = place_;
  // A developer build run with -edition updates as that product.
  uc.Product = b_.edition.empty() ? o_.edition : b_.edition;
  uc.Version = b_.version;
  uc.Schema = schema::kSchemaVersion;
  uc.ManagerURL = accountServerSetting(b_.accountServer);
  uc.PublicKey = releaseKeySetting(b_.releaseKey);
  upd_ = std::make_shared<update::Service>(uc);
  sp_.upd = upd_;
  tasks_.emplace_back([upd = upd_, pctx = pctx_] { upd->Run(pctx->done()); });
}

// The relay client, with the switcher as its handler.
void Program::startRelay() {
  if (!sp_.accountClient) return;
  std::weak_ptr<Swap> weak = swap_;
  remote::Config rc;
  rc.Hello = [acct = sp_.accountClient](const core::Signal& done) { return acct->RelayHello(done); };
  rc.Handler = [weak](api::Request& r, api::ResponseWriter& w) {
    if (auto s = weak.lock()) s->ServeHTTP(r, w);
  };
  rc.Enabled = [weak] {
    auto s = weak.lock();
    return s && s->remoteEnabled();
  };
  auto relay = remote::Client::New(std::move(rc));
  swap_->setRemote(relay);
  tasks_.emplace_back([relay, pctx = pctx_] { relay->Run(pctx->done()); });
}

// Ctrl-C from here on ends the program in order, even while it is still
// starting: the wait then finds the interrupt already noted.
void Program::catchInterrupts() {
  interrupts_.emplace([this] {
    std::lock_guard lk(wake_.mu);
    wake_.interrupted = true;
    wake_.cv.notify_all();
  });
}

void Program::openActiveCompany() {
  try {
    swap_->setCurrent(swap_->open());
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  swapCloser_.emplace(swap_);
}

void Program::logStartLines() {
  core::Logf("%s %s", productName_, b_.version);
  core::Logf("Database: %s (locked to this computer)", swap_->currentDir() + "/" + dbFiles[0]);
  core::Logf("Billing counter: http://localhost:%d", port_);
  for (const auto& url : api::LANURLs(port_)) core::Logf("Phones on the same Wi-Fi: %s", url);
}

// Serve; the update is complete; the window.
void Program::serve() {
  ln_->start();
  update::Started(dataDir_, b_.version);
  if (o_.open) OpenWindow(core::Format("http://localhost:%d", port_));
}

std::optional<update::Request> Program::waitForInterruptOrUpdate() {
  upd_->requests().onPut([this] {
    std::lock_guard lk(wake_.mu);
    wake_.cv.notify_all();
  });
  std::optional<update::Request> req;
  {
    std::unique_lock lk(wake_.mu);
    wake_.cv.wait(lk, [&] {
      if (wake_.interrupted) return true;
      req = upd_->requests().take();
      return req.has_value();
    });
  }
  upd_->requests().onPut(nullptr);
  return req;
}

void Program::shutDown(const std::optional<update::Request>& req) {
  interrupts_->stop();
  core::Logf("Shutting down…");
  // The server's shutdown hook: ends the process-wide services and the open
  // company's tasks, whose event hub closing ends waiting event streams.
  pctx_->cancel();
  ln_->shutdown();
  if (!req) return;

  swap_->close();
  // The program started next needs the data folder.
  folderLock_.reset();
  if (req->Rollback) {
    if (auto j = update::LoadJournal(dataDir_)) {
      core::Logf("Going back from %s to %s…", b_.version, j->From);
      try {
        update::Rollback(place_, *j, false);
      } catch (const std::exception& e) {
        core::Logf("Going back did not work: %v", e);
      }
    } else {
      core::Logf("Going back: the record of the last update is missing");
    }
    return;
  }
  core::Logf("Updating from %s to %s…", b_.version, req->To);
  try {
    update::Switch(b_.version, req->File, req->To, place_);
  } catch (const std::exception& e) {
    core::Logf("The update did not work, this version is back: %v", e);
  }
}

}  // namespace

int Run(int argc, char** argv) {
  Interrupts::ignoreBrokenPipes();
  Program p(argc, argv);
  return p.run();
}

}  // namespace zlm::app

