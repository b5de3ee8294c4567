ALTER TABLE opening_stock ADD COLUMN mfg TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN mfg TEXT NOT NULL DEFAULT '';
UPDATE opening_stock SET batch = upper(batch) WHERE batch <> upper(batch);
UPDATE sale_lines SET batch = upper(batch) WHERE batch <> upper(batch);
CREATE INDEX sale_lines_batch ON sale_lines(item_id, batch) WHERE batch <> '';
