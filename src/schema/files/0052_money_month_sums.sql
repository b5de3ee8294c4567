-- What the bill payments brought to each money ledger in each calendar month,
-- kept by triggers as payments come, change and go: a payment counts on the
-- ledger it was stored with (its mode when none), in the month of its bill's
-- date, signed by the bill's side, while its bill reaches the books. A money
-- ledger's balance before a day is then the months before that day's month
-- and the payments of that month up to the day, so a day late in the books
-- does not read every earlier payment one by one.
CREATE TABLE money_month_sums (
  ledger TEXT NOT NULL,
  month TEXT NOT NULL,  -- the first seven characters of the payment's day, YYYY-MM
  amount INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (ledger, month)
) WITHOUT ROWID;

INSERT INTO money_month_sums (ledger, month, amount)
SELECT CASE WHEN ledger <> '' THEN ledger ELSE mode END, substr(day, 1, 7), SUM(sg * amount)
FROM sale_payments WHERE books GROUP BY 1, 2;

-- A payment's day, sign and books flag are copied from its bill just after
-- it is written, so they arrive through an update.
CREATE TRIGGER money_month_sums_payment_insert AFTER INSERT ON sale_payments WHEN NEW.books BEGIN
  INSERT INTO money_month_sums (ledger, month, amount)
  VALUES (CASE WHEN NEW.ledger <> '' THEN NEW.ledger ELSE NEW.mode END, substr(NEW.day, 1, 7), NEW.sg * NEW.amount)
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER money_month_sums_payment_update AFTER UPDATE OF ledger, mode, day, sg, amount, books ON sale_payments
BEGIN
  INSERT INTO money_month_sums (ledger, month, amount)
  SELECT CASE WHEN OLD.ledger <> '' THEN OLD.ledger ELSE OLD.mode END, substr(OLD.day, 1, 7), -(OLD.sg * OLD.amount)
  WHERE OLD.books
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
  INSERT INTO money_month_sums (ledger, month, amount)
  SELECT CASE WHEN NEW.ledger <> '' THEN NEW.ledger ELSE NEW.mode END, substr(NEW.day, 1, 7), NEW.sg * NEW.amount
  WHERE NEW.books
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
END;
CREATE TRIGGER money_month_sums_payment_delete AFTER DELETE ON sale_payments WHEN OLD.books BEGIN
  INSERT INTO money_month_sums (ledger, month, amount)
  VALUES (CASE WHEN OLD.ledger <> '' THEN OLD.ledger ELSE OLD.mode END, substr(OLD.day, 1, 7), -(OLD.sg * OLD.amount))
  ON CONFLICT (ledger, month) DO UPDATE SET amount = amount + excluded.amount;
END;
