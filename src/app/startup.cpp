#include "app/startup.h"

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "account/account.h"
#include "http/listener.h"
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
#include "editions/editions.h"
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

api::Product productOf(const editions::Edition* ed, const std::string& version) {
  api::Product p;
  if (ed) p.Edition = api::EditionInfo{ed->ID, ed->Sector, ed->Product, ed->Icon};
  p.Version = version;
  return p;
}

// The schema version of a closed company database file, read with the key
// of the folder that holds it.
int64_t fileSchema(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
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

}  // namespace

int run(int argc, char** argv) {
  const BuildSettings& b = build();
  Interrupts::ignoreBrokenPipes();

  // A built-in edition list that fails its checks is a broken build.
  try {
    editions::check();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }

  // 1. The command line.
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  FlagSet fs(argc > 0 ? argv[0] : "zelmora");
  fs.text("addr", &o.addr, ":8080", "listen address (all network cards by default, so phones on the LAN can connect)");
  fs.text("data", &o.data, "", "folder that holds the database (default: data next to the program)");
  fs.boolean("open", &o.open, true, "open the billing window on start");
  fs.text("name", &o.name, "billing.local", "network name phones can open instead of the address (empty to switch off)");
  if (b.edition.empty())
    fs.text("edition", &o.edition, "",
            "developer build only: run as this shop edition (optical, restaurant, …) with its own data-<edition> folder");
  fs.boolean("version", &o.version, false, "print the edition and version and stop");
  std::string msg;
  switch (fs.parse(args, msg)) {
    case FlagSet::Result::Help:
      std::fputs(msg.c_str(), stderr);
      return 0;
    case FlagSet::Result::Error:
      std::fputs(msg.c_str(), stderr);
      return 2;
    case FlagSet::Result::Ok:
      break;
  }

  // 2. The version record; nothing else is read or made.
  if (o.version) {
    core::Json v = core::Json::object();
    v["product"] = b.edition;
    v["version"] = b.version;
    std::fputs((core::dumpJson(v) + "\n").c_str(), stdout);
    return 0;
  }

  // 3-4. The edition and the product name.
  const editions::Edition* ed = nullptr;
  try {
    ed = editions::pick(b.edition.empty() ? o.edition : b.edition);
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  const std::string productName = editions::productName(ed);
  print::setProductName(productName);

  // 5. The per-user install.
  if (!b.edition.empty() && o.data.empty()) {
    if (selfInstall(b.edition, portOf(o.addr), o.open)) return 0;
  }

  // 6. The data folder.
  std::string dataDir = o.data;
  if (dataDir.empty()) {
    dataDir = defaultDataDir();
    if (!o.edition.empty()) dataDir += "-" + o.edition;
  }

  // 7. The port, or the copy that already holds it.
  std::shared_ptr<Swap> swap;
  std::shared_ptr<Swap>* swapRef = &swap;
  http::ListenerOptions lopt;
  lopt.readHeaderTimeout = std::chrono::seconds(10);
  lopt.shutdownGrace = std::chrono::seconds(5);
  std::unique_ptr<http::Listener> ln;
  try {
    ln = http::Listener::listen(
        o.addr, [swapRef](api::Request& r, api::ResponseWriter& w) { (*swapRef)->ServeHTTP(r, w); }, lopt);
  } catch (const std::exception& e) {
    int port = portOf(o.addr);
    auto other = alreadyRunning(port);
    if (other && *other != productName)
      fatalf("%s cannot start: %s is already using port %d. Close it first.", productName, *other, port);
    if (other) {
      core::logf("%s is already running; opening its window.", productName);
      if (o.open) openWindow(core::format("http://localhost:%d", port));
      return 0;
    }
    fatalf("cannot start on %s: %v", o.addr, e);
  }
  // 8. From here on the port is the one the listener got.
  const int port = ln->port();

  // 9-10. The data folder and the log.
  try {
    core::makeDirs(dataDir, 0755);
  } catch (const std::exception& e) {
    fatalf("cannot create data folder %s: %v", dataDir, e);
  }
  std::unique_ptr<LogFile> logFile = openLog(dataDir);
  if (logFile) core::setLogSink([lf = logFile.get()](std::string_view line) { lf->write(line); });
  struct LogCloser {
    std::unique_ptr<LogFile>& f;
    ~LogCloser() {
      core::setLogSink(nullptr);
      f.reset();
    }
  } logCloser{logFile};

  // 11. The company book.
  std::shared_ptr<companies::Book> book;
  try {
    book = companies::Book::Open(dataDir);
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }

  // 12. The update place.
  update::Place place;
  try {
    place.Exe = programPath();
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  place.DataDir = dataDir;
  place.DBFiles = dbFiles;
  place.MoreFiles = [book, dataDir] { return companyFiles(*book, dataDir); };
  place.FileSchema = fileSchema;
  place.Port = port;
  place.Args = args;

  // 13. An update that stopped half way goes back to the earlier version.
  if (auto j = update::Startup(dataDir, b.version)) {
    ln.reset();
    core::logf("The update to %s stopped half way last time; going back to %s.", b.version, j->From);
    try {
      update::Rollback(place, *j, true);
    } catch (const std::exception& e) {
      core::logf("Going back did not work: %v", e);
    }
    return 0;
  }

  // 14-15. The masks and the web application.
  std::shared_ptr<const masks::Registry> reg;
  try {
    reg = std::make_shared<const masks::Registry>(masks::LoadFor(ed));
    // The region table is read now, once, and only read afterwards.
    regions::Load();
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  std::shared_ptr<const core::FileTree> ui(core::subTree(core::embedded(), "web/"));

  // 16. The process context.
  auto pctx = Context::make();
  std::vector<std::thread> tasks;
  struct TaskJoiner {
    std::shared_ptr<Context>& ctx;
    std::vector<std::thread>& tasks;
    ~TaskJoiner() {
      ctx->cancel();
      for (auto& t : tasks)
        if (t.joinable()) t.join();
    }
  } joiner{pctx, tasks};

  // 17. The shop parameters.
  ShopParams sp;
  sp.book = book;
  sp.logos = std::make_shared<LogoCache>(book);
  sp.reg = reg;
  sp.ui = ui;
  sp.port = port;
  sp.prod = productOf(ed, b.version);
  sp.product = editions::productID(ed);
  if (ed) sp.accountClient = std::make_shared<account::Service>(ed->ID, b.accountServer, dataDir, b.version);

  // 18. The LAN name.
  if (!o.name.empty()) {
    try {
      mdns::Serve(pctx->done(), o.name);
      sp.localName = o.name;
      core::logf("Phones on the same Wi-Fi can also use: http://%s:%d", o.name, port);
    } catch (const std::exception& e) {
      core::logf("Network name %s is off: %v", o.name, e);
    }
  }

  // 19. The update service.
  update::Config uc;
  uc.Place = place;
  uc.Product = b.edition;
  uc.Version = b.version;
  uc.Schema = schema::kSchemaVersion;
  uc.ManagerURL = b.accountServer;
  if (!b.edition.empty()) {
    try {
      uc.PublicKey = parsePublicKey(b.releaseKey);
    } catch (const std::exception&) {
      // Without a key the service never updates.
    }
  }
  auto upd = std::make_shared<update::Service>(uc);
  sp.upd = upd;
  tasks.emplace_back([upd, pctx] { upd->Run(pctx->done()); });

  // 20. The company switcher.
  swap = std::make_shared<Swap>(sp, pctx);

  // 21. The relay client, with the switcher as its handler.
  if (sp.accountClient) {
    std::weak_ptr<Swap> weak = swap;
    remote::Config rc;
    rc.Hello = [acct = sp.accountClient](const core::Signal& done) { return acct->RelayHello(done); };
    rc.Handler = [weak](api::Request& r, api::ResponseWriter& w) {
      if (auto s = weak.lock()) s->ServeHTTP(r, w);
    };
    rc.Enabled = [weak] {
      auto s = weak.lock();
      return s && s->remoteEnabled();
    };
    auto relay = remote::Client::New(std::move(rc));
    swap->setRemote(relay);
    tasks.emplace_back([relay, pctx] { relay->Run(pctx->done()); });
  }

  // Ctrl-C from here on ends the program in order, even while it is still
  // starting: the wait below then finds the interrupt already noted.
  Wake wake;
  Interrupts interrupts([&wake] {
    std::lock_guard lk(wake.mu);
    wake.interrupted = true;
    wake.cv.notify_all();
  });

  // 22. The active company.
  try {
    swap->setCurrent(swap->open());
  } catch (const std::exception& e) {
    fatalf("%v", e);
  }
  struct SwapCloser {
    std::shared_ptr<Swap>& s;
    ~SwapCloser() { s->close(); }
  } swapCloser{swap};

  // 24. The start-up lines.
  core::logf("%s %s", productName, b.version);
  core::logf("Database: %s (locked to this computer)", swap->currentDir() + "/" + dbFiles[0]);
  core::logf("Billing counter: http://localhost:%d", port);
  for (const auto& url : lanURLs(port)) core::logf("Phones on the same Wi-Fi: %s", url);

  // 25-27. Serve; the update is complete; the window.
  ln->start();
  update::Started(dataDir, b.version);
  if (o.open) openWindow(core::format("http://localhost:%d", port));

  // 28. Wait for an interrupt or an update request.
  upd->requests().onPut([&wake] {
    std::lock_guard lk(wake.mu);
    wake.cv.notify_all();
  });
  std::optional<update::Request> req;
  {
    std::unique_lock lk(wake.mu);
    wake.cv.wait(lk, [&] {
      if (wake.interrupted) return true;
      req = upd->requests().take();
      return req.has_value();
    });
  }
  upd->requests().onPut(nullptr);

  // Shutdown.
  interrupts.stop();
  core::logf("Shutting down…");
  // The server's shutdown hook: ends the process-wide services and the open
  // company's tasks, whose event hub closing ends waiting event streams.
  pctx->cancel();
  ln->shutdown();

  if (req) {
    swap->close();
    if (req->Rollback) {
      if (auto j = update::LoadJournal(dataDir)) {
        core::logf("Going back from %s to %s…", b.version, j->From);
        try {
          update::Rollback(place, *j, false);
        } catch (const std::exception& e) {
          core::logf("Going back did not work: %v", e);
        }
      } else {
        core::logf("Going back: the record of the last update is missing");
      }
    } else {
      core::logf("Updating from %s to %s…", b.version, req->To);
      try {
        update::Switch(b.version, req->File, req->To, place);
      } catch (const std::exception& e) {
        core::logf("The update did not work, this version is back: %v", e);
      }
    }
  }
  return 0;
}

}  // namespace zlm::app
