#include "store/files.h"

#include <nlohmann/json.hpp>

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
    auto out = db->with(f);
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

}  // namespace

void to_json(core::Json& j, const ShopInfo& s) {
  j = core::Json{{"shop", s.Shop},       {"sector", s.Sector},   {"bills", s.Bills},
                 {"lastBill", s.LastBill}, {"parties", s.Parties}, {"items", s.Items}};
}

ShopInfo ReadShopInfo(sqlite::Conn& c) {
  sqlite::Stmt st = c.query(
      "SELECT COALESCE((SELECT value FROM settings WHERE key = 'shop_name'), ''),"
      " COALESCE((SELECT value FROM settings WHERE key = 'sector'), ''),"
      " (SELECT COUNT(*) FROM sales),"
      " COALESCE((SELECT MAX(bill_date) FROM sales), ''),"
      " (SELECT COUNT(*) FROM parties),"
      " (SELECT COUNT(*) FROM items)");
  ShopInfo s;
  if (!st.next()) return s;
  s.Shop = st.text(0);
  s.Sector = st.text(1);
  s.Bills = st.int64(2);
  s.LastBill = st.text(3);
  s.Parties = st.int64(4);
  s.Items = st.int64(5);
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
