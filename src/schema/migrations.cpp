// The company database is built by these scripts, in order; script k takes a
// file from schema number k to k + 1. A script never changes once released:
// a file made by an older version runs only the scripts it lacks, so every
// change to the schema is a new script at the end.
//
// Rows the scripts seed carry SQLite's datetime('now') (UTC, no offset).
#include "schema/migrations.h"

namespace zlm::schema {

namespace {

constexpr std::string_view m00 = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE items (
  id TEXT PRIMARY KEY,
  sector TEXT NOT NULL,
  barcode TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  grp TEXT NOT NULL DEFAULT '',
  unit TEXT NOT NULL DEFAULT 'PCS',
  price INTEGER NOT NULL CHECK (price >= 0),
  tax_bp INTEGER NOT NULL DEFAULT 0 CHECK (tax_bp BETWEEN 0 AND 10000),
  attrs TEXT NOT NULL DEFAULT '{}',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE parties (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  mobile TEXT NOT NULL DEFAULT '',
  attrs TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE sales (
  id TEXT PRIMARY KEY,
  series TEXT NOT NULL,
  bill_no INTEGER NOT NULL,
  bill_date TEXT NOT NULL,
  sector TEXT NOT NULL,
  price_mode TEXT NOT NULL CHECK (price_mode IN ('inclusive', 'exclusive')),
  party_id TEXT REFERENCES parties(id),
  party_name TEXT NOT NULL DEFAULT '',
  party_mobile TEXT NOT NULL DEFAULT '',
  attrs TEXT NOT NULL DEFAULT '{}',
  gross INTEGER NOT NULL,
  line_disc INTEGER NOT NULL,
  bill_disc INTEGER NOT NULL,
  taxable INTEGER NOT NULL,
  tax INTEGER NOT NULL,
  round_off INTEGER NOT NULL,
  total INTEGER NOT NULL,
  paid INTEGER NOT NULL,
  due INTEGER NOT NULL,
  tendered INTEGER NOT NULL DEFAULT 0,
  device TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  UNIQUE (series, bill_no)
);
CREATE TABLE sale_lines (
  sale_id TEXT NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  item_id TEXT NOT NULL REFERENCES items(id),
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  qty INTEGER NOT NULL,
  price INTEGER NOT NULL,
  disc INTEGER NOT NULL,
  bill_disc INTEGER NOT NULL,
  tax_bp INTEGER NOT NULL,
  taxable INTEGER NOT NULL,
  tax INTEGER NOT NULL,
  amount INTEGER NOT NULL,
  attrs TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (sale_id, ln)
);
CREATE TABLE sale_payments (
  sale_id TEXT NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('cash', 'upi', 'card')),
  amount INTEGER NOT NULL CHECK (amount > 0),
  PRIMARY KEY (sale_id, ln)
);
CREATE INDEX items_barcode ON items(barcode) WHERE barcode <> '';
CREATE INDEX items_sector_name ON items(sector, name COLLATE NOCASE);
CREATE UNIQUE INDEX parties_mobile ON parties(mobile) WHERE mobile <> '';
CREATE INDEX sales_bill_date ON sales(bill_date);
CREATE INDEX sales_party ON sales(party_id);
CREATE INDEX sale_lines_item ON sale_lines(item_id);
)sql";

constexpr std::string_view m01 = R"sql(
ALTER TABLE sales ADD COLUMN vtype TEXT NOT NULL DEFAULT 'sale';
ALTER TABLE sales ADD COLUMN stock_effect INTEGER NOT NULL DEFAULT -1;
ALTER TABLE sales ADD COLUMN ledger_effect INTEGER NOT NULL DEFAULT 1;
ALTER TABLE sales ADD COLUMN tax_system TEXT NOT NULL DEFAULT 'gst';
ALTER TABLE sales ADD COLUMN currency TEXT NOT NULL DEFAULT 'INR';
CREATE INDEX sales_vtype_date ON sales(vtype, bill_date);
ALTER TABLE sale_lines ADD COLUMN stock_qty INTEGER NOT NULL DEFAULT 0;
UPDATE sale_lines SET stock_qty = -qty;
ALTER TABLE items ADD COLUMN cost INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view m02 = R"sql(
ALTER TABLE sales ADD COLUMN edited_at TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN edits INTEGER NOT NULL DEFAULT 0;
CREATE INDEX sales_created ON sales(created_at);
)sql";

constexpr std::string_view m03 = R"sql(
CREATE TABLE item_groups (
  id TEXT PRIMARY KEY,
  sector TEXT NOT NULL,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES item_groups(id),
  tax_bp INTEGER,
  hsn TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX item_groups_parent ON item_groups(parent_id);
INSERT INTO item_groups(id, sector, name, created_at, updated_at)
  SELECT lower(hex(randomblob(16))), sector, grp, MIN(created_at), MIN(created_at)
  FROM items WHERE grp <> '' GROUP BY sector, grp;
ALTER TABLE items ADD COLUMN group_id TEXT REFERENCES item_groups(id);
ALTER TABLE items ADD COLUMN hsn TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN own_tax INTEGER NOT NULL DEFAULT 1;
ALTER TABLE items ADD COLUMN stockable INTEGER NOT NULL DEFAULT 1;
ALTER TABLE items ADD COLUMN track TEXT NOT NULL DEFAULT '';
UPDATE items SET group_id =
  (SELECT g.id FROM item_groups g WHERE g.sector = items.sector AND g.name = items.grp)
  WHERE grp <> '';
CREATE INDEX items_group ON items(group_id);
CREATE TABLE item_attrs (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  options TEXT NOT NULL DEFAULT '[]',
  sort INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE opening_stock (
  id INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  qty INTEGER NOT NULL,
  rate INTEGER NOT NULL,
  batch TEXT NOT NULL DEFAULT '',
  expiry TEXT NOT NULL DEFAULT '',
  serials TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL
);
CREATE INDEX opening_stock_item ON opening_stock(item_id);
ALTER TABLE sale_lines ADD COLUMN batch TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN expiry TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN serials TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN hsn TEXT NOT NULL DEFAULT '';
CREATE TABLE account_groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES account_groups(id),
  nature TEXT NOT NULL CHECK (nature IN ('asset', 'liability', 'income', 'expense')),
  direct INTEGER NOT NULL DEFAULT 0,
  system INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0
);
INSERT INTO account_groups(id, name, parent_id, nature, direct, system, sort) VALUES
  ('capital', 'Capital Account', NULL, 'liability', 0, 1, 10),
  ('loans', 'Loans (Liability)', NULL, 'liability', 0, 1, 20),
  ('current_liabilities', 'Current Liabilities', NULL, 'liability', 0, 1, 30),
  ('duties', 'Duties & Taxes', 'current_liabilities', 'liability', 0, 1, 31),
  ('creditors', 'Sundry Creditors', 'current_liabilities', 'liability', 0, 1, 32),
  ('provisions', 'Provisions', 'current_liabilities', 'liability', 0, 1, 33),
  ('suspense', 'Suspense Account', NULL, 'liability', 0, 1, 40),
  ('fixed_assets', 'Fixed Assets', NULL, 'asset', 0, 1, 50),
  ('investments', 'Investments', NULL, 'asset', 0, 1, 60),
  ('current_assets', 'Current Assets', NULL, 'asset', 0, 1, 70),
  ('cash_in_hand', 'Cash-in-Hand', 'current_assets', 'asset', 0, 1, 71),
  ('bank_accounts', 'Bank Accounts', 'current_assets', 'asset', 0, 1, 72),
  ('debtors', 'Sundry Debtors', 'current_assets', 'asset', 0, 1, 73),
  ('stock_in_hand', 'Stock-in-Hand', 'current_assets', 'asset', 0, 1, 74),
  ('advances', 'Loans & Advances (Asset)', 'current_assets', 'asset', 0, 1, 75),
  ('sales_accounts', 'Sales Accounts', NULL, 'income', 1, 1, 80),
  ('direct_incomes', 'Direct Incomes', NULL, 'income', 1, 1, 81),
  ('purchase_accounts', 'Purchase Accounts', NULL, 'expense', 1, 1, 90),
  ('direct_expenses', 'Direct Expenses', NULL, 'expense', 1, 1, 91),
  ('indirect_incomes', 'Indirect Incomes', NULL, 'income', 0, 1, 100),
  ('indirect_expenses', 'Indirect Expenses', NULL, 'expense', 0, 1, 110);
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  group_id TEXT NOT NULL REFERENCES account_groups(id),
  opening INTEGER NOT NULL DEFAULT 0,
  opening_date TEXT NOT NULL DEFAULT '',
  system INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
INSERT INTO accounts(id, name, group_id, system, created_at) VALUES
  ('cash', 'Cash', 'cash_in_hand', 1, datetime('now')),
  ('upi', 'UPI / Bank', 'bank_accounts', 1, datetime('now')),
  ('card', 'Card / Bank', 'bank_accounts', 1, datetime('now')),
  ('sales', 'Sales', 'sales_accounts', 1, datetime('now')),
  ('purchase', 'Purchase', 'purchase_accounts', 1, datetime('now')),
  ('tax_out', 'Output Tax', 'duties', 1, datetime('now')),
  ('tax_in', 'Input Tax', 'duties', 1, datetime('now')),
  ('round_off', 'Round Off', 'indirect_expenses', 1, datetime('now')),
  ('capital', 'Owner''s Capital', 'capital', 1, datetime('now'));
ALTER TABLE parties ADD COLUMN group_id TEXT NOT NULL DEFAULT 'debtors';
ALTER TABLE parties ADD COLUMN opening INTEGER NOT NULL DEFAULT 0;
ALTER TABLE parties ADD COLUMN opening_date TEXT NOT NULL DEFAULT '';
UPDATE parties SET group_id = 'creditors'
  WHERE id IN (SELECT party_id FROM sales
               WHERE party_id IS NOT NULL AND substr(vtype, 1, 8) = 'purchase')
    AND id NOT IN (SELECT party_id FROM sales
                   WHERE party_id IS NOT NULL AND substr(vtype, 1, 8) <> 'purchase');
CREATE INDEX parties_name ON parties(name COLLATE NOCASE);
)sql";

constexpr std::string_view m04 = R"sql(
ALTER TABLE sales ADD COLUMN converted_to TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN adjusted INTEGER NOT NULL DEFAULT 0;
CREATE INDEX sales_converted ON sales(converted_to) WHERE converted_to <> '';
ALTER TABLE sale_lines ADD COLUMN src TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN tax_bp INTEGER;
CREATE TABLE entries (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('payment', 'receipt', 'contra', 'journal')),
  series TEXT NOT NULL,
  no INTEGER NOT NULL,
  date TEXT NOT NULL,
  money TEXT NOT NULL DEFAULT '',
  party_id TEXT REFERENCES parties(id),
  party_name TEXT NOT NULL DEFAULT '',
  ref TEXT NOT NULL DEFAULT '',
  narration TEXT NOT NULL DEFAULT '',
  price_mode TEXT NOT NULL DEFAULT 'inclusive',
  total INTEGER NOT NULL,
  device TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  edited_at TEXT NOT NULL DEFAULT '',
  UNIQUE (series, no)
);
CREATE INDEX entries_date ON entries(date);
CREATE TABLE entry_lines (
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  account TEXT NOT NULL,
  amount INTEGER NOT NULL,
  tax_bp INTEGER NOT NULL DEFAULT 0,
  tax INTEGER NOT NULL DEFAULT 0,
  itc INTEGER NOT NULL DEFAULT 1,
  note TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (entry_id, ln)
);
CREATE INDEX entry_lines_account ON entry_lines(account);
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT o.column1, o.column2, o.column3, 0, datetime('now') FROM (VALUES
    ('exp_rent', 'Rent', 'indirect_expenses'),
    ('exp_power', 'Electricity', 'indirect_expenses'),
    ('exp_salary', 'Salary & Wages', 'indirect_expenses'),
    ('exp_phone', 'Telephone & Internet', 'indirect_expenses'),
    ('exp_travel', 'Travel & Petrol', 'indirect_expenses'),
    ('exp_repairs', 'Repairs & Maintenance', 'indirect_expenses'),
    ('exp_office', 'Office Expenses', 'indirect_expenses'),
    ('exp_stationery', 'Printing & Stationery', 'indirect_expenses'),
    ('exp_ads', 'Advertisement', 'indirect_expenses'),
    ('exp_bank', 'Bank Charges', 'indirect_expenses'),
    ('exp_misc', 'Miscellaneous Expenses', 'indirect_expenses'),
    ('exp_freight', 'Freight & Transport', 'direct_expenses'),
    ('exp_labour', 'Labour Charges', 'direct_expenses'),
    ('inc_commission', 'Commission Received', 'indirect_incomes'),
    ('inc_interest', 'Interest Received', 'indirect_incomes'),
    ('inc_discount', 'Discount Received', 'indirect_incomes'),
    ('inc_other', 'Other Income', 'indirect_incomes'),
    ('fa_furniture', 'Furniture & Fixtures', 'fixed_assets'),
    ('fa_vehicles', 'Vehicles', 'fixed_assets'),
    ('fa_computers', 'Computers & Equipment', 'fixed_assets'),
    ('drawings', 'Drawings', 'capital')) AS o
  WHERE NOT EXISTS (SELECT 1 FROM accounts a
                    WHERE a.id = o.column1 OR a.name = o.column2 COLLATE NOCASE);
)sql";

constexpr std::string_view m05 = R"sql(
ALTER TABLE sales ADD COLUMN sg INTEGER NOT NULL DEFAULT 1;
UPDATE sales SET sg = -1 WHERE substr(vtype, 1, 8) = 'purchase';
ALTER TABLE sales ADD COLUMN return_of TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN cancelled TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN refund INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN refund_mode TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN cancel_note TEXT NOT NULL DEFAULT '';
CREATE INDEX sales_return_of ON sales(return_of) WHERE return_of <> '';
CREATE INDEX sales_cancelled ON sales(cancelled) WHERE cancelled <> '';
)sql";

constexpr std::string_view m06 = R"sql(
ALTER TABLE sales ADD COLUMN status TEXT NOT NULL DEFAULT '';
CREATE INDEX sales_status ON sales(status) WHERE status <> '';
)sql";

constexpr std::string_view m07 = R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('admin', 'user')),
  pin TEXT NOT NULL DEFAULT '',
  perms TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  last_login TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX users_name ON users(name COLLATE NOCASE);
INSERT INTO users(id, name, role, created_at) VALUES
  ('admin', 'Admin', 'admin', datetime('now')),
  ('staff', 'Staff', 'user', datetime('now'));
CREATE TABLE sessions (
  token TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  seen_at TEXT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
ALTER TABLE sales ADD COLUMN user_name TEXT NOT NULL DEFAULT '';
ALTER TABLE entries ADD COLUMN user_name TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view m08 = R"sql(
DROP INDEX sales_return_of;
CREATE INDEX sales_return_of ON sales(return_of);
DROP INDEX sales_converted;
CREATE INDEX sales_converted ON sales(converted_to);
DROP INDEX sales_status;
CREATE INDEX sales_status ON sales(status);
DROP INDEX items_barcode;
CREATE INDEX items_barcode ON items(barcode);
)sql";

constexpr std::string_view m09 = R"sql(
DROP INDEX sale_lines_item;
CREATE INDEX sale_lines_item ON sale_lines(item_id, stock_qty);
)sql";

// Doctors named on old vouchers become the first people list. Vouchers are
// taken in the order they were stored, so of names that differ only in case
// the earliest is kept.
constexpr std::string_view m10 = R"sql(
CREATE TABLE people (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX people_name ON people(kind, name COLLATE NOCASE);
INSERT OR IGNORE INTO people(id, kind, name, created_at)
  SELECT lower(hex(randomblob(16))), 'doctor', d.name, datetime('now') FROM (
    SELECT trim(json_extract(s.attrs, '$.prescribedBy'), ' ') AS name, MIN(s.rowid) AS first
    FROM sales s
    WHERE CASE WHEN json_valid(s.attrs)
               THEN json_type(s.attrs, '$.prescribedBy') = 'text' ELSE 0 END
    GROUP BY 1) AS d
  WHERE d.name <> '' AND length(d.name) <= 60
  ORDER BY d.first;
)sql";

constexpr std::string_view m11 = R"sql(
ALTER TABLE sales ADD COLUMN pos TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN igst INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN ref_no TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN ref_date TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view m12 = R"sql(
ALTER TABLE opening_stock ADD COLUMN mfg TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN mfg TEXT NOT NULL DEFAULT '';
UPDATE opening_stock SET batch = upper(batch) WHERE batch <> upper(batch);
UPDATE sale_lines SET batch = upper(batch) WHERE batch <> upper(batch);
CREATE INDEX sale_lines_batch ON sale_lines(item_id, batch) WHERE batch <> '';
)sql";

constexpr std::string_view m13 = R"sql(
CREATE TABLE item_barcodes (
  id INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES items(id),
  code TEXT NOT NULL,
  sale_id TEXT NOT NULL DEFAULT '',
  added TEXT NOT NULL
);
CREATE INDEX item_barcodes_item ON item_barcodes(item_id);
CREATE INDEX item_barcodes_code ON item_barcodes(code);
ALTER TABLE sale_lines ADD COLUMN barcode TEXT NOT NULL DEFAULT '';
UPDATE sale_lines SET barcode =
  COALESCE((SELECT i.barcode FROM items i WHERE i.id = sale_lines.item_id), '');
CREATE INDEX sale_lines_barcode ON sale_lines(barcode);
)sql";

constexpr std::string_view m14 = R"sql(
ALTER TABLE item_barcodes ADD COLUMN price INTEGER NOT NULL DEFAULT 0;
ALTER TABLE item_barcodes ADD COLUMN cost INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view m15 = R"sql(
ALTER TABLE items ADD COLUMN mrp INTEGER NOT NULL DEFAULT 0;
ALTER TABLE item_barcodes ADD COLUMN mrp INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sale_lines ADD COLUMN mrp INTEGER NOT NULL DEFAULT 0;
)sql";

// A code added by a bill takes the attributes of the line that brought it.
constexpr std::string_view m16 = R"sql(
ALTER TABLE item_barcodes ADD COLUMN attrs TEXT NOT NULL DEFAULT '{}';
UPDATE item_barcodes SET attrs = COALESCE((
    SELECT l.attrs FROM sale_lines l
    WHERE l.sale_id = item_barcodes.sale_id
      AND l.item_id = item_barcodes.item_id
      AND l.barcode = item_barcodes.code
      AND CASE WHEN json_valid(l.attrs)
               THEN json_type(l.attrs) = 'object' AND json(l.attrs) <> '{}' ELSE 0 END
    ORDER BY l.ln LIMIT 1), '{}')
  WHERE sale_id <> '';
)sql";

constexpr std::string_view m17 = R"sql(
CREATE TABLE dine_tables (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  area TEXT NOT NULL DEFAULT '',
  seats INTEGER NOT NULL DEFAULT 4,
  sort INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);
CREATE TABLE dine_orders (
  id TEXT PRIMARY KEY,
  day TEXT NOT NULL,
  no INTEGER NOT NULL,
  channel TEXT NOT NULL CHECK (channel IN ('dine', 'takeaway', 'delivery')),
  table_id TEXT REFERENCES dine_tables(id),
  status TEXT NOT NULL CHECK (status IN ('open', 'billing', 'closed', 'merged', 'cancelled')),
  guests INTEGER NOT NULL DEFAULT 0,
  waiter TEXT NOT NULL DEFAULT '',
  party_name TEXT NOT NULL DEFAULT '',
  party_mobile TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  sale_id TEXT NOT NULL DEFAULT '',
  merged_into TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  opened_at TEXT NOT NULL,
  opened_by TEXT NOT NULL DEFAULT '',
  closed_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX dine_orders_live ON dine_orders(status) WHERE status IN ('open', 'billing');
CREATE UNIQUE INDEX dine_orders_table ON dine_orders(table_id)
  WHERE status IN ('open', 'billing') AND table_id IS NOT NULL;
CREATE TABLE kots (
  id TEXT PRIMARY KEY,
  order_id TEXT NOT NULL REFERENCES dine_orders(id),
  day TEXT NOT NULL,
  no INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('new', 'cancel')),
  table_name TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  created_by TEXT NOT NULL DEFAULT '',
  printed_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX kots_order ON kots(order_id);
CREATE TABLE kot_lines (
  kot_id TEXT NOT NULL REFERENCES kots(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  item_id TEXT NOT NULL REFERENCES items(id),
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  qty INTEGER NOT NULL,
  price INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (kot_id, ln)
);
CREATE TABLE dine_log (
  id INTEGER PRIMARY KEY,
  order_id TEXT NOT NULL,
  at TEXT NOT NULL,
  user_name TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX dine_log_order ON dine_log(order_id);
)sql";

// Tickets printed before kitchen screens existed count as served.
constexpr std::string_view m18 = R"sql(
ALTER TABLE kot_lines ADD COLUMN station TEXT NOT NULL DEFAULT 'main';
ALTER TABLE kot_lines ADD COLUMN state TEXT NOT NULL DEFAULT '';
ALTER TABLE kot_lines ADD COLUMN state_at TEXT NOT NULL DEFAULT '';
ALTER TABLE kot_lines ADD COLUMN printed_at TEXT NOT NULL DEFAULT '';
UPDATE kot_lines SET state = 'served',
  printed_at = COALESCE((SELECT k.printed_at FROM kots k WHERE k.id = kot_lines.kot_id), '');
CREATE INDEX kot_lines_kitchen ON kot_lines(state) WHERE state IN ('', 'cooking', 'ready');
)sql";

constexpr std::string_view m19 = R"sql(
ALTER TABLE kot_lines ADD COLUMN voided INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view m20 = R"sql(
ALTER TABLE items ADD COLUMN off_day TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view m21 = R"sql(
ALTER TABLE items ADD COLUMN parent_id TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN size TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN size_sort INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN addons TEXT NOT NULL DEFAULT '[]';
CREATE INDEX items_parent ON items(parent_id);
)sql";

constexpr std::string_view m22 = R"sql(
CREATE TABLE bill_names (
  supplier TEXT NOT NULL,
  bill_name TEXT NOT NULL,
  item_id TEXT NOT NULL,
  used_at TEXT NOT NULL,
  PRIMARY KEY (supplier, bill_name)
);
CREATE INDEX bill_names_name ON bill_names(bill_name);
)sql";

constexpr std::string_view m23 = R"sql(
ALTER TABLE items ADD COLUMN colour TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view m24 = R"sql(
CREATE TABLE wa_outbox (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL DEFAULT '',
  ref_no TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  doc_name TEXT NOT NULL DEFAULT '',
  doc BLOB,
  state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'sent', 'failed', 'cancelled')),
  tries INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  next_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  sent_at TEXT NOT NULL DEFAULT '',
  user_name TEXT NOT NULL DEFAULT ''
);
CREATE INDEX wa_outbox_due ON wa_outbox(state, next_at);
CREATE INDEX wa_outbox_ref ON wa_outbox(ref, created_at);
CREATE INDEX wa_outbox_created ON wa_outbox(created_at);
)sql";

constexpr std::string_view m25 = R"sql(
ALTER TABLE sales ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN note TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view m26 = R"sql(
ALTER TABLE items ADD COLUMN min_qty INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN max_qty INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN location TEXT NOT NULL DEFAULT '';
)sql";

// The tax accounts are found by their ids, so they are added even when the
// user already has an account of the same name (that one keeps its name; the
// new one is marked " (auto)"). An id that exists already is kept as it is:
// inserting it again would fail this migration on every opening.
constexpr std::string_view m27 = R"sql(
ALTER TABLE entries ADD COLUMN gst_split INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entries ADD COLUMN tds INTEGER NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN pay_to TEXT NOT NULL DEFAULT '';
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT n.column1,
         CASE WHEN EXISTS (SELECT 1 FROM accounts a WHERE a.name = n.column2 COLLATE NOCASE)
              THEN n.column2 || ' (auto)' ELSE n.column2 END,
         n.column3, 1, datetime('now')
  FROM (VALUES
    ('cgst_in', 'Input CGST', 'duties'),
    ('sgst_in', 'Input SGST', 'duties'),
    ('igst_in', 'Input IGST', 'duties'),
    ('cgst_out', 'Output CGST', 'duties'),
    ('sgst_out', 'Output SGST', 'duties'),
    ('igst_out', 'Output IGST', 'duties'),
    ('tds_payable', 'TDS Payable', 'duties'),
    ('tds_receivable', 'TDS Receivable', 'advances')) AS n
  WHERE NOT EXISTS (SELECT 1 FROM accounts a WHERE a.id = n.column1);
)sql";

constexpr std::string_view m28 = R"sql(
ALTER TABLE sessions ADD COLUMN remote INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN approved INTEGER NOT NULL DEFAULT 1;
ALTER TABLE sessions ADD COLUMN ip TEXT NOT NULL DEFAULT '';
CREATE TABLE remote_log (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  event TEXT NOT NULL,
  user_name TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT ''
);
)sql";

constexpr std::string_view m29 = R"sql(
ALTER TABLE items ADD COLUMN photo TEXT NOT NULL DEFAULT '';
CREATE TABLE item_photos (
  item_id TEXT PRIMARY KEY,
  full BLOB NOT NULL,
  thumb BLOB NOT NULL
);
)sql";

constexpr std::string_view m30 = R"sql(
ALTER TABLE dine_orders ADD COLUMN source TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view m31 = R"sql(
CREATE TABLE entry_bills (
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  sale_id TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK (amount > 0),
  PRIMARY KEY (entry_id, sale_id)
);
CREATE INDEX entry_bills_sale ON entry_bills(sale_id);
)sql";

constexpr std::string_view m32 = R"sql(
CREATE TABLE stock_audits (
  id TEXT PRIMARY KEY,
  no INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  sector TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT '{}',
  blind INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'done', 'cancelled')),
  missing TEXT NOT NULL DEFAULT '',
  adj_date TEXT NOT NULL DEFAULT '',
  sale_id TEXT NOT NULL DEFAULT '',
  total_items INTEGER NOT NULL DEFAULT 0,
  started_at TEXT NOT NULL,
  started_by TEXT NOT NULL DEFAULT '',
  done_at TEXT NOT NULL DEFAULT '',
  done_by TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX stock_audits_status ON stock_audits(status);
CREATE TABLE stock_audit_items (
  audit_id TEXT NOT NULL,
  item_id TEXT NOT NULL,
  counted INTEGER NOT NULL DEFAULT 0,
  book INTEGER NOT NULL DEFAULT 0,
  serials TEXT NOT NULL DEFAULT '',
  book_serials TEXT NOT NULL DEFAULT '',
  cost INTEGER NOT NULL DEFAULT 0,
  diff INTEGER NOT NULL DEFAULT 0,
  zeroed INTEGER NOT NULL DEFAULT 0,
  first_at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  last_by TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (audit_id, item_id)
);
CREATE INDEX stock_audit_items_last ON stock_audit_items(audit_id, last_at);
CREATE TABLE stock_audit_log (
  id INTEGER PRIMARY KEY,
  audit_id TEXT NOT NULL,
  item_id TEXT NOT NULL,
  was INTEGER,
  was_serials TEXT NOT NULL DEFAULT '',
  was_book INTEGER NOT NULL DEFAULT 0,
  was_book_serials TEXT NOT NULL DEFAULT '',
  was_first TEXT NOT NULL DEFAULT '',
  now_qty INTEGER,
  now_serials TEXT NOT NULL DEFAULT '',
  how TEXT NOT NULL,
  at TEXT NOT NULL,
  user_name TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '',
  undone INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX stock_audit_log_audit ON stock_audit_log(audit_id, id);
)sql";

constexpr std::string_view m33 = R"sql(
ALTER TABLE items ADD COLUMN loose INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN loose_unit TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN per REAL NOT NULL DEFAULT 1;
ALTER TABLE sale_lines ADD COLUMN free REAL NOT NULL DEFAULT 0;
ALTER TABLE opening_stock ADD COLUMN mrp INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view m34 = R"sql(
ALTER TABLE sales ADD COLUMN exchange TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view m35 = R"sql(
ALTER TABLE sales ADD COLUMN charges TEXT NOT NULL DEFAULT '[]';
ALTER TABLE sales ADD COLUMN charge INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN extra INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sale_lines ADD COLUMN charge INTEGER NOT NULL DEFAULT 0;
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT 'charges', 'Freight & Other Charges', 'direct_expenses', 1, datetime('now')
  WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE id = 'charges');
)sql";

constexpr std::string_view m36 = R"sql(
ALTER TABLE items ADD COLUMN zero_kind TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN rcm INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sale_lines ADD COLUMN zero_kind TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN zr TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN lut INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN ship_no TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN ship_date TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN port TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN rcm INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN amount_only INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN adv_tax INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entries ADD COLUMN adv_bp INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entries ADD COLUMN adv_value INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entry_lines ADD COLUMN rcm INTEGER NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN rcm INTEGER NOT NULL DEFAULT 0;
CREATE TABLE adv_adjust (
  sale_id TEXT NOT NULL,
  entry_id TEXT NOT NULL,
  bp INTEGER NOT NULL,
  taxable INTEGER NOT NULL,
  tax INTEGER NOT NULL
);
CREATE INDEX adv_adjust_sale ON adv_adjust(sale_id);
CREATE INDEX adv_adjust_entry ON adv_adjust(entry_id);
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT n.column1,
         CASE WHEN EXISTS (SELECT 1 FROM accounts a WHERE a.name = n.column2 COLLATE NOCASE)
              THEN n.column2 || ' (auto)' ELSE n.column2 END,
         n.column3, 1, datetime('now')
  FROM (VALUES
    ('rcm_payable', 'Tax Payable on Reverse Charge', 'duties'),
    ('gst_advance', 'Tax on Advances Received', 'duties')) AS n
  WHERE NOT EXISTS (SELECT 1 FROM accounts a WHERE a.id = n.column1);
)sql";

constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    m00, m01, m02, m03, m04, m05, m06, m07, m08, m09, m10, m11, m12, m13, m14, m15, m16, m17, m18,
    m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36,
};

}  // namespace

const std::array<std::string_view, kSchemaVersion>& migrations() { return kMigrations; }

}  // namespace zlm::schema
