ALTER TABLE sales ADD COLUMN converted_to TEXT NOT NULL DEFAULT '';
ALTER TABLE sales ADD COLUMN adjusted INTEGER NOT NULL DEFAULT 0;
CREATE INDEX sales_converted ON sales(converted_to) WHERE converted_to <> '';
ALTER TABLE sale_lines ADD COLUMN src TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN tax_bp INTEGER;
CREATE TABLE entries (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('payment', 'receipt', 'contra', 'journal')),
  series TEXT NOT NULL,
  no INTEGER NOT NULL,
  date TEXT NOT NULL,
  money TEXT NOT NULL DEFAULT '',
  party_id TEXT REFERENCES parties(id),
  party_name TEXT NOT NULL DEFAULT '',
  ref TEXT NOT NULL DEFAULT '',
  narration TEXT NOT NULL DEFAULT '',
  price_mode TEXT NOT NULL DEFAULT 'inclusive',
  total INTEGER NOT NULL,
  device TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  edited_at TEXT NOT NULL DEFAULT '',
  UNIQUE (series, no)
);
CREATE INDEX entries_date ON entries(date);
CREATE TABLE entry_lines (
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  ln INTEGER NOT NULL,
  account TEXT NOT NULL,
  amount INTEGER NOT NULL,
  tax_bp INTEGER NOT NULL DEFAULT 0,
  tax INTEGER NOT NULL DEFAULT 0,
  itc INTEGER NOT NULL DEFAULT 1,
  note TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (entry_id, ln)
);
CREATE INDEX entry_lines_account ON entry_lines(account);
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT o.column1, o.column2, o.column3, 0, datetime('now') FROM (VALUES
    ('exp_rent', 'Rent', 'indirect_expenses'),
    ('exp_power', 'Electricity', 'indirect_expenses'),
    ('exp_salary', 'Salary & Wages', 'indirect_expenses'),
    ('exp_phone', 'Telephone & Internet', 'indirect_expenses'),
    ('exp_travel', 'Travel & Petrol', 'indirect_expenses'),
    ('exp_repairs', 'Repairs & Maintenance', 'indirect_expenses'),
    ('exp_office', 'Office Expenses', 'indirect_expenses'),
    ('exp_stationery', 'Printing & Stationery', 'indirect_expenses'),
    ('exp_ads', 'Advertisement', 'indirect_expenses'),
    ('exp_bank', 'Bank Charges', 'indirect_expenses'),
    ('exp_misc', 'Miscellaneous Expenses', 'indirect_expenses'),
    ('exp_freight', 'Freight & Transport', 'direct_expenses'),
    ('exp_labour', 'Labour Charges', 'direct_expenses'),
    ('inc_commission', 'Commission Received', 'indirect_incomes'),
    ('inc_interest', 'Interest Received', 'indirect_incomes'),
    ('inc_discount', 'Discount Received', 'indirect_incomes'),
    ('inc_other', 'Other Income', 'indirect_incomes'),
    ('fa_furniture', 'Furniture & Fixtures', 'fixed_assets'),
    ('fa_vehicles', 'Vehicles', 'fixed_assets'),
    ('fa_computers', 'Computers & Equipment', 'fixed_assets'),
    ('drawings', 'Drawings', 'capital')) AS o
  WHERE NOT EXISTS (SELECT 1 FROM accounts a
                    WHERE a.id = o.column1 OR a.name = o.column2 COLLATE NOCASE);
