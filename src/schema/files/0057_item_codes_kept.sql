-- Each item row keeps its extra codes as every reading of the item gives
-- them: "<bytes> <code> <price> <mrp> <bytes> <attrs>" for each code, one
-- after the other, in the order they were added (the index on item_id holds
-- each item's rows by id). A scanned code's answer then reads the item row
-- alone instead of joining its codes, which cost as much as the lookup
-- itself. The codes' own rows stay the record; the view says what the text
-- of an item is, and the triggers rewrite it at every change of them.
ALTER TABLE items ADD COLUMN codes TEXT NOT NULL DEFAULT '';

CREATE VIEW item_codes_text(item_id, codes) AS
  SELECT i.id, COALESCE((
    SELECT group_concat(length(CAST(b.code AS BLOB)) || ' ' || b.code || ' ' || b.price || ' ' || b.mrp || ' ' ||
      CASE WHEN b.attrs = '{}' THEN '2 {}' ELSE length(CAST(b.attrs AS BLOB)) || ' ' || b.attrs END, '')
    FROM item_barcodes b INDEXED BY item_barcodes_item WHERE b.item_id = i.id), '')
  FROM items i;

UPDATE items SET codes = (SELECT t.codes FROM item_codes_text t WHERE t.item_id = items.id);

CREATE TRIGGER item_codes_insert AFTER INSERT ON item_barcodes BEGIN
  UPDATE items SET codes = (SELECT t.codes FROM item_codes_text t WHERE t.item_id = items.id)
  WHERE id = new.item_id;
END;

CREATE TRIGGER item_codes_update AFTER UPDATE OF item_id, code, price, mrp, attrs ON item_barcodes BEGIN
  UPDATE items SET codes = (SELECT t.codes FROM item_codes_text t WHERE t.item_id = items.id)
  WHERE id IN (old.item_id, new.item_id);
END;

CREATE TRIGGER item_codes_delete AFTER DELETE ON item_barcodes BEGIN
  UPDATE items SET codes = (SELECT t.codes FROM item_codes_text t WHERE t.item_id = items.id)
  WHERE id = old.item_id;
END;
