#pragma once
// Records written through their field tables: a statement's parameters as a
// field table binds them (StmtParams), and the INSERT and UPDATE of a record
// whose SQL text the table built (core::FieldTable::InsertSql, UpdateSql).
//
// Thread safety: as the statement's connection. Ownership: StmtParams holds
// a reference to its statement. Errors: SqliteError passes through.
#include <string_view>

#include "core/column_row.h"
#include "core/fields.h"
#include "sqlite/db.h"

namespace zlm::sqlite {

// A statement's parameters as a field table binds them.
class StmtParams final : public core::ParamRow {
 public:
  explicit StmtParams(Stmt& st) : st_(st) {}
  void bindInt64(int idx, int64_t v) override { st_.bind(idx, v); }
  void bindReal(int idx, double v) override { st_.bind(idx, v); }
  void bindText(int idx, std::string_view v) override { st_.bind(idx, v); }
  void bindNull(int idx) override { st_.bind(idx, Null{}); }

 private:
  Stmt& st_;
};

// Runs sql, made by fields.InsertSql, with r's stored fields.
template <class R>
void Insert(WriteTx& tx, std::string_view sql, const core::FieldTable<R>& fields, const R& r) {
  Stmt st = tx.prepare(sql);
  StmtParams params(st);
  fields.BindInsert(r, params);
  st.run();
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
