// The company routes: list the companies of the book, make a new one and
// switch to another. Listing works from every device; making and switching
// only on the main computer.
#include <nlohmann/json.hpp>

#include "api/setup/handlers_companies.h"
#include "api/server.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "core/fields.h"
#include "core/log.h"
#include "core/utf8.h"
#include "masks/masks.h"
#include "store/files.h"
#include "store/store.h"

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

// The company book of the server, when these routes may run for the request:
// without a book they are not there (404); making and opening a company work
// only on the main computer (403 "main_only").
const CompaniesConfig& companiesFor(Server& s, const Request& r) {
  const CompaniesConfig* cos = s.companies();
  if (!cos || !cos->Book) throw core::NotFoundError();
  if (r.method != "GET" && !FromThisComputer(r))
    throw core::DeniedError("main_only", "Companies can be made and opened only on the main computer.");
  return *cos;
}

bool isSetUp(Server& s) {
  try {
    Profile p = readProfile(s.store());
    return s.masks() && s.masks()->Get(p.sector) != nullptr;
  } catch (const core::Error&) {
    return false;
  }
}

// True only when a read of the open company worked and shows it was never
// set up: no business type, no bills, items or parties.
bool neverSetUp(Server& s, const CompaniesConfig& cos) {
  // Only a read that worked may show a company as never set up: a company
  // whose data could not be read is kept, whatever the reason.
  try {
    store::ShopInfo info = s.read([](sqlite::Conn& c) { return store::ReadShopInfo(c); });
    return core::TrimSpace(info.Sector).empty() && info.Bills == 0 && info.Items == 0 && info.Parties == 0;
  } catch (const std::exception& e) {
    core::Logf("reading whether company %s was set up: %v", cos.Book->Active(), e);
    return false;
  }
}

// Notes the open company's name in the book, once it is set up.
void noteCompanyName(Server& s, const CompaniesConfig& cos) {
  if (!isSetUp(s)) return;
  std::string name;
  try {
    name = readProfile(s.store()).name;
  } catch (const core::Error&) {
    name.clear();
  }
  try {
    cos.Book->SetName(cos.Book->Active(), name);
  } catch (const std::exception& e) {
    core::Logf("noting the company name: %v", e);
  }
}

}  // namespace

namespace {

// One company of the book as the company list shows it.
struct CompanyEntry {
  std::string ID;       // "id"
  std::string Name;     // "name"
  std::string Created;  // "created"
  bool Main = false;    // "main" the company the program started with
  std::string Logo;     // "logo", left out when none
};

struct CompanyList {
  std::string Active;              // "active"
  std::string Previous;            // "previous" the company open before it
  std::vector<CompanyEntry> List;  // "list"
  bool Here = false;               // "here" asked from the main computer
};

const core::FieldTable<CompanyEntry>& companyEntryFields() {
  using core::Field;
  using R = CompanyEntry;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),
      Field("name", &R::Name),
      Field("created", &R::Created),
      Field("main", &R::Main),
      Field("logo", &R::Logo).omitEmpty(),
  };
  return table;
}

const core::FieldTable<CompanyList>& companyListFields() {
  using core::Field;
  using R = CompanyList;
  static const core::FieldTable<R> table{
      Field("active", &R::Active),
      Field("previous", &R::Previous),
      Field("list", &R::List, companyEntryFields()),
      Field("here", &R::Here),
  };
  return table;
}

}  // namespace

void listCompanies(Server& s, Request& r, ResponseWriter& w) {
  const CompaniesConfig& cos = companiesFor(s, r);
  noteCompanyName(s, cos);
  const auto& book = *cos.Book;
  CompanyList out;
  out.Active = book.Active();
  out.Previous = book.Previous();
  out.Here = FromThisComputer(r);
  for (const auto& c : book.List()) {
    CompanyEntry& item = out.List.emplace_back();
    item.ID = c.ID;
    item.Name = c.Name;
    item.Created = c.Created;
    item.Main = c.ID == "main";
    if (c.ID == out.Active) {
      try {
        item.Logo = readProfile(s.store()).logo;
      } catch (const core::Error&) {
        item.Logo.clear();
      }
    } else if (cos.Logo) {
      item.Logo = cos.Logo(c.ID);
    }
  }
  core::Json answer;
  companyListFields().Write(out, answer);
  WriteJson(w, 200, answer);
}

void newCompany(Server& s, Request& r, ResponseWriter& w) {
  const CompaniesConfig& cos = companiesFor(s, r);
  if (!isSetUp(s)) return WriteDenied(w, 400, "not_set_up", "Finish setting up this company first.");
  noteCompanyName(s, cos);
  auto book = cos.Book;
  companies::Company c = book->Add(core::ProgramClock().now());
  try {
    cos.Open(c.ID);
  } catch (const std::exception& e) {
    core::Logf("opening the new company %s: %v", c.ID, e);
    try {
      book->Remove(c.ID);
    } catch (const std::exception& e2) {
      core::Logf("removing the new company %s: %v", c.ID, e2);
    }
    return WriteDenied(w, 500, "open_failed", "The new company could not be made. Please try again.");
  }
  WriteJson(w, 200, core::Json{{"ok", true}, {"id", c.ID}});
}

void openCompany(Server& s, Request& r, ResponseWriter& w) {
  const CompaniesConfig& cos = companiesFor(s, r);
  bool drop = false;
  bool over = false;
  std::string body;
  // The switch reads at most 1 KiB of its body; whatever fails reads as unreadable.
  try {
    body = r.readBodyPrefix(1024, over);
    if (!core::TrimSpace(body).empty()) {
      core::Json j = core::ParseFirstJson(body);
      if (!j.is_object() && !j.is_null()) JsonIn::fail();
      JsonIn(j).get("drop", drop);
    }
  } catch (const std::exception&) {
    throw core::InvalidError(std::string(http::kUnreadable));
  }

  auto book = cos.Book;
  const std::string id = r.pathValue("id");
  if (!book->Get(id))
    return WriteDenied(w, 404, "no_company", "This company is not there any more. Please reload.");
  const std::string left = book->Active();
  if (id == left) return WriteJson(w, 200, core::Json{{"ok", true}, {"id", id}});

  const bool leftNeverSetUp = drop && left != "main" && neverSetUp(s, cos);
  noteCompanyName(s, cos);

  try {
    cos.Open(id);
  } catch (const std::exception&) {
    return WriteDenied(w, 500, "open_failed", "This company could not be opened. The earlier one is open again.");
  }
  // From here on this server's company is closed; only the book is touched.
  if (leftNeverSetUp) {
    try {
      book->Remove(left);
    } catch (const std::exception& e) {
      core::Logf("removing the company %s that was never set up: %v", left, e);
    }
  }
  WriteJson(w, 200, core::Json{{"ok", true}, {"id", id}});
}

}  // namespace zlm::api
