ALTER TABLE sales ADD COLUMN status TEXT NOT NULL DEFAULT '';
CREATE INDEX sales_status ON sales(status) WHERE status <> '';
