-- Beside what each item's lines brought in and took out, what they bought:
-- the quantity (in thousandths) and the taxable value of the lines of
-- purchase-side bills that brought stock in. The stock and its average value
-- as on a day are then these totals less the lines dated after it, read by
-- date through sale_lines_day, instead of every line of every item.
ALTER TABLE item_line_sums ADD COLUMN bqty INTEGER NOT NULL DEFAULT 0;
ALTER TABLE item_line_sums ADD COLUMN bval INTEGER NOT NULL DEFAULT 0;
UPDATE item_line_sums SET (bqty, bval) =
  (SELECT COALESCE(SUM(CAST(round(l.stock_qty * 1000) AS INTEGER)), 0), COALESCE(SUM(l.taxable), 0)
   FROM sale_lines l WHERE l.item_id = item_line_sums.item_id AND l.stock_qty > 0 AND l.buy);

DROP TRIGGER sale_lines_sums_insert;
DROP TRIGGER sale_lines_sums_delete;
DROP TRIGGER sale_lines_sums_update;
CREATE TRIGGER sale_lines_sums_insert AFTER INSERT ON sale_lines WHEN NEW.stock_qty <> 0 BEGIN
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    qin = qin + CASE WHEN NEW.stock_qty > 0 THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout + CASE WHEN NEW.stock_qty < 0 THEN CAST(round(-NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  WHERE item_id = NEW.item_id;
END;
CREATE TRIGGER sale_lines_sums_delete AFTER DELETE ON sale_lines WHEN OLD.stock_qty <> 0 BEGIN
  UPDATE item_line_sums SET
    qin = qin - CASE WHEN OLD.stock_qty > 0 THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout - CASE WHEN OLD.stock_qty < 0 THEN CAST(round(-OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN OLD.taxable ELSE 0 END
  WHERE item_id = OLD.item_id;
END;
-- A line's side (buy) is set just after it is written, and follows its
-- bill's type; both reach here as updates.
CREATE TRIGGER sale_lines_sums_update AFTER UPDATE OF item_id, stock_qty, taxable, buy ON sale_lines
WHEN OLD.stock_qty IS NOT NEW.stock_qty OR OLD.item_id IS NOT NEW.item_id
  OR ((OLD.buy IS NOT NEW.buy OR OLD.taxable IS NOT NEW.taxable) AND (OLD.stock_qty > 0 OR NEW.stock_qty > 0)) BEGIN
  UPDATE item_line_sums SET
    qin = qin - CASE WHEN OLD.stock_qty > 0 THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout - CASE WHEN OLD.stock_qty < 0 THEN CAST(round(-OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval - CASE WHEN OLD.stock_qty > 0 AND OLD.buy THEN OLD.taxable ELSE 0 END
  WHERE item_id = OLD.item_id;
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    qin = qin + CASE WHEN NEW.stock_qty > 0 THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout + CASE WHEN NEW.stock_qty < 0 THEN CAST(round(-NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bqty = bqty + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    bval = bval + CASE WHEN NEW.stock_qty > 0 AND NEW.buy THEN NEW.taxable ELSE 0 END
  WHERE item_id = NEW.item_id;
END;

-- The moving lines by date, with what the stock as on a day reads of them.
CREATE INDEX sale_lines_day ON sale_lines(day, item_id, stock_qty, taxable, buy) WHERE stock_qty <> 0;
