-- What the books mean, written once. Reports and checks read these views and
-- never spell the filters again, so two reports cannot count a voucher or a
-- quantity differently. The views are simple enough for SQLite to fold into
-- the query that reads them, so a query keeps the indexes of the tables.

-- Every voucher with its standing: "standing" while not cancelled, "live"
-- while standing and not made into another voucher (an order or challan
-- converted into a bill stops counting itself). The unary plus keeps the
-- planner off the converted_to index, which picks out most rows for ''.
-- rowid is named so readers can order by it as they do on the table.
CREATE VIEW vouchers AS
SELECT rowid AS rowid, *, cancelled = '' AS standing, cancelled = '' AND +converted_to = '' AS live
FROM sales;

-- The vouchers that were not cancelled.
CREATE VIEW standing_vouchers AS
SELECT * FROM vouchers WHERE standing;

-- The vouchers that still count as themselves: not cancelled and not
-- converted into another voucher.
CREATE VIEW live_vouchers AS
SELECT * FROM vouchers WHERE live;

-- Every movement of stock: the opening rows of items (kind 0) and the bill
-- lines that move stock (kind 1, stock_qty signed: in above 0, out below).
-- A cancelled or converted voucher's lines hold 0 and so are not here; stock
-- never looks at the voucher flags. day is the opening row's date or the
-- bill date; at orders a day's bills by their creation; seq orders rows of
-- one voucher (the line) or the opening rows of an item (the row id).
-- Filter by item_id directly (item_id = ?), which reaches both indexes.
CREATE VIEW stock_moves AS
SELECT 0 AS kind, o.item_id, o.qty, o.date AS day, '' AS at, '' AS sale_id, o.id AS seq, o.batch, o.mfg,
       o.expiry, o.serials, o.mrp, o.rate, 1 AS per
FROM opening_stock o
UNION ALL
SELECT 1, l.item_id, l.stock_qty, s.bill_date, s.created_at, l.sale_id, l.ln, l.batch, l.mfg, l.expiry, l.serials,
       l.mrp, l.price, l.per
FROM sale_lines l JOIN sales s ON s.id = l.sale_id
WHERE l.stock_qty <> 0;

-- The stock of every item now: its opening quantity, what came in and what
-- went out (both positive), and qty, the opening plus every signed line.
-- Each figure is read only when asked for, through the item indexes of
-- opening_stock and sale_lines.
CREATE VIEW item_stock AS
SELECT i.id AS item_id,
       COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = i.id), 0) AS opening,
       COALESCE((SELECT SUM(l.stock_qty) FROM sale_lines l WHERE l.item_id = i.id AND l.stock_qty > 0), 0) AS stock_in,
       COALESCE((SELECT -SUM(l.stock_qty) FROM sale_lines l WHERE l.item_id = i.id AND l.stock_qty < 0), 0) AS stock_out,
       COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = i.id), 0) +
       COALESCE((SELECT SUM(l.stock_qty) FROM sale_lines l WHERE l.item_id = i.id), 0) AS qty
FROM items i;

-- What each bill moves on its party's balance (positive: the party owes
-- more): the total of a live bill with a ledger effect, less what was paid
-- on it, plus what was refunded on cancelling it.
CREATE VIEW party_bill_moves AS
SELECT id AS sale_id, party_id, bill_date AS day, cancelled,
       sg * (CASE WHEN ledger_effect <> 0 AND live THEN total ELSE 0 END - paid + refund) AS amount
FROM vouchers
WHERE party_id IS NOT NULL;
