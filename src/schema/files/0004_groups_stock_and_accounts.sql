CREATE TABLE item_groups (
  id TEXT PRIMARY KEY,
  sector TEXT NOT NULL,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES item_groups(id),
  tax_bp INTEGER,
  hsn TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX item_groups_parent ON item_groups(parent_id);
INSERT INTO item_groups(id, sector, name, created_at, updated_at)
  SELECT lower(hex(randomblob(16))), sector, grp, MIN(created_at), MIN(created_at)
  FROM items WHERE grp <> '' GROUP BY sector, grp;
ALTER TABLE items ADD COLUMN group_id TEXT REFERENCES item_groups(id);
ALTER TABLE items ADD COLUMN hsn TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN own_tax INTEGER NOT NULL DEFAULT 1;
ALTER TABLE items ADD COLUMN stockable INTEGER NOT NULL DEFAULT 1;
ALTER TABLE items ADD COLUMN track TEXT NOT NULL DEFAULT '';
UPDATE items SET group_id =
  (SELECT g.id FROM item_groups g WHERE g.sector = items.sector AND g.name = items.grp)
  WHERE grp <> '';
CREATE INDEX items_group ON items(group_id);
CREATE TABLE item_attrs (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  options TEXT NOT NULL DEFAULT '[]',
  sort INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE opening_stock (
  id INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  qty INTEGER NOT NULL,
  rate INTEGER NOT NULL,
  batch TEXT NOT NULL DEFAULT '',
  expiry TEXT NOT NULL DEFAULT '',
  serials TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL
);
CREATE INDEX opening_stock_item ON opening_stock(item_id);
ALTER TABLE sale_lines ADD COLUMN batch TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN expiry TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN serials TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN hsn TEXT NOT NULL DEFAULT '';
CREATE TABLE account_groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES account_groups(id),
  nature TEXT NOT NULL CHECK (nature IN ('asset', 'liability', 'income', 'expense')),
  direct INTEGER NOT NULL DEFAULT 0,
  system INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0
);
INSERT INTO account_groups(id, name, parent_id, nature, direct, system, sort) VALUES
  ('capital', 'Capital Account', NULL, 'liability', 0, 1, 10),
  ('loans', 'Loans (Liability)', NULL, 'liability', 0, 1, 20),
  ('current_liabilities', 'Current Liabilities', NULL, 'liability', 0, 1, 30),
  ('duties', 'Duties & Taxes', 'current_liabilities', 'liability', 0, 1, 31),
  ('creditors', 'Sundry Creditors', 'current_liabilities', 'liability', 0, 1, 32),
  ('provisions', 'Provisions', 'current_liabilities', 'liability', 0, 1, 33),
  ('suspense', 'Suspense Account', NULL, 'liability', 0, 1, 40),
  ('fixed_assets', 'Fixed Assets', NULL, 'asset', 0, 1, 50),
  ('investments', 'Investments', NULL, 'asset', 0, 1, 60),
  ('current_assets', 'Current Assets', NULL, 'asset', 0, 1, 70),
  ('cash_in_hand', 'Cash-in-Hand', 'current_assets', 'asset', 0, 1, 71),
  ('bank_accounts', 'Bank Accounts', 'current_assets', 'asset', 0, 1, 72),
  ('debtors', 'Sundry Debtors', 'current_assets', 'asset', 0, 1, 73),
  ('stock_in_hand', 'Stock-in-Hand', 'current_assets', 'asset', 0, 1, 74),
  ('advances', 'Loans & Advances (Asset)', 'current_assets', 'asset', 0, 1, 75),
  ('sales_accounts', 'Sales Accounts', NULL, 'income', 1, 1, 80),
  ('direct_incomes', 'Direct Incomes', NULL, 'income', 1, 1, 81),
  ('purchase_accounts', 'Purchase Accounts', NULL, 'expense', 1, 1, 90),
  ('direct_expenses', 'Direct Expenses', NULL, 'expense', 1, 1, 91),
  ('indirect_incomes', 'Indirect Incomes', NULL, 'income', 0, 1, 100),
  ('indirect_expenses', 'Indirect Expenses', NULL, 'expense', 0, 1, 110);
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  group_id TEXT NOT NULL REFERENCES account_groups(id),
  opening INTEGER NOT NULL DEFAULT 0,
  opening_date TEXT NOT NULL DEFAULT '',
  system INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
INSERT INTO accounts(id, name, group_id, system, created_at) VALUES
  ('cash', 'Cash', 'cash_in_hand', 1, datetime('now')),
  ('upi', 'UPI / Bank', 'bank_accounts', 1, datetime('now')),
  ('card', 'Card / Bank', 'bank_accounts', 1, datetime('now')),
  ('sales', 'Sales', 'sales_accounts', 1, datetime('now')),
  ('purchase', 'Purchase', 'purchase_accounts', 1, datetime('now')),
  ('tax_out', 'Output Tax', 'duties', 1, datetime('now')),
  ('tax_in', 'Input Tax', 'duties', 1, datetime('now')),
  ('round_off', 'Round Off', 'indirect_expenses', 1, datetime('now')),
  ('capital', 'Owner''s Capital', 'capital', 1, datetime('now'));
ALTER TABLE parties ADD COLUMN group_id TEXT NOT NULL DEFAULT 'debtors';
ALTER TABLE parties ADD COLUMN opening INTEGER NOT NULL DEFAULT 0;
ALTER TABLE parties ADD COLUMN opening_date TEXT NOT NULL DEFAULT '';
UPDATE parties SET group_id = 'creditors'
  WHERE id IN (SELECT party_id FROM sales
               WHERE party_id IS NOT NULL AND substr(vtype, 1, 8) = 'purchase')
    AND id NOT IN (SELECT party_id FROM sales
                   WHERE party_id IS NOT NULL AND substr(vtype, 1, 8) <> 'purchase');
CREATE INDEX parties_name ON parties(name COLLATE NOCASE);
