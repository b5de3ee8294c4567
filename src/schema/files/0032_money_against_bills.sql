CREATE TABLE entry_bills (
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  sale_id TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK (amount > 0),
  PRIMARY KEY (entry_id, sale_id)
);
CREATE INDEX entry_bills_sale ON entry_bills(sale_id);
