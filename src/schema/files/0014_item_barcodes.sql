CREATE TABLE item_barcodes (
  id INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES items(id),
  code TEXT NOT NULL,
  sale_id TEXT NOT NULL DEFAULT '',
  added TEXT NOT NULL
);
CREATE INDEX item_barcodes_item ON item_barcodes(item_id);
CREATE INDEX item_barcodes_code ON item_barcodes(code);
ALTER TABLE sale_lines ADD COLUMN barcode TEXT NOT NULL DEFAULT '';
UPDATE sale_lines SET barcode =
  COALESCE((SELECT i.barcode FROM items i WHERE i.id = sale_lines.item_id), '');
CREATE INDEX sale_lines_barcode ON sale_lines(barcode);
