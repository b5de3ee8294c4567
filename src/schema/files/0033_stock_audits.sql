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
