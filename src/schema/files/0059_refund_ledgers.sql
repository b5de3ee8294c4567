-- The money ledger each refund of a cancelled bill was given from: a later
-- change of where UPI or card money goes must not move past refunds to
-- another bank, as it does not move the bill's own payments. Stored refunds
-- take today's resolution once, so the books read as they did before.
ALTER TABLE sales ADD COLUMN refund_ledger TEXT NOT NULL DEFAULT '';
UPDATE sales SET refund_ledger = CASE
  WHEN refund_mode IN ('upi', 'card') THEN COALESCE(
    (SELECT CASE WHEN a.pay_to = '' THEN a.id WHEN b.pay_to <> '' THEN b.pay_to ELSE a.pay_to END
     FROM accounts a LEFT JOIN accounts b ON b.id = a.pay_to WHERE a.id = sales.refund_mode), refund_mode)
  ELSE refund_mode END
WHERE refund <> 0 AND refund_mode <> '';
