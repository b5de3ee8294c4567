#include "api/server.h"
#include "store/store.h"
#include "api/http_names.h"

namespace zlm::api {

std::unique_ptr<Server> Server::New(std::shared_ptr<store::Store> st, std::shared_ptr<const masks::Registry> masks,
                                    std::shared_ptr<const core::FileTree> ui, int port,
                                    std::optional<EditionInfo> edition, std::string version) {
  Parts p;
  // The bill document generator and the print service (with its empty queue
  // and job tables) are made here once printing is part of the program;
  // a generator that cannot read its templates then fails New.
  p.ping = [s = st.get()] { s->Ping(); };
  p.st = std::move(st);
  p.masks = std::move(masks);
  p.ui = std::move(ui);
  p.port = port;
  p.product.Edition = std::move(edition);
  p.product.Version = std::move(version);
  return std::make_unique<Server>(std::move(p));
}

}  // namespace zlm::api
