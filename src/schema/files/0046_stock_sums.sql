-- The lines with a batch, with what the stock value reads of them: their
-- batch balances and expiry come from this index alone.
CREATE INDEX sale_lines_lots ON sale_lines(item_id, batch, day, stock_qty, expiry) WHERE batch <> '' AND stock_qty <> 0;

-- What the lines of each item brought in and took out in all, in thousandths
-- (every stored quantity is a whole number of them, so the sums stay exact),
-- kept by triggers as lines come, change and go: the stock list reads each
-- item's stock with one lookup instead of summing its lines.
CREATE TABLE item_line_sums (
  item_id TEXT PRIMARY KEY,
  qin INTEGER NOT NULL DEFAULT 0,
  qout INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
INSERT INTO item_line_sums (item_id, qin, qout)
SELECT item_id, SUM(CASE WHEN stock_qty > 0 THEN CAST(round(stock_qty * 1000) AS INTEGER) ELSE 0 END),
       SUM(CASE WHEN stock_qty < 0 THEN CAST(round(-stock_qty * 1000) AS INTEGER) ELSE 0 END)
FROM sale_lines WHERE stock_qty <> 0 GROUP BY item_id;
CREATE TRIGGER sale_lines_sums_insert AFTER INSERT ON sale_lines WHEN NEW.stock_qty <> 0 BEGIN
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    qin = qin + CASE WHEN NEW.stock_qty > 0 THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout + CASE WHEN NEW.stock_qty < 0 THEN CAST(round(-NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END
  WHERE item_id = NEW.item_id;
END;
CREATE TRIGGER sale_lines_sums_delete AFTER DELETE ON sale_lines WHEN OLD.stock_qty <> 0 BEGIN
  UPDATE item_line_sums SET
    qin = qin - CASE WHEN OLD.stock_qty > 0 THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout - CASE WHEN OLD.stock_qty < 0 THEN CAST(round(-OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END
  WHERE item_id = OLD.item_id;
END;
CREATE TRIGGER sale_lines_sums_update AFTER UPDATE OF item_id, stock_qty ON sale_lines
WHEN OLD.stock_qty IS NOT NEW.stock_qty OR OLD.item_id IS NOT NEW.item_id BEGIN
  UPDATE item_line_sums SET
    qin = qin - CASE WHEN OLD.stock_qty > 0 THEN CAST(round(OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout - CASE WHEN OLD.stock_qty < 0 THEN CAST(round(-OLD.stock_qty * 1000) AS INTEGER) ELSE 0 END
  WHERE item_id = OLD.item_id;
  INSERT OR IGNORE INTO item_line_sums (item_id) VALUES (NEW.item_id);
  UPDATE item_line_sums SET
    qin = qin + CASE WHEN NEW.stock_qty > 0 THEN CAST(round(NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END,
    qout = qout + CASE WHEN NEW.stock_qty < 0 THEN CAST(round(-NEW.stock_qty * 1000) AS INTEGER) ELSE 0 END
  WHERE item_id = NEW.item_id;
END;
