DROP INDEX sale_lines_item;
CREATE INDEX sale_lines_item ON sale_lines(item_id, stock_qty);
