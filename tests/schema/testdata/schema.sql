-- The schema of a new company database, as SQLite keeps it.
PRAGMA user_version = 70;

-- table account_groups
CREATE TABLE account_groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES account_groups(id),
  nature TEXT NOT NULL CHECK (nature IN ('asset', 'liability', 'income', 'expense')),
  direct INTEGER NOT NULL DEFAULT 0,
  system INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0
);

-- table accounts
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  group_id TEXT NOT NULL REFERENCES account_groups(id),
  opening INTEGER NOT NULL DEFAULT 0,
  opening_date TEXT NOT NULL DEFAULT '',
  system INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
, tax_bp INTEGER, pay_to TEXT NOT NULL DEFAULT '', rcm INTEGER NOT NULL DEFAULT 0);

-- table adv_adjust
CREATE TABLE adv_adjust (
  sale_id TEXT NOT NULL,
  entry_id TEXT NOT NULL,
  bp INTEGER NOT NULL,
  taxable INTEGER NOT NULL,
  tax INTEGER NOT NULL
);

-- table bill_month_sums
CREATE TABLE bill_month_sums (
  month TEXT NOT NULL,  -- the first seven characters of the bill's date, YYYY-MM
  side INTEGER NOT NULL,
  gsys INTEGER NOT NULL,
  sg INTEGER NOT NULL,
  n INTEGER NOT NULL DEFAULT 0,
  tp INTEGER NOT NULL DEFAULT 0, tn INTEGER NOT NULL DEFAULT 0,  -- taxable
  xp INTEGER NOT NULL DEFAULT 0, xn INTEGER NOT NULL DEFAULT 0,  -- tax
  hp INTEGER NOT NULL DEFAULT 0, hn INTEGER NOT NULL DEFAULT 0,  -- tax / 2, the CGST half
  rp INTEGER NOT NULL DEFAULT 0, rn INTEGER NOT NULL DEFAULT 0,  -- round_off
  ep INTEGER NOT NULL DEFAULT 0, en INTEGER NOT NULL DEFAULT 0, ne INTEGER NOT NULL DEFAULT 0,  -- extra
  cp INTEGER NOT NULL DEFAULT 0, cn INTEGER NOT NULL DEFAULT 0, nc INTEGER NOT NULL DEFAULT 0,  -- tax of rcm bills
  ap INTEGER NOT NULL DEFAULT 0, an INTEGER NOT NULL DEFAULT 0,  -- adv_tax
  bp INTEGER NOT NULL DEFAULT 0, bn INTEGER NOT NULL DEFAULT 0, na INTEGER NOT NULL DEFAULT 0,  -- adv_tax / 2
  PRIMARY KEY (month, side, gsys, sg)
) WITHOUT ROWID;

-- table bill_names
CREATE TABLE bill_names (
  supplier TEXT NOT NULL,
  bill_name TEXT NOT NULL,
  item_id TEXT NOT NULL,
  used_at TEXT NOT NULL,
  PRIMARY KEY (supplier, bill_name)
);

-- table cost_changes
CREATE TABLE cost_changes (
  seq INTEGER PRIMARY KEY,
  day TEXT NOT NULL DEFAULT '',
  item_id TEXT NOT NULL DEFAULT '',
  tag BLOB NOT NULL DEFAULT (randomblob(8))
);

-- table cost_checkpoint
CREATE TABLE cost_checkpoint (
  part INTEGER PRIMARY KEY,
  data BLOB NOT NULL
);

-- table counters
CREATE TABLE counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);

-- table dine_log
CREATE TABLE dine_log (
  id INTEGER PRIMARY KEY,
  order_id TEXT NOT NULL,
  at TEXT NOT NULL,
  user_name TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT ''
);

-- table dine_orders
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
, source TEXT NOT NULL DEFAULT '');

-- table dine_tables
CREATE TABLE dine_tables (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  area TEXT NOT NULL DEFAULT '',
  seats INTEGER NOT NULL DEFAULT 4,
  sort INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);

-- table entries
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
  edited_at TEXT NOT NULL DEFAULT '', user_name TEXT NOT NULL DEFAULT '', gst_split INTEGER NOT NULL DEFAULT 0, tds INTEGER NOT NULL DEFAULT 0, adv_bp INTEGER NOT NULL DEFAULT 0, adv_value INTEGER NOT NULL DEFAULT 0,
  UNIQUE (series, no)
);

-- table entry_bills
CREATE TABLE entry_bills (
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  sale_id TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK (amount > 0),
  PRIMARY KEY (entry_id, sale_id)
);

-- table entry_lines
CREATE TABLE entry_lines (
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  account TEXT NOT NULL,
  amount INTEGER NOT NULL,
  tax_bp INTEGER NOT NULL DEFAULT 0,
  tax INTEGER NOT NULL DEFAULT 0,
  itc INTEGER NOT NULL DEFAULT 1,
  note TEXT NOT NULL DEFAULT '', rcm INTEGER NOT NULL DEFAULT 0, day TEXT NOT NULL DEFAULT '', gs INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (entry_id, ln)
);

-- table entry_texts
CREATE TABLE entry_texts (
  n INTEGER PRIMARY KEY,
  entry_id TEXT NOT NULL UNIQUE
);

-- table entry_words
CREATE VIRTUAL TABLE entry_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');

-- table entry_words_config
CREATE TABLE 'entry_words_config'(k PRIMARY KEY, v) WITHOUT ROWID;

-- table entry_words_content
CREATE TABLE 'entry_words_content'(id INTEGER PRIMARY KEY, c0);

-- table entry_words_data
CREATE TABLE 'entry_words_data'(id INTEGER PRIMARY KEY, block BLOB);

-- table entry_words_idx
CREATE TABLE 'entry_words_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;

-- table item_attrs
CREATE TABLE item_attrs (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  options TEXT NOT NULL DEFAULT '[]',
  sort INTEGER NOT NULL DEFAULT 0
);

-- table item_barcodes
CREATE TABLE item_barcodes (
  id INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES items(id),
  code TEXT NOT NULL,
  sale_id TEXT NOT NULL DEFAULT '',
  added TEXT NOT NULL
, price INTEGER NOT NULL DEFAULT 0, cost INTEGER NOT NULL DEFAULT 0, mrp INTEGER NOT NULL DEFAULT 0, attrs TEXT NOT NULL DEFAULT '{}');

-- table item_groups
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

-- table item_line_sums
CREATE TABLE item_line_sums (
  item_id TEXT PRIMARY KEY,
  qin INTEGER NOT NULL DEFAULT 0,
  qout INTEGER NOT NULL DEFAULT 0
, bqty INTEGER NOT NULL DEFAULT 0, bval INTEGER NOT NULL DEFAULT 0, first_day TEXT NOT NULL DEFAULT '', last_sale TEXT NOT NULL DEFAULT '') WITHOUT ROWID;

-- table item_mark_groups
CREATE TABLE item_mark_groups (
  mark TEXT NOT NULL,
  group_id TEXT NOT NULL,
  items INTEGER NOT NULL DEFAULT 0,
  qty INTEGER NOT NULL DEFAULT 0,
  value INTEGER NOT NULL DEFAULT 0,
  empty INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (mark, group_id)
) WITHOUT ROWID;

-- table item_mark_sums
CREATE TABLE item_mark_sums (
  mark TEXT NOT NULL,
  item_id TEXT NOT NULL,
  net INTEGER NOT NULL DEFAULT 0,
  bqty INTEGER NOT NULL DEFAULT 0,
  bval INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (mark, item_id)
) WITHOUT ROWID;

-- table item_photos
CREATE TABLE item_photos (
  item_id TEXT PRIMARY KEY,
  full BLOB NOT NULL,
  thumb BLOB NOT NULL
);

-- table item_texts
CREATE TABLE item_texts (
  n INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  parent_id TEXT NOT NULL
, digits INTEGER NOT NULL DEFAULT 0);

-- table item_word_places
CREATE VIRTUAL TABLE item_word_places USING fts5vocab(item_words, instance);

-- table item_word_terms
CREATE VIRTUAL TABLE item_word_terms USING fts5vocab(item_words, row);

-- table item_words
CREATE VIRTUAL TABLE item_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');

-- table item_words_config
CREATE TABLE 'item_words_config'(k PRIMARY KEY, v) WITHOUT ROWID;

-- table item_words_content
CREATE TABLE 'item_words_content'(id INTEGER PRIMARY KEY, c0);

-- table item_words_data
CREATE TABLE 'item_words_data'(id INTEGER PRIMARY KEY, block BLOB);

-- table item_words_idx
CREATE TABLE 'item_words_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;

-- table items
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
, cost INTEGER NOT NULL DEFAULT 0, group_id TEXT REFERENCES item_groups(id), hsn TEXT NOT NULL DEFAULT '', own_tax INTEGER NOT NULL DEFAULT 1, stockable INTEGER NOT NULL DEFAULT 1, track TEXT NOT NULL DEFAULT '', mrp INTEGER NOT NULL DEFAULT 0, off_day TEXT NOT NULL DEFAULT '', parent_id TEXT NOT NULL DEFAULT '', size TEXT NOT NULL DEFAULT '', size_sort INTEGER NOT NULL DEFAULT 0, addons TEXT NOT NULL DEFAULT '[]', colour TEXT NOT NULL DEFAULT '', min_qty INTEGER NOT NULL DEFAULT 0, max_qty INTEGER NOT NULL DEFAULT 0, location TEXT NOT NULL DEFAULT '', photo TEXT NOT NULL DEFAULT '', loose INTEGER NOT NULL DEFAULT 0, loose_unit TEXT NOT NULL DEFAULT '', zero_kind TEXT NOT NULL DEFAULT '', rcm INTEGER NOT NULL DEFAULT 0, codes TEXT NOT NULL DEFAULT '');

-- table kot_lines
CREATE TABLE kot_lines (
  kot_id TEXT NOT NULL REFERENCES kots(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  item_id TEXT NOT NULL REFERENCES items(id),
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  qty INTEGER NOT NULL,
  price INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '', station TEXT NOT NULL DEFAULT 'main', state TEXT NOT NULL DEFAULT '', state_at TEXT NOT NULL DEFAULT '', printed_at TEXT NOT NULL DEFAULT '', voided INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (kot_id, ln)
);

-- table kots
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

-- table ledger_month_sums
CREATE TABLE ledger_month_sums (
  key TEXT NOT NULL,
  month TEXT NOT NULL,  -- YYYY-MM
  n INTEGER NOT NULL DEFAULT 0,
  dr INTEGER NOT NULL DEFAULT 0,
  cr INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (key, month)
) WITHOUT ROWID;

-- table money_month_sums
CREATE TABLE money_month_sums (
  ledger TEXT NOT NULL,
  month TEXT NOT NULL,  -- the first seven characters of the payment's day, YYYY-MM
  amount INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (ledger, month)
) WITHOUT ROWID;

-- table opening_stock
CREATE TABLE opening_stock (
  id INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  qty INTEGER NOT NULL,
  rate INTEGER NOT NULL,
  batch TEXT NOT NULL DEFAULT '',
  expiry TEXT NOT NULL DEFAULT '',
  serials TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL
, mfg TEXT NOT NULL DEFAULT '', mrp INTEGER NOT NULL DEFAULT 0);

-- table parties
CREATE TABLE parties (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  mobile TEXT NOT NULL DEFAULT '',
  attrs TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
, group_id TEXT NOT NULL DEFAULT 'debtors', opening INTEGER NOT NULL DEFAULT 0, opening_date TEXT NOT NULL DEFAULT '');

-- table party_balances
CREATE TABLE party_balances (
  party_id TEXT PRIMARY KEY,
  bills INTEGER NOT NULL DEFAULT 0,    -- the amounts of party_bill_moves
  entries INTEGER NOT NULL DEFAULT 0   -- the amounts of the lines on 'p:' and the party's id
) WITHOUT ROWID;

-- table party_mark_sums
CREATE TABLE party_mark_sums (
  mark TEXT NOT NULL,
  party_id TEXT NOT NULL,
  amount INTEGER NOT NULL DEFAULT 0,  -- debit less credit of what was dated before the mark
  PRIMARY KEY (mark, party_id)
) WITHOUT ROWID;

-- table party_mark_totals
CREATE TABLE party_mark_totals (
  mark TEXT PRIMARY KEY,
  receivable INTEGER NOT NULL DEFAULT 0,
  payable INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- table party_sums
CREATE TABLE party_sums (
  key TEXT PRIMARY KEY,  -- the ledger key, 'p:' and the party's id
  amount INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- table party_texts
CREATE TABLE party_texts (
  n INTEGER PRIMARY KEY,
  party_id TEXT NOT NULL UNIQUE
);

-- table party_words
CREATE VIRTUAL TABLE party_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');

-- table party_words_config
CREATE TABLE 'party_words_config'(k PRIMARY KEY, v) WITHOUT ROWID;

-- table party_words_content
CREATE TABLE 'party_words_content'(id INTEGER PRIMARY KEY, c0);

-- table party_words_data
CREATE TABLE 'party_words_data'(id INTEGER PRIMARY KEY, block BLOB);

-- table party_words_idx
CREATE TABLE 'party_words_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;

-- table people
CREATE TABLE people (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);

-- table remote_log
CREATE TABLE remote_log (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  event TEXT NOT NULL,
  user_name TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT ''
);

-- table sale_lines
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
  attrs TEXT NOT NULL DEFAULT '{}', stock_qty INTEGER NOT NULL DEFAULT 0, batch TEXT NOT NULL DEFAULT '', expiry TEXT NOT NULL DEFAULT '', serials TEXT NOT NULL DEFAULT '', hsn TEXT NOT NULL DEFAULT '', src TEXT NOT NULL DEFAULT '', mfg TEXT NOT NULL DEFAULT '', barcode TEXT NOT NULL DEFAULT '', mrp INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '', per REAL NOT NULL DEFAULT 1, free REAL NOT NULL DEFAULT 0, charge INTEGER NOT NULL DEFAULT 0, zero_kind TEXT NOT NULL DEFAULT '', day TEXT NOT NULL DEFAULT '', buy INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (sale_id, ln)
);

-- table sale_month_sums
CREATE TABLE sale_month_sums (
  month TEXT NOT NULL,
  vtype TEXT NOT NULL,
  owing INTEGER NOT NULL,
  bills INTEGER NOT NULL,
  standing INTEGER NOT NULL,
  live INTEGER NOT NULL,
  total INTEGER NOT NULL,
  got INTEGER NOT NULL,
  due INTEGER NOT NULL,
  PRIMARY KEY (month, vtype, owing)
) WITHOUT ROWID;

-- table sale_payments
CREATE TABLE sale_payments (
  sale_id TEXT NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('cash', 'upi', 'card')),
  amount INTEGER NOT NULL CHECK (amount > 0), ledger TEXT NOT NULL DEFAULT '', day TEXT NOT NULL DEFAULT '', sg INTEGER NOT NULL DEFAULT 1, party_id TEXT, books INTEGER NOT NULL DEFAULT 0, walkin INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (sale_id, ln)
);

-- table sale_sums
CREATE TABLE sale_sums (
  day TEXT NOT NULL,
  vtype TEXT NOT NULL,
  owing INTEGER NOT NULL,
  bills INTEGER NOT NULL,     -- every voucher, cancelled ones included
  standing INTEGER NOT NULL,  -- not cancelled
  live INTEGER NOT NULL,      -- not cancelled and not converted
  total INTEGER NOT NULL,     -- totals of the standing vouchers
  got INTEGER NOT NULL,       -- paid and adjusted on the standing vouchers
  due INTEGER NOT NULL,       -- dues of the owing vouchers
  PRIMARY KEY (day, vtype, owing)
) WITHOUT ROWID;

-- table sale_text_changes
CREATE TABLE sale_text_changes (
  seq INTEGER PRIMARY KEY,
  sale_id TEXT NOT NULL,
  tag BLOB NOT NULL DEFAULT (randomblob(8))
);

-- table sale_texts
CREATE TABLE sale_texts (
  n INTEGER PRIMARY KEY,
  sale_id TEXT NOT NULL,
  ln INTEGER NOT NULL, created_at TEXT, vtype TEXT, bill_date TEXT, status TEXT, ledger_effect INTEGER, standing INTEGER, live INTEGER, total INTEGER, paid INTEGER, adjusted INTEGER, due INTEGER, body TEXT,
  UNIQUE (sale_id, ln)
);

-- table sale_words
CREATE VIRTUAL TABLE sale_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');

-- table sale_words_config
CREATE TABLE 'sale_words_config'(k PRIMARY KEY, v) WITHOUT ROWID;

-- table sale_words_content
CREATE TABLE 'sale_words_content'(id INTEGER PRIMARY KEY, c0);

-- table sale_words_data
CREATE TABLE 'sale_words_data'(id INTEGER PRIMARY KEY, block BLOB);

-- table sale_words_idx
CREATE TABLE 'sale_words_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;

-- table sale_year_sums
CREATE TABLE sale_year_sums (
  year TEXT NOT NULL,
  vtype TEXT NOT NULL,
  owing INTEGER NOT NULL,
  bills INTEGER NOT NULL,
  standing INTEGER NOT NULL,
  live INTEGER NOT NULL,
  total INTEGER NOT NULL,
  got INTEGER NOT NULL,
  due INTEGER NOT NULL,
  PRIMARY KEY (year, vtype, owing)
) WITHOUT ROWID;

-- table sales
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
  created_at TEXT NOT NULL, vtype TEXT NOT NULL DEFAULT 'sale', stock_effect INTEGER NOT NULL DEFAULT -1, ledger_effect INTEGER NOT NULL DEFAULT 1, tax_system TEXT NOT NULL DEFAULT 'gst', currency TEXT NOT NULL DEFAULT 'INR', edited_at TEXT NOT NULL DEFAULT '', edits INTEGER NOT NULL DEFAULT 0, converted_to TEXT NOT NULL DEFAULT '', adjusted INTEGER NOT NULL DEFAULT 0, sg INTEGER NOT NULL DEFAULT 1, return_of TEXT NOT NULL DEFAULT '', cancelled TEXT NOT NULL DEFAULT '', refund INTEGER NOT NULL DEFAULT 0, refund_mode TEXT NOT NULL DEFAULT '', cancel_note TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '', user_name TEXT NOT NULL DEFAULT '', pos TEXT NOT NULL DEFAULT '', igst INTEGER NOT NULL DEFAULT 0, ref_no TEXT NOT NULL DEFAULT '', ref_date TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '', exchange TEXT NOT NULL DEFAULT '', charges TEXT NOT NULL DEFAULT '[]', charge INTEGER NOT NULL DEFAULT 0, extra INTEGER NOT NULL DEFAULT 0, zr TEXT NOT NULL DEFAULT '', lut INTEGER NOT NULL DEFAULT 0, ship_no TEXT NOT NULL DEFAULT '', ship_date TEXT NOT NULL DEFAULT '', port TEXT NOT NULL DEFAULT '', rcm INTEGER NOT NULL DEFAULT 0, amount_only INTEGER NOT NULL DEFAULT 0, adv_tax INTEGER NOT NULL DEFAULT 0, refund_ledger TEXT NOT NULL DEFAULT '', walkin_adjusted INTEGER NOT NULL DEFAULT 0,
  UNIQUE (series, bill_no)
);

-- table sessions
CREATE TABLE sessions (
  token TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  seen_at TEXT NOT NULL
, remote INTEGER NOT NULL DEFAULT 0, approved INTEGER NOT NULL DEFAULT 1, ip TEXT NOT NULL DEFAULT '');

-- table settings
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

-- table stock_audit_items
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

-- table stock_audit_log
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

-- table stock_audits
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

-- table stock_marks
CREATE TABLE stock_marks (
  day TEXT PRIMARY KEY  -- YYYY-01-01, -04-01, -07-01 or -10-01
) WITHOUT ROWID;

-- table users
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

-- table wa_outbox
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

-- index adv_adjust_entry
CREATE INDEX adv_adjust_entry ON adv_adjust(entry_id);

-- index adv_adjust_sale
CREATE INDEX adv_adjust_sale ON adv_adjust(sale_id);

-- index bill_names_name
CREATE INDEX bill_names_name ON bill_names(bill_name);

-- index dine_log_order
CREATE INDEX dine_log_order ON dine_log(order_id);

-- index dine_orders_live
CREATE INDEX dine_orders_live ON dine_orders(status) WHERE status IN ('open', 'billing');

-- index dine_orders_table
CREATE UNIQUE INDEX dine_orders_table ON dine_orders(table_id)
  WHERE status IN ('open', 'billing') AND table_id IS NOT NULL;

-- index entries_date
CREATE INDEX entries_date ON entries(date);

-- index entries_no
CREATE INDEX entries_no ON entries(no);

-- index entries_party
CREATE INDEX entries_party ON entries(party_id);

-- index entry_bills_sale
CREATE INDEX entry_bills_sale ON entry_bills(sale_id);

-- index entry_lines_account_day
CREATE INDEX entry_lines_account_day ON entry_lines(account, day, amount, tax, itc);

-- index entry_lines_party_day
CREATE INDEX entry_lines_party_day ON entry_lines(day, account, amount, tax, itc) WHERE substr(account, 1, 2) = 'p:';

-- index item_barcodes_code
CREATE INDEX item_barcodes_code ON item_barcodes(code);

-- index item_barcodes_item
CREATE INDEX item_barcodes_item ON item_barcodes(item_id, id, code, price, mrp, attrs);

-- index item_groups_parent
CREATE INDEX item_groups_parent ON item_groups(parent_id);

-- index item_texts_digits
CREATE INDEX item_texts_digits ON item_texts(digits) WHERE digits > 0;

-- index item_texts_name
CREATE INDEX item_texts_name ON item_texts(name COLLATE NOCASE, n);

-- index item_texts_variants
CREATE INDEX item_texts_variants ON item_texts(parent_id) WHERE parent_id <> '';

-- index items_barcode
CREATE INDEX items_barcode ON items(barcode);

-- index items_group
CREATE INDEX items_group ON items(group_id);

-- index items_parent
CREATE INDEX items_parent ON items(parent_id);

-- index items_sector_name
CREATE INDEX items_sector_name ON items(sector, name COLLATE NOCASE);

-- index items_stock
CREATE INDEX items_stock ON items(id, stockable, group_id, cost);

-- index kot_lines_kitchen
CREATE INDEX kot_lines_kitchen ON kot_lines(state) WHERE state IN ('', 'cooking', 'ready');

-- index kots_order
CREATE INDEX kots_order ON kots(order_id);

-- index opening_stock_date
CREATE INDEX opening_stock_date ON opening_stock(date);

-- index opening_stock_item
CREATE INDEX opening_stock_item ON opening_stock(item_id);

-- index parties_group
CREATE INDEX parties_group ON parties(group_id);

-- index parties_mobile
CREATE UNIQUE INDEX parties_mobile ON parties(mobile) WHERE mobile <> '';

-- index parties_name
CREATE INDEX parties_name ON parties(name COLLATE NOCASE);

-- index parties_opening_date
CREATE INDEX parties_opening_date ON parties(opening_date);

-- index people_name
CREATE UNIQUE INDEX people_name ON people(kind, name COLLATE NOCASE);

-- index sale_lines_barcode
CREATE INDEX sale_lines_barcode ON sale_lines(barcode);

-- index sale_lines_batch
CREATE INDEX sale_lines_batch ON sale_lines(item_id, batch) WHERE batch <> '';

-- index sale_lines_day
CREATE INDEX sale_lines_day ON sale_lines(day, item_id, stock_qty, taxable, buy) WHERE stock_qty <> 0;

-- index sale_lines_item
CREATE INDEX sale_lines_item ON sale_lines(item_id, stock_qty);

-- index sale_lines_item_day
CREATE INDEX sale_lines_item_day ON sale_lines(item_id, day, stock_qty, taxable, buy) WHERE stock_qty <> 0;

-- index sale_lines_lots
CREATE INDEX sale_lines_lots ON sale_lines(item_id, batch, day, stock_qty, expiry) WHERE batch <> '' AND stock_qty <> 0;

-- index sale_payments_ledger_day
CREATE INDEX sale_payments_ledger_day ON sale_payments((CASE WHEN ledger <> '' THEN ledger ELSE mode END), day, sg, amount)
  WHERE books;

-- index sale_payments_party_day
CREATE INDEX sale_payments_party_day ON sale_payments(day, party_id, sg, amount) WHERE party_id IS NOT NULL AND books;

-- index sale_payments_walkin_day
CREATE INDEX sale_payments_walkin_day ON sale_payments(day, sg, amount) WHERE walkin AND books;

-- index sales_bill_date
CREATE INDEX sales_bill_date ON sales(bill_date);

-- index sales_bill_no
CREATE INDEX sales_bill_no ON sales(bill_no);

-- index sales_cancelled
CREATE INDEX sales_cancelled ON sales(cancelled) WHERE cancelled <> '';

-- index sales_converted
CREATE INDEX sales_converted ON sales(converted_to);

-- index sales_created
CREATE INDEX sales_created ON sales(created_at);

-- index sales_owing
CREATE INDEX sales_owing ON sales(created_at) WHERE due > 0 AND ledger_effect <> 0;

-- index sales_party
CREATE INDEX sales_party ON sales(party_id);

-- index sales_party_day
CREATE INDEX sales_party_day ON sales(bill_date, party_id, sg, total, ledger_effect, converted_to, cancelled,
  walkin_adjusted) WHERE party_id IS NOT NULL;

-- index sales_return_of
CREATE INDEX sales_return_of ON sales(return_of);

-- index sales_status
CREATE INDEX sales_status ON sales(status);

-- index sales_vtype_date
CREATE INDEX sales_vtype_date ON sales(vtype, bill_date);

-- index sessions_user
CREATE INDEX sessions_user ON sessions(user_id);

-- index stock_audit_items_last
CREATE INDEX stock_audit_items_last ON stock_audit_items(audit_id, last_at);

-- index stock_audit_log_audit
CREATE INDEX stock_audit_log_audit ON stock_audit_log(audit_id, id);

-- index stock_audits_status
CREATE INDEX stock_audits_status ON stock_audits(status);

-- index users_name
CREATE UNIQUE INDEX users_name ON users(name COLLATE NOCASE);

-- index wa_outbox_created
CREATE INDEX wa_outbox_created ON wa_outbox(created_at);

-- index wa_outbox_due
CREATE INDEX wa_outbox_due ON wa_outbox(state, next_at);

-- index wa_outbox_ref
CREATE INDEX wa_outbox_ref ON wa_outbox(ref, created_at);

-- view advance_tax_lines
CREATE VIEW advance_tax_lines AS
SELECT * FROM entry_line_roles WHERE advance_tax;

-- view bill_month_adds
CREATE VIEW bill_month_adds AS SELECT * FROM bill_month_sums WHERE 0;

-- view bill_month_parts
CREATE VIEW bill_month_parts AS
SELECT rowid AS rowid, substr(bill_date, 1, 7) AS month, side,
       CASE WHEN tax_system = 'gst' THEN CASE WHEN igst = 1 THEN 2 ELSE 1 END ELSE 0 END AS gsys, sg, 1 AS n,
       max(taxable, 0) AS tp, min(taxable, 0) AS tn, max(tax, 0) AS xp, min(tax, 0) AS xn,
       max(tax / 2, 0) AS hp, min(tax / 2, 0) AS hn, max(round_off, 0) AS rp, min(round_off, 0) AS rn,
       max(extra, 0) AS ep, min(extra, 0) AS en, extra <> 0 AS ne,
       CASE WHEN rcm = 1 THEN max(tax, 0) ELSE 0 END AS cp, CASE WHEN rcm = 1 THEN min(tax, 0) ELSE 0 END AS cn,
       rcm = 1 AS nc, max(adv_tax, 0) AS ap, min(adv_tax, 0) AS an, max(adv_tax / 2, 0) AS bp,
       min(adv_tax / 2, 0) AS bn, adv_tax <> 0 AS na
FROM ledger_vouchers
WHERE posts;

-- view bill_party_parts
CREATE VIEW bill_party_parts AS
SELECT rowid AS rowid, 'p:' || party_id AS key, substr(bill_date, 1, 7) AS month, sg * total AS amount
FROM ledger_vouchers
WHERE posts AND party_id IS NOT NULL
UNION ALL
SELECT rowid, 'cash_customer', substr(bill_date, 1, 7), sg * walkin_adjusted FROM ledger_vouchers
WHERE posts AND walkin_adjusted <> 0
UNION ALL
SELECT rowid, 'p:' || party_id, substr(bill_date, 1, 7), -sg * walkin_adjusted FROM ledger_vouchers
WHERE posts AND walkin_adjusted <> 0 AND party_id IS NOT NULL;

-- view entry_line_parts
CREATE VIEW entry_line_parts AS
SELECT rowid AS rowid, account AS key, substr(day, 1, 7) AS month,
       amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END AS amount
FROM entry_lines
UNION ALL
SELECT rowid, CASE gs WHEN 2 THEN 'igst' WHEN 1 THEN 'cgst' ELSE 'tax' END || CASE WHEN tax < 0 THEN '_out' ELSE '_in' END,
       substr(day, 1, 7), CASE WHEN gs = 1 THEN tax / 2 ELSE tax END
FROM entry_lines WHERE tax < 0 OR (tax > 0 AND itc = 1)
UNION ALL
SELECT rowid, CASE WHEN tax < 0 THEN 'sgst_out' ELSE 'sgst_in' END, substr(day, 1, 7), tax - tax / 2
FROM entry_lines WHERE gs = 1 AND (tax < 0 OR (tax > 0 AND itc = 1))
UNION ALL
SELECT rowid, 'rcm_payable', substr(day, 1, 7), -tax FROM entry_lines WHERE rcm = 1 AND tax > 0;

-- view entry_line_roles
CREATE VIEW entry_line_roles AS
SELECT *, ln BETWEEN 1 AND 97 AS typed, ln = 98 AS advance_tax, ln = 99 AS tds
FROM entry_lines;

-- view entry_text_bodies
CREATE VIEW entry_text_bodies AS
SELECT id,
       CASE WHEN instr(CAST(party_name AS BLOB), x'00') THEN
         CAST(substr(CAST(party_name AS BLOB), 1, instr(CAST(party_name AS BLOB), x'00') - 1) AS TEXT)
       ELSE party_name END || char(10) ||
       CASE WHEN instr(CAST(ref AS BLOB), x'00') THEN
         CAST(substr(CAST(ref AS BLOB), 1, instr(CAST(ref AS BLOB), x'00') - 1) AS TEXT)
       ELSE ref END || char(10) ||
       CASE WHEN instr(CAST(narration AS BLOB), x'00') THEN
         CAST(substr(CAST(narration AS BLOB), 1, instr(CAST(narration AS BLOB), x'00') - 1) AS TEXT)
       ELSE narration END || char(10) ||
       CASE WHEN instr(CAST(series || '-' || no AS BLOB), x'00') THEN
         CAST(substr(CAST(series || '-' || no AS BLOB), 1, instr(CAST(series || '-' || no AS BLOB), x'00') - 1) AS TEXT)
       ELSE series || '-' || no END AS body
FROM entries;

-- view item_codes_text
CREATE VIEW item_codes_text(item_id, codes) AS
  SELECT i.id, COALESCE((
    SELECT group_concat(length(CAST(b.code AS BLOB)) || ' ' || b.code || ' ' || b.price || ' ' || b.mrp || ' ' ||
      CASE WHEN b.attrs = '{}' THEN '2 {}' ELSE length(CAST(b.attrs AS BLOB)) || ' ' || b.attrs END, '')
    FROM item_barcodes b INDEXED BY item_barcodes_item WHERE b.item_id = i.id), '')
  FROM items i;

-- view item_mark_adds
CREATE VIEW item_mark_adds AS
SELECT mark, item_id, group_id, 1 AS items, qty, value, qty <= 0 AS empty FROM item_mark_worth;

-- view item_mark_bases
CREATE VIEW item_mark_bases AS
SELECT m.day AS mark, i.id AS item_id, COALESCE(i.group_id, '') AS group_id, i.cost,
       COALESCE((SELECT SUM(o.qty) FROM opening_stock o INDEXED BY opening_stock_item
                 WHERE o.item_id = i.id AND o.date < m.day), 0) AS open_qty,
       COALESCE((SELECT SUM(o.qty * o.rate) FROM opening_stock o INDEXED BY opening_stock_item
                 WHERE o.item_id = i.id AND o.date < m.day), 0)
         AS open_value
FROM stock_marks m, items i WHERE i.stockable = 1;

-- view item_mark_worth
CREATE VIEW item_mark_worth AS
SELECT b.mark, b.item_id, b.group_id, stock_qty(COALESCE(s.net, 0), b.open_qty) AS qty,
       stock_worth(b.cost, COALESCE(s.net, 0), COALESCE(s.bqty, 0), COALESCE(s.bval, 0), b.open_qty, b.open_value)
         AS value
FROM item_mark_bases b LEFT JOIN item_mark_sums s ON s.mark = b.mark AND s.item_id = b.item_id;

-- view item_stock
CREATE VIEW item_stock AS
SELECT i.id AS item_id,
       COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = i.id), 0) AS opening,
       COALESCE((SELECT SUM(l.stock_qty) FROM sale_lines l WHERE l.item_id = i.id AND l.stock_qty > 0), 0) AS stock_in,
       COALESCE((SELECT -SUM(l.stock_qty) FROM sale_lines l WHERE l.item_id = i.id AND l.stock_qty < 0), 0) AS stock_out,
       COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = i.id), 0) +
       COALESCE((SELECT SUM(l.stock_qty) FROM sale_lines l WHERE l.item_id = i.id), 0) AS qty
FROM items i;

-- view ledger_month_adds
CREATE VIEW ledger_month_adds AS SELECT * FROM ledger_month_sums WHERE 0;

-- view ledger_vouchers
CREATE VIEW ledger_vouchers AS
SELECT *, CASE WHEN substr(vtype, 1, 8) = 'purchase' THEN -1 ELSE 1 END AS side,
       ledger_effect <> 0 AND +converted_to = '' AS posts
FROM vouchers;

-- view live_vouchers
CREATE VIEW live_vouchers AS
SELECT * FROM vouchers WHERE live;

-- view party_bill_moves
CREATE VIEW party_bill_moves AS
SELECT id AS sale_id, party_id, bill_date AS day, cancelled,
       sg * (CASE WHEN ledger_effect <> 0 AND live THEN total - walkin_adjusted ELSE 0 END - paid + refund) AS amount
FROM vouchers
WHERE party_id IS NOT NULL;

-- view party_bill_posts
CREATE VIEW party_bill_posts AS
SELECT rowid AS rowid, party_id, bill_date AS day, sg * (total - walkin_adjusted) AS amount
FROM ledger_vouchers WHERE party_id IS NOT NULL AND posts
UNION ALL
SELECT rowid, party_id, cancelled, -sg * (total - walkin_adjusted)
FROM ledger_vouchers WHERE party_id IS NOT NULL AND posts AND NOT standing AND cancelled <> ''
UNION ALL
SELECT rowid, party_id, cancelled, sg * refund
FROM ledger_vouchers WHERE party_id IS NOT NULL AND NOT standing AND cancelled <> '' AND refund <> 0;

-- view party_bill_sums
CREATE VIEW party_bill_sums AS
SELECT rowid AS rowid, 'p:' || party_id AS key,
       CASE WHEN posts AND standing THEN sg * (total - walkin_adjusted) ELSE 0 END +
       CASE WHEN standing THEN 0 ELSE sg * refund END AS amount
FROM ledger_vouchers
WHERE party_id IS NOT NULL;

-- view party_group_openings
CREATE VIEW party_group_openings AS
SELECT m.day AS mark, p.id AS party_id, p.group_id,
       COALESCE((SELECT amount FROM party_mark_sums s WHERE s.mark = m.day AND s.party_id = p.id), 0) AS amount,
       CASE WHEN p.opening_date < m.day THEN p.opening ELSE 0 END AS opening
FROM stock_marks m, parties p;

-- view party_mark_openings
CREATE VIEW party_mark_openings AS
SELECT m.day AS mark, p.id AS party_id,
       CASE WHEN p.opening_date < m.day AND NOT EXISTS (
              SELECT 1 FROM account_groups g WHERE g.id = p.group_id AND g.nature IN ('income', 'expense'))
            THEN p.opening ELSE 0 END AS opening
FROM stock_marks m, parties p;

-- view party_posts
CREATE VIEW party_posts AS
SELECT party_id, day, amount FROM party_bill_posts
UNION ALL
SELECT party_id, day, -sg * amount FROM sale_payments WHERE party_id IS NOT NULL AND books
UNION ALL
SELECT substr(account, 3), day, amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END
FROM entry_lines WHERE substr(account, 1, 2) = 'p:';

-- view party_text_bodies
CREATE VIEW party_text_bodies AS
SELECT p.id,
       CASE WHEN instr(CAST(p.name AS BLOB), x'00') THEN
         CAST(substr(CAST(p.name AS BLOB), 1, instr(CAST(p.name AS BLOB), x'00') - 1) AS TEXT)
       ELSE p.name END || char(10) ||
       CASE WHEN instr(CAST(p.mobile AS BLOB), x'00') THEN
         CAST(substr(CAST(p.mobile AS BLOB), 1, instr(CAST(p.mobile AS BLOB), x'00') - 1) AS TEXT)
       ELSE p.mobile END || char(10) ||
       COALESCE((SELECT group_concat(
         CASE WHEN instr(CAST(j.value AS BLOB), x'00') THEN
           CAST(substr(CAST(j.value AS BLOB), 1, instr(CAST(j.value AS BLOB), x'00') - 1) AS TEXT)
         ELSE CAST(j.value AS TEXT) END, char(10))
         FROM json_each(CASE WHEN json_valid(p.attrs) THEN p.attrs ELSE '{}' END) j), '') AS body
FROM parties p;

-- view payment_parts
CREATE VIEW payment_parts AS
SELECT rowid AS rowid, CASE WHEN ledger <> '' THEN ledger ELSE mode END AS key, substr(day, 1, 7) AS month,
       sg * amount AS amount
FROM sale_payments WHERE books
UNION ALL
SELECT rowid, 'p:' || party_id, substr(day, 1, 7), -sg * amount FROM sale_payments
WHERE books AND party_id IS NOT NULL
UNION ALL
SELECT rowid, 'cash_customer', substr(day, 1, 7), -sg * amount FROM sale_payments
WHERE books AND walkin;

-- view sale_line_texts
CREATE VIEW sale_line_texts AS
SELECT sale_id, ln,
       CASE WHEN instr(CAST(name AS BLOB), x'00') THEN
         CAST(substr(CAST(name AS BLOB), 1, instr(CAST(name AS BLOB), x'00') - 1) AS TEXT)
       ELSE name END AS body
FROM sale_lines;

-- view sale_sum_parts
CREATE VIEW sale_sum_parts AS
SELECT rowid AS rowid, bill_date AS day, vtype,
       (ledger_effect <> 0 AND live AND substr(vtype, -7) <> '_return' AND due > 0) AS owing,
       standing, live,
       CASE WHEN standing THEN total ELSE 0 END AS total,
       CASE WHEN standing THEN paid + adjusted ELSE 0 END AS got,
       CASE WHEN ledger_effect <> 0 AND live AND substr(vtype, -7) <> '_return' AND due > 0 THEN due ELSE 0 END AS due
FROM vouchers;

-- view sale_text_heads
CREATE VIEW sale_text_heads AS
SELECT rowid AS rowid, id, created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted,
       due,
       CASE WHEN instr(CAST(party_name AS BLOB), x'00') THEN
         CAST(substr(CAST(party_name AS BLOB), 1, instr(CAST(party_name AS BLOB), x'00') - 1) AS TEXT)
       ELSE party_name END || char(10) ||
       CASE WHEN instr(CAST(party_mobile AS BLOB), x'00') THEN
         CAST(substr(CAST(party_mobile AS BLOB), 1, instr(CAST(party_mobile AS BLOB), x'00') - 1) AS TEXT)
       ELSE party_mobile END || char(10) ||
       CASE WHEN instr(CAST(series || '-' || bill_no AS BLOB), x'00') THEN
         CAST(substr(CAST(series || '-' || bill_no AS BLOB), 1, instr(CAST(series || '-' || bill_no AS BLOB), x'00') - 1)
           AS TEXT)
       ELSE series || '-' || bill_no END || char(10) ||
       CASE WHEN instr(CAST(note AS BLOB), x'00') THEN
         CAST(substr(CAST(note AS BLOB), 1, instr(CAST(note AS BLOB), x'00') - 1) AS TEXT)
       ELSE note END AS body
FROM vouchers;

-- view standing_vouchers
CREATE VIEW standing_vouchers AS
SELECT * FROM vouchers WHERE standing;

-- view stock_moves
CREATE VIEW stock_moves AS
SELECT 0 AS kind, o.item_id, o.qty, o.date AS day, '' AS at, '' AS sale_id, o.id AS seq, o.batch, o.mfg,
       o.expiry, o.serials, o.mrp, o.rate, 1 AS per
FROM opening_stock o
UNION ALL
SELECT 1, l.item_id, l.stock_qty, s.bill_date, s.created_at, l.sale_id, l.ln, l.batch, l.mfg, l.expiry, l.serials,
       l.mrp, l.price, l.per
FROM sale_lines l JOIN sales s ON s.id = l.sale_id
WHERE l.stock_qty <> 0;

-- view turnover_vouchers
CREATE VIEW turnover_vouchers AS
SELECT * FROM standing_vouchers WHERE vtype IN ('sale', 'sale_return');

-- view typed_entry_lines
CREATE VIEW typed_entry_lines AS
SELECT * FROM entry_line_roles WHERE typed;

-- view vouchers
CREATE VIEW vouchers AS
SELECT rowid AS rowid, *, cancelled = '' AS standing, cancelled = '' AND +converted_to = '' AS live
FROM sales;

-- trigger bill_month_adds_insert
CREATE TRIGGER bill_month_adds_insert INSTEAD OF INSERT ON bill_month_adds BEGIN
  INSERT INTO bill_month_sums (month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc,
                               ap, an, bp, bn, na)
  VALUES (NEW.month, NEW.side, NEW.gsys, NEW.sg, NEW.n, NEW.tp, NEW.tn, NEW.xp, NEW.xn, NEW.hp, NEW.hn, NEW.rp,
          NEW.rn, NEW.ep, NEW.en, NEW.ne, NEW.cp, NEW.cn, NEW.nc, NEW.ap, NEW.an, NEW.bp, NEW.bn, NEW.na)
  ON CONFLICT (month, side, gsys, sg) DO UPDATE SET n = n + excluded.n, tp = tp + excluded.tp,
    tn = tn + excluded.tn, xp = xp + excluded.xp, xn = xn + excluded.xn, hp = hp + excluded.hp,
    hn = hn + excluded.hn, rp = rp + excluded.rp, rn = rn + excluded.rn, ep = ep + excluded.ep,
    en = en + excluded.en, ne = ne + excluded.ne, cp = cp + excluded.cp, cn = cn + excluded.cn,
    nc = nc + excluded.nc, ap = ap + excluded.ap, an = an + excluded.an, bp = bp + excluded.bp,
    bn = bn + excluded.bn, na = na + excluded.na;
END;

-- trigger bill_month_sums_emptied
CREATE TRIGGER bill_month_sums_emptied AFTER UPDATE OF n ON bill_month_sums WHEN NEW.n = 0 BEGIN
  DELETE FROM bill_month_sums
  WHERE month = NEW.month AND side = NEW.side AND gsys = NEW.gsys AND sg = NEW.sg;
END;

-- trigger cost_changes_keep
CREATE TRIGGER cost_changes_keep AFTER INSERT ON cost_changes BEGIN
  DELETE FROM cost_changes WHERE seq <= NEW.seq - 4096;
END;

-- trigger cost_items_delete
CREATE TRIGGER cost_items_delete AFTER DELETE ON items BEGIN
  INSERT INTO cost_changes(item_id) VALUES (OLD.id);
END;

-- trigger cost_items_insert
CREATE TRIGGER cost_items_insert AFTER INSERT ON items BEGIN
  INSERT INTO cost_changes(item_id) VALUES (NEW.id);
END;

-- trigger cost_items_update
CREATE TRIGGER cost_items_update AFTER UPDATE OF id, grp, stockable, cost ON items BEGIN
  INSERT INTO cost_changes(item_id) VALUES (OLD.id);
  INSERT INTO cost_changes(item_id) SELECT NEW.id WHERE NEW.id <> OLD.id;
END;

-- trigger cost_lines_delete
CREATE TRIGGER cost_lines_delete AFTER DELETE ON sale_lines BEGIN
  INSERT INTO cost_changes(day) VALUES (COALESCE((SELECT bill_date FROM sales WHERE id = OLD.sale_id), ''));
END;

-- trigger cost_lines_insert
CREATE TRIGGER cost_lines_insert AFTER INSERT ON sale_lines BEGIN
  INSERT INTO cost_changes(day) VALUES (COALESCE((SELECT bill_date FROM sales WHERE id = NEW.sale_id), ''));
END;

-- trigger cost_lines_update
CREATE TRIGGER cost_lines_update
AFTER UPDATE OF sale_id, ln, item_id, name, unit, qty, free, per, stock_qty, taxable, batch, serials, barcode, src,
  attrs ON sale_lines BEGIN
  INSERT INTO cost_changes(day) VALUES (COALESCE(min((SELECT bill_date FROM sales WHERE id = OLD.sale_id),
                                                     (SELECT bill_date FROM sales WHERE id = NEW.sale_id)), ''));
END;

-- trigger cost_opening_delete
CREATE TRIGGER cost_opening_delete AFTER DELETE ON opening_stock BEGIN
  INSERT INTO cost_changes(day) VALUES (OLD.date);
END;

-- trigger cost_opening_insert
CREATE TRIGGER cost_opening_insert AFTER INSERT ON opening_stock BEGIN
  INSERT INTO cost_changes(day) VALUES (NEW.date);
END;

-- trigger cost_opening_update
CREATE TRIGGER cost_opening_update AFTER UPDATE ON opening_stock BEGIN
  INSERT INTO cost_changes(day) VALUES (min(OLD.date, NEW.date));
END;

-- trigger cost_sales_delete
CREATE TRIGGER cost_sales_delete AFTER DELETE ON sales BEGIN
  INSERT INTO cost_changes(day) VALUES (OLD.bill_date);
END;

-- trigger cost_sales_insert
CREATE TRIGGER cost_sales_insert AFTER INSERT ON sales BEGIN
  INSERT INTO cost_changes(day) VALUES (NEW.bill_date);
END;

-- trigger cost_sales_update
CREATE TRIGGER cost_sales_update
AFTER UPDATE OF id, vtype, series, bill_no, bill_date, created_at, sector, party_id, party_name, party_mobile,
  return_of, amount_only, attrs, cancelled ON sales BEGIN
  INSERT INTO cost_changes(day) VALUES (min(OLD.bill_date, NEW.bill_date));
END;

-- trigger entries_line_days
CREATE TRIGGER entries_line_days AFTER UPDATE OF id, date, gst_split ON entries BEGIN
  UPDATE entry_lines SET (day, gs) = (NEW.date, NEW.gst_split) WHERE entry_id = NEW.id;
END;

-- trigger entries_text_delete
CREATE TRIGGER entries_text_delete AFTER DELETE ON entries BEGIN
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = old.id);
  DELETE FROM entry_texts WHERE entry_id = old.id;
END;

-- trigger entries_text_insert
CREATE TRIGGER entries_text_insert AFTER INSERT ON entries BEGIN
  INSERT INTO entry_texts (entry_id) VALUES (new.id) ON CONFLICT (entry_id) DO NOTHING;
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = new.id);
  INSERT INTO entry_words (rowid, body)
  SELECT t.n, b.body FROM entry_texts t, entry_text_bodies b WHERE t.entry_id = new.id AND b.id = new.id;
END;

-- trigger entries_text_update
CREATE TRIGGER entries_text_update AFTER UPDATE OF id, party_name, ref, narration, series, no ON entries BEGIN
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = old.id);
  DELETE FROM entry_texts WHERE entry_id = old.id;
  INSERT INTO entry_texts (entry_id) VALUES (new.id) ON CONFLICT (entry_id) DO NOTHING;
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = new.id);
  INSERT INTO entry_words (rowid, body)
  SELECT t.n, b.body FROM entry_texts t, entry_text_bodies b WHERE t.entry_id = new.id AND b.id = new.id;
END;

-- trigger entry_lines_moved
CREATE TRIGGER entry_lines_moved AFTER UPDATE OF entry_id, day, gs ON entry_lines BEGIN
  UPDATE entry_lines SET (day, gs) = (SELECT e.date, e.gst_split FROM entries e WHERE e.id = NEW.entry_id)
  WHERE rowid = NEW.rowid AND (day, gs) IS NOT (SELECT e.date, e.gst_split FROM entries e WHERE e.id = NEW.entry_id);
END;

-- trigger entry_lines_voucher
CREATE TRIGGER entry_lines_voucher AFTER INSERT ON entry_lines BEGIN
  UPDATE entry_lines SET (day, gs) = (SELECT e.date, e.gst_split FROM entries e WHERE e.id = NEW.entry_id)
  WHERE rowid = NEW.rowid;
END;

-- trigger item_codes_delete
CREATE TRIGGER item_codes_delete AFTER DELETE ON item_barcodes BEGIN
  UPDATE items SET codes = (SELECT t.codes FROM item_codes_text t WHERE t.item_id = items.id)
  WHERE id = old.item_id;
END;

-- trigger item_codes_insert
CREATE TRIGGER item_codes_insert AFTER INSERT ON item_barcodes BEGIN
  UPDATE items SET codes = (SELECT t.codes FROM item_codes_text t WHERE t.item_id = items.id)
  WHERE id = new.item_id;
END;

-- trigger item_codes_update
CREATE TRIGGER item_codes_update AFTER UPDATE OF item_id, code, price, mrp, attrs ON item_barcodes BEGIN
  UPDATE items SET codes = (SELECT t.codes FROM item_codes_text t WHERE t.item_id = items.id)
  WHERE id IN (old.item_id, new.item_id);
END;

-- trigger item_mark_groups_fill
CREATE TRIGGER item_mark_groups_fill AFTER INSERT ON stock_marks BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, count(*), SUM(q), SUM(v), SUM(q <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v
    FROM item_mark_bases WHERE mark = NEW.day)
  GROUP BY group_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_item_after_update
CREATE TRIGGER item_mark_groups_item_after_update AFTER UPDATE OF id, group_id, cost, stockable ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = NEW.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_item_before_update
CREATE TRIGGER item_mark_groups_item_before_update BEFORE UPDATE OF id, group_id, cost, stockable ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = OLD.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_item_delete
CREATE TRIGGER item_mark_groups_item_delete BEFORE DELETE ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = OLD.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_item_insert
CREATE TRIGGER item_mark_groups_item_insert AFTER INSERT ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = NEW.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_opening_after_delete
CREATE TRIGGER item_mark_groups_opening_after_delete AFTER DELETE ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = OLD.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_opening_after_insert
CREATE TRIGGER item_mark_groups_opening_after_insert AFTER INSERT ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = NEW.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_opening_after_update
CREATE TRIGGER item_mark_groups_opening_after_update AFTER UPDATE OF item_id, qty, rate, date ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id IN (OLD.item_id, NEW.item_id)
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_opening_before_delete
CREATE TRIGGER item_mark_groups_opening_before_delete BEFORE DELETE ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = OLD.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_opening_before_insert
CREATE TRIGGER item_mark_groups_opening_before_insert BEFORE INSERT ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = NEW.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_opening_before_update
CREATE TRIGGER item_mark_groups_opening_before_update BEFORE UPDATE OF item_id, qty, rate, date ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id IN (OLD.item_id, NEW.item_id)
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_sums_delete
CREATE TRIGGER item_mark_groups_sums_delete AFTER DELETE ON item_mark_sums BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q0 - q1, v0 - v1, (q0 <= 0) - (q1 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(OLD.net, open_qty) AS q1,
           stock_worth(cost, OLD.net, OLD.bqty, OLD.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = OLD.mark AND item_id = OLD.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_sums_insert
CREATE TRIGGER item_mark_groups_sums_insert AFTER INSERT ON item_mark_sums BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q1 - q0, v1 - v0, (q1 <= 0) - (q0 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(NEW.net, open_qty) AS q1,
           stock_worth(cost, NEW.net, NEW.bqty, NEW.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = NEW.mark AND item_id = NEW.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_groups_sums_update
CREATE TRIGGER item_mark_groups_sums_update AFTER UPDATE ON item_mark_sums BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q0 - q1, v0 - v1, (q0 <= 0) - (q1 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(OLD.net, open_qty) AS q1,
           stock_worth(cost, OLD.net, OLD.bqty, OLD.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = OLD.mark AND item_id = OLD.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q1 - q0, v1 - v0, (q1 <= 0) - (q0 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(NEW.net, open_qty) AS q1,
           stock_worth(cost, NEW.net, NEW.bqty, NEW.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = NEW.mark AND item_id = NEW.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- trigger item_mark_sums_delete
CREATE TRIGGER item_mark_sums_delete AFTER DELETE ON sale_lines WHEN OLD.stock_qty <> 0 AND OLD.day > '' BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, OLD.item_id, -CAST(round(OLD.stock_qty * 1000) AS INTEGER),
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -OLD.taxable ELSE 0 END
  FROM stock_marks WHERE day > OLD.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
END;

-- trigger item_mark_sums_insert
CREATE TRIGGER item_mark_sums_insert AFTER INSERT ON sale_lines WHEN NEW.stock_qty <> 0 AND NEW.day > '' BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, NEW.item_id, CAST(round(NEW.stock_qty * 1000) AS INTEGER),
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  FROM stock_marks WHERE day > NEW.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
END;

-- trigger item_mark_sums_update
CREATE TRIGGER item_mark_sums_update AFTER UPDATE OF item_id, stock_qty, taxable, buy, day ON sale_lines
WHEN (OLD.stock_qty <> 0 AND OLD.day > '') OR (NEW.stock_qty <> 0 AND NEW.day > '') BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, OLD.item_id, -CAST(round(OLD.stock_qty * 1000) AS INTEGER),
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -OLD.taxable ELSE 0 END
  FROM stock_marks WHERE OLD.stock_qty <> 0 AND OLD.day > '' AND day > OLD.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, NEW.item_id, CAST(round(NEW.stock_qty * 1000) AS INTEGER),
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  FROM stock_marks WHERE NEW.stock_qty <> 0 AND NEW.day > '' AND day > NEW.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
END;

-- trigger item_texts_delete
CREATE TRIGGER item_texts_delete AFTER DELETE ON item_texts BEGIN
  DELETE FROM item_words WHERE rowid = old.n;
END;

-- trigger items_text_delete
CREATE TRIGGER items_text_delete AFTER DELETE ON items BEGIN
  DELETE FROM item_texts WHERE item_id = old.id;
END;

-- trigger items_text_insert
CREATE TRIGGER items_text_insert AFTER INSERT ON items BEGIN
  DELETE FROM item_texts WHERE item_id = new.id;
  INSERT INTO item_texts(n, item_id, name, parent_id)
  SELECT CASE
      WHEN hi IS NULL AND lo <= 4611686018427387904 - 1099511627776 THEN lo + 1099511627776
      WHEN hi IS NOT NULL AND hi - lo > 1 THEN lo + (hi - lo) / 2
      ELSE max(4611686018427387904, COALESCE((SELECT max(n) FROM item_texts), 0)) + 1 END,
    new.id, new.name, new.parent_id
  FROM (SELECT COALESCE((SELECT n FROM item_texts WHERE name COLLATE NOCASE <= new.name AND n < 4611686018427387904
                         ORDER BY name COLLATE NOCASE DESC, n DESC LIMIT 1), 0) AS lo,
               (SELECT n FROM item_texts WHERE name COLLATE NOCASE > new.name AND n < 4611686018427387904
                ORDER BY name COLLATE NOCASE, n LIMIT 1) AS hi);
  INSERT INTO item_words(rowid, body)
  SELECT n, replace(new.name || char(10) || new.grp || char(10) || new.hsn || char(10) ||
    CASE WHEN json_valid(new.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(new.attrs) a), '')
    ELSE new.attrs END || char(10) || char(10), char(0), ' ')
  FROM item_texts WHERE item_id = new.id;
  UPDATE item_texts SET digits = (SELECT CASE WHEN w.body GLOB '*[0-9][0-9][0-9][0-9][0-9][0-9]*' THEN
      (WITH RECURSIVE c(k, run) AS (SELECT 0, 0 UNION ALL SELECT k + 1,
         CASE WHEN substr(w.body, k + 1, 1) BETWEEN '0' AND '9' THEN run + 1 ELSE 0 END FROM c WHERE k < length(w.body))
       SELECT max(run) FROM c) ELSE 0 END FROM item_words w WHERE w.rowid = item_texts.n)
  WHERE item_id = new.id;
END;

-- trigger items_text_update
CREATE TRIGGER items_text_update AFTER UPDATE OF id, name, parent_id, grp, hsn, attrs ON items BEGIN
  DELETE FROM item_texts WHERE item_id = old.id AND (old.id IS NOT new.id OR old.name IS NOT new.name);
  UPDATE item_texts SET parent_id = new.parent_id WHERE item_id = new.id AND parent_id IS NOT new.parent_id;
  DELETE FROM item_words WHERE rowid = (SELECT n FROM item_texts WHERE item_id = new.id)
    AND (old.grp IS NOT new.grp OR old.hsn IS NOT new.hsn OR old.attrs IS NOT new.attrs);
  INSERT INTO item_texts(n, item_id, name, parent_id)
  SELECT CASE
      WHEN hi IS NULL AND lo <= 4611686018427387904 - 1099511627776 THEN lo + 1099511627776
      WHEN hi IS NOT NULL AND hi - lo > 1 THEN lo + (hi - lo) / 2
      ELSE max(4611686018427387904, COALESCE((SELECT max(n) FROM item_texts), 0)) + 1 END,
    new.id, new.name, new.parent_id
  FROM (SELECT COALESCE((SELECT n FROM item_texts WHERE name COLLATE NOCASE <= new.name AND n < 4611686018427387904
                         ORDER BY name COLLATE NOCASE DESC, n DESC LIMIT 1), 0) AS lo,
               (SELECT n FROM item_texts WHERE name COLLATE NOCASE > new.name AND n < 4611686018427387904
                ORDER BY name COLLATE NOCASE, n LIMIT 1) AS hi)
  WHERE NOT EXISTS (SELECT 1 FROM item_texts WHERE item_id = new.id);
  INSERT INTO item_words(rowid, body)
  SELECT n, replace(new.name || char(10) || new.grp || char(10) || new.hsn || char(10) ||
    CASE WHEN json_valid(new.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(new.attrs) a), '')
    ELSE new.attrs END || char(10) || char(10), char(0), ' ')
  FROM item_texts WHERE item_id = new.id AND NOT EXISTS (SELECT 1 FROM item_words WHERE rowid = item_texts.n);
  UPDATE item_texts SET digits = (SELECT CASE WHEN w.body GLOB '*[0-9][0-9][0-9][0-9][0-9][0-9]*' THEN
      (WITH RECURSIVE c(k, run) AS (SELECT 0, 0 UNION ALL SELECT k + 1,
         CASE WHEN substr(w.body, k + 1, 1) BETWEEN '0' AND '9' THEN run + 1 ELSE 0 END FROM c WHERE k < length(w.body))
       SELECT max(run) FROM c) ELSE 0 END FROM item_words w WHERE w.rowid = item_texts.n)
  WHERE item_id = new.id;
END;

-- trigger ledger_month_adds_insert
CREATE TRIGGER ledger_month_adds_insert INSTEAD OF INSERT ON ledger_month_adds BEGIN
  INSERT INTO ledger_month_sums (key, month, n, dr, cr) VALUES (NEW.key, NEW.month, NEW.n, NEW.dr, NEW.cr)
  ON CONFLICT (key, month) DO UPDATE SET n = n + excluded.n, dr = dr + excluded.dr, cr = cr + excluded.cr;
END;

-- trigger ledger_month_sums_emptied
CREATE TRIGGER ledger_month_sums_emptied AFTER UPDATE OF n ON ledger_month_sums
WHEN NEW.n = 0 AND NEW.dr = 0 AND NEW.cr = 0 BEGIN
  DELETE FROM ledger_month_sums WHERE key = NEW.key AND month = NEW.month;
END;

-- trigger money_month_sums_payment_delete
CREATE TRIGGER money_month_sums_payment_delete AFTER DELETE ON sale_payments WHEN OLD.books BEGIN
  INSERT INTO money_month_sums (ledger, month, amount)
  VALUES (CASE WHEN OLD.ledger <> '' THEN OLD.ledger ELSE OLD.mode END, substr(OLD.day, 1, 7), -(OLD.sg * OLD.amount))
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger money_month_sums_payment_insert
CREATE TRIGGER money_month_sums_payment_insert AFTER INSERT ON sale_payments WHEN NEW.books BEGIN
  INSERT INTO money_month_sums (ledger, month, amount)
  VALUES (CASE WHEN NEW.ledger <> '' THEN NEW.ledger ELSE NEW.mode END, substr(NEW.day, 1, 7), NEW.sg * NEW.amount)
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger money_month_sums_payment_update
CREATE TRIGGER money_month_sums_payment_update AFTER UPDATE OF ledger, mode, day, sg, amount, books ON sale_payments
BEGIN
  INSERT INTO money_month_sums (ledger, month, amount)
  SELECT CASE WHEN OLD.ledger <> '' THEN OLD.ledger ELSE OLD.mode END, substr(OLD.day, 1, 7), -(OLD.sg * OLD.amount)
  WHERE OLD.books
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO money_month_sums (ledger, month, amount)
  SELECT CASE WHEN NEW.ledger <> '' THEN NEW.ledger ELSE NEW.mode END, substr(NEW.day, 1, 7), NEW.sg * NEW.amount
  WHERE NEW.books
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger parties_text_delete
CREATE TRIGGER parties_text_delete AFTER DELETE ON parties BEGIN
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = old.id);
  DELETE FROM party_texts WHERE party_id = old.id;
END;

-- trigger parties_text_insert
CREATE TRIGGER parties_text_insert AFTER INSERT ON parties BEGIN
  INSERT INTO party_texts (party_id) VALUES (new.id) ON CONFLICT (party_id) DO NOTHING;
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = new.id);
  INSERT INTO party_words (rowid, body)
  SELECT t.n, b.body FROM party_texts t, party_text_bodies b WHERE t.party_id = new.id AND b.id = new.id;
END;

-- trigger parties_text_update
CREATE TRIGGER parties_text_update AFTER UPDATE OF id, name, mobile, attrs ON parties BEGIN
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = old.id);
  DELETE FROM party_texts WHERE party_id = old.id;
  INSERT INTO party_texts (party_id) VALUES (new.id) ON CONFLICT (party_id) DO NOTHING;
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = new.id);
  INSERT INTO party_words (rowid, body)
  SELECT t.n, b.body FROM party_texts t, party_text_bodies b WHERE t.party_id = new.id AND b.id = new.id;
END;

-- trigger party_balances_line_delete
CREATE TRIGGER party_balances_line_delete AFTER DELETE ON entry_lines WHEN substr(OLD.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_balances (party_id, entries) VALUES (substr(OLD.account, 3),
    CASE WHEN typeof(-OLD.amount) = 'integer' THEN -OLD.amount ELSE 1e19 END)
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
END;

-- trigger party_balances_line_insert
CREATE TRIGGER party_balances_line_insert AFTER INSERT ON entry_lines WHEN substr(NEW.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_balances (party_id, entries) VALUES (substr(NEW.account, 3), NEW.amount)
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
END;

-- trigger party_balances_line_update
CREATE TRIGGER party_balances_line_update AFTER UPDATE OF account, amount ON entry_lines BEGIN
  INSERT INTO party_balances (party_id, entries) SELECT substr(OLD.account, 3),
    CASE WHEN typeof(-OLD.amount) = 'integer' THEN -OLD.amount ELSE 1e19 END
  WHERE substr(OLD.account, 1, 2) = 'p:'
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
  INSERT INTO party_balances (party_id, entries) SELECT substr(NEW.account, 3), NEW.amount
  WHERE substr(NEW.account, 1, 2) = 'p:'
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
END;

-- trigger party_balances_sale_after_update
CREATE TRIGGER party_balances_sale_after_update
AFTER UPDATE OF id, party_id, sg, ledger_effect, cancelled, converted_to, total, walkin_adjusted, paid, refund ON sales
WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(amount) = 'integer' THEN amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = NEW.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;

-- trigger party_balances_sale_before_update
CREATE TRIGGER party_balances_sale_before_update
BEFORE UPDATE OF id, party_id, sg, ledger_effect, cancelled, converted_to, total, walkin_adjusted, paid, refund ON sales
WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(-amount) = 'integer' THEN -amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = OLD.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;

-- trigger party_balances_sale_delete
CREATE TRIGGER party_balances_sale_delete BEFORE DELETE ON sales WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(-amount) = 'integer' THEN -amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = OLD.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;

-- trigger party_balances_sale_insert
CREATE TRIGGER party_balances_sale_insert AFTER INSERT ON sales WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(amount) = 'integer' THEN amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = NEW.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;

-- trigger party_mark_sums_bill_after_update
CREATE TRIGGER party_mark_sums_bill_after_update
AFTER UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted, bill_date ON sales
WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = NEW.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_bill_before_update
CREATE TRIGGER party_mark_sums_bill_before_update
BEFORE UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted, bill_date ON sales
WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, -p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = OLD.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_bill_delete
CREATE TRIGGER party_mark_sums_bill_delete BEFORE DELETE ON sales WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, -p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = OLD.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_bill_insert
CREATE TRIGGER party_mark_sums_bill_insert AFTER INSERT ON sales WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = NEW.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_delete
CREATE TRIGGER party_mark_sums_delete AFTER DELETE ON party_mark_sums BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT OLD.mark, max(opening, 0) - max(opening + OLD.amount, 0), max(-opening, 0) - max(-(opening + OLD.amount), 0)
  FROM party_mark_openings WHERE mark = OLD.mark AND party_id = OLD.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_sums_insert
CREATE TRIGGER party_mark_sums_insert AFTER INSERT ON party_mark_sums BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT NEW.mark, max(opening + NEW.amount, 0) - max(opening, 0), max(-(opening + NEW.amount), 0) - max(-opening, 0)
  FROM party_mark_openings WHERE mark = NEW.mark AND party_id = NEW.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_sums_line_delete
CREATE TRIGGER party_mark_sums_line_delete AFTER DELETE ON entry_lines WHEN substr(OLD.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(OLD.account, 3), -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END)
  FROM stock_marks WHERE day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_line_insert
CREATE TRIGGER party_mark_sums_line_insert AFTER INSERT ON entry_lines WHEN substr(NEW.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(NEW.account, 3), NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END
  FROM stock_marks WHERE day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_line_update
CREATE TRIGGER party_mark_sums_line_update AFTER UPDATE OF account, amount, tax, itc, day ON entry_lines BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(OLD.account, 3), -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END)
  FROM stock_marks WHERE substr(OLD.account, 1, 2) = 'p:' AND day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(NEW.account, 3), NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END
  FROM stock_marks WHERE substr(NEW.account, 1, 2) = 'p:' AND day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_payment_delete
CREATE TRIGGER party_mark_sums_payment_delete AFTER DELETE ON sale_payments
WHEN OLD.party_id IS NOT NULL AND OLD.books BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, OLD.party_id, OLD.sg * OLD.amount FROM stock_marks WHERE day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_payment_insert
CREATE TRIGGER party_mark_sums_payment_insert AFTER INSERT ON sale_payments
WHEN NEW.party_id IS NOT NULL AND NEW.books BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, NEW.party_id, -NEW.sg * NEW.amount FROM stock_marks WHERE day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_payment_update
CREATE TRIGGER party_mark_sums_payment_update AFTER UPDATE OF party_id, books, sg, amount, day ON sale_payments BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, OLD.party_id, OLD.sg * OLD.amount FROM stock_marks
  WHERE OLD.party_id IS NOT NULL AND OLD.books AND day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, NEW.party_id, -NEW.sg * NEW.amount FROM stock_marks
  WHERE NEW.party_id IS NOT NULL AND NEW.books AND day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_mark_sums_update
CREATE TRIGGER party_mark_sums_update AFTER UPDATE ON party_mark_sums BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT OLD.mark, -max(opening + OLD.amount, 0), -max(-(opening + OLD.amount), 0)
  FROM party_mark_openings WHERE mark = OLD.mark AND party_id = OLD.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT NEW.mark, max(opening + NEW.amount, 0), max(-(opening + NEW.amount), 0)
  FROM party_mark_openings WHERE mark = NEW.mark AND party_id = NEW.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_totals_group_delete
CREATE TRIGGER party_mark_totals_group_delete AFTER DELETE ON account_groups
WHEN OLD.nature IN ('income', 'expense') BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT mark, SUM(max(amount + opening, 0) - max(amount, 0)), SUM(max(-(amount + opening), 0) - max(-amount, 0))
  FROM party_group_openings WHERE group_id = OLD.id
  GROUP BY mark
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_totals_group_insert
CREATE TRIGGER party_mark_totals_group_insert AFTER INSERT ON account_groups
WHEN NEW.nature IN ('income', 'expense') BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT mark, SUM(max(amount, 0) - max(amount + opening, 0)), SUM(max(-amount, 0) - max(-(amount + opening), 0))
  FROM party_group_openings WHERE group_id = NEW.id
  GROUP BY mark
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_totals_group_update
CREATE TRIGGER party_mark_totals_group_update AFTER UPDATE OF id, nature ON account_groups
WHEN OLD.id <> NEW.id OR (OLD.nature IN ('income', 'expense')) <> (NEW.nature IN ('income', 'expense')) BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT mark, SUM(max(nb, 0) - max(ob, 0)), SUM(max(-nb, 0) - max(-ob, 0)) FROM (
    SELECT mark,
           amount + CASE WHEN group_id = OLD.id AND OLD.nature IN ('income', 'expense') THEN 0 ELSE opening END AS ob,
           amount + CASE WHEN group_id = NEW.id AND NEW.nature IN ('income', 'expense') THEN 0 ELSE opening END AS nb
    FROM party_group_openings WHERE group_id IN (OLD.id, NEW.id))
  GROUP BY mark
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_totals_party_delete
CREATE TRIGGER party_mark_totals_party_delete AFTER DELETE ON parties BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT m.day, -max(b, 0), -max(-b, 0) FROM (
    SELECT m.day, COALESCE((SELECT amount FROM party_mark_sums WHERE mark = m.day AND party_id = OLD.id), 0) +
           CASE WHEN OLD.opening_date < m.day AND NOT EXISTS (
                  SELECT 1 FROM account_groups g WHERE g.id = OLD.group_id AND g.nature IN ('income', 'expense'))
                THEN OLD.opening ELSE 0 END AS b
    FROM stock_marks m) m
  WHERE true
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_totals_party_insert
CREATE TRIGGER party_mark_totals_party_insert AFTER INSERT ON parties BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT o.mark, max(o.opening + COALESCE(s.amount, 0), 0), max(-(o.opening + COALESCE(s.amount, 0)), 0)
  FROM party_mark_openings o LEFT JOIN party_mark_sums s ON s.mark = o.mark AND s.party_id = o.party_id
  WHERE o.party_id = NEW.id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_mark_totals_party_update
CREATE TRIGGER party_mark_totals_party_update AFTER UPDATE OF id, group_id, opening, opening_date ON parties BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT m.day, -max(b, 0), -max(-b, 0) FROM (
    SELECT m.day, COALESCE((SELECT amount FROM party_mark_sums WHERE mark = m.day AND party_id = OLD.id), 0) +
           CASE WHEN OLD.opening_date < m.day AND NOT EXISTS (
                  SELECT 1 FROM account_groups g WHERE g.id = OLD.group_id AND g.nature IN ('income', 'expense'))
                THEN OLD.opening ELSE 0 END AS b
    FROM stock_marks m) m
  WHERE true
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT o.mark, max(o.opening + COALESCE(s.amount, 0), 0), max(-(o.opening + COALESCE(s.amount, 0)), 0)
  FROM party_mark_openings o LEFT JOIN party_mark_sums s ON s.mark = o.mark AND s.party_id = o.party_id
  WHERE o.party_id = NEW.id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- trigger party_marks_fill
CREATE TRIGGER party_marks_fill AFTER INSERT ON stock_marks BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT NEW.day, COALESCE(SUM(max(opening, 0)), 0), COALESCE(SUM(max(-opening, 0)), 0)
  FROM party_mark_openings WHERE mark = NEW.day
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT NEW.day, party_id, SUM(amount) FROM (
    SELECT party_id, amount FROM party_mark_sums
    WHERE mark = (SELECT max(day) FROM stock_marks WHERE day < NEW.day)
    UNION ALL
    SELECT party_id, amount FROM party_posts
    WHERE day < NEW.day AND day >= COALESCE((SELECT max(day) FROM stock_marks WHERE day < NEW.day), '')
  ) GROUP BY party_id
  HAVING SUM(amount) <> 0;
END;

-- trigger party_sums_line_delete
CREATE TRIGGER party_sums_line_delete AFTER DELETE ON entry_lines WHEN substr(OLD.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_sums (key, amount)
  VALUES (OLD.account, -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END))
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_line_insert
CREATE TRIGGER party_sums_line_insert AFTER INSERT ON entry_lines WHEN substr(NEW.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_sums (key, amount)
  VALUES (NEW.account, NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END)
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_line_update
CREATE TRIGGER party_sums_line_update AFTER UPDATE OF account, amount, tax, itc ON entry_lines BEGIN
  INSERT INTO party_sums (key, amount)
  SELECT OLD.account, -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END)
  WHERE substr(OLD.account, 1, 2) = 'p:'
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_sums (key, amount)
  SELECT NEW.account, NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END
  WHERE substr(NEW.account, 1, 2) = 'p:'
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_payment_delete
CREATE TRIGGER party_sums_payment_delete AFTER DELETE ON sale_payments
WHEN OLD.party_id IS NOT NULL AND OLD.books BEGIN
  INSERT INTO party_sums (key, amount) VALUES ('p:' || OLD.party_id, OLD.sg * OLD.amount)
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_payment_insert
CREATE TRIGGER party_sums_payment_insert AFTER INSERT ON sale_payments
WHEN NEW.party_id IS NOT NULL AND NEW.books BEGIN
  INSERT INTO party_sums (key, amount) VALUES ('p:' || NEW.party_id, -NEW.sg * NEW.amount)
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_payment_update
CREATE TRIGGER party_sums_payment_update AFTER UPDATE OF party_id, books, sg, amount ON sale_payments BEGIN
  INSERT INTO party_sums (key, amount) SELECT 'p:' || OLD.party_id, OLD.sg * OLD.amount
  WHERE OLD.party_id IS NOT NULL AND OLD.books
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_sums (key, amount) SELECT 'p:' || NEW.party_id, -NEW.sg * NEW.amount
  WHERE NEW.party_id IS NOT NULL AND NEW.books
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_sale_after_update
CREATE TRIGGER party_sums_sale_after_update
AFTER UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted ON sales
WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, amount FROM party_bill_sums WHERE rowid = NEW.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_sale_before_update
CREATE TRIGGER party_sums_sale_before_update
BEFORE UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted ON sales
WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, -amount FROM party_bill_sums WHERE rowid = OLD.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_sale_delete
CREATE TRIGGER party_sums_sale_delete BEFORE DELETE ON sales WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, -amount FROM party_bill_sums WHERE rowid = OLD.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger party_sums_sale_insert
CREATE TRIGGER party_sums_sale_insert AFTER INSERT ON sales WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, amount FROM party_bill_sums WHERE rowid = NEW.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- trigger posting_month_sums_line_after_update
CREATE TRIGGER posting_month_sums_line_after_update
AFTER UPDATE OF account, amount, tax, itc, rcm, day, gs ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM entry_line_parts WHERE rowid = NEW.rowid;
END;

-- trigger posting_month_sums_line_before_update
CREATE TRIGGER posting_month_sums_line_before_update
BEFORE UPDATE OF account, amount, tax, itc, rcm, day, gs ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM entry_line_parts WHERE rowid = OLD.rowid;
END;

-- trigger posting_month_sums_line_delete
CREATE TRIGGER posting_month_sums_line_delete BEFORE DELETE ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM entry_line_parts WHERE rowid = OLD.rowid;
END;

-- trigger posting_month_sums_line_insert
CREATE TRIGGER posting_month_sums_line_insert AFTER INSERT ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM entry_line_parts WHERE rowid = NEW.rowid;
END;

-- trigger posting_month_sums_payment_after_update
CREATE TRIGGER posting_month_sums_payment_after_update
AFTER UPDATE OF ledger, mode, day, sg, amount, party_id, books, walkin ON sale_payments WHEN NEW.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM payment_parts WHERE rowid = NEW.rowid;
END;

-- trigger posting_month_sums_payment_before_update
CREATE TRIGGER posting_month_sums_payment_before_update
BEFORE UPDATE OF ledger, mode, day, sg, amount, party_id, books, walkin ON sale_payments WHEN OLD.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM payment_parts WHERE rowid = OLD.rowid;
END;

-- trigger posting_month_sums_payment_delete
CREATE TRIGGER posting_month_sums_payment_delete BEFORE DELETE ON sale_payments WHEN OLD.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM payment_parts WHERE rowid = OLD.rowid;
END;

-- trigger posting_month_sums_payment_insert
CREATE TRIGGER posting_month_sums_payment_insert AFTER INSERT ON sale_payments WHEN NEW.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM payment_parts WHERE rowid = NEW.rowid;
END;

-- trigger posting_month_sums_sale_after_update
CREATE TRIGGER posting_month_sums_sale_after_update
AFTER UPDATE OF bill_date, vtype, party_id, sg, ledger_effect, converted_to, taxable, tax, round_off, extra, rcm,
  adv_tax, tax_system, igst, total, walkin_adjusted ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc, ap, an, bp, bn, na
  FROM bill_month_parts WHERE rowid = NEW.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM bill_party_parts WHERE rowid = NEW.rowid;
END;

-- trigger posting_month_sums_sale_before_update
CREATE TRIGGER posting_month_sums_sale_before_update
BEFORE UPDATE OF bill_date, vtype, party_id, sg, ledger_effect, converted_to, taxable, tax, round_off, extra, rcm,
  adv_tax, tax_system, igst, total, walkin_adjusted ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, -n, -tp, -tn, -xp, -xn, -hp, -hn, -rp, -rn, -ep, -en, -ne, -cp, -cn, -nc, -ap, -an,
         -bp, -bn, -na
  FROM bill_month_parts WHERE rowid = OLD.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM bill_party_parts WHERE rowid = OLD.rowid;
END;

-- trigger posting_month_sums_sale_delete
CREATE TRIGGER posting_month_sums_sale_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, -n, -tp, -tn, -xp, -xn, -hp, -hn, -rp, -rn, -ep, -en, -ne, -cp, -cn, -nc, -ap, -an,
         -bp, -bn, -na
  FROM bill_month_parts WHERE rowid = OLD.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM bill_party_parts WHERE rowid = OLD.rowid;
END;

-- trigger posting_month_sums_sale_insert
CREATE TRIGGER posting_month_sums_sale_insert AFTER INSERT ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc, ap, an, bp, bn, na
  FROM bill_month_parts WHERE rowid = NEW.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM bill_party_parts WHERE rowid = NEW.rowid;
END;

-- trigger sale_lines_bill
CREATE TRIGGER sale_lines_bill AFTER INSERT ON sale_lines BEGIN
  UPDATE sale_lines SET (day, buy) =
    (SELECT s.bill_date, substr(s.vtype, 1, 8) = 'purchase' FROM sales s WHERE s.id = NEW.sale_id)
  WHERE rowid = NEW.rowid;
END;

-- trigger sale_lines_days_delete
CREATE TRIGGER sale_lines_days_delete AFTER DELETE ON sale_lines WHEN OLD.stock_qty <> 0 BEGIN
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = OLD.item_id;
END;

-- trigger sale_lines_days_insert
CREATE TRIGGER sale_lines_days_insert AFTER INSERT ON sale_lines WHEN NEW.stock_qty <> 0 BEGIN
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = NEW.item_id;
END;

-- trigger sale_lines_days_update
CREATE TRIGGER sale_lines_days_update AFTER UPDATE OF item_id, stock_qty, day, buy ON sale_lines
WHEN OLD.stock_qty <> 0 OR NEW.stock_qty <> 0 BEGIN
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = OLD.item_id;
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = NEW.item_id;
END;

-- trigger sale_lines_sums_delete
CREATE TRIGGER sale_lines_sums_delete AFTER DELETE ON sale_lines WHEN OLD.stock_qty <> 0 BEGIN
  UPDATE item_line_sums SET
    qin = qin - CASE WHEN OLD.stock_qty > 0 THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout - CASE WHEN OLD.stock_qty < 0 THEN CAST(round(-OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN OLD.taxable ELSE 0 END
  WHERE item_id = OLD.item_id;
END;

-- trigger sale_lines_sums_insert
CREATE TRIGGER sale_lines_sums_insert AFTER INSERT ON sale_lines WHEN NEW.stock_qty <> 0 BEGIN
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    qin = qin + CASE WHEN NEW.stock_qty > 0 THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout + CASE WHEN NEW.stock_qty < 0 THEN CAST(round(-NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  WHERE item_id = NEW.item_id;
END;

-- trigger sale_lines_sums_update
CREATE TRIGGER sale_lines_sums_update AFTER UPDATE OF item_id, stock_qty, taxable, buy ON sale_lines
WHEN OLD.stock_qty IS NOT NEW.stock_qty OR OLD.item_id IS NOT NEW.item_id
  OR ((OLD.buy IS NOT NEW.buy OR OLD.taxable IS NOT NEW.taxable) AND (OLD.stock_qty > 0 OR NEW.stock_qty > 0)) BEGIN
  UPDATE item_line_sums SET
    qin = qin - CASE WHEN OLD.stock_qty > 0 THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout - CASE WHEN OLD.stock_qty < 0 THEN CAST(round(-OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN OLD.taxable ELSE 0 END
  WHERE item_id = OLD.item_id;
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    qin = qin + CASE WHEN NEW.stock_qty > 0 THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout + CASE WHEN NEW.stock_qty < 0 THEN CAST(round(-NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  WHERE item_id = NEW.item_id;
END;

-- trigger sale_lines_text_delete
CREATE TRIGGER sale_lines_text_delete AFTER DELETE ON sale_lines BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln);
  DELETE FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln;
END;

-- trigger sale_lines_text_insert
CREATE TRIGGER sale_lines_text_insert AFTER INSERT ON sale_lines BEGIN
  INSERT INTO sale_texts (sale_id, ln, body) SELECT sale_id, ln, body FROM sale_line_texts
  WHERE sale_id = new.sale_id AND ln = new.ln ON CONFLICT (sale_id, ln) DO UPDATE SET body = excluded.body;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body) SELECT n, body FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln;
END;

-- trigger sale_lines_text_update
CREATE TRIGGER sale_lines_text_update AFTER UPDATE OF sale_id, ln, name ON sale_lines BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln);
  DELETE FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln;
  INSERT INTO sale_texts (sale_id, ln, body) SELECT sale_id, ln, body FROM sale_line_texts
  WHERE sale_id = new.sale_id AND ln = new.ln ON CONFLICT (sale_id, ln) DO UPDATE SET body = excluded.body;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body) SELECT n, body FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln;
END;

-- trigger sale_payments_bill
CREATE TRIGGER sale_payments_bill AFTER INSERT ON sale_payments BEGIN
  UPDATE sale_payments SET (day, sg, party_id, books, walkin) =
    (SELECT s.bill_date, s.sg, s.party_id, s.ledger_effect <> 0 OR s.party_id IS NOT NULL,
            s.party_id IS NULL AND s.converted_to <> '' FROM sales s
     WHERE s.id = NEW.sale_id)
  WHERE rowid = NEW.rowid;
END;

-- trigger sale_text_changes_keep
CREATE TRIGGER sale_text_changes_keep AFTER INSERT ON sale_text_changes BEGIN
  DELETE FROM sale_text_changes WHERE seq <= NEW.seq - 65536;
END;

-- trigger sale_texts_noted_delete
CREATE TRIGGER sale_texts_noted_delete AFTER DELETE ON sale_texts BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (OLD.sale_id);
END;

-- trigger sale_texts_noted_insert
CREATE TRIGGER sale_texts_noted_insert AFTER INSERT ON sale_texts BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (NEW.sale_id);
END;

-- trigger sale_texts_noted_update
CREATE TRIGGER sale_texts_noted_update AFTER UPDATE ON sale_texts BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (NEW.sale_id);
  INSERT INTO sale_text_changes (sale_id) SELECT OLD.sale_id WHERE OLD.sale_id <> NEW.sale_id;
END;

-- trigger sales_line_days
CREATE TRIGGER sales_line_days AFTER UPDATE OF bill_date, vtype ON sales BEGIN
  UPDATE sale_lines SET (day, buy) = (NEW.bill_date, substr(NEW.vtype, 1, 8) = 'purchase') WHERE sale_id = NEW.id;
END;

-- trigger sales_month_sums_after_update
CREATE TRIGGER sales_month_sums_after_update
AFTER UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_month_sums WHERE month = substr(old.bill_date, 1, 7) AND vtype = old.vtype AND bills = 0;
END;

-- trigger sales_month_sums_before_update
CREATE TRIGGER sales_month_sums_before_update
BEFORE UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

-- trigger sales_month_sums_delete
CREATE TRIGGER sales_month_sums_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_month_sums WHERE month = substr(old.bill_date, 1, 7) AND vtype = old.vtype AND bills = 0;
END;

-- trigger sales_month_sums_insert
CREATE TRIGGER sales_month_sums_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

-- trigger sales_payment_days
CREATE TRIGGER sales_payment_days AFTER UPDATE OF bill_date, sg, ledger_effect, party_id, converted_to ON sales BEGIN
  UPDATE sale_payments SET (day, sg, party_id, books, walkin) =
    (NEW.bill_date, NEW.sg, NEW.party_id, NEW.ledger_effect <> 0 OR NEW.party_id IS NOT NULL,
     NEW.party_id IS NULL AND NEW.converted_to <> '')
  WHERE sale_id = NEW.id;
END;

-- trigger sales_return_of_noted
CREATE TRIGGER sales_return_of_noted AFTER UPDATE OF return_of ON sales BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (NEW.id);
END;

-- trigger sales_sums_after_update
CREATE TRIGGER sales_sums_after_update
AFTER UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_sums WHERE day = old.bill_date AND vtype = old.vtype AND bills = 0;
END;

-- trigger sales_sums_before_update
CREATE TRIGGER sales_sums_before_update
BEFORE UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

-- trigger sales_sums_delete
CREATE TRIGGER sales_sums_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_sums WHERE day = old.bill_date AND vtype = old.vtype AND bills = 0;
END;

-- trigger sales_sums_insert
CREATE TRIGGER sales_sums_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

-- trigger sales_text_delete
CREATE TRIGGER sales_text_delete AFTER DELETE ON sales BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.id AND ln = -1);
  DELETE FROM sale_texts WHERE sale_id = old.id AND ln = -1;
END;

-- trigger sales_text_fields
CREATE TRIGGER sales_text_fields AFTER UPDATE OF created_at, vtype, bill_date, status, ledger_effect, cancelled,
  converted_to, total, paid, adjusted, due ON sales BEGIN
  UPDATE sale_texts SET (created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due,
    body) = (SELECT created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due, body
     FROM sale_text_heads WHERE rowid = new.rowid)
  WHERE sale_id = new.id AND ln = -1;
END;

-- trigger sales_text_insert
CREATE TRIGGER sales_text_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.id, -1) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.id AND ln = -1);
  UPDATE sale_texts SET (created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due,
    body) = (SELECT created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due, body
     FROM sale_text_heads WHERE rowid = new.rowid)
  WHERE sale_id = new.id AND ln = -1;
  INSERT INTO sale_words (rowid, body)
  SELECT t.n, h.body FROM sale_texts t, sale_text_heads h WHERE t.sale_id = new.id AND t.ln = -1 AND h.rowid = new.rowid;
END;

-- trigger sales_text_update
CREATE TRIGGER sales_text_update AFTER UPDATE OF id, party_name, party_mobile, series, bill_no, note ON sales BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.id AND ln = -1);
  DELETE FROM sale_texts WHERE sale_id = old.id AND ln = -1;
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.id, -1) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.id AND ln = -1);
  UPDATE sale_texts SET (created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due,
    body) = (SELECT created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due, body
     FROM sale_text_heads WHERE rowid = new.rowid)
  WHERE sale_id = new.id AND ln = -1;
  INSERT INTO sale_words (rowid, body)
  SELECT t.n, h.body FROM sale_texts t, sale_text_heads h WHERE t.sale_id = new.id AND t.ln = -1 AND h.rowid = new.rowid;
END;

-- trigger sales_year_sums_after_update
CREATE TRIGGER sales_year_sums_after_update
AFTER UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_year_sums WHERE year = substr(old.bill_date, 1, 4) AND vtype = old.vtype AND bills = 0;
END;

-- trigger sales_year_sums_before_update
CREATE TRIGGER sales_year_sums_before_update
BEFORE UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

-- trigger sales_year_sums_delete
CREATE TRIGGER sales_year_sums_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_year_sums WHERE year = substr(old.bill_date, 1, 4) AND vtype = old.vtype AND bills = 0;
END;

-- trigger sales_year_sums_insert
CREATE TRIGGER sales_year_sums_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

-- trigger stock_marks_bill
CREATE TRIGGER stock_marks_bill AFTER INSERT ON sales WHEN length(NEW.bill_date) = 10 BEGIN
  INSERT OR IGNORE INTO stock_marks (day) VALUES (
    substr(NEW.bill_date, 1, 5) || CASE WHEN substr(NEW.bill_date, 6, 2) < '04' THEN '01'
                                        WHEN substr(NEW.bill_date, 6, 2) < '07' THEN '04'
                                        WHEN substr(NEW.bill_date, 6, 2) < '10' THEN '07' ELSE '10' END || '-01');
END;

-- trigger stock_marks_fill
CREATE TRIGGER stock_marks_fill AFTER INSERT ON stock_marks BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT NEW.day, item_id, SUM(net), SUM(bqty), SUM(bval) FROM (
    SELECT item_id, net, bqty, bval FROM item_mark_sums
    WHERE mark = (SELECT max(day) FROM stock_marks WHERE day < NEW.day)
    UNION ALL
    SELECT item_id, CAST(round(stock_qty * 1000) AS INTEGER),
           CASE WHEN stock_qty > 0 AND buy THEN CAST(round(stock_qty * 1000) AS INTEGER) ELSE 0 END,
           CASE WHEN stock_qty > 0 AND buy THEN taxable ELSE 0 END
    FROM sale_lines
    WHERE stock_qty <> 0 AND day < NEW.day AND day > ''
      AND day >= COALESCE((SELECT max(day) FROM stock_marks WHERE day < NEW.day), '')
  ) GROUP BY item_id
  HAVING SUM(net) <> 0 OR SUM(bqty) <> 0 OR SUM(bval) <> 0;
END;
