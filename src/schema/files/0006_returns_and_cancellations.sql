ALTER TABLE sales ADD COLUMN sg INTEGER NOT NULL DEFAULT 1;
UPDATE sales SET sg = -1 WHERE substr(vtype, 1, 8) = 'purchase';
ALTER TABLE sales ADD COLUMN return_of TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN cancelled TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN refund INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN refund_mode TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN cancel_note TEXT NOT NULL DEFAULT '';
CREATE INDEX sales_return_of ON sales(return_of) WHERE return_of <> '';
CREATE INDEX sales_cancelled ON sales(cancelled) WHERE cancelled <> '';
