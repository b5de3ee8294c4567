-- The special lines of the money vouchers and the vouchers of the turnover,
-- named once (as live_vouchers is) so no report spells their numbers or
-- types again.

-- The lines of a money voucher, each with what it is: ln 0 the money line
-- (the cash or bank ledger the money went through), 1 to 97 the lines typed
-- on the voucher, 98 the GST on an advance received (advance_tax) and 99 the
-- tax deducted at source (tds). Filter by entry_id directly, which reaches
-- the lines' own key.
CREATE VIEW entry_line_roles AS
SELECT *, ln BETWEEN 1 AND 97 AS typed, ln = 98 AS advance_tax, ln = 99 AS tds
FROM entry_lines;

-- The lines typed on the money vouchers.
CREATE VIEW typed_entry_lines AS
SELECT * FROM entry_line_roles WHERE typed;

-- The GST line of each advance received.
CREATE VIEW advance_tax_lines AS
SELECT * FROM entry_line_roles WHERE advance_tax;

-- The vouchers that make the turnover: standing sales and sale returns.
CREATE VIEW turnover_vouchers AS
SELECT * FROM standing_vouchers WHERE vtype IN ('sale', 'sale_return');
