-- The money ledger each bill payment reached when the bill was saved: a
-- later change of where UPI or card money goes must not move past receipts
-- to another bank. Stored rows take today's resolution once.
ALTER TABLE sale_payments ADD COLUMN ledger TEXT NOT NULL DEFAULT '';
UPDATE sale_payments SET ledger = CASE
  WHEN mode IN ('upi', 'card') THEN COALESCE(
    (SELECT CASE WHEN a.pay_to = '' THEN a.id WHEN b.pay_to <> '' THEN b.pay_to ELSE a.pay_to END
     FROM accounts a LEFT JOIN accounts b ON b.id = a.pay_to WHERE a.id = sale_payments.mode), mode)
  ELSE mode END;

-- Every voucher as the books read it: side is -1 for the purchase side and
-- +1 for the sale side; posts while the voucher has a ledger effect and was
-- not made into another voucher (a cancelled one still posts on its own date,
-- and its reversal on the cancellation date).
CREATE VIEW ledger_vouchers AS
SELECT *, CASE WHEN substr(vtype, 1, 8) = 'purchase' THEN -1 ELSE 1 END AS side,
       ledger_effect <> 0 AND +converted_to = '' AS posts
FROM vouchers;
