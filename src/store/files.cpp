/*
 * Reads the summary and the logo of a company database given by its path. Both reads share one
 * helper that closes the file on success and on failure. One field table supplies the summary's
 * SELECT list, row reading and JSON, so the three stay in step.
 */
#include "store/files.h"

#include <nlohmann/json.hpp>

#include "core/fields.h"
#include "schema/schema.h"
#include "sqlite/dbfile.h"

namespace zlm::store {

namespace {

// Opens a closed file read-only, runs f on one connection and closes it.
template <class F>
auto ReadFile(const std::string& path, std::string_view key, bool checked, F&& f) {
  auto db = sqlite::OpenFile(path, key, true);
  try {
    if (checked) sqlite::Check(*db, schema::kSchemaVersion);
    // The result is held by value because the connection is closed before it is returned.
    auto out = db->with(f);
    // Inside the try, so a failing close also reaches the handler, which tries once more and
    // rethrows the first error.
    db->close();
    return out;
  } catch (...) {
    try {
      db->close();
    } catch (const std::exception&) {
      // The first failure is the answer.
    }
    throw;
  }
}

// Every column is a scalar subquery, so the SELECT needs no FROM and gives one row. With no sales,
// MAX is NULL and COALESCE makes it empty text.
const core::FieldTable<ShopInfo>& shopInfoFields() {
  using core::Field;
  static const core::FieldTable<ShopInfo> table{
      Field("shop", &ShopInfo::Shop).column("COALESCE((SELECT value FROM settings WHERE key = 'shop_name'), '')"),
      Field("sector", &ShopInfo::Sector).column("COALESCE((SELECT value FROM settings WHERE key = 'sector'), '')"),
      Field("bills", &ShopInfo::Bills).column("(SELECT COUNT(*) FROM sales)"),
      Field("lastBill", &ShopInfo::LastBill).column("COALESCE((SELECT MAX(bill_date) FROM sales), '')"),
      Field("parties", &ShopInfo::Parties).column("(SELECT COUNT(*) FROM parties)"),
      Field("items", &ShopInfo::Items).column("(SELECT COUNT(*) FROM items)"),
  };
  return table;
}

}  // namespace

void to_json(core::Json& j, const ShopInfo& s) { shopInfoFields().Write(s, j); }

ShopInfo ReadShopInfo(sqlite::Conn& c) {
  static const std::string sql = "SELECT " + shopInfoFields().Columns();
  sqlite::Stmt st = c.query(sql);
  ShopInfo s;
  if (st.next()) shopInfoFields().ReadColumns(sqlite::StmtRow(st), s);
  return s;
}

ShopInfo Inspect(const std::string& path, std::string_view key) {
  return ReadFile(path, key, true, [](sqlite::Conn& c) { return ReadShopInfo(c); });
}

std::string FileLogo(const std::string& path, std::string_view key) {
  return ReadFile(path, key, false, [](sqlite::Conn& c) {
    return c.oneText("SELECT value FROM settings WHERE key = 'logo'").value_or("");
  });
}

}  // namespace zlm::store
