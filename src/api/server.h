#pragma once
// Server: the HTTP API of one open company. The company switcher makes one
// with New, hands it the company's services through the setters, asks once
// for Handler and sends every request to it until the company closes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/events.h"
#include "http/http.h"
#include "api/pintries.h"
#include "http/router.h"
#include "api/services.h"
#include "core/embed.h"
#include "core/json.h"
#include "api/http_names.h"

namespace zlm::masks {
struct Mask;
}
namespace zlm::company {
struct DemoItems;
struct SaleContext;
}  // namespace zlm::company

namespace zlm::users {
struct User;
}

namespace zlm::api {

struct CompanyView;
struct AuthFacts;
struct Who;
struct AuthInfo;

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
    int port = 0;
    std::shared_ptr<print::Generator> gen;
    std::shared_ptr<print::Service> prints;
    Product product;
  };

  // The server of the open company st. ui is the web application tree
  // (the embedded "web/" files when null).
  static std::unique_ptr<Server> New(std::shared_ptr<store::Store> st, std::shared_ptr<const masks::Registry> masks,
                                     std::shared_ptr<const core::FileTree> ui, int port,
                                     std::optional<EditionInfo> edition, std::string version);
  explicit Server(Parts parts);
  ~Server();
  Server(const Server&) = delete;

  // The middleware chain around the router. Called once.
  api::Handler Handler();

  // Setters, each called at most once before Handler.
  void UseCompanies(CompaniesConfig c);
  void SetLocalName(std::string name);
  void UseBackup(BackupConfig c);
  void UseWhatsApp(std::shared_ptr<WALink> wa);
  void UseRemote(std::shared_ptr<RemoteLink> link);
  void UseUpdate(std::shared_ptr<update::Service> upd);

  // Ends every live-event stream of this server.
  void CloseEvents();
  // Run by the WhatsApp service after each change of its link state.
  void WAChanged();

  Hub& hub() { return *hub_; }
  const std::string& uiBuild() const { return uiBuild_; }
  const Product& product() const { return product_; }
  int port() const { return port_; }
  Router& router() { return *router_; }

  // Middleware layers of the chain (outermost first: recoverer, hostGuard,
  // sameCompany, auth, live).
  api::Handler sameCompany(api::Handler next);
  api::Handler hostGuard(api::Handler next);
  api::Handler auth(api::Handler next);
  api::Handler live(api::Handler next);

  // Sign-in (auth.h has the types).
  // The request's user under the login mode, and the mode to report; throws
  // when the mode, the owner or the session cannot be read.
  Who who(Request& r);
  // The sign-in state for the configuration answer; throws like who.
  AuthInfo authInfo(Request& r);
  // Opens a local session "Counter" for u and writes the 400-day cookie;
  // when the session cannot be opened it writes nothing.
  void keepLoggedIn(ResponseWriter& w, Request& r, const users::User& u);
  // Writes the 30-day cookie of a relayed sign-in.
  void setRemoteSession(ResponseWriter& w, const std::string& token);
  // Wrong-PIN counters of sign-ins on this network and through the relay.
  PinTries& tries() { return tries_; }
  PinTries& remoteTries() { return remoteTries_; }

  // The relay's side of sign-in (remote_signin.cpp).
  // Outside access is on: the setting "remote_on" reads exactly "1".
  bool remoteOn();
  // The user of the approved relay session the request's cookie names.
  std::shared_ptr<const users::User> remoteUser(Request& r);
  // The name of the user whose relay sign-in waits for the owner.
  std::string remoteWaiting(Request& r);
  // How many relay sign-ins wait for the owner's approval.
  int64_t remoteAsks();
  // The sign-in of a relayed request.
  void remoteLogin(ResponseWriter& w, Request& r, const std::string& id, const std::string& pin,
                   const std::string& device);

  // Handlers of this server.
  void health(Request& r, ResponseWriter& w);
  void config(Request& r, ResponseWriter& w);
  void setup(Request& r, ResponseWriter& w);
  void saveCompany(Request& r, ResponseWriter& w);

  // The company profile with the business type's defaults, and its mask.
  CompanyView company(Request& r);
  // The company facts of a bill of voucher type vtype ("sale" when empty).
  // Throws InvalidError when the shop is not set up or lacks the type.
  company::SaleContext saleContext(Request& r, std::string_view vtype);
  void events(Request& r, ResponseWriter& w);
  void favicon(Request& r, ResponseWriter& w);
  void webApp(Request& r, ResponseWriter& w);

  // The company routes (companies.cpp).
  api::Handler companiesOnly(api::Handler next);
  bool isSetUp(Request& r);
  // True only when a read of the open company worked and shows it was never
  // set up: no business type, no bills, items or parties.
  bool neverSetUp(Request& r);
  void noteCompanyName(Request& r);
  void listCompanies(Request& r, ResponseWriter& w);
  void newCompany(Request& r, ResponseWriter& w);
  void openCompany(Request& r, ResponseWriter& w);

 private:
  // Registers every route family; each family adds one call in routes.cpp.
  void registerRoutes(Router& r);
  void coreRoutes(Router& r);
  void companyRoutes(Router& r);
  void configRoutes(Router& r);
  // The configuration answer of the request (also the answer of setup and
  // of the company save).
  core::Json configAnswer(Request& r);
  AuthFacts configAuth(Request& r);
  std::pair<std::vector<std::string>, std::string> lanAddresses();
  company::DemoItems demoWrites(const masks::Mask& m);
  void authRoutes(Router& r);
  void peopleRoutes(Router& r);

  // Sign-in and user routes.
  void login(Request& r, ResponseWriter& w);
  void logout(Request& r, ResponseWriter& w);
  void resetOwnerPIN(Request& r, ResponseWriter& w);
  void setLoginMode(Request& r, ResponseWriter& w);
  void listUsers(Request& r, ResponseWriter& w);
  void createUser(Request& r, ResponseWriter& w);
  void updateUser(Request& r, ResponseWriter& w);
  void deleteUser(Request& r, ResponseWriter& w);
  // People lists.
  void people(Request& r, ResponseWriter& w);
  void addPerson(Request& r, ResponseWriter& w);
  void updatePerson(Request& r, ResponseWriter& w);

  std::shared_ptr<store::Store> st_;
  std::function<void()> ping_;
  std::shared_ptr<const masks::Registry> masks_;
  std::shared_ptr<const core::FileTree> ui_;
  int port_ = 0;
  std::shared_ptr<print::Generator> gen_;
  std::shared_ptr<print::Service> prints_;
  Product product_;
  std::optional<std::string> index_;
  std::string localName_;
  std::string uiBuild_;
  std::optional<BackupConfig> bk_;
  std::shared_ptr<gdrive::Client> gdc_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<WALink> wa_;
  std::shared_ptr<Kick> waKick_;
  std::shared_ptr<update::Service> upd_;
  std::shared_ptr<RemoteLink> remote_;
  std::optional<CompaniesConfig> cos_;
  PinTries tries_;
  PinTries remoteTries_;
  std::unique_ptr<Router> router_;
};

// The Google Drive client constructor of this build; none in a build without
// a Google client id. Set by the Google Drive package at program start.
using DriveClientMaker = std::function<std::shared_ptr<gdrive::Client>()>;
void setDriveClientMaker(DriveClientMaker make);

// The chain's outermost layer: an error of ours that escapes a handler is
// answered by writeErr; any other exception is a fault of the program,
// logged "panic serving %s %s: %v" and answered 500 {"error":"Unexpected error"}.
api::Handler recoverer(api::Handler next);

// True only for a request made on the main computer itself: not relayed, and
// from a loopback address.
bool fromThisComputer(const Request& r);

}  // namespace zlm::api
