-- What each party's bills and money voucher lines come to, as the party
-- list reads a party's balance (beside its opening): its bills as
-- party_bill_moves reads them, and the lines on its ledger. Kept by triggers
-- as bills and voucher lines come, change and go, so a list of many parties
-- found reads one row for each, not every bill and line of each.
CREATE TABLE party_balances (
  party_id TEXT PRIMARY KEY,
  bills INTEGER NOT NULL DEFAULT 0,    -- the amounts of party_bill_moves
  entries INTEGER NOT NULL DEFAULT 0   -- the amounts of the lines on 'p:' and the party's id
) WITHOUT ROWID;

-- A sum that passes the 64-bit range, or a part that did so already (a real
-- number), leaves 1e19 in its column: a real number beyond that range, which
-- the column keeps as it is (one within it would be stored as an integer
-- again, inexact) and which every later change keeps, so that its reader
-- sums that party's bills or lines itself.
INSERT INTO party_balances (party_id, bills, entries)
SELECT party_id,
       CASE WHEN past_bills OR bills IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE bills END,
       CASE WHEN past_entries OR entries IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE entries END
FROM (SELECT party_id, exact_sum(bills) AS bills, exact_sum(entries) AS entries,
             MAX(typeof(bills) <> 'integer') AS past_bills, MAX(typeof(entries) <> 'integer') AS past_entries
      FROM (SELECT party_id, amount AS bills, 0 AS entries FROM party_bill_moves
            UNION ALL
            SELECT substr(account, 3), 0, amount FROM entry_lines WHERE substr(account, 1, 2) = 'p:')
      GROUP BY party_id);

-- A bill's amount is taken out before it changes and put back after, each
-- read through the view by the bill's id.
CREATE TRIGGER party_balances_sale_insert AFTER INSERT ON sales WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(amount) = 'integer' THEN amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = NEW.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;
CREATE TRIGGER party_balances_sale_before_update
BEFORE UPDATE OF id, party_id, sg, ledger_effect, cancelled, converted_to, total, walkin_adjusted, paid, refund ON sales
WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(-amount) = 'integer' THEN -amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = OLD.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;
CREATE TRIGGER party_balances_sale_after_update
AFTER UPDATE OF id, party_id, sg, ledger_effect, cancelled, converted_to, total, walkin_adjusted, paid, refund ON sales
WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(amount) = 'integer' THEN amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = NEW.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;
CREATE TRIGGER party_balances_sale_delete BEFORE DELETE ON sales WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_balances (party_id, bills)
  SELECT party_id, CASE WHEN typeof(-amount) = 'integer' THEN -amount ELSE 1e19 END
  FROM party_bill_moves WHERE sale_id = OLD.id
  ON CONFLICT (party_id) DO UPDATE SET bills =
    CASE WHEN typeof(bills + excluded.bills) = 'integer' THEN bills + excluded.bills ELSE 1e19 END;
END;

CREATE TRIGGER party_balances_line_insert AFTER INSERT ON entry_lines WHEN substr(NEW.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_balances (party_id, entries) VALUES (substr(NEW.account, 3), NEW.amount)
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
END;
CREATE TRIGGER party_balances_line_update AFTER UPDATE OF account, amount ON entry_lines BEGIN
  INSERT INTO party_balances (party_id, entries) SELECT substr(OLD.account, 3),
    CASE WHEN typeof(-OLD.amount) = 'integer' THEN -OLD.amount ELSE 1e19 END
  WHERE substr(OLD.account, 1, 2) = 'p:'
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
  INSERT INTO party_balances (party_id, entries) SELECT substr(NEW.account, 3), NEW.amount
  WHERE substr(NEW.account, 1, 2) = 'p:'
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
END;
CREATE TRIGGER party_balances_line_delete AFTER DELETE ON entry_lines WHEN substr(OLD.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_balances (party_id, entries) VALUES (substr(OLD.account, 3),
    CASE WHEN typeof(-OLD.amount) = 'integer' THEN -OLD.amount ELSE 1e19 END)
  ON CONFLICT (party_id) DO UPDATE SET entries =
    CASE WHEN typeof(entries + excluded.entries) = 'integer' THEN entries + excluded.entries ELSE 1e19 END;
END;
