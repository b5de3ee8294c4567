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
