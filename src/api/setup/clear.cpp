// The data routes: how much the open company holds, and clearing its bills
// or everything entered, after a safety copy of the whole database. Both
// answer only on the main computer, and only where backups can be made.
#include <nlohmann/json.hpp>

#include "api/setup/handlers_clear.h"
#include "api/server.h"
#include "backup/backup.h"
#include "core/log.h"
#include "core/utf8.h"
#include "store/clear.h"

namespace zlm::api {
namespace {

// The backup service for a request on the main computer: without one the
// routes are not there (404); from any other device they are refused.
backup::Service& mainOnly(Server& s, const Request& r) {
  const BackupConfig* bk = s.backup();
  if (!bk || !bk->Service) throw core::NotFoundError();
  if (!FromThisComputer(r))
    throw core::DeniedError("main_only", "Backups can be taken and brought back only on the main computer.");
  return *bk->Service;
}

struct ClearRequest {
  std::string what;
  std::string confirm;
  void read(const JsonIn& in) {
    in.get("what", what);
    in.get("confirm", confirm);
  }
};

core::Json EntryJson(const backup::Entry& e) {
  return core::Json{{"name", e.Name}, {"kind", e.Kind}, {"created", e.Created}, {"size", e.Size}};
}

}  // namespace

void dataCounts(Server& s, Request& r, ResponseWriter& w) {
  mainOnly(s, r);
  store::DataCounts d = s.read([](sqlite::Conn& q) { return store::CountData(q); });
  WriteJson(w, 200, core::Json(d));
}

void clearData(Server& s, Request& r, ResponseWriter& w) {
  backup::Service& bk = mainOnly(s, r);
  ClearRequest in;
  ReadJson(r, in);
  if (core::ToUpper(core::TrimSpace(in.confirm)) != "DELETE") throw core::InvalidError("Type DELETE to confirm.");
  if (in.what != "bills" && in.what != "all") throw core::InvalidError("Choose what to clear.");

  // The writer is held from before the copy until the clearing commits: a
  // bill saved meanwhile would otherwise be missing from the copy and then
  // deleted with the rest.
  backup::Entry made;
  s.write([&](sqlite::WriteTx& tx) {
    try {
      made = bk.Make(core::Signal(), "safety");
    } catch (const std::exception& e) {
      core::Logf("safety backup before clearing data: %v", e);
      throw core::StatusError(500, "no_safety", "A safety backup could not be made, so nothing was deleted. Please try again.");
    }
    store::ClearData(tx, in.what);
  });
  core::Logf("data cleared (%s); safety backup %s", in.what, made.Name);
  WriteJson(w, 200, core::Json{{"backup", EntryJson(made)}});
}

}  // namespace zlm::api
