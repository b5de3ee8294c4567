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
