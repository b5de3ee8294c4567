-- What the lines of each item had brought in and taken out before each of a
-- few fixed days (marks: the first day of each calendar quarter in which a
-- bill is dated), kept by triggers as lines come, change and go: the stock
-- as on a day is then the totals at the nearest mark and the lines between
-- that mark and the day, so a day late in the books reads one quarter's
-- lines at most instead of every line after it.
CREATE TABLE stock_marks (
  day TEXT PRIMARY KEY  -- YYYY-01-01, -04-01, -07-01 or -10-01
) WITHOUT ROWID;

-- At a mark, each item's lines dated before it (and not undated): the net
-- quantity and the quantity bought (both in thousandths, as item_line_sums
-- keeps them, so the sums stay exact) and the taxable value bought. An item
-- without a row has nothing before the mark.
CREATE TABLE item_mark_sums (
  mark TEXT NOT NULL,
  item_id TEXT NOT NULL,
  net INTEGER NOT NULL DEFAULT 0,
  bqty INTEGER NOT NULL DEFAULT 0,
  bval INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (mark, item_id)
) WITHOUT ROWID;

-- A new mark starts from the totals of the mark before it and the lines
-- dated from that mark up to the new one, so making one reads a quarter's
-- lines or so, wherever it falls.
CREATE TRIGGER stock_marks_fill AFTER INSERT ON stock_marks BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT NEW.day, item_id, SUM(net), SUM(bqty), SUM(bval) FROM (
    SELECT item_id, net, bqty, bval FROM item_mark_sums
    WHERE mark = (SELECT max(day) FROM stock_marks WHERE day < NEW.day)
    UNION ALL
    SELECT item_id, CAST(round(stock_qty * 1000) AS INTEGER),
           CASE WHEN stock_qty > 0 AND buy THEN CAST(round(stock_qty * 1000) AS INTEGER) ELSE 0 END,
           CASE WHEN stock_qty > 0 AND buy THEN taxable ELSE 0 END
    FROM sale_lines
    WHERE stock_qty <> 0 AND day < NEW.day AND day > ''
      AND day >= COALESCE((SELECT max(day) FROM stock_marks WHERE day < NEW.day), '')
  ) GROUP BY item_id
  HAVING SUM(net) <> 0 OR SUM(bqty) <> 0 OR SUM(bval) <> 0;
END;

-- The first bill dated in a quarter marks the quarter's first day. Its lines
-- come after the bill, dated on or after the mark, so the new mark holds
-- none of them.
CREATE TRIGGER stock_marks_bill AFTER INSERT ON sales WHEN length(NEW.bill_date) = 10 BEGIN
  INSERT OR IGNORE INTO stock_marks (day) VALUES (
    substr(NEW.bill_date, 1, 5) || CASE WHEN substr(NEW.bill_date, 6, 2) < '04' THEN '01'
                                        WHEN substr(NEW.bill_date, 6, 2) < '07' THEN '04'
                                        WHEN substr(NEW.bill_date, 6, 2) < '10' THEN '07' ELSE '10' END || '-01');
END;

-- A line counts at every mark after its day. A line is written undated and
-- takes its bill's date just after (sale_lines_bill), so a new line reaches
-- the marks through the update, which finds none after today's date.
CREATE TRIGGER item_mark_sums_insert AFTER INSERT ON sale_lines WHEN NEW.stock_qty <> 0 AND NEW.day > '' BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, NEW.item_id, CAST(round(NEW.stock_qty * 1000) AS INTEGER),
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  FROM stock_marks WHERE day > NEW.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
END;
CREATE TRIGGER item_mark_sums_delete AFTER DELETE ON sale_lines WHEN OLD.stock_qty <> 0 AND OLD.day > '' BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, OLD.item_id, -CAST(round(OLD.stock_qty * 1000) AS INTEGER),
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -OLD.taxable ELSE 0 END
  FROM stock_marks WHERE day > OLD.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
END;
-- A bill moved to another date, turned to the other side or cancelled, and a
-- line changed: the old line leaves the marks after its old day and the new
-- one joins those after its new day.
CREATE TRIGGER item_mark_sums_update AFTER UPDATE OF item_id, stock_qty, taxable, buy, day ON sale_lines
WHEN (OLD.stock_qty <> 0 AND OLD.day > '') OR (NEW.stock_qty <> 0 AND NEW.day > '') BEGIN
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, OLD.item_id, -CAST(round(OLD.stock_qty * 1000) AS INTEGER),
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN -OLD.taxable ELSE 0 END
  FROM stock_marks WHERE OLD.stock_qty <> 0 AND OLD.day > '' AND day > OLD.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
  INSERT INTO item_mark_sums (mark, item_id, net, bqty, bval)
  SELECT day, NEW.item_id, CAST(round(NEW.stock_qty * 1000) AS INTEGER),
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
         CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  FROM stock_marks WHERE NEW.stock_qty <> 0 AND NEW.day > '' AND day > NEW.day
  ON CONFLICT (mark, item_id) DO UPDATE SET
    net = net + excluded.net, bqty = bqty + excluded.bqty, bval = bval + excluded.bval;
END;

-- The marks of the bills already written, earliest first, each made from the
-- one before it.
INSERT INTO stock_marks (day)
SELECT DISTINCT substr(bill_date, 1, 5) || CASE WHEN substr(bill_date, 6, 2) < '04' THEN '01'
                                               WHEN substr(bill_date, 6, 2) < '07' THEN '04'
                                               WHEN substr(bill_date, 6, 2) < '10' THEN '07' ELSE '10' END || '-01'
FROM sales WHERE length(bill_date) = 10 ORDER BY 1;

-- The items in the order of their ids with what the stock value reads of
-- them, so a report walks them beside the kept totals (kept in the same
-- order) without looking each one up. The id leads: led by stockable, the
-- index would draw every other report's "stockable = 1" away from reading
-- the items in table order into a lookup of each row.
CREATE INDEX items_stock ON items(id, stockable, group_id, cost);
