#pragma once
// The company book: the companies of one install, kept in the data folder's
// "companies.json", with the id of the open company and of the one open
// before it. "main" lives in the data folder itself; every other company in
// companies/<id>.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"

namespace zlm::companies {

// One entry of the book.
struct Company {
  std::string ID;       // "main", or "c" and a number
  std::string Name;     // the shop name as last noted
  std::string Created;  // RFC 3339 local time; empty for the book's own "main"
  bool operator==(const Company&) const = default;
};


// SetActive or Remove of an id that is not in the book.
class NoCompanyError : public core::ErrorKind<NoCompanyError, core::NotFoundError> {
 public:
  NoCompanyError() : ErrorKind("no such company") {}
  using ErrorKind::ErrorKind;
};

inline constexpr const char* kBookFile = "companies.json";
inline constexpr const char* kCompaniesDir = "companies";

class Book {
 public:
  // Reads the book of a data folder; a missing file gives "main" alone. Never
  // writes. A file that does not read answers "companies.json is damaged: ...".
  static std::unique_ptr<Book> Open(const std::string& root);

  // The company's folder; takes no lock.
  std::string Dir(const std::string& id) const;
  std::string Active() const;
  // The company open before, while it exists and differs from the open one.
  std::string Previous() const;
  // A copy of the entries, in book order.
  std::vector<Company> List() const;
  std::optional<Company> Get(const std::string& id) const;
  // Adds a company with a fresh id and folder; t is the time of adding.
  Company Add(core::Time t);
  void SetActive(const std::string& id);
  void SetName(const std::string& id, const std::string& name);
  void Remove(const std::string& id);

 private:
  struct BookFile {
    std::string active;
    std::string previous;
    std::vector<Company> companies;
  };

  explicit Book(std::string root) : root_(std::move(root)) {}
  void save() const;  // with mu_ held
  const Company* find(const std::string& id) const;

  mutable std::mutex mu_;
  const std::string root_;
  BookFile data_;
};

}  // namespace zlm::companies
