-- The tax accounts are found by their ids, so they are added even when the
-- user already has an account of the same name (that one keeps its name; the
-- new one is marked " (auto)"). An id that exists already is kept as it is:
-- inserting it again would fail this migration on every opening.
ALTER TABLE entries ADD COLUMN gst_split INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entries ADD COLUMN tds INTEGER NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN pay_to TEXT NOT NULL DEFAULT '';
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT n.column1,
         CASE WHEN EXISTS (SELECT 1 FROM accounts a WHERE a.name = n.column2 COLLATE NOCASE)
              THEN n.column2 || ' (auto)' ELSE n.column2 END,
         n.column3, 1, datetime('now')
  FROM (VALUES
    ('cgst_in', 'Input CGST', 'duties'),
    ('sgst_in', 'Input SGST', 'duties'),
    ('igst_in', 'Input IGST', 'duties'),
    ('cgst_out', 'Output CGST', 'duties'),
    ('sgst_out', 'Output SGST', 'duties'),
    ('igst_out', 'Output IGST', 'duties'),
    ('tds_payable', 'TDS Payable', 'duties'),
    ('tds_receivable', 'TDS Receivable', 'advances')) AS n
  WHERE NOT EXISTS (SELECT 1 FROM accounts a WHERE a.id = n.column1);
