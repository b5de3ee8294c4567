-- Every item row that is read carries its extra codes with their prices,
-- MRPs and attributes, in the order they were added. The index on item_id
-- holds all of that in that order, so reading them no longer visits the
-- rows themselves (a scanned code's answer reads one item and its codes).
DROP INDEX item_barcodes_item;
CREATE INDEX item_barcodes_item ON item_barcodes(item_id, id, code, price, mrp, attrs);
