-- Each bill payment carries what the books read of its bill: the bill's
-- date, its sign (sg), its party and whether it reaches the books (books:
-- the bill has a ledger effect or a party). A money ledger then reads its
-- payments by ledger and date through one index, and the balances of the
-- parties read the payments alone, instead of visiting every earlier bill.
-- Triggers keep the copies equal to the bill's own values.
ALTER TABLE sale_payments ADD COLUMN day TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_payments ADD COLUMN sg INTEGER NOT NULL DEFAULT 1;
ALTER TABLE sale_payments ADD COLUMN party_id TEXT;
ALTER TABLE sale_payments ADD COLUMN books INTEGER NOT NULL DEFAULT 0;
UPDATE sale_payments SET (day, sg, party_id, books) =
  (SELECT s.bill_date, s.sg, s.party_id, s.ledger_effect <> 0 OR s.party_id IS NOT NULL FROM sales s
   WHERE s.id = sale_payments.sale_id);
CREATE TRIGGER sale_payments_bill AFTER INSERT ON sale_payments BEGIN
  UPDATE sale_payments SET (day, sg, party_id, books) =
    (SELECT s.bill_date, s.sg, s.party_id, s.ledger_effect <> 0 OR s.party_id IS NOT NULL FROM sales s
     WHERE s.id = NEW.sale_id)
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER sales_payment_days AFTER UPDATE OF bill_date, sg, ledger_effect, party_id ON sales BEGIN
  UPDATE sale_payments SET (day, sg, party_id, books) =
    (NEW.bill_date, NEW.sg, NEW.party_id, NEW.ledger_effect <> 0 OR NEW.party_id IS NOT NULL)
  WHERE sale_id = NEW.id;
END;
CREATE INDEX sale_payments_ledger_day ON sale_payments((CASE WHEN ledger <> '' THEN ledger ELSE mode END), day, sg, amount)
  WHERE books;

-- Each bill line carries its bill's date and whether the bill is of the
-- purchase side (buy), so the stock and its value as on any date are summed
-- item by item from one index, without the bills.
ALTER TABLE sale_lines ADD COLUMN day TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_lines ADD COLUMN buy INTEGER NOT NULL DEFAULT 0;
UPDATE sale_lines SET (day, buy) =
  (SELECT s.bill_date, substr(s.vtype, 1, 8) = 'purchase' FROM sales s WHERE s.id = sale_lines.sale_id);
CREATE TRIGGER sale_lines_bill AFTER INSERT ON sale_lines BEGIN
  UPDATE sale_lines SET (day, buy) =
    (SELECT s.bill_date, substr(s.vtype, 1, 8) = 'purchase' FROM sales s WHERE s.id = NEW.sale_id)
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER sales_line_days AFTER UPDATE OF bill_date, vtype ON sales BEGIN
  UPDATE sale_lines SET (day, buy) = (NEW.bill_date, substr(NEW.vtype, 1, 8) = 'purchase') WHERE sale_id = NEW.id;
END;
CREATE INDEX sale_lines_item_day ON sale_lines(item_id, day, stock_qty, taxable, buy) WHERE stock_qty <> 0;
