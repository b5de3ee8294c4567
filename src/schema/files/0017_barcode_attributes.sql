-- A code added by a bill takes the attributes of the line that brought it.
ALTER TABLE item_barcodes ADD COLUMN attrs TEXT NOT NULL DEFAULT '{}';
UPDATE item_barcodes SET attrs = COALESCE((
    SELECT l.attrs FROM sale_lines l
    WHERE l.sale_id = item_barcodes.sale_id
      AND l.item_id = item_barcodes.item_id
      AND l.barcode = item_barcodes.code
      AND CASE WHEN json_valid(l.attrs)
               THEN json_type(l.attrs) = 'object' AND json(l.attrs) <> '{}' ELSE 0 END
    ORDER BY l.ln LIMIT 1), '{}')
  WHERE sale_id <> '';
