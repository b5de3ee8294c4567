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
