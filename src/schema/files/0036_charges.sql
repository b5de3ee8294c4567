ALTER TABLE sales ADD COLUMN charges TEXT NOT NULL DEFAULT '[]';
ALTER TABLE sales ADD COLUMN charge INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN extra INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sale_lines ADD COLUMN charge INTEGER NOT NULL DEFAULT 0;
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT 'charges', 'Freight & Other Charges', 'direct_expenses', 1, datetime('now')
  WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE id = 'charges');
