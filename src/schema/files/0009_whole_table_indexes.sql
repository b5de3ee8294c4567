DROP INDEX sales_return_of;
CREATE INDEX sales_return_of ON sales(return_of);
DROP INDEX sales_converted;
CREATE INDEX sales_converted ON sales(converted_to);
DROP INDEX sales_status;
CREATE INDEX sales_status ON sales(status);
DROP INDEX items_barcode;
CREATE INDEX items_barcode ON items(barcode);
