-- What every party's postings come to over all time, kept by triggers as
-- bills, their payments and money voucher lines come, change and go: a bill's
-- total while it stands and posts, the money given back when it is
-- cancelled, less the payments on it, and the voucher lines on the party
-- (with their tax when it gives no input credit). A party's balance as on a
-- day is then its kept total less what was posted after that day, so a day
-- near the end of the books reads only its last postings, not the history.
CREATE TABLE party_sums (
  key TEXT PRIMARY KEY,  -- the ledger key, 'p:' and the party's id
  amount INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- What one bill adds to its party's total over all time: a cancelled bill's
-- total and its reversal cancel out, leaving the money given back.
CREATE VIEW party_bill_sums AS
SELECT rowid AS rowid, 'p:' || party_id AS key,
       CASE WHEN posts AND standing THEN sg * total ELSE 0 END + CASE WHEN standing THEN 0 ELSE sg * refund END AS amount
FROM ledger_vouchers
WHERE party_id IS NOT NULL;

INSERT INTO party_sums (key, amount)
SELECT key, SUM(amount) FROM (
  SELECT key, amount FROM party_bill_sums
  UNION ALL SELECT 'p:' || party_id, -sg * amount FROM sale_payments WHERE party_id IS NOT NULL AND books
  UNION ALL SELECT account, amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END FROM entry_lines
    WHERE substr(account, 1, 2) = 'p:'
) GROUP BY key;

CREATE TRIGGER party_sums_sale_insert AFTER INSERT ON sales WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, amount FROM party_bill_sums WHERE rowid = NEW.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_sums_sale_before_update
BEFORE UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund ON sales
WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, -amount FROM party_bill_sums WHERE rowid = OLD.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_sums_sale_after_update
AFTER UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund ON sales
WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, amount FROM party_bill_sums WHERE rowid = NEW.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_sums_sale_delete BEFORE DELETE ON sales WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, -amount FROM party_bill_sums WHERE rowid = OLD.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- A payment carries its bill's party, sign and whether it reaches the books
-- (set just after it is written, so through an update).
CREATE TRIGGER party_sums_payment_insert AFTER INSERT ON sale_payments
WHEN NEW.party_id IS NOT NULL AND NEW.books BEGIN
  INSERT INTO party_sums (key, amount) VALUES ('p:' || NEW.party_id, -NEW.sg * NEW.amount)
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_sums_payment_update AFTER UPDATE OF party_id, books, sg, amount ON sale_payments BEGIN
  INSERT INTO party_sums (key, amount) SELECT 'p:' || OLD.party_id, OLD.sg * OLD.amount
  WHERE OLD.party_id IS NOT NULL AND OLD.books
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_sums (key, amount) SELECT 'p:' || NEW.party_id, -NEW.sg * NEW.amount
  WHERE NEW.party_id IS NOT NULL AND NEW.books
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_sums_payment_delete AFTER DELETE ON sale_payments
WHEN OLD.party_id IS NOT NULL AND OLD.books BEGIN
  INSERT INTO party_sums (key, amount) VALUES ('p:' || OLD.party_id, OLD.sg * OLD.amount)
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

CREATE TRIGGER party_sums_line_insert AFTER INSERT ON entry_lines WHEN substr(NEW.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_sums (key, amount)
  VALUES (NEW.account, NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END)
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_sums_line_update AFTER UPDATE OF account, amount, tax, itc ON entry_lines BEGIN
  INSERT INTO party_sums (key, amount)
  SELECT OLD.account, -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END)
  WHERE substr(OLD.account, 1, 2) = 'p:'
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_sums (key, amount)
  SELECT NEW.account, NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END
  WHERE substr(NEW.account, 1, 2) = 'p:'
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_sums_line_delete AFTER DELETE ON entry_lines WHEN substr(OLD.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_sums (key, amount)
  VALUES (OLD.account, -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END))
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

-- What was posted to parties after a day is read by date: the bills with a
-- party and the payments on them.
CREATE INDEX sales_party_day ON sales(bill_date, party_id, sg, total, ledger_effect, converted_to, cancelled)
  WHERE party_id IS NOT NULL;
CREATE INDEX sale_payments_party_day ON sale_payments(day, party_id, sg, amount) WHERE party_id IS NOT NULL AND books;

-- Beside each item's kept line totals, the date of its first line and of its
-- last sale (a line taking stock out of a bill not of the purchase side), so
-- the stock value as on a late date needs no pass over the item's lines for
-- them. They are looked up again from the item-and-date index whenever a
-- line of the item comes, goes or changes its date, side or quantity.
ALTER TABLE item_line_sums ADD COLUMN first_day TEXT NOT NULL DEFAULT '';
ALTER TABLE item_line_sums ADD COLUMN last_sale TEXT NOT NULL DEFAULT '';
UPDATE item_line_sums SET
  first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = item_line_sums.item_id AND l.stock_qty <> 0
                        AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
  last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = item_line_sums.item_id AND l.stock_qty <> 0
                        AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '');
CREATE TRIGGER sale_lines_days_insert AFTER INSERT ON sale_lines WHEN NEW.stock_qty <> 0 BEGIN
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = NEW.item_id;
END;
CREATE TRIGGER sale_lines_days_delete AFTER DELETE ON sale_lines WHEN OLD.stock_qty <> 0 BEGIN
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = OLD.item_id;
END;
CREATE TRIGGER sale_lines_days_update AFTER UPDATE OF item_id, stock_qty, day, buy ON sale_lines
WHEN OLD.stock_qty <> 0 OR NEW.stock_qty <> 0 BEGIN
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = OLD.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = OLD.item_id;
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    first_day = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.day <> '' ORDER BY l.day LIMIT 1), ''),
    last_sale = COALESCE((SELECT l.day FROM sale_lines l WHERE l.item_id = NEW.item_id AND l.stock_qty <> 0
                          AND l.stock_qty < 0 AND NOT l.buy AND l.day <> '' ORDER BY l.day DESC LIMIT 1), '')
  WHERE item_id = NEW.item_id;
END;

