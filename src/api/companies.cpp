// The company routes: list the companies of the book, make a new one and
// switch to another. Listing works from every device; making and switching
// only on the main computer.
#include <nlohmann/json.hpp>

#include "http/respond.h"
#include "api/server.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/utf8.h"
#include "masks/masks.h"
#include "sqlite/dbfile.h"
#include "store/store.h"
#include "api/http_names.h"

namespace zlm::api {

namespace {

// The parts of the open company's profile these routes read.
struct Profile {
  std::string name;
  std::string sector;
  std::string logo;
};

Profile readProfile(store::Store& st) {
  auto rows = st.Settings();
  auto get = [&](const char* key) {
    auto it = rows.find(key);
    return it == rows.end() ? std::string() : it->second;
  };
  return Profile{get("shop_name"), get("sector"), get("logo")};
}

void notFound(ResponseWriter& w) { writeJSON(w, 404, core::Json{{"error", "Not found"}}); }

}  // namespace

void Server::companyRoutes(Router& r) {
  r.handle("GET /api/companies", companiesOnly([this](Request& q, ResponseWriter& w) { listCompanies(q, w); }));
  r.handle("POST /api/companies", companiesOnly([this](Request& q, ResponseWriter& w) { newCompany(q, w); }));
  r.handle("POST /api/companies/{id}/open",
           companiesOnly([this](Request& q, ResponseWriter& w) { openCompany(q, w); }));
}

api::Handler Server::companiesOnly(api::Handler next) {
  return [this, next = std::move(next)](Request& r, ResponseWriter& w) {
    if (!cos_ || !cos_->Book) return notFound(w);
    if (r.method == "GET" || fromThisComputer(r)) return next(r, w);
    writeDenied(w, 403, "main_only", "Companies can be made and opened only on the main computer.");
  };
}

bool Server::isSetUp(Request&) {
  try {
    Profile p = readProfile(*st_);
    return masks_ && masks_->Get(p.sector) != nullptr;
  } catch (const core::Error&) {
    return false;
  }
}

bool Server::neverSetUp(Request&) {
  // Only a read that worked may show a company as never set up: a company
  // whose data could not be read is kept, whatever the reason.
  try {
    store::ShopInfo info = st_->reader().with([](sqlite::Conn& c) { return store::info(c); });
    return core::trimSpace(info.Sector).empty() && info.Bills == 0 && info.Items == 0 && info.Parties == 0;
  } catch (const std::exception& e) {
    core::logf("reading whether company %s was set up: %v", cos_->Book->Active(), e);
    return false;
  }
}

void Server::noteCompanyName(Request& r) {
  if (!isSetUp(r)) return;
  std::string name;
  try {
    name = readProfile(*st_).name;
  } catch (const core::Error&) {
    name.clear();
  }
  try {
    cos_->Book->SetName(cos_->Book->Active(), name);
  } catch (const std::exception& e) {
    core::logf("noting the company name: %v", e);
  }
}

void Server::listCompanies(Request& r, ResponseWriter& w) {
  noteCompanyName(r);
  const auto& book = *cos_->Book;
  const std::string active = book.Active();
  core::Json list = core::Json::array();
  for (const auto& c : book.List()) {
    core::Json item = core::Json::object();
    item["id"] = c.ID;
    item["name"] = c.Name;
    item["created"] = c.Created;
    item["main"] = c.ID == "main";
    std::string logo;
    if (c.ID == active) {
      try {
        logo = readProfile(*st_).logo;
      } catch (const core::Error&) {
        logo.clear();
      }
    } else if (cos_->Logo) {
      logo = cos_->Logo(c.ID);
    }
    if (!logo.empty()) item["logo"] = logo;
    list.push_back(std::move(item));
  }
  core::Json out = core::Json::object();
  out["active"] = active;
  out["previous"] = book.Previous();
  out["list"] = std::move(list);
  out["here"] = fromThisComputer(r);
  writeJSON(w, 200, out);
}

void Server::newCompany(Request& r, ResponseWriter& w) {
  if (!isSetUp(r)) return writeDenied(w, 400, "not_set_up", "Finish setting up this company first.");
  noteCompanyName(r);
  auto book = cos_->Book;
  companies::Company c;
  try {
    c = book->Add(core::clock().now());
  } catch (const std::exception& e) {
    return writeErr(w, e);
  }
  try {
    cos_->Open(c.ID);
  } catch (const std::exception& e) {
    core::logf("opening the new company %s: %v", c.ID, e);
    try {
      book->Remove(c.ID);
    } catch (const std::exception& e2) {
      core::logf("removing the new company %s: %v", c.ID, e2);
    }
    return writeDenied(w, 500, "open_failed", "The new company could not be made. Please try again.");
  }
  writeJSON(w, 200, core::Json{{"ok", true}, {"id", c.ID}});
}

void Server::openCompany(Request& r, ResponseWriter& w) {
  bool drop = false;
  bool over = false;
  std::string body;
  try {
    body = r.readBodyPrefix(1024, over);
  } catch (const std::exception&) {
    return writeJSON(w, 400, core::Json{{"error", http::kUnreadable}});
  }
  if (!core::trimSpace(body).empty()) {
    try {
      core::Json j = core::parseFirstJson(body);
      if (!j.is_object() && !j.is_null()) throw core::InvalidError(std::string(http::kUnreadable));
      JsonIn(j).get("drop", drop);
    } catch (const std::exception&) {
      return writeJSON(w, 400, core::Json{{"error", http::kUnreadable}});
    }
  }

  auto book = cos_->Book;
  const std::string id = r.pathValue("id");
  if (!book->Get(id))
    return writeDenied(w, 404, "no_company", "This company is not there any more. Please reload.");
  const std::string left = book->Active();
  if (id == left) return writeJSON(w, 200, core::Json{{"ok", true}, {"id", id}});

  const bool leftNeverSetUp = drop && left != "main" && neverSetUp(r);
  noteCompanyName(r);

  try {
    cos_->Open(id);
  } catch (const std::exception&) {
    return writeDenied(w, 500, "open_failed", "This company could not be opened. The earlier one is open again.");
  }
  // From here on this server's company is closed; only the book is touched.
  if (leftNeverSetUp) {
    try {
      book->Remove(left);
    } catch (const std::exception& e) {
      core::logf("removing the company %s that was never set up: %v", left, e);
    }
  }
  writeJSON(w, 200, core::Json{{"ok", true}, {"id", id}});
}

}  // namespace zlm::api
