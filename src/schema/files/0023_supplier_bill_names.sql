CREATE TABLE bill_names (
  supplier TEXT NOT NULL,
  bill_name TEXT NOT NULL,
  item_id TEXT NOT NULL,
  used_at TEXT NOT NULL,
  PRIMARY KEY (supplier, bill_name)
);
CREATE INDEX bill_names_name ON bill_names(bill_name);
