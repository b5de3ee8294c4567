#pragma once
// Server: the HTTP API of one open company. The company switcher makes one
// with New, hands it the company's services through the setters, asks once
// for Handler and sends every request to it until the company closes.
//
// The server holds only what the handlers share; the handlers themselves are
// free functions of their route family's file, declared once in the route
// table (routes.cpp), and reach this state through the Server& they get.
//
// Thread safety: the setters run before Handler; afterwards the server is
// only read, except the hub and the PIN counters, which guard themselves.
// Ownership: shares the open company's store with the switcher.
// Errors: handlers throw; the chain's outermost layer answers (http/respond.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/gdrive_state.h"
#include "api/http_names.h"
#include "api/pintries.h"
#include "api/route.h"
#include "api/services.h"
#include "core/embed.h"
#include "sqlite/db.h"

// The services the server holds are declared only: a handler that uses one
// includes its library's header, so a change there rebuilds that handler's
// family of routes, not every file of the API.
namespace zlm::store {
class Store;
}
namespace zlm::print {
class Service;
class Generator;
}  // namespace zlm::print
namespace zlm::profit {
class CostCache;
}
namespace zlm::sales {
class SearchCache;
}
namespace zlm::mdns {
struct Card;
}

namespace zlm::update {
class Service;
}

namespace zlm::masks {
class Registry;
}

namespace zlm::gdrive {
class Client;
}

namespace zlm::api {

class SignInMemo;
class SaleMemo;

// What the server shows of the running edition.
struct EditionInfo {
  std::string ID;
  std::string Sector;
  std::string Product;  // the product name shown to users
  std::string Icon;     // SVG bytes
};

struct Product {
  std::optional<EditionInfo> Edition;
  std::string Version;
  // The edition files (with "icons/default.svg"); the built-in ones when unset.
  std::shared_ptr<const core::FileTree> editionFiles;

  // The edition's product name, else "Zelmora".
  std::string Name() const;
  // The edition's id, else "".
  std::string editionID() const;
  // The edition's icon, else the default icon of the edition files.
  std::string icon() const;
};

class Server {
 public:
  // What New fills; tests build a server from these directly.
  struct Parts {
    std::shared_ptr<store::Store> st;
    // Pings the store's reader pool (the health probe); throws on failure.
    std::function<void()> ping;
    std::shared_ptr<const masks::Registry> masks;
    std::shared_ptr<const core::FileTree> ui;  // the web application, "index.html" at its root
    Product product;
    // The routes served; the program's table when unset.
    std::shared_ptr<const RouteTable> routes;
    // The print service; one over the system's spooler when unset.
    std::shared_ptr<print::Service> print;
    // The computer's network cards, for the LAN addresses; the system's when unset.
    std::function<std::vector<mdns::Card>()> cards;
    // The bill generator; the built-in templates when unset.
    std::shared_ptr<const print::Generator> bills;
  };

  // The server of the open company st. ui is the web application tree
  // (the embedded "web/" files when null).
  static std::unique_ptr<Server> New(std::shared_ptr<store::Store> st, std::shared_ptr<const masks::Registry> masks,
                                     std::shared_ptr<const core::FileTree> ui, std::optional<EditionInfo> edition,
                                     std::string version);
  explicit Server(Parts parts);
  ~Server();
  Server(const Server&) = delete;

  // The middleware chain around the router. Called once.
  api::Handler Handler();

  // Setters, each called at most once before Handler.
  void UseCompanies(CompaniesConfig c);
  void SetLocalName(std::string name);
  // The port the program serves on, for the LAN addresses.
  void SetPort(int port) { port_ = port; }
  void UseBackup(BackupConfig c);
  void UseRemote(std::shared_ptr<RemoteLink> link);
  // The account-server client (with an edition) and the WhatsApp link of
  // the open company, handed over by the company switcher.
  void UseAccount(std::shared_ptr<account::Service> a) { account_ = std::move(a); }
  void UseWhatsApp(std::shared_ptr<whatsapp::Service> wa) { whatsApp_ = std::move(wa); }
  // The process's one update service, the same whichever company is open.
  void UseUpdate(std::shared_ptr<update::Service> u) { update_ = std::move(u); }
  update::Service* updates() const { return update_.get(); }
  // The Google Drive client of the open company; none in a build without one.
  void UseGDrive(std::shared_ptr<const gdrive::Client> c) { gdrive_ = std::move(c); }
  const gdrive::Client* gdrive() const { return gdrive_.get(); }
  GDriveState& gdState() { return gd_; }
  account::Service* account() const { return account_.get(); }
  whatsapp::Service* whatsApp() const { return whatsApp_.get(); }
  // The backup schedule and the WhatsApp send worker: each runs until done.
  void RunBackup(const core::Signal& done);
  void RunWhatsApp(const core::Signal& done);
  // Wakes the WhatsApp send worker without waiting.
  void WakeWhatsApp() { waKick_.wake(); }
  const BackgroundWork& work() const { return work_; }

  // Ends every live-event stream of this server.
  void CloseEvents();
  // Run by the WhatsApp service after each change of its link state.
  void WAChanged();

  // ---- What the handlers share ----

  store::Store& store() { return *st_; }
  // Runs f(conn) on one read snapshot of the open company: every read of f
  // sees the same committed state.
  template <class F>
  auto read(F&& f) {
    sqlite::Tx snapshot(readerDb());
    return f(snapshot.conn());
  }
  // Runs f(tx) in one write transaction of the open company (tx is a
  // sqlite::WriteTx&, which domain functions that write require) and commits
  // when f returns; any error rolls all of it back.
  template <class F>
  auto write(F&& f) {
    return sqlite::InTx(writerDb(), std::forward<F>(f));
  }
  // Pings the store (the health probe).
  void ping() const {
    if (ping_) ping_();
  }

  const masks::Registry* masks() const { return masks_.get(); }
  const Product& product() const { return product_; }
  const core::FileTree& ui() const { return *ui_; }
  // "index.html" with its title emptied; none when the tree has no index page.
  const std::optional<std::string>& index() const { return index_; }
  // The first 12 hex characters of the index page's SHA-256; empty without one.
  const std::string& uiBuild() const { return uiBuild_; }
  const std::string& localName() const { return localName_; }
  int port() const { return port_; }
  std::vector<mdns::Card> lanCards() const;
  Hub& hub() { return *hub_; }
  // The company book and the switch; none without a book.
  const CompaniesConfig* companies() const { return cos_ ? &*cos_ : nullptr; }
  const BackupConfig* backup() const { return bk_ ? &*bk_ : nullptr; }
  RestoreState& restoreState() { return restore_; }
  RemoteLink* remote() const { return remote_.get(); }
  // Wrong-PIN counters of sign-ins on this network and through the relay.
  PinTries& tries() { return tries_; }
  PinTries& remoteTries() { return remoteTries_; }
  const RouteTable& routes() const { return *routes_; }
  print::Service& printService() { return *print_; }
  const print::Generator& bills() const { return *bills_; }
  // The cost book of the open company, kept while its data does not change.
  profit::CostCache& costCache() { return *costs_; }
  // The searched bill list's texts and sums, kept in step with the company.
  sales::SearchCache& saleSearch() { return *saleSearch_; }
  // The login mode and the owner, kept while the company commits nothing.
  SignInMemo& signInMemo() { return *signIn_; }
  // The sale context of the default voucher type, kept likewise.
  SaleMemo& saleMemo() { return *sale_; }

 private:
  // The open company's reader and writer, for read and write.
  sqlite::Db& readerDb();
  sqlite::Db& writerDb();

  std::shared_ptr<store::Store> st_;
  std::unique_ptr<profit::CostCache> costs_;
  std::unique_ptr<sales::SearchCache> saleSearch_;
  std::unique_ptr<SignInMemo> signIn_;
  std::unique_ptr<SaleMemo> sale_;
  std::function<void()> ping_;
  std::shared_ptr<const masks::Registry> masks_;
  std::shared_ptr<const core::FileTree> ui_;
  Product product_;
  std::shared_ptr<const RouteTable> routes_;
  std::optional<std::string> index_;
  std::string localName_;
  std::string uiBuild_;
  std::optional<BackupConfig> bk_;
  RestoreState restore_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<RemoteLink> remote_;
  std::optional<CompaniesConfig> cos_;
  PinTries tries_;
  PinTries remoteTries_;
  std::shared_ptr<account::Service> account_;
  std::shared_ptr<whatsapp::Service> whatsApp_;
  std::shared_ptr<update::Service> update_;
  BackgroundWork work_;
  Kick waKick_;
  std::shared_ptr<print::Service> print_;
  int port_ = 0;
  std::function<std::vector<mdns::Card>()> cards_;
  std::shared_ptr<const print::Generator> bills_;
  std::shared_ptr<const gdrive::Client> gdrive_;
  // Last: its tasks, joined when it goes, use the members above.
  GDriveState gd_;
};

// The layers of the chain, outermost first: recoverer (http), HostGuard,
// BodyCap, SameCompany, the route match, auth (signin.cpp), live; then the router.

// Refuses a request whose Host is not one of this computer's names.
api::Handler HostGuard(Server& s, api::Handler next);
// Answers a request whose body was past the transport's cap: 413 with the
// sentence in the answer's language.
api::Handler BodyCap(Server& s, api::Handler next);
// The language of a refusal: the query's "lang" when it is "en", "hi" or
// "ar", else the company's, else "en".
std::string AnswerLang(Server& s, const Request& r);
// Refuses a write meant for a company other than the open one (409).
api::Handler SameCompany(Server& s, api::Handler next);
// Records on every request the route of the server's table it matches.
api::Handler MatchRoute(Server& s, api::Handler next);
// The sign-in step: the user of every request under /api/, and the route's
// access (route.h).
api::Handler Auth(Server& s, api::Handler next);
// After a call answered below 300, publishes its route's topics.
api::Handler Live(Server& s, api::Handler next);

// Whether a request is one of the short reads the counter makes most (the
// health probe, the item search, one item by id), which the transport
// answers on the thread that read it (http::ListenerOptions::quick).
bool QuickRequest(const Request& r);

// True only for a request made on the main computer itself: not relayed, and
// from a loopback address.
bool FromThisComputer(const Request& r);

}  // namespace zlm::api
