#pragma once
// Records written through their field tables: a statement's parameters as a
// field table binds them (StmtParams), the INSERT and UPDATE of a record
// whose SQL text the table built (core::FieldTable::InsertSql, UpdateSql),
// and the INSERT of many records in few statements (InsertAll).
//
// Thread safety: as the statement's connection. Ownership: StmtParams holds
// a reference to its statement. Errors: SqliteError passes through.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_row.h"
#include "core/fields.h"
#include "sqlite/db.h"

namespace zlm::sqlite {

// A statement's parameters as a field table binds them.
// With an offset, the parameters from offset + 1 on: one row's of a
// statement inserting several.
class StmtParams final : public core::ParamRow {
 public:
  explicit StmtParams(Stmt& st, int offset = 0) : st_(st), offset_(offset) {}
  void bindInt64(int idx, int64_t v) override { st_.bind(offset_ + idx, v); }
  void bindReal(int idx, double v) override { st_.bind(offset_ + idx, v); }
  void bindText(int idx, std::string_view v) override { st_.bind(offset_ + idx, v); }
  void bindNull(int idx) override { st_.bind(offset_ + idx, Null{}); }

 private:
  Stmt& st_;
  int offset_;
};

// Runs sql, made by fields.InsertSql, with r's stored fields.
template <class R>
void Insert(WriteTx& tx, std::string_view sql, const core::FieldTable<R>& fields, const R& r) {
  Stmt st = tx.prepare(sql);
  StmtParams params(st);
  fields.BindInsert(r, params);
  st.run();
}

// The rows one statement of InsertAll writes at most: 100 rows of a few dozen
// columns stay far below SQLite's limit of bound parameters.
inline constexpr std::size_t kInsertAllRows = 100;

// Inserts rows into table as Insert would one by one, in their order, but
// with one statement per kInsertAllRows rows. Each row's triggers still run
// for that row, as its own INSERT would run them; what one statement saves
// is the work done per statement, such as a full-text index writing its
// pending words out before the next statement of the transaction.
template <class R>
void InsertAll(WriteTx& tx, std::string_view table, const core::FieldTable<R>& fields, std::span<const R> rows) {
  const std::vector<std::string> columns = fields.StoredColumns();
  std::string cols, one;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    cols += (c ? ", " : "") + columns[c];
    one += c ? ", ?" : "(?";
  }
  one += ")";
  for (std::size_t at = 0; at < rows.size(); at += kInsertAllRows) {
    const std::size_t n = std::min(kInsertAllRows, rows.size() - at);
    std::string sql = "INSERT INTO " + std::string(table) + " (" + cols + ") VALUES ";
    for (std::size_t i = 0; i < n; ++i) sql += (i ? ", " : "") + one;
    Stmt st = tx.prepare(sql);
    for (std::size_t i = 0; i < n; ++i) {
      StmtParams params(st, static_cast<int>(i * columns.size()));
      fields.BindInsert(rows[at + i], params);
    }
    st.run();
  }
}

// Runs sql, made by fields.UpdateSql, with r's updated fields and then the
// values of its WHERE clause; answers the number of rows changed.
template <class R, class... A>
int64_t Update(WriteTx& tx, std::string_view sql, const core::FieldTable<R>& fields, const R& r,
               const A&... whereArgs) {
  Stmt st = tx.prepare(sql);
  StmtParams params(st);
  int n = fields.BindUpdate(r, params);
  (st.bind(++n, whereArgs), ...);
  st.run();
  return tx.changes();
}

}  // namespace zlm::sqlite
