/*
 * Keeps the list of companies in memory and in one JSON file, and makes and deletes the folders of
 * the companies other than "main". Open reads the list and fills its gaps in memory; after that
 * the public methods that read or change the list take mu_, and a change is written by save, which
 * rewrites the whole file. Dir and find take no lock themselves, because they are called with the
 * non-recursive mu_ already held. Ids in the list have passed goodID or were made by Add, and
 * Remove depends on that when it deletes the folder an id names.
 */
#include "companies/companies.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/fields.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/utf8.h"
#include "core/sys.h"

namespace zlm::companies {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMain = "main";

// Ids name folders: only "main" and "c" with digits may do so, whatever the
// file says.
bool goodID(const std::string& id) {
  // "c12" passes; "c", "C2" and "c2/.." do not, so an id from the file cannot lead out of the
  // companies folder.
  if (id == kMain) return true;
  if (id.size() < 2 || id[0] != 'c') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Marks a fault in the file's contents; Open catches it together with parse errors and turns both
// into one core::Error.
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing key and null both read as empty text; any other type but a string throws Damaged.
std::string TextOf(const core::Json& obj, std::string_view key) {
  const core::Json* v = core::FindKey(obj, key);
  if (!v || v->is_null()) return "";
  if (!v->is_string())
    throw Damaged(core::Format("cannot read %s of type %s into text", key, v->type_name()));
  return v->get<std::string>();
}

}  // namespace

namespace {

// A company as the book file keeps it.
const core::FieldTable<Company>& companyFields() {
  static const core::FieldTable<Company> table{
      core::Field("id", &Company::ID),
      core::Field("name", &Company::Name),
      core::Field("created", &Company::Created),
  };
  return table;
}

}  // namespace

std::unique_ptr<Book> Book::Open(const std::string& root) {
  std::unique_ptr<Book> b(new Book(root));
  const std::string path = core::PathText(core::PathOf(root) / kBookFile);
  std::string text;
  if (core::ReadFile(path, text)) {
    try {
      core::Json j = core::ParseJson(text);
      if (!j.is_object()) throw Damaged("the book is not a JSON object");
      b->data_.active = TextOf(j, "active");
      b->data_.previous = TextOf(j, "previous");
      if (const core::Json* list = core::FindKey(j, "companies"); list && !list->is_null()) {
        if (!list->is_array()) throw Damaged("companies is not a list");
        for (const auto& e : *list) {
          if (!e.is_object()) throw Damaged("a company is not a JSON object");
          Company c{TextOf(e, "id"), TextOf(e, "name"), TextOf(e, "created")};
          // Checked before the entry joins the list, since Remove later deletes the folder this id
          // names.
          if (!goodID(c.ID)) throw Damaged(core::Format("bad company id %q", c.ID));
          b->data_.companies.push_back(std::move(c));
        }
      }
    } catch (const std::exception& e) {
      throw core::Error(core::Format("%s is damaged: %v", kBookFile, e.what()));
    }
  }
  // "main" must be in the list before the next line falls back to it. Both repairs stay in memory
  // until some later change saves the book.
  if (!b->find(kMain)) b->data_.companies.insert(b->data_.companies.begin(), Company{kMain, "", ""});
  if (!b->find(b->data_.active)) b->data_.active = kMain;
  return b;
}

// The caller holds mu_, except in Open, where nobody else has the book yet. The pointer goes stale
// once the list grows or shrinks.
const Company* Book::find(const std::string& id) const {
  for (const auto& c : data_.companies)
    if (c.ID == id) return &c;
  return nullptr;
}

std::string Book::Dir(const std::string& id) const {
  if (id == kMain) return root_;
  return core::PathText(core::PathOf(root_) / kCompaniesDir / core::PathOf(id));
}

std::string Book::Active() const {
  std::lock_guard lock(mu_);
  return data_.active;
}

std::string Book::Previous() const {
  std::lock_guard lock(mu_);
  // Open does not check the stored previous id, so one that names no entry is filtered out here.
  if (data_.previous.empty() || data_.previous == data_.active || !find(data_.previous)) return "";
  return data_.previous;
}

std::vector<Company> Book::List() const {
  std::lock_guard lock(mu_);
  return data_.companies;
}

std::optional<Company> Book::Get(const std::string& id) const {
  std::lock_guard lock(mu_);
  if (const Company* c = find(id)) return *c;
  return std::nullopt;
}

void Book::save() const {
  static const core::FieldTable<BookFile> table{
      core::Field("active", &BookFile::active),
      core::Field("previous", &BookFile::previous).omitEmpty(),
      core::Field("companies", &BookFile::companies, companyFields()),
  };
  core::Json j;
  table.Write(data_, j);
  core::WriteFileAtomic(core::PathText(core::PathOf(root_) / kBookFile), core::DumpJsonIndent(j), 0644);
}

Company Book::Add(core::Time t) {
  std::lock_guard lock(mu_);
  std::string id, dir;
  // Counting starts one past the list's size: with "main" alone the first try is "c2". With "main"
  // and "c3" listed, "c3" is taken and "c4" is next.
  for (std::size_t n = data_.companies.size() + 1;; n++) {
    id = "c" + std::to_string(n);
    dir = Dir(id);
    std::error_code ec;
    // A folder left on disk keeps its id out of use. A folder that cannot be
    // looked at cannot be made either: the id is chosen, and making its folder
    // answers the error (trying further ids would never end).
    bool taken = find(id) || fs::exists(fs::symlink_status(core::PathOf(dir), ec));
    if (!taken) break;
  }
  // The folder comes before the entry, so a failure here leaves the book unchanged.
  core::MakeDirs(dir, 0755);
  Company c{id, "", core::Rfc3339Local(t)};
  data_.companies.push_back(c);
  try {
    save();
  } catch (...) {
    // The lock is still held, so the last entry is the one just added. The cleanup's own error
    // goes into ec, and the caller gets the error from save.
    data_.companies.pop_back();
    std::error_code ec;
    fs::remove_all(core::PathOf(dir), ec);
    throw;
  }
  return c;
}

void Book::SetActive(const std::string& id) {
  std::lock_guard lock(mu_);
  if (!find(id)) throw NoCompanyError();
  // Without this return, opening the open company again would overwrite the previous id with the
  // active one.
  if (id == data_.active) return;
  data_.previous = data_.active;
  data_.active = id;
  save();
}

// An unknown id is ignored without an error, and an unchanged name does not rewrite the file.
void Book::SetName(const std::string& id, const std::string& name) {
  std::lock_guard lock(mu_);
  std::string clean = core::TrimSpace(name);
  for (auto& c : data_.companies) {
    if (c.ID != id) continue;
    if (c.Name == clean) return;
    c.Name = clean;
    save();
    return;
  }
}

void Book::Remove(const std::string& id) {
  std::lock_guard lock(mu_);
  if (!find(id)) throw NoCompanyError();
  // The folder of "main" is the data folder itself, so deleting it would take the book and every
  // other company along.
  if (id == kMain || id == data_.active)
    throw core::Error("the open company and the first company cannot be removed");
  std::error_code ec;
  // The folder goes before the entry: if deleting fails, the company stays listed and Remove can
  // be called again. A folder that is already gone is no error.
  fs::remove_all(core::PathOf(Dir(id)), ec);
  if (ec) throw core::Error(core::Format("remove %s: %s", Dir(id), ec.message()));
  data_.companies.erase(std::remove_if(data_.companies.begin(), data_.companies.end(),
                                       [&](const Company& c) { return c.ID == id; }),
                        data_.companies.end());
  // Add can give the same id out again (remove "c2" beside "main" and the next one is "c2"), so a
  // kept previous id could point at a different company.
  if (data_.previous == id) data_.previous.clear();
  save();
}

}  // namespace zlm::companies
