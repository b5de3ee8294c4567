-- What the day book of a day reads of the parties and of the stock, kept at
-- each stock mark (the first day of each calendar quarter in which a bill is
-- dated) so that a day reads what moved between the last mark up to it and
-- the day, and not every party and item of the books.
--
-- First the parties: what every party had been posted before each mark, and
-- at each mark the parties' balances then summed by sign, what was owed to
-- the shop and what it owed. The day book's receivable and payable on a day
-- are the totals at the last mark up to it, with only the parties that
-- moved between the mark and the day taken out and counted again one by
-- one. Kept by triggers as bills, their payments, money voucher lines,
-- parties and account groups come, change and go.
CREATE TABLE party_mark_sums (
  mark TEXT NOT NULL,
  party_id TEXT NOT NULL,
  amount INTEGER NOT NULL DEFAULT 0,  -- debit less credit of what was dated before the mark
  PRIMARY KEY (mark, party_id)
) WITHOUT ROWID;

-- At a mark, over every party: its postings before the mark and its opening
-- (when dated before the mark and its group is not of income or expense),
-- the positive balances summed and the negative ones summed as positive.
CREATE TABLE party_mark_totals (
  mark TEXT PRIMARY KEY,
  receivable INTEGER NOT NULL DEFAULT 0,
  payable INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- The postings of a bill to its party, each on its day: the bill's total
-- (less what it took over from the cash customer) on its date, its reversal
-- and the money given back on the day it was cancelled.
CREATE VIEW party_bill_posts AS
SELECT rowid AS rowid, party_id, bill_date AS day, sg * (total - walkin_adjusted) AS amount
FROM ledger_vouchers WHERE party_id IS NOT NULL AND posts
UNION ALL
SELECT rowid, party_id, cancelled, -sg * (total - walkin_adjusted)
FROM ledger_vouchers WHERE party_id IS NOT NULL AND posts AND NOT standing AND cancelled <> ''
UNION ALL
SELECT rowid, party_id, cancelled, sg * refund
FROM ledger_vouchers WHERE party_id IS NOT NULL AND NOT standing AND cancelled <> '' AND refund <> 0;

-- Every posting to a party: the bills', the payments on them and the money
-- voucher lines (with their tax when it gives no input credit).
CREATE VIEW party_posts AS
SELECT party_id, day, amount FROM party_bill_posts
UNION ALL
SELECT party_id, day, -sg * amount FROM sale_payments WHERE party_id IS NOT NULL AND books
UNION ALL
SELECT substr(account, 3), day, amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END
FROM entry_lines WHERE substr(account, 1, 2) = 'p:';

-- A party's opening as it stands at a mark: counted when dated before it
-- and the party's group is not of income or expense.
CREATE VIEW party_mark_openings AS
SELECT m.day AS mark, p.id AS party_id,
       CASE WHEN p.opening_date < m.day AND NOT EXISTS (
              SELECT 1 FROM account_groups g WHERE g.id = p.group_id AND g.nature IN ('income', 'expense'))
            THEN p.opening ELSE 0 END AS opening
FROM stock_marks m, parties p;

-- The marks already made: each party's postings are put in the quarter of
-- the first mark after their day, then added up mark by mark.
WITH buckets AS (
  SELECT party_id, (SELECT min(m.day) FROM stock_marks m WHERE m.day > p.day) AS mark, SUM(amount) AS amount
  FROM party_posts p GROUP BY 1, 2
),
moved AS (SELECT DISTINCT party_id FROM buckets WHERE mark IS NOT NULL),
running AS (
  SELECT m.day AS mark, d.party_id,
         SUM(COALESCE(b.amount, 0)) OVER (PARTITION BY d.party_id ORDER BY m.day) AS amount
  FROM moved d CROSS JOIN stock_marks m LEFT JOIN buckets b ON b.party_id = d.party_id AND b.mark = m.day
)
INSERT INTO party_mark_sums (mark, party_id, amount)
SELECT mark, party_id, amount FROM running WHERE amount <> 0;

INSERT INTO party_mark_totals (mark, receivable, payable)
SELECT o.mark, SUM(max(o.opening + COALESCE(s.amount, 0), 0)), SUM(max(-(o.opening + COALESCE(s.amount, 0)), 0))
FROM party_mark_openings o LEFT JOIN party_mark_sums s ON s.mark = o.mark AND s.party_id = o.party_id
GROUP BY o.mark;

-- A party's sums at a mark changed: its balance there moves from the old
-- amount to the new, its opening beside both. A party not in the books
-- counts nowhere.
CREATE TRIGGER party_mark_sums_insert AFTER INSERT ON party_mark_sums BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT NEW.mark, max(opening + NEW.amount, 0) - max(opening, 0), max(-(opening + NEW.amount), 0) - max(-opening, 0)
  FROM party_mark_openings WHERE mark = NEW.mark AND party_id = NEW.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;
CREATE TRIGGER party_mark_sums_update AFTER UPDATE ON party_mark_sums BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT OLD.mark, -max(opening + OLD.amount, 0), -max(-(opening + OLD.amount), 0)
  FROM party_mark_openings WHERE mark = OLD.mark AND party_id = OLD.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT NEW.mark, max(opening + NEW.amount, 0), max(-(opening + NEW.amount), 0)
  FROM party_mark_openings WHERE mark = NEW.mark AND party_id = NEW.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;
CREATE TRIGGER party_mark_sums_delete AFTER DELETE ON party_mark_sums BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT OLD.mark, max(opening, 0) - max(opening + OLD.amount, 0), max(-opening, 0) - max(-(opening + OLD.amount), 0)
  FROM party_mark_openings WHERE mark = OLD.mark AND party_id = OLD.party_id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- A new mark starts from the sums of the mark before it and the postings
-- dated from that mark up to the new one; its totals start from every
-- party's opening alone, and each party's sums then move them as they are
-- written, in whichever order the triggers run.
CREATE TRIGGER party_marks_fill AFTER INSERT ON stock_marks BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT NEW.day, COALESCE(SUM(max(opening, 0)), 0), COALESCE(SUM(max(-opening, 0)), 0)
  FROM party_mark_openings WHERE mark = NEW.day
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT NEW.day, party_id, SUM(amount) FROM (
    SELECT party_id, amount FROM party_mark_sums
    WHERE mark = (SELECT max(day) FROM stock_marks WHERE day < NEW.day)
    UNION ALL
    SELECT party_id, amount FROM party_posts
    WHERE day < NEW.day AND day >= COALESCE((SELECT max(day) FROM stock_marks WHERE day < NEW.day), '')
  ) GROUP BY party_id
  HAVING SUM(amount) <> 0;
END;

-- Postings move the sums at every mark after their day.
CREATE TRIGGER party_mark_sums_bill_insert AFTER INSERT ON sales WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = NEW.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_mark_sums_bill_before_update
BEFORE UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted, bill_date ON sales
WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, -p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = OLD.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_mark_sums_bill_after_update
AFTER UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted, bill_date ON sales
WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = NEW.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_mark_sums_bill_delete BEFORE DELETE ON sales WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT m.day, p.party_id, -p.amount FROM party_bill_posts p JOIN stock_marks m ON m.day > p.day
  WHERE p.rowid = OLD.rowid
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

CREATE TRIGGER party_mark_sums_payment_insert AFTER INSERT ON sale_payments
WHEN NEW.party_id IS NOT NULL AND NEW.books BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, NEW.party_id, -NEW.sg * NEW.amount FROM stock_marks WHERE day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_mark_sums_payment_update AFTER UPDATE OF party_id, books, sg, amount, day ON sale_payments BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, OLD.party_id, OLD.sg * OLD.amount FROM stock_marks
  WHERE OLD.party_id IS NOT NULL AND OLD.books AND day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, NEW.party_id, -NEW.sg * NEW.amount FROM stock_marks
  WHERE NEW.party_id IS NOT NULL AND NEW.books AND day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_mark_sums_payment_delete AFTER DELETE ON sale_payments
WHEN OLD.party_id IS NOT NULL AND OLD.books BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, OLD.party_id, OLD.sg * OLD.amount FROM stock_marks WHERE day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

CREATE TRIGGER party_mark_sums_line_insert AFTER INSERT ON entry_lines WHEN substr(NEW.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(NEW.account, 3), NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END
  FROM stock_marks WHERE day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_mark_sums_line_update AFTER UPDATE OF account, amount, tax, itc, day ON entry_lines BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(OLD.account, 3), -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END)
  FROM stock_marks WHERE substr(OLD.account, 1, 2) = 'p:' AND day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(NEW.account, 3), NEW.amount + CASE WHEN NEW.tax > 0 AND NEW.itc = 0 THEN NEW.tax ELSE 0 END
  FROM stock_marks WHERE substr(NEW.account, 1, 2) = 'p:' AND day > NEW.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER party_mark_sums_line_delete AFTER DELETE ON entry_lines WHEN substr(OLD.account, 1, 2) = 'p:' BEGIN
  INSERT INTO party_mark_sums (mark, party_id, amount)
  SELECT day, substr(OLD.account, 3), -(OLD.amount + CASE WHEN OLD.tax > 0 AND OLD.itc = 0 THEN OLD.tax ELSE 0 END)
  FROM stock_marks WHERE day > OLD.day
  ON CONFLICT (mark, party_id) DO UPDATE SET amount = amount + excluded.amount;
END;

-- A party that comes, goes, or changes its opening, its date or its group
-- moves the totals at every mark by its balance there.
CREATE TRIGGER party_mark_totals_party_insert AFTER INSERT ON parties BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT o.mark, max(o.opening + COALESCE(s.amount, 0), 0), max(-(o.opening + COALESCE(s.amount, 0)), 0)
  FROM party_mark_openings o LEFT JOIN party_mark_sums s ON s.mark = o.mark AND s.party_id = o.party_id
  WHERE o.party_id = NEW.id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;
CREATE TRIGGER party_mark_totals_party_update AFTER UPDATE OF id, group_id, opening, opening_date ON parties BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT m.day, -max(b, 0), -max(-b, 0) FROM (
    SELECT m.day, COALESCE((SELECT amount FROM party_mark_sums WHERE mark = m.day AND party_id = OLD.id), 0) +
           CASE WHEN OLD.opening_date < m.day AND NOT EXISTS (
                  SELECT 1 FROM account_groups g WHERE g.id = OLD.group_id AND g.nature IN ('income', 'expense'))
                THEN OLD.opening ELSE 0 END AS b
    FROM stock_marks m) m
  WHERE true
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT o.mark, max(o.opening + COALESCE(s.amount, 0), 0), max(-(o.opening + COALESCE(s.amount, 0)), 0)
  FROM party_mark_openings o LEFT JOIN party_mark_sums s ON s.mark = o.mark AND s.party_id = o.party_id
  WHERE o.party_id = NEW.id
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;
CREATE TRIGGER party_mark_totals_party_delete AFTER DELETE ON parties BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT m.day, -max(b, 0), -max(-b, 0) FROM (
    SELECT m.day, COALESCE((SELECT amount FROM party_mark_sums WHERE mark = m.day AND party_id = OLD.id), 0) +
           CASE WHEN OLD.opening_date < m.day AND NOT EXISTS (
                  SELECT 1 FROM account_groups g WHERE g.id = OLD.group_id AND g.nature IN ('income', 'expense'))
                THEN OLD.opening ELSE 0 END AS b
    FROM stock_marks m) m
  WHERE true
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- A group that comes, goes, or turns to or from income or expense counts
-- the openings of its parties again.
CREATE VIEW party_group_openings AS
SELECT m.day AS mark, p.id AS party_id, p.group_id,
       COALESCE((SELECT amount FROM party_mark_sums s WHERE s.mark = m.day AND s.party_id = p.id), 0) AS amount,
       CASE WHEN p.opening_date < m.day THEN p.opening ELSE 0 END AS opening
FROM stock_marks m, parties p;
CREATE TRIGGER party_mark_totals_group_update AFTER UPDATE OF id, nature ON account_groups
WHEN OLD.id <> NEW.id OR (OLD.nature IN ('income', 'expense')) <> (NEW.nature IN ('income', 'expense')) BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT mark, SUM(max(nb, 0) - max(ob, 0)), SUM(max(-nb, 0) - max(-ob, 0)) FROM (
    SELECT mark,
           amount + CASE WHEN group_id = OLD.id AND OLD.nature IN ('income', 'expense') THEN 0 ELSE opening END AS ob,
           amount + CASE WHEN group_id = NEW.id AND NEW.nature IN ('income', 'expense') THEN 0 ELSE opening END AS nb
    FROM party_group_openings WHERE group_id IN (OLD.id, NEW.id))
  GROUP BY mark
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;
CREATE TRIGGER party_mark_totals_group_insert AFTER INSERT ON account_groups
WHEN NEW.nature IN ('income', 'expense') BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT mark, SUM(max(amount, 0) - max(amount + opening, 0)), SUM(max(-amount, 0) - max(-(amount + opening), 0))
  FROM party_group_openings WHERE group_id = NEW.id
  GROUP BY mark
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;
CREATE TRIGGER party_mark_totals_group_delete AFTER DELETE ON account_groups
WHEN OLD.nature IN ('income', 'expense') BEGIN
  INSERT INTO party_mark_totals (mark, receivable, payable)
  SELECT mark, SUM(max(amount + opening, 0) - max(amount, 0)), SUM(max(-(amount + opening), 0) - max(-amount, 0))
  FROM party_group_openings WHERE group_id = OLD.id
  GROUP BY mark
  ON CONFLICT (mark) DO UPDATE SET
    receivable = receivable + excluded.receivable, payable = payable + excluded.payable;
END;

-- The parties that moved between a mark and a day: those with an opening
-- dated in between, and the parties of a group of income or expense, whose
-- postings are heads of the profit, are found without reading the others.
CREATE INDEX parties_opening_date ON parties(opening_date);
CREATE INDEX parties_group ON parties(group_id);

-- Then the stock: at each mark, the stockable items of each item group (the
-- group an item names, '' for none) as they stood before the mark, from
-- their lines before it (item_mark_sums) and their opening rows dated
-- before it: how many, their stock summed in thousandths, its value at the
-- weighted average (stock_qty and stock_worth round both as the stock
-- reports do), and how many had none. The day book's stock by group is these
-- totals with only the items moved between the mark and the day (lines,
-- undated lines, opening rows dated in between) taken out and counted again.
CREATE TABLE item_mark_groups (
  mark TEXT NOT NULL,
  group_id TEXT NOT NULL,
  items INTEGER NOT NULL DEFAULT 0,
  qty INTEGER NOT NULL DEFAULT 0,
  value INTEGER NOT NULL DEFAULT 0,
  empty INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (mark, group_id)
) WITHOUT ROWID;

-- Each stockable item at each mark: its group, its cost and its opening
-- rows dated before the mark.
CREATE VIEW item_mark_bases AS
SELECT m.day AS mark, i.id AS item_id, COALESCE(i.group_id, '') AS group_id, i.cost,
       COALESCE((SELECT SUM(o.qty) FROM opening_stock o INDEXED BY opening_stock_item
                 WHERE o.item_id = i.id AND o.date < m.day), 0) AS open_qty,
       COALESCE((SELECT SUM(o.qty * o.rate) FROM opening_stock o INDEXED BY opening_stock_item
                 WHERE o.item_id = i.id AND o.date < m.day), 0)
         AS open_value
FROM stock_marks m, items i WHERE i.stockable = 1;

-- What each stockable item adds to its group's totals at each mark.
CREATE VIEW item_mark_worth AS
SELECT b.mark, b.item_id, b.group_id, stock_qty(COALESCE(s.net, 0), b.open_qty) AS qty,
       stock_worth(b.cost, COALESCE(s.net, 0), COALESCE(s.bqty, 0), COALESCE(s.bval, 0), b.open_qty, b.open_value)
         AS value
FROM item_mark_bases b LEFT JOIN item_mark_sums s ON s.mark = b.mark AND s.item_id = b.item_id;

INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
SELECT mark, group_id, count(*), SUM(qty), SUM(value), SUM(qty <= 0) FROM item_mark_worth GROUP BY mark, group_id;

-- An item's sums at a mark came, changed or went: its group's totals there
-- move from what the item added with the old sums to what it adds with the
-- new (no sums: nothing before the mark but its opening).
CREATE TRIGGER item_mark_groups_sums_insert AFTER INSERT ON item_mark_sums BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q1 - q0, v1 - v0, (q1 <= 0) - (q0 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(NEW.net, open_qty) AS q1,
           stock_worth(cost, NEW.net, NEW.bqty, NEW.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = NEW.mark AND item_id = NEW.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_sums_update AFTER UPDATE ON item_mark_sums BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q0 - q1, v0 - v1, (q0 <= 0) - (q1 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(OLD.net, open_qty) AS q1,
           stock_worth(cost, OLD.net, OLD.bqty, OLD.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = OLD.mark AND item_id = OLD.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q1 - q0, v1 - v0, (q1 <= 0) - (q0 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(NEW.net, open_qty) AS q1,
           stock_worth(cost, NEW.net, NEW.bqty, NEW.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = NEW.mark AND item_id = NEW.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_sums_delete AFTER DELETE ON item_mark_sums BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, 0, q0 - q1, v0 - v1, (q0 <= 0) - (q1 <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q0, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v0,
           stock_qty(OLD.net, open_qty) AS q1,
           stock_worth(cost, OLD.net, OLD.bqty, OLD.bval, open_qty, open_value) AS v1
    FROM item_mark_bases WHERE mark = OLD.mark AND item_id = OLD.item_id)
  WHERE true
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- An item or its opening rows change: what it added at every mark is taken
-- out before the change and what it adds after is put back.
CREATE VIEW item_mark_adds AS
SELECT mark, item_id, group_id, 1 AS items, qty, value, qty <= 0 AS empty FROM item_mark_worth;
CREATE TRIGGER item_mark_groups_item_insert AFTER INSERT ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = NEW.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_item_before_update BEFORE UPDATE OF id, group_id, cost, stockable ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = OLD.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_item_after_update AFTER UPDATE OF id, group_id, cost, stockable ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = NEW.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_item_delete BEFORE DELETE ON items BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = OLD.id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_opening_before_insert BEFORE INSERT ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = NEW.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_opening_after_insert AFTER INSERT ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = NEW.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_opening_before_update BEFORE UPDATE OF item_id, qty, rate, date ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id IN (OLD.item_id, NEW.item_id)
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_opening_after_update AFTER UPDATE OF item_id, qty, rate, date ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id IN (OLD.item_id, NEW.item_id)
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_opening_before_delete BEFORE DELETE ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, -items, -qty, -value, -empty FROM item_mark_adds WHERE item_id = OLD.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;
CREATE TRIGGER item_mark_groups_opening_after_delete AFTER DELETE ON opening_stock BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, items, qty, value, empty FROM item_mark_adds WHERE item_id = OLD.item_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- A new mark counts every stockable item as having nothing before it but its
-- opening; each item's sums at the mark then move its group's totals as they
-- are written, in whichever order the triggers run.
CREATE TRIGGER item_mark_groups_fill AFTER INSERT ON stock_marks BEGIN
  INSERT INTO item_mark_groups (mark, group_id, items, qty, value, empty)
  SELECT mark, group_id, count(*), SUM(q), SUM(v), SUM(q <= 0) FROM (
    SELECT mark, group_id, stock_qty(0, open_qty) AS q, stock_worth(cost, 0, 0, 0, open_qty, open_value) AS v
    FROM item_mark_bases WHERE mark = NEW.day)
  GROUP BY group_id
  ON CONFLICT (mark, group_id) DO UPDATE SET items = items + excluded.items, qty = qty + excluded.qty,
    value = value + excluded.value, empty = empty + excluded.empty;
END;

-- The items moved by opening rows dated between a mark and a day.
CREATE INDEX opening_stock_date ON opening_stock(date);
