-- Every change to what the cost book is built from leaves a row here: a
-- voucher or one of its lines (day: the earliest bill date it touched), an
-- opening stock row (day: its earliest date) or an item's group, stock
-- keeping or cost (item_id, day empty). The cost book then learns whether
-- anything changed from the newest row alone, and replays its history only
-- from the earliest day of the rows after the one it was built under. tag
-- is random, so a company whose history differs never shows the same newest
-- row. Only the last 4096 rows are kept: a book older than that is built
-- from the start.
CREATE TABLE cost_changes (
  seq INTEGER PRIMARY KEY,
  day TEXT NOT NULL DEFAULT '',
  item_id TEXT NOT NULL DEFAULT '',
  tag BLOB NOT NULL DEFAULT (randomblob(8))
);
CREATE TRIGGER cost_changes_keep AFTER INSERT ON cost_changes BEGIN
  DELETE FROM cost_changes WHERE seq <= NEW.seq - 4096;
END;

CREATE TRIGGER cost_sales_insert AFTER INSERT ON sales BEGIN
  INSERT INTO cost_changes(day) VALUES (NEW.bill_date);
END;
CREATE TRIGGER cost_sales_update
AFTER UPDATE OF id, vtype, series, bill_no, bill_date, created_at, sector, party_id, party_name, party_mobile,
  return_of, amount_only, attrs, cancelled ON sales BEGIN
  INSERT INTO cost_changes(day) VALUES (min(OLD.bill_date, NEW.bill_date));
END;
CREATE TRIGGER cost_sales_delete AFTER DELETE ON sales BEGIN
  INSERT INTO cost_changes(day) VALUES (OLD.bill_date);
END;

CREATE TRIGGER cost_lines_insert AFTER INSERT ON sale_lines BEGIN
  INSERT INTO cost_changes(day) VALUES (COALESCE((SELECT bill_date FROM sales WHERE id = NEW.sale_id), ''));
END;
CREATE TRIGGER cost_lines_update
AFTER UPDATE OF sale_id, ln, item_id, name, unit, qty, free, per, stock_qty, taxable, batch, serials, barcode, src,
  attrs ON sale_lines BEGIN
  INSERT INTO cost_changes(day) VALUES (COALESCE(min((SELECT bill_date FROM sales WHERE id = OLD.sale_id),
                                                     (SELECT bill_date FROM sales WHERE id = NEW.sale_id)), ''));
END;
CREATE TRIGGER cost_lines_delete AFTER DELETE ON sale_lines BEGIN
  INSERT INTO cost_changes(day) VALUES (COALESCE((SELECT bill_date FROM sales WHERE id = OLD.sale_id), ''));
END;

CREATE TRIGGER cost_opening_insert AFTER INSERT ON opening_stock BEGIN
  INSERT INTO cost_changes(day) VALUES (NEW.date);
END;
CREATE TRIGGER cost_opening_update AFTER UPDATE ON opening_stock BEGIN
  INSERT INTO cost_changes(day) VALUES (min(OLD.date, NEW.date));
END;
CREATE TRIGGER cost_opening_delete AFTER DELETE ON opening_stock BEGIN
  INSERT INTO cost_changes(day) VALUES (OLD.date);
END;

CREATE TRIGGER cost_items_insert AFTER INSERT ON items BEGIN
  INSERT INTO cost_changes(item_id) VALUES (NEW.id);
END;
CREATE TRIGGER cost_items_update AFTER UPDATE OF id, grp, stockable, cost ON items BEGIN
  INSERT INTO cost_changes(item_id) VALUES (OLD.id);
  INSERT INTO cost_changes(item_id) SELECT NEW.id WHERE NEW.id <> OLD.id;
END;
CREATE TRIGGER cost_items_delete AFTER DELETE ON items BEGIN
  INSERT INTO cost_changes(item_id) VALUES (OLD.id);
END;
