#pragma once
// Storing imported records: one write transaction for the whole file, a
// savepoint per record, so a record a business rule refuses is undone alone
// and becomes a row error while the others are stored. A preview does the
// same work and rolls it all back. Items and item groups are matched within
// the business type, parties and accounts across the company.
//
// Thread safety: runs on the caller's task and holds the store's single
// writer from the first record to the commit or rollback.
// Ownership: the records are read only.
// Errors: a refusal of one record is a row error; any other failure (the
// database, a savepoint, the commit) rolls everything back and is thrown.
#include <string_view>
#include <vector>

#include "imports/rows.h"
#include "sqlite/db.h"

namespace zlm::imports {

struct ImportResult {
  int Created = 0;   // "created"
  int Updated = 0;   // "updated"
  int Skipped = 0;   // "skipped"
  std::vector<RowError> Errors;  // "errors", the refusals in record order
};

struct ImportOptions {
  bool Update = false;  // a matched record takes the file's cells; else it is skipped
  bool Save = false;    // commit at the end; else a preview
};

ImportResult ImportItems(sqlite::Db& writer, std::string_view sector, const std::vector<ItemRow>& rows,
                         const ImportOptions& o);
ImportResult ImportGroups(sqlite::Db& writer, std::string_view sector, const std::vector<GroupRow>& rows,
                          const ImportOptions& o);
ImportResult ImportParties(sqlite::Db& writer, const std::vector<PartyRow>& rows, const ImportOptions& o);
ImportResult ImportAccounts(sqlite::Db& writer, const std::vector<AccountRow>& rows, const ImportOptions& o);

}  // namespace zlm::imports
