-- Money paid on an order or challan without a party that was made into
-- another voucher stands on the cash customer's ledger until that voucher
-- takes it over: the payment posts against the ledger on its own date, and
-- the voucher made from it clears the ledger on its date, crediting its
-- party when it names one, so what was paid counts once. Without this the
-- payments of such a voucher had nothing opposite them, and a bill made from
-- it charged its party again for what was already paid.
INSERT INTO accounts(id, name, group_id, system, created_at)
  SELECT 'cash_customer',
         CASE WHEN EXISTS (SELECT 1 FROM accounts a WHERE a.name = 'Cash Customer' COLLATE NOCASE)
              THEN 'Cash Customer (auto)' ELSE 'Cash Customer' END,
         'debtors', 1, datetime('now')
  WHERE NOT EXISTS (SELECT 1 FROM accounts a WHERE a.id = 'cash_customer');

-- The part of a voucher's adjusted amount that was paid on the vouchers
-- without a party it was made from, and so taken over from the cash
-- customer's ledger.
ALTER TABLE sales ADD COLUMN walkin_adjusted INTEGER NOT NULL DEFAULT 0;

-- Each bill payment also carries whether its bill has no party and was made
-- into another voucher (walkin): such a payment posts against the cash
-- customer's ledger. Kept by the same triggers as the other copies.
ALTER TABLE sale_payments ADD COLUMN walkin INTEGER NOT NULL DEFAULT 0;

DROP TRIGGER sale_payments_bill;
CREATE TRIGGER sale_payments_bill AFTER INSERT ON sale_payments BEGIN
  UPDATE sale_payments SET (day, sg, party_id, books, walkin) =
    (SELECT s.bill_date, s.sg, s.party_id, s.ledger_effect <> 0 OR s.party_id IS NOT NULL,
            s.party_id IS NULL AND s.converted_to <> '' FROM sales s
     WHERE s.id = NEW.sale_id)
  WHERE rowid = NEW.rowid;
END;
DROP TRIGGER sales_payment_days;
CREATE TRIGGER sales_payment_days AFTER UPDATE OF bill_date, sg, ledger_effect, party_id, converted_to ON sales BEGIN
  UPDATE sale_payments SET (day, sg, party_id, books, walkin) =
    (NEW.bill_date, NEW.sg, NEW.party_id, NEW.ledger_effect <> 0 OR NEW.party_id IS NOT NULL,
     NEW.party_id IS NULL AND NEW.converted_to <> '')
  WHERE sale_id = NEW.id;
END;

-- The kept monthly postings: a posting bill also clears what it took over
-- from the cash customer, onto its party when it has one, and a walk-in
-- payment posts against the cash customer.
DROP VIEW bill_party_parts;
CREATE VIEW bill_party_parts AS
SELECT rowid AS rowid, 'p:' || party_id AS key, substr(bill_date, 1, 7) AS month, sg * total AS amount
FROM ledger_vouchers
WHERE posts AND party_id IS NOT NULL
UNION ALL
SELECT rowid, 'cash_customer', substr(bill_date, 1, 7), sg * walkin_adjusted FROM ledger_vouchers
WHERE posts AND walkin_adjusted <> 0
UNION ALL
SELECT rowid, 'p:' || party_id, substr(bill_date, 1, 7), -sg * walkin_adjusted FROM ledger_vouchers
WHERE posts AND walkin_adjusted <> 0 AND party_id IS NOT NULL;

DROP VIEW payment_parts;
CREATE VIEW payment_parts AS
SELECT rowid AS rowid, CASE WHEN ledger <> '' THEN ledger ELSE mode END AS key, substr(day, 1, 7) AS month,
       sg * amount AS amount
FROM sale_payments WHERE books
UNION ALL
SELECT rowid, 'p:' || party_id, substr(day, 1, 7), -sg * amount FROM sale_payments
WHERE books AND party_id IS NOT NULL
UNION ALL
SELECT rowid, 'cash_customer', substr(day, 1, 7), -sg * amount FROM sale_payments
WHERE books AND walkin;

DROP TRIGGER posting_month_sums_sale_before_update;
CREATE TRIGGER posting_month_sums_sale_before_update
BEFORE UPDATE OF bill_date, vtype, party_id, sg, ledger_effect, converted_to, taxable, tax, round_off, extra, rcm,
  adv_tax, tax_system, igst, total, walkin_adjusted ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, -n, -tp, -tn, -xp, -xn, -hp, -hn, -rp, -rn, -ep, -en, -ne, -cp, -cn, -nc, -ap, -an,
         -bp, -bn, -na
  FROM bill_month_parts WHERE rowid = OLD.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM bill_party_parts WHERE rowid = OLD.rowid;
END;
DROP TRIGGER posting_month_sums_sale_after_update;
CREATE TRIGGER posting_month_sums_sale_after_update
AFTER UPDATE OF bill_date, vtype, party_id, sg, ledger_effect, converted_to, taxable, tax, round_off, extra, rcm,
  adv_tax, tax_system, igst, total, walkin_adjusted ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc, ap, an, bp, bn, na
  FROM bill_month_parts WHERE rowid = NEW.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM bill_party_parts WHERE rowid = NEW.rowid;
END;
DROP TRIGGER posting_month_sums_payment_before_update;
CREATE TRIGGER posting_month_sums_payment_before_update
BEFORE UPDATE OF ledger, mode, day, sg, amount, party_id, books, walkin ON sale_payments WHEN OLD.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM payment_parts WHERE rowid = OLD.rowid;
END;
DROP TRIGGER posting_month_sums_payment_after_update;
CREATE TRIGGER posting_month_sums_payment_after_update
AFTER UPDATE OF ledger, mode, day, sg, amount, party_id, books, walkin ON sale_payments WHEN NEW.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM payment_parts WHERE rowid = NEW.rowid;
END;

-- A party's kept total over all time, and its balance read bill by bill,
-- leave out what its bill took over from the cash customer.
DROP VIEW party_bill_sums;
CREATE VIEW party_bill_sums AS
SELECT rowid AS rowid, 'p:' || party_id AS key,
       CASE WHEN posts AND standing THEN sg * (total - walkin_adjusted) ELSE 0 END +
       CASE WHEN standing THEN 0 ELSE sg * refund END AS amount
FROM ledger_vouchers
WHERE party_id IS NOT NULL;

DROP TRIGGER party_sums_sale_before_update;
CREATE TRIGGER party_sums_sale_before_update
BEFORE UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted ON sales
WHEN OLD.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, -amount FROM party_bill_sums WHERE rowid = OLD.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;
DROP TRIGGER party_sums_sale_after_update;
CREATE TRIGGER party_sums_sale_after_update
AFTER UPDATE OF party_id, sg, ledger_effect, converted_to, cancelled, total, refund, walkin_adjusted ON sales
WHEN NEW.party_id IS NOT NULL BEGIN
  INSERT INTO party_sums (key, amount) SELECT key, amount FROM party_bill_sums WHERE rowid = NEW.rowid
  ON CONFLICT (key) DO UPDATE SET amount = amount + excluded.amount;
END;

DROP VIEW party_bill_moves;
CREATE VIEW party_bill_moves AS
SELECT id AS sale_id, party_id, bill_date AS day, cancelled,
       sg * (CASE WHEN ledger_effect <> 0 AND live THEN total - walkin_adjusted ELSE 0 END - paid + refund) AS amount
FROM vouchers
WHERE party_id IS NOT NULL;

-- The parties' postings after a day read the bills with a party by date
-- through this index alone, with what each took over.
DROP INDEX sales_party_day;
CREATE INDEX sales_party_day ON sales(bill_date, party_id, sg, total, ledger_effect, converted_to, cancelled,
  walkin_adjusted) WHERE party_id IS NOT NULL;

-- The vouchers already made from vouchers without a party, as a save takes
-- them over (a voucher without a party no more than it leaves unpaid), and
-- their payments; the triggers above bring the kept sums along.
UPDATE sales SET walkin_adjusted =
  (SELECT CASE WHEN sales.party_id IS NOT NULL THEN SUM(s.paid + s.adjusted)
               ELSE min(SUM(s.paid + s.adjusted), max(sales.total - sales.paid, 0)) END
   FROM sales s WHERE s.converted_to = sales.id AND s.party_id IS NULL)
WHERE id IN (SELECT converted_to FROM sales WHERE converted_to <> '' AND party_id IS NULL);
UPDATE sale_payments SET walkin = 1
WHERE sale_id IN (SELECT id FROM sales WHERE party_id IS NULL AND converted_to <> '');

-- The cash customer's ledger reads its payments by date through this index.
CREATE INDEX sale_payments_walkin_day ON sale_payments(day, sg, amount) WHERE walkin AND books;
