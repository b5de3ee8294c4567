-- The searched bill list is answered from the vouchers' texts and sums held
-- in memory. Every write of a voucher's rows of sale_texts (its own or a
-- line's), and of the voucher it returns, leaves the voucher's id here, so
-- that memory reads again only the vouchers written since it was read, not
-- all of them. tag is random, so a company whose history differs never shows
-- the same newest row. Only the last 65536 rows are kept (never fewer than
-- one once written), and memory older than that reads every voucher again.
CREATE TABLE sale_text_changes (
  seq INTEGER PRIMARY KEY,
  sale_id TEXT NOT NULL,
  tag BLOB NOT NULL DEFAULT (randomblob(8))
);
CREATE TRIGGER sale_text_changes_keep AFTER INSERT ON sale_text_changes BEGIN
  DELETE FROM sale_text_changes WHERE seq <= NEW.seq - 65536;
END;
CREATE TRIGGER sale_texts_noted_insert AFTER INSERT ON sale_texts BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (NEW.sale_id);
END;
CREATE TRIGGER sale_texts_noted_update AFTER UPDATE ON sale_texts BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (NEW.sale_id);
  INSERT INTO sale_text_changes (sale_id) SELECT OLD.sale_id WHERE OLD.sale_id <> NEW.sale_id;
END;
CREATE TRIGGER sale_texts_noted_delete AFTER DELETE ON sale_texts BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (OLD.sale_id);
END;
CREATE TRIGGER sales_return_of_noted AFTER UPDATE OF return_of ON sales BEGIN
  INSERT INTO sale_text_changes (sale_id) VALUES (NEW.id);
END;
