#include "api/server.h"

#include <openssl/sha.h>

#include "api/auth.h"
#include "api/sale_context.h"
#include "core/random.h"
#include "mdns/cards.h"
#include "print/generator.h"
#include "print/service.h"
#include "profit/profit.h"
#include "sales/search_cache.h"
#include "store/store.h"

namespace zlm::api {

std::string Product::Name() const { return Edition ? Edition->Product : "Zelmora"; }

std::string Product::editionID() const { return Edition ? Edition->ID : ""; }

std::string Product::icon() const {
  if (Edition) return Edition->Icon;
  std::optional<std::string_view> b;
  if (editionFiles) b = editionFiles->read("icons/default.svg");
  else b = core::Embedded().read("editions/icons/default.svg");
  return b ? std::string(*b) : std::string();
}

std::unique_ptr<Server> Server::New(std::shared_ptr<store::Store> st, std::shared_ptr<const masks::Registry> masks,
                                    std::shared_ptr<const core::FileTree> ui, std::optional<EditionInfo> edition,
                                    std::string version) {
  Parts p;
  p.ping = [s = st.get()] { s->Ping(); };
  p.st = std::move(st);
  p.masks = std::move(masks);
  p.ui = std::move(ui);
  p.product.Edition = std::move(edition);
  p.product.Version = std::move(version);
  return std::make_unique<Server>(std::move(p));
}

Server::Server(Parts p)
    : st_(std::move(p.st)),
      // Between builds only the book is held: the replay's own state (every
      // line's cost, the lots, the bills) is about as large again, and a
      // change reads it back from the checkpoint kept in the company.
      costs_(std::make_unique<profit::CostCache>(st_.get(), false)),
      saleSearch_(std::make_unique<sales::SearchCache>()),
      signIn_(std::make_unique<SignInMemo>()),
      sale_(std::make_unique<SaleMemo>()),
      ping_(std::move(p.ping)),
      masks_(std::move(p.masks)),
      ui_(std::move(p.ui)),
      product_(std::move(p.product)),
      routes_(std::move(p.routes)),
      hub_(std::make_shared<Hub>()),
      print_(std::move(p.print)),
      cards_(std::move(p.cards)),
      bills_(std::move(p.bills)) {
  if (!print_) print_ = print::NewService();
  // The templates are parsed once for the open company, not per bill.
  if (!bills_) bills_ = print::NewGenerator();
  if (!ui_) ui_ = std::shared_ptr<const core::FileTree>(core::SubTreeOf(core::Embedded(), "web/"));
  // The program's table lives as long as the program.
  if (!routes_) routes_ = std::shared_ptr<const RouteTable>(&RouteTable::program(), [](const RouteTable*) {});
  if (auto idx = ui_->read("index.html")) {
    unsigned char sum[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(idx->data()), idx->size(), sum);
    uiBuild_ = core::HexEncode(std::string_view(reinterpret_cast<const char*>(sum), 6));
    std::string page(*idx);
    constexpr std::string_view kTitle = "<title>Zelmora</title>";
    if (auto at = page.find(kTitle); at != std::string::npos) page.replace(at, kTitle.size(), "<title></title>");
    index_ = std::move(page);
  }
}

Server::~Server() = default;

sqlite::Db& Server::readerDb() { return st_->reader(); }
sqlite::Db& Server::writerDb() { return st_->writer(); }

std::vector<mdns::Card> Server::lanCards() const { return cards_ ? cards_() : mdns::ListCards(); }

void Server::UseCompanies(CompaniesConfig c) { cos_ = std::move(c); }
void Server::SetLocalName(std::string name) { localName_ = std::move(name); }
void Server::UseBackup(BackupConfig c) { bk_ = std::move(c); }

void Server::UseRemote(std::shared_ptr<RemoteLink> link) {
  remote_ = std::move(link);
  remoteTries_.setLock(std::chrono::minutes(15));
}

void Server::CloseEvents() { hub_->close(); }

void Server::WAChanged() {
  hub_->publish("whatsapp");
  waKick_.wake();
}

bool QuickRequest(const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return false;
  if (r.path == "/api/health") return true;
  // The item search, sent at every key the counter types: at most 200 items
  // read on one snapshot, answered where it was read instead of passing to
  // a worker and back, each hand-off a thread to wake.
  if (r.path == "/api/items") return true;
  constexpr std::string_view kItem = "/api/items/";
  const std::string_view p = r.path;
  return p.size() > kItem.size() && p.starts_with(kItem) && p.find('/', kItem.size()) == std::string_view::npos;
}

api::Handler Server::Handler() {
  api::Handler h = [this](Request& r, ResponseWriter& w) { routes_->serve(*this, r, w); };
  h = Live(*this, std::move(h));
  h = Auth(*this, std::move(h));
  h = MatchRoute(*this, std::move(h));
  h = SameCompany(*this, std::move(h));
  h = BodyCap(*this, std::move(h));
  h = HostGuard(*this, std::move(h));
  return http::Recoverer(std::move(h));
}

}  // namespace zlm::api
