// The company database at the current schema number, table by table.
#include <algorithm>
#include <set>

#include "schema_testing.h"
#include "schema/schema.h"

namespace zlm::schema {

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;
namespace {

using schematest::rows;

struct Col {
  const char* name;
  const char* type;
  int notnull;
  const char* dflt;  // the default as SQL text; nullptr = none
  int pk;            // position in the primary key, 0 = not in it
};
struct Fk {
  const char* from;
  const char* table;
  const char* to;
  const char* onDelete;
};
struct Idx {
  const char* name;  // "" = the index of a UNIQUE table constraint
  bool unique;
  const char* cols;   // "a,b NOCASE"
  const char* where;  // partial index condition; nullptr = whole table
};
struct Table {
  const char* name;
  std::vector<Col> cols;
  std::vector<std::string> checks;
  std::vector<Fk> fks;
  std::vector<Idx> idx;
};

// The expected schema, in the order the tables are made.
const std::vector<Table>& expected() {
  static const std::vector<Table> t = {
  {"settings",
   {
      {"key", "TEXT", 0, nullptr, 1},
      {"value", "TEXT", 1, nullptr, 0},
   },
   {},
   {},
   {}},
  {"counters",
   {
      {"name", "TEXT", 0, nullptr, 1},
      {"value", "INTEGER", 1, nullptr, 0},
   },
   {},
   {},
   {}},
  {"items",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"sector", "TEXT", 1, nullptr, 0},
      {"barcode", "TEXT", 1, "''", 0},
      {"name", "TEXT", 1, nullptr, 0},
      {"grp", "TEXT", 1, "''", 0},
      {"unit", "TEXT", 1, "'PCS'", 0},
      {"price", "INTEGER", 1, nullptr, 0},
      {"tax_bp", "INTEGER", 1, "0", 0},
      {"attrs", "TEXT", 1, "'{}'", 0},
      {"active", "INTEGER", 1, "1", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"updated_at", "TEXT", 1, nullptr, 0},
      {"cost", "INTEGER", 1, "0", 0},
      {"group_id", "TEXT", 0, nullptr, 0},
      {"hsn", "TEXT", 1, "''", 0},
      {"own_tax", "INTEGER", 1, "1", 0},
      {"stockable", "INTEGER", 1, "1", 0},
      {"track", "TEXT", 1, "''", 0},
      {"mrp", "INTEGER", 1, "0", 0},
      {"off_day", "TEXT", 1, "''", 0},
      {"parent_id", "TEXT", 1, "''", 0},
      {"size", "TEXT", 1, "''", 0},
      {"size_sort", "INTEGER", 1, "0", 0},
      {"addons", "TEXT", 1, "'[]'", 0},
      {"colour", "TEXT", 1, "''", 0},
      {"min_qty", "INTEGER", 1, "0", 0},
      {"max_qty", "INTEGER", 1, "0", 0},
      {"location", "TEXT", 1, "''", 0},
      {"photo", "TEXT", 1, "''", 0},
      {"loose", "INTEGER", 1, "0", 0},
      {"loose_unit", "TEXT", 1, "''", 0},
      {"zero_kind", "TEXT", 1, "''", 0},
      {"rcm", "INTEGER", 1, "0", 0},
   },
   {"CHECK (price >= 0)", "CHECK (tax_bp BETWEEN 0 AND 10000)"},
   {{"group_id", "item_groups", "id", "NO ACTION"}},
   {{"items_sector_name", false, "sector,name NOCASE", nullptr},
    {"items_group", false, "group_id", nullptr},
    {"items_barcode", false, "barcode", nullptr},
    {"items_parent", false, "parent_id", nullptr}}},
  {"parties",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"name", "TEXT", 1, "''", 0},
      {"mobile", "TEXT", 1, "''", 0},
      {"attrs", "TEXT", 1, "'{}'", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"updated_at", "TEXT", 1, nullptr, 0},
      {"group_id", "TEXT", 1, "'debtors'", 0},
      {"opening", "INTEGER", 1, "0", 0},
      {"opening_date", "TEXT", 1, "''", 0},
   },
   {},
   {},
   {{"parties_mobile", true, "mobile", "mobile <> ''"},
    {"parties_name", false, "name NOCASE", nullptr}}},
  {"sales",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"series", "TEXT", 1, nullptr, 0},
      {"bill_no", "INTEGER", 1, nullptr, 0},
      {"bill_date", "TEXT", 1, nullptr, 0},
      {"sector", "TEXT", 1, nullptr, 0},
      {"price_mode", "TEXT", 1, nullptr, 0},
      {"party_id", "TEXT", 0, nullptr, 0},
      {"party_name", "TEXT", 1, "''", 0},
      {"party_mobile", "TEXT", 1, "''", 0},
      {"attrs", "TEXT", 1, "'{}'", 0},
      {"gross", "INTEGER", 1, nullptr, 0},
      {"line_disc", "INTEGER", 1, nullptr, 0},
      {"bill_disc", "INTEGER", 1, nullptr, 0},
      {"taxable", "INTEGER", 1, nullptr, 0},
      {"tax", "INTEGER", 1, nullptr, 0},
      {"round_off", "INTEGER", 1, nullptr, 0},
      {"total", "INTEGER", 1, nullptr, 0},
      {"paid", "INTEGER", 1, nullptr, 0},
      {"due", "INTEGER", 1, nullptr, 0},
      {"tendered", "INTEGER", 1, "0", 0},
      {"device", "TEXT", 1, "''", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"vtype", "TEXT", 1, "'sale'", 0},
      {"stock_effect", "INTEGER", 1, "-1", 0},
      {"ledger_effect", "INTEGER", 1, "1", 0},
      {"tax_system", "TEXT", 1, "'gst'", 0},
      {"currency", "TEXT", 1, "'INR'", 0},
      {"edited_at", "TEXT", 1, "''", 0},
      {"edits", "INTEGER", 1, "0", 0},
      {"converted_to", "TEXT", 1, "''", 0},
      {"adjusted", "INTEGER", 1, "0", 0},
      {"sg", "INTEGER", 1, "1", 0},
      {"return_of", "TEXT", 1, "''", 0},
      {"cancelled", "TEXT", 1, "''", 0},
      {"refund", "INTEGER", 1, "0", 0},
      {"refund_mode", "TEXT", 1, "''", 0},
      {"cancel_note", "TEXT", 1, "''", 0},
      {"status", "TEXT", 1, "''", 0},
      {"user_name", "TEXT", 1, "''", 0},
      {"pos", "TEXT", 1, "''", 0},
      {"igst", "INTEGER", 1, "0", 0},
      {"ref_no", "TEXT", 1, "''", 0},
      {"ref_date", "TEXT", 1, "''", 0},
      {"note", "TEXT", 1, "''", 0},
      {"exchange", "TEXT", 1, "''", 0},
      {"charges", "TEXT", 1, "'[]'", 0},
      {"charge", "INTEGER", 1, "0", 0},
      {"extra", "INTEGER", 1, "0", 0},
      {"zr", "TEXT", 1, "''", 0},
      {"lut", "INTEGER", 1, "0", 0},
      {"ship_no", "TEXT", 1, "''", 0},
      {"ship_date", "TEXT", 1, "''", 0},
      {"port", "TEXT", 1, "''", 0},
      {"rcm", "INTEGER", 1, "0", 0},
      {"amount_only", "INTEGER", 1, "0", 0},
      {"adv_tax", "INTEGER", 1, "0", 0},
   },
   {"CHECK (price_mode IN ('inclusive', 'exclusive'))"},
   {{"party_id", "parties", "id", "NO ACTION"}},
   {{"", true, "series,bill_no", nullptr},
    {"sales_bill_date", false, "bill_date", nullptr},
    {"sales_party", false, "party_id", nullptr},
    {"sales_vtype_date", false, "vtype,bill_date", nullptr},
    {"sales_created", false, "created_at", nullptr},
    {"sales_cancelled", false, "cancelled", "cancelled <> ''"},
    {"sales_return_of", false, "return_of", nullptr},
    {"sales_converted", false, "converted_to", nullptr},
    {"sales_status", false, "status", nullptr}}},
  {"sale_lines",
   {
      {"sale_id", "TEXT", 1, nullptr, 1},
      {"ln", "INTEGER", 1, nullptr, 2},
      {"item_id", "TEXT", 1, nullptr, 0},
      {"name", "TEXT", 1, nullptr, 0},
      {"unit", "TEXT", 1, nullptr, 0},
      {"qty", "INTEGER", 1, nullptr, 0},
      {"price", "INTEGER", 1, nullptr, 0},
      {"disc", "INTEGER", 1, nullptr, 0},
      {"bill_disc", "INTEGER", 1, nullptr, 0},
      {"tax_bp", "INTEGER", 1, nullptr, 0},
      {"taxable", "INTEGER", 1, nullptr, 0},
      {"tax", "INTEGER", 1, nullptr, 0},
      {"amount", "INTEGER", 1, nullptr, 0},
      {"attrs", "TEXT", 1, "'{}'", 0},
      {"stock_qty", "INTEGER", 1, "0", 0},
      {"batch", "TEXT", 1, "''", 0},
      {"expiry", "TEXT", 1, "''", 0},
      {"serials", "TEXT", 1, "''", 0},
      {"hsn", "TEXT", 1, "''", 0},
      {"src", "TEXT", 1, "''", 0},
      {"mfg", "TEXT", 1, "''", 0},
      {"barcode", "TEXT", 1, "''", 0},
      {"mrp", "INTEGER", 1, "0", 0},
      {"note", "TEXT", 1, "''", 0},
      {"per", "REAL", 1, "1", 0},
      {"free", "REAL", 1, "0", 0},
      {"charge", "INTEGER", 1, "0", 0},
      {"zero_kind", "TEXT", 1, "''", 0},
   },
   {},
   {{"sale_id", "sales", "id", "CASCADE"}, {"item_id", "items", "id", "NO ACTION"}},
   {{"sale_lines_item", false, "item_id,stock_qty", nullptr},
    {"sale_lines_batch", false, "item_id,batch", "batch <> ''"},
    {"sale_lines_barcode", false, "barcode", nullptr}}},
  {"sale_payments",
   {
      {"sale_id", "TEXT", 1, nullptr, 1},
      {"ln", "INTEGER", 1, nullptr, 2},
      {"mode", "TEXT", 1, nullptr, 0},
      {"amount", "INTEGER", 1, nullptr, 0},
   },
   {"CHECK (mode IN ('cash', 'upi', 'card'))", "CHECK (amount > 0)"},
   {{"sale_id", "sales", "id", "CASCADE"}},
   {}},
  {"item_groups",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"sector", "TEXT", 1, nullptr, 0},
      {"name", "TEXT", 1, nullptr, 0},
      {"parent_id", "TEXT", 0, nullptr, 0},
      {"tax_bp", "INTEGER", 0, nullptr, 0},
      {"hsn", "TEXT", 0, nullptr, 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"updated_at", "TEXT", 1, nullptr, 0},
   },
   {},
   {{"parent_id", "item_groups", "id", "NO ACTION"}},
   {{"item_groups_parent", false, "parent_id", nullptr}}},
  {"item_attrs",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"name", "TEXT", 1, nullptr, 0},
      {"options", "TEXT", 1, "'[]'", 0},
      {"sort", "INTEGER", 1, "0", 0},
   },
   {},
   {},
   {}},
  {"opening_stock",
   {
      {"id", "INTEGER", 0, nullptr, 1},
      {"item_id", "TEXT", 1, nullptr, 0},
      {"qty", "INTEGER", 1, nullptr, 0},
      {"rate", "INTEGER", 1, nullptr, 0},
      {"batch", "TEXT", 1, "''", 0},
      {"expiry", "TEXT", 1, "''", 0},
      {"serials", "TEXT", 1, "''", 0},
      {"date", "TEXT", 1, nullptr, 0},
      {"mfg", "TEXT", 1, "''", 0},
      {"mrp", "INTEGER", 1, "0", 0},
   },
   {},
   {{"item_id", "items", "id", "CASCADE"}},
   {{"opening_stock_item", false, "item_id", nullptr}}},
  {"account_groups",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"name", "TEXT", 1, nullptr, 0},
      {"parent_id", "TEXT", 0, nullptr, 0},
      {"nature", "TEXT", 1, nullptr, 0},
      {"direct", "INTEGER", 1, "0", 0},
      {"system", "INTEGER", 1, "0", 0},
      {"sort", "INTEGER", 1, "0", 0},
   },
   {"CHECK (nature IN ('asset', 'liability', 'income', 'expense'))"},
   {{"parent_id", "account_groups", "id", "NO ACTION"}},
   {}},
  {"accounts",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"name", "TEXT", 1, nullptr, 0},
      {"group_id", "TEXT", 1, nullptr, 0},
      {"opening", "INTEGER", 1, "0", 0},
      {"opening_date", "TEXT", 1, "''", 0},
      {"system", "INTEGER", 1, "0", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"tax_bp", "INTEGER", 0, nullptr, 0},
      {"pay_to", "TEXT", 1, "''", 0},
      {"rcm", "INTEGER", 1, "0", 0},
   },
   {},
   {{"group_id", "account_groups", "id", "NO ACTION"}},
   {}},
  {"entries",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"kind", "TEXT", 1, nullptr, 0},
      {"series", "TEXT", 1, nullptr, 0},
      {"no", "INTEGER", 1, nullptr, 0},
      {"date", "TEXT", 1, nullptr, 0},
      {"money", "TEXT", 1, "''", 0},
      {"party_id", "TEXT", 0, nullptr, 0},
      {"party_name", "TEXT", 1, "''", 0},
      {"ref", "TEXT", 1, "''", 0},
      {"narration", "TEXT", 1, "''", 0},
      {"price_mode", "TEXT", 1, "'inclusive'", 0},
      {"total", "INTEGER", 1, nullptr, 0},
      {"device", "TEXT", 1, "''", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"edited_at", "TEXT", 1, "''", 0},
      {"user_name", "TEXT", 1, "''", 0},
      {"gst_split", "INTEGER", 1, "0", 0},
      {"tds", "INTEGER", 1, "0", 0},
      {"adv_bp", "INTEGER", 1, "0", 0},
      {"adv_value", "INTEGER", 1, "0", 0},
   },
   {"CHECK (kind IN ('payment', 'receipt', 'contra', 'journal'))"},
   {{"party_id", "parties", "id", "NO ACTION"}},
   {{"", true, "series,no", nullptr},
    {"entries_date", false, "date", nullptr}}},
  {"entry_lines",
   {
      {"entry_id", "TEXT", 1, nullptr, 1},
      {"ln", "INTEGER", 1, nullptr, 2},
      {"account", "TEXT", 1, nullptr, 0},
      {"amount", "INTEGER", 1, nullptr, 0},
      {"tax_bp", "INTEGER", 1, "0", 0},
      {"tax", "INTEGER", 1, "0", 0},
      {"itc", "INTEGER", 1, "1", 0},
      {"note", "TEXT", 1, "''", 0},
      {"rcm", "INTEGER", 1, "0", 0},
   },
   {},
   {{"entry_id", "entries", "id", "CASCADE"}},
   {{"entry_lines_account", false, "account", nullptr}}},
  {"users",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"name", "TEXT", 1, nullptr, 0},
      {"role", "TEXT", 1, nullptr, 0},
      {"pin", "TEXT", 1, "''", 0},
      {"perms", "TEXT", 1, "''", 0},
      {"active", "INTEGER", 1, "1", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"last_login", "TEXT", 1, "''", 0},
   },
   {"CHECK (role IN ('admin', 'user'))"},
   {},
   {{"users_name", true, "name NOCASE", nullptr}}},
  {"sessions",
   {
      {"token", "TEXT", 0, nullptr, 1},
      {"user_id", "TEXT", 1, nullptr, 0},
      {"device", "TEXT", 1, "''", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"seen_at", "TEXT", 1, nullptr, 0},
      {"remote", "INTEGER", 1, "0", 0},
      {"approved", "INTEGER", 1, "1", 0},
      {"ip", "TEXT", 1, "''", 0},
   },
   {},
   {{"user_id", "users", "id", "CASCADE"}},
   {{"sessions_user", false, "user_id", nullptr}}},
  {"people",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"kind", "TEXT", 1, nullptr, 0},
      {"name", "TEXT", 1, nullptr, 0},
      {"active", "INTEGER", 1, "1", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
   },
   {},
   {},
   {{"people_name", true, "kind,name NOCASE", nullptr}}},
  {"item_barcodes",
   {
      {"id", "INTEGER", 0, nullptr, 1},
      {"item_id", "TEXT", 1, nullptr, 0},
      {"code", "TEXT", 1, nullptr, 0},
      {"sale_id", "TEXT", 1, "''", 0},
      {"added", "TEXT", 1, nullptr, 0},
      {"price", "INTEGER", 1, "0", 0},
      {"cost", "INTEGER", 1, "0", 0},
      {"mrp", "INTEGER", 1, "0", 0},
      {"attrs", "TEXT", 1, "'{}'", 0},
   },
   {},
   {{"item_id", "items", "id", "NO ACTION"}},
   {{"item_barcodes_item", false, "item_id", nullptr},
    {"item_barcodes_code", false, "code", nullptr}}},
  {"dine_tables",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"name", "TEXT", 1, nullptr, 0},
      {"area", "TEXT", 1, "''", 0},
      {"seats", "INTEGER", 1, "4", 0},
      {"sort", "INTEGER", 1, "0", 0},
      {"active", "INTEGER", 1, "1", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
   },
   {},
   {},
   {}},
  {"dine_orders",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"day", "TEXT", 1, nullptr, 0},
      {"no", "INTEGER", 1, nullptr, 0},
      {"channel", "TEXT", 1, nullptr, 0},
      {"table_id", "TEXT", 0, nullptr, 0},
      {"status", "TEXT", 1, nullptr, 0},
      {"guests", "INTEGER", 1, "0", 0},
      {"waiter", "TEXT", 1, "''", 0},
      {"party_name", "TEXT", 1, "''", 0},
      {"party_mobile", "TEXT", 1, "''", 0},
      {"address", "TEXT", 1, "''", 0},
      {"note", "TEXT", 1, "''", 0},
      {"sale_id", "TEXT", 1, "''", 0},
      {"merged_into", "TEXT", 1, "''", 0},
      {"reason", "TEXT", 1, "''", 0},
      {"opened_at", "TEXT", 1, nullptr, 0},
      {"opened_by", "TEXT", 1, "''", 0},
      {"closed_at", "TEXT", 1, "''", 0},
      {"source", "TEXT", 1, "''", 0},
   },
   {"CHECK (channel IN ('dine', 'takeaway', 'delivery'))", "CHECK (status IN ('open', 'billing', 'closed', 'merged', 'cancelled'))"},
   {{"table_id", "dine_tables", "id", "NO ACTION"}},
   {{"dine_orders_live", false, "status", "status IN ('open', 'billing')"},
    {"dine_orders_table", true, "table_id", "status IN ('open', 'billing') AND table_id IS NOT NULL"}}},
  {"kots",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"order_id", "TEXT", 1, nullptr, 0},
      {"day", "TEXT", 1, nullptr, 0},
      {"no", "INTEGER", 1, nullptr, 0},
      {"kind", "TEXT", 1, nullptr, 0},
      {"table_name", "TEXT", 1, "''", 0},
      {"reason", "TEXT", 1, "''", 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"created_by", "TEXT", 1, "''", 0},
      {"printed_at", "TEXT", 1, "''", 0},
   },
   {"CHECK (kind IN ('new', 'cancel'))"},
   {{"order_id", "dine_orders", "id", "NO ACTION"}},
   {{"kots_order", false, "order_id", nullptr}}},
  {"kot_lines",
   {
      {"kot_id", "TEXT", 1, nullptr, 1},
      {"ln", "INTEGER", 1, nullptr, 2},
      {"item_id", "TEXT", 1, nullptr, 0},
      {"name", "TEXT", 1, nullptr, 0},
      {"unit", "TEXT", 1, nullptr, 0},
      {"qty", "INTEGER", 1, nullptr, 0},
      {"price", "INTEGER", 1, nullptr, 0},
      {"note", "TEXT", 1, "''", 0},
      {"station", "TEXT", 1, "'main'", 0},
      {"state", "TEXT", 1, "''", 0},
      {"state_at", "TEXT", 1, "''", 0},
      {"printed_at", "TEXT", 1, "''", 0},
      {"voided", "INTEGER", 1, "0", 0},
   },
   {},
   {{"kot_id", "kots", "id", "CASCADE"}, {"item_id", "items", "id", "NO ACTION"}},
   {{"kot_lines_kitchen", false, "state", "state IN ('', 'cooking', 'ready')"}}},
  {"dine_log",
   {
      {"id", "INTEGER", 0, nullptr, 1},
      {"order_id", "TEXT", 1, nullptr, 0},
      {"at", "TEXT", 1, nullptr, 0},
      {"user_name", "TEXT", 1, "''", 0},
      {"action", "TEXT", 1, nullptr, 0},
      {"detail", "TEXT", 1, "''", 0},
      {"reason", "TEXT", 1, "''", 0},
   },
   {},
   {},
   {{"dine_log_order", false, "order_id", nullptr}}},
  {"bill_names",
   {
      {"supplier", "TEXT", 1, nullptr, 1},
      {"bill_name", "TEXT", 1, nullptr, 2},
      {"item_id", "TEXT", 1, nullptr, 0},
      {"used_at", "TEXT", 1, nullptr, 0},
   },
   {},
   {},
   {{"bill_names_name", false, "bill_name", nullptr}}},
  {"wa_outbox",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"kind", "TEXT", 1, nullptr, 0},
      {"ref", "TEXT", 1, "''", 0},
      {"ref_no", "TEXT", 1, "''", 0},
      {"phone", "TEXT", 1, nullptr, 0},
      {"name", "TEXT", 1, "''", 0},
      {"body", "TEXT", 1, nullptr, 0},
      {"doc_name", "TEXT", 1, "''", 0},
      {"doc", "BLOB", 0, nullptr, 0},
      {"state", "TEXT", 1, "'queued'", 0},
      {"tries", "INTEGER", 1, "0", 0},
      {"error", "TEXT", 1, "''", 0},
      {"next_at", "TEXT", 1, nullptr, 0},
      {"created_at", "TEXT", 1, nullptr, 0},
      {"sent_at", "TEXT", 1, "''", 0},
      {"user_name", "TEXT", 1, "''", 0},
   },
   {"CHECK (state IN ('queued', 'sent', 'failed', 'cancelled'))"},
   {},
   {{"wa_outbox_due", false, "state,next_at", nullptr},
    {"wa_outbox_ref", false, "ref,created_at", nullptr},
    {"wa_outbox_created", false, "created_at", nullptr}}},
  {"remote_log",
   {
      {"id", "INTEGER", 0, nullptr, 1},
      {"at", "TEXT", 1, nullptr, 0},
      {"event", "TEXT", 1, nullptr, 0},
      {"user_name", "TEXT", 1, "''", 0},
      {"device", "TEXT", 1, "''", 0},
      {"ip", "TEXT", 1, "''", 0},
   },
   {},
   {},
   {}},
  {"item_photos",
   {
      {"item_id", "TEXT", 0, nullptr, 1},
      {"full", "BLOB", 1, nullptr, 0},
      {"thumb", "BLOB", 1, nullptr, 0},
   },
   {},
   {},
   {}},
  {"entry_bills",
   {
      {"entry_id", "TEXT", 1, nullptr, 1},
      {"sale_id", "TEXT", 1, nullptr, 2},
      {"amount", "INTEGER", 1, nullptr, 0},
   },
   {"CHECK (amount > 0)"},
   {{"entry_id", "entries", "id", "CASCADE"}},
   {{"entry_bills_sale", false, "sale_id", nullptr}}},
  {"stock_audits",
   {
      {"id", "TEXT", 0, nullptr, 1},
      {"no", "INTEGER", 1, nullptr, 0},
      {"name", "TEXT", 1, "''", 0},
      {"sector", "TEXT", 1, nullptr, 0},
      {"scope", "TEXT", 1, "'{}'", 0},
      {"blind", "INTEGER", 1, "1", 0},
      {"status", "TEXT", 1, "'open'", 0},
      {"missing", "TEXT", 1, "''", 0},
      {"adj_date", "TEXT", 1, "''", 0},
      {"sale_id", "TEXT", 1, "''", 0},
      {"total_items", "INTEGER", 1, "0", 0},
      {"started_at", "TEXT", 1, nullptr, 0},
      {"started_by", "TEXT", 1, "''", 0},
      {"done_at", "TEXT", 1, "''", 0},
      {"done_by", "TEXT", 1, "''", 0},
      {"note", "TEXT", 1, "''", 0},
   },
   {"CHECK (status IN ('open', 'done', 'cancelled'))"},
   {},
   {{"stock_audits_status", false, "status", nullptr}}},
  {"stock_audit_items",
   {
      {"audit_id", "TEXT", 1, nullptr, 1},
      {"item_id", "TEXT", 1, nullptr, 2},
      {"counted", "INTEGER", 1, "0", 0},
      {"book", "INTEGER", 1, "0", 0},
      {"serials", "TEXT", 1, "''", 0},
      {"book_serials", "TEXT", 1, "''", 0},
      {"cost", "INTEGER", 1, "0", 0},
      {"diff", "INTEGER", 1, "0", 0},
      {"zeroed", "INTEGER", 1, "0", 0},
      {"first_at", "TEXT", 1, nullptr, 0},
      {"last_at", "TEXT", 1, nullptr, 0},
      {"last_by", "TEXT", 1, "''", 0},
   },
   {},
   {},
   {{"stock_audit_items_last", false, "audit_id,last_at", nullptr}}},
  {"stock_audit_log",
   {
      {"id", "INTEGER", 0, nullptr, 1},
      {"audit_id", "TEXT", 1, nullptr, 0},
      {"item_id", "TEXT", 1, nullptr, 0},
      {"was", "INTEGER", 0, nullptr, 0},
      {"was_serials", "TEXT", 1, "''", 0},
      {"was_book", "INTEGER", 1, "0", 0},
      {"was_book_serials", "TEXT", 1, "''", 0},
      {"was_first", "TEXT", 1, "''", 0},
      {"now_qty", "INTEGER", 0, nullptr, 0},
      {"now_serials", "TEXT", 1, "''", 0},
      {"how", "TEXT", 1, nullptr, 0},
      {"at", "TEXT", 1, nullptr, 0},
      {"user_name", "TEXT", 1, "''", 0},
      {"device", "TEXT", 1, "''", 0},
      {"undone", "INTEGER", 1, "0", 0},
   },
   {},
   {},
   {{"stock_audit_log_audit", false, "audit_id,id", nullptr}}},
  {"adv_adjust",
   {
      {"sale_id", "TEXT", 1, nullptr, 0},
      {"entry_id", "TEXT", 1, nullptr, 0},
      {"bp", "INTEGER", 1, nullptr, 0},
      {"taxable", "INTEGER", 1, nullptr, 0},
      {"tax", "INTEGER", 1, nullptr, 0},
   },
   {},
   {},
   {{"adv_adjust_sale", false, "sale_id", nullptr},
    {"adv_adjust_entry", false, "entry_id", nullptr}}},
  };
  return t;
}

std::string collapse(std::string s) {
  std::string out;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The CHECK expressions of a CREATE TABLE text, each "CHECK (...)".
std::vector<std::string> checksOf(const std::string& sql) {
  std::vector<std::string> out;
  for (size_t p = sql.find("CHECK"); p != std::string::npos; p = sql.find("CHECK", p + 1)) {
    size_t open = sql.find('(', p);
    int depth = 0;
    size_t end = open;
    for (; end < sql.size(); ++end) {
      if (sql[end] == '(') ++depth;
      if (sql[end] == ')' && --depth == 0) break;
    }
    out.push_back(collapse("CHECK " + sql.substr(open, end - open + 1)));
  }
  return out;
}

class Schema : public schematest::TempDb {
 protected:
  void SetUp() override {
    TempDb::SetUp();
    db = open();
    migrate(*db);
    lease = db->acquire();
  }
  void TearDown() override {
    lease = {};
    db->close();
    TempDb::TearDown();
  }
  Conn& c() { return *lease; }
  std::shared_ptr<Db> db;
  Db::Lease lease;
};

TEST_F(Schema, HoldsExactlyTheTablesAndNoTriggersOrViews) {
  std::vector<std::string> want;
  for (const auto& t : expected()) want.push_back(t.name);
  EXPECT_EQ(want.size(), 32u);
  EXPECT_EQ(rows(c(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), want);
  EXPECT_EQ(rows(c(), "SELECT name FROM sqlite_master WHERE type IN ('trigger', 'view')"),
            std::vector<std::string>{});
  EXPECT_EQ(c().oneInt("PRAGMA user_version"), kSchemaVersion);
}

TEST_F(Schema, ColumnsMatchTableByTable) {
  for (const auto& t : expected()) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> want;
    for (const auto& col : t.cols)
      want.push_back(std::string(col.name) + "|" + col.type + "|" + std::to_string(col.notnull) + "|" +
                     (col.dflt ? col.dflt : "NULL") + "|" + std::to_string(col.pk) + "|0");
    EXPECT_EQ(rows(c(), std::string("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo('") +
                            t.name + "') ORDER BY cid"),
              want);
  }
}

TEST_F(Schema, ChecksAndForeignKeysMatch) {
  for (const auto& t : expected()) {
    SCOPED_TRACE(t.name);
    auto sql = c().oneText("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", t.name);
    ASSERT_TRUE(sql);
    EXPECT_EQ(checksOf(*sql), t.checks);
    std::vector<std::string> want;
    for (const auto& f : t.fks)
      want.push_back(std::string(f.from) + "|" + f.table + "|" + f.to + "|" + f.onDelete);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows(c(), std::string("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('") +
                            t.name + "') ORDER BY 1"),
              want);
  }
}

TEST_F(Schema, IndexesMatch) {
  for (const auto& t : expected()) {
    SCOPED_TRACE(t.name);
    std::set<std::string> want;
    for (const auto& i : t.idx)
      want.insert(std::string(i.name) + "|" + (i.unique ? "unique" : "plain") + "|" + i.cols + "|" +
                  (i.where ? i.where : ""));
    std::set<std::string> got;
    Stmt list = c().query("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?)", t.name);
    while (list.next()) {
      std::string name = list.text(0), origin = list.text(2);
      if (origin == "pk") continue;  // the primary key, checked with the columns
      std::string cols;
      for (const auto& r : rows(c(), "SELECT name, coll FROM pragma_index_xinfo('" + name + "') WHERE key = 1 ORDER BY seqno")) {
        auto bar = r.find('|');
        if (!cols.empty()) cols += ',';
        cols += r.substr(0, bar);
        if (r.substr(bar + 1) != "BINARY") cols += " " + r.substr(bar + 1);
      }
      std::string where;
      if (list.int64(3)) {
        auto sql = c().oneText("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", name);
        ASSERT_TRUE(sql);
        auto w = sql->find(" WHERE ");
        ASSERT_NE(w, std::string::npos) << *sql;
        where = collapse(sql->substr(w + 7));
      }
      got.insert((origin == "u" ? std::string() : name) + "|" + (list.int64(1) ? "unique" : "plain") + "|" + cols +
                 "|" + where);
      EXPECT_TRUE(origin == "c" || origin == "u") << name;
    }
    EXPECT_EQ(got, want);
  }
}

// What the constraints mean for the rows that the rest of the system writes.
TEST_F(Schema, VoucherDeleteCascadesAndItemInUseCannotGo) {
  c().execScript(R"sql(
    INSERT INTO items(id, sector, name, price, created_at, updated_at) VALUES ('i1', 'general', 'Soap', 100, 't', 't');
    INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable, tax,
                      round_off, total, paid, due, created_at)
      VALUES ('s1', 'A', 1, '2024-04-01', 'general', 'inclusive', 100, 0, 0, 100, 0, 0, 100, 100, 0, 't');
    INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, amount)
      VALUES ('s1', 1, 'i1', 'Soap', 'PCS', 1.5, 100, 0, 0, 0, 150, 0, 150);
    INSERT INTO sale_payments(sale_id, ln, mode, amount) VALUES ('s1', 1, 'cash', 150);
  )sql");
  // A quantity column keeps a fractional value as a real number.
  EXPECT_EQ(rows(c(), "SELECT qty, typeof(qty), per, free FROM sale_lines"),
            std::vector<std::string>{"1.5r|real|1r|0r"});
  EXPECT_THROW(c().exec("DELETE FROM items WHERE id = 'i1'"), SqliteError);
  c().exec("DELETE FROM sales WHERE id = 's1'");
  EXPECT_EQ(c().oneInt("SELECT (SELECT count(*) FROM sale_lines) + (SELECT count(*) FROM sale_payments)"), 0);
  EXPECT_THROW(c().exec("INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
                        "taxable, tax, amount) VALUES ('nope', 1, 'i1', 'x', 'PCS', 1, 1, 0, 0, 0, 1, 0, 1)"),
               SqliteError);
}

TEST_F(Schema, OneLiveOrderPerTable) {
  c().execScript(R"sql(
    INSERT INTO dine_tables(id, name, created_at) VALUES ('t1', 'T1', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o1', 'd', 1, 'dine', 't1', 'closed', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o2', 'd', 2, 'dine', 't1', 'open', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o3', 'd', 3, 'takeaway', NULL, 'open', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o4', 'd', 4, 'takeaway', NULL, 'open', 't');
  )sql");
  EXPECT_THROW(c().exec("INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) "
                        "VALUES ('o5', 'd', 5, 'dine', 't1', 'billing', 't')"),
               SqliteError);
  EXPECT_THROW(c().exec("INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) "
                        "VALUES ('o6', 'd', 6, 'dine', 'missing', 'open', 't')"),
               SqliteError);
}

TEST_F(Schema, MobileIsUniqueOnlyWhenGiven) {
  c().execScript(R"sql(
    INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p1', 'A', 't', 't');
    INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p2', 'B', 't', 't');
    INSERT INTO parties(id, name, mobile, created_at, updated_at) VALUES ('p3', 'C', '98', 't', 't');
  )sql");
  EXPECT_THROW(c().exec("INSERT INTO parties(id, name, mobile, created_at, updated_at) VALUES ('p4', 'D', '98', 't', 't')"),
               SqliteError);
  EXPECT_EQ(c().oneText("SELECT group_id FROM parties WHERE id = 'p1'"), "debtors");
}

TEST_F(Schema, ChecksRefuseOutOfRangeValues) {
  const char* bad[] = {
      "INSERT INTO items(id, sector, name, price, created_at, updated_at) VALUES ('a', 's', 'n', -1, 't', 't')",
      "INSERT INTO items(id, sector, name, price, tax_bp, created_at, updated_at) VALUES ('a', 's', 'n', 1, 10001, 't', 't')",
      "INSERT INTO users(id, name, role, created_at) VALUES ('u', 'U', 'boss', 't')",
      "INSERT INTO users(id, name, role, created_at) VALUES ('u', 'ADMIN', 'user', 't')",  // name without case
      "INSERT INTO wa_outbox(id, kind, phone, body, state, next_at, created_at) VALUES ('w', 'k', 'p', 'b', 'lost', 't', 't')",
      "INSERT INTO entries(id, kind, series, no, date, total, created_at) VALUES ('e', 'gift', 'A', 1, 'd', 1, 't')",
  };
  for (const char* sql : bad) EXPECT_THROW(c().exec(sql), SqliteError) << sql;
  c().exec("INSERT INTO wa_outbox(id, kind, phone, body, next_at, created_at) VALUES ('w', 'k', 'p', 'b', 't', 't')");
  EXPECT_EQ(c().oneText("SELECT state FROM wa_outbox"), "queued");
}

}  // namespace
}  // namespace zlm::schema
