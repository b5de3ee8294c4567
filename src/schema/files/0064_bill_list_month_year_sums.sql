-- The bill list's sums of each voucher type and month, and of each type and
-- year, beside those of each day (sale_sums) and kept by triggers of their
-- own in the same transaction as every write of a voucher: a list over years
-- adds up a row a year and reads the month rows only of the years its dates
-- cut, the day rows only of the months they cut. The columns mean what they
-- mean in sale_sums; month is the first seven letters of the bill date, year
-- its first four.
CREATE TABLE sale_month_sums (
  month TEXT NOT NULL,
  vtype TEXT NOT NULL,
  owing INTEGER NOT NULL,
  bills INTEGER NOT NULL,
  standing INTEGER NOT NULL,
  live INTEGER NOT NULL,
  total INTEGER NOT NULL,
  got INTEGER NOT NULL,
  due INTEGER NOT NULL,
  PRIMARY KEY (month, vtype, owing)
) WITHOUT ROWID;

CREATE TABLE sale_year_sums (
  year TEXT NOT NULL,
  vtype TEXT NOT NULL,
  owing INTEGER NOT NULL,
  bills INTEGER NOT NULL,
  standing INTEGER NOT NULL,
  live INTEGER NOT NULL,
  total INTEGER NOT NULL,
  got INTEGER NOT NULL,
  due INTEGER NOT NULL,
  PRIMARY KEY (year, vtype, owing)
) WITHOUT ROWID;

-- The months from the day rows, the years from the months. A sum that
-- passed the 64-bit range below (a real number, or held at the range's end),
-- or a sum that does so here, leaves in the row a real number beyond that
-- range (one within it the column would store as an integer again), so that
-- its reader counts the vouchers themselves as it would over the days.
INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
SELECT month, vtype, owing, bills, standing, live,
       CASE WHEN past_total OR total IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE total END,
       CASE WHEN past_got OR got IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE got END,
       CASE WHEN past_due OR due IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE due END
FROM (SELECT substr(day, 1, 7) AS month, vtype, owing, SUM(bills) AS bills, SUM(standing) AS standing,
             SUM(live) AS live, exact_sum(total) AS total, exact_sum(got) AS got, exact_sum(due) AS due,
             MAX(typeof(total) <> 'integer' OR total IN (9223372036854775807, -9223372036854775807 - 1)) AS past_total,
             MAX(typeof(got) <> 'integer' OR got IN (9223372036854775807, -9223372036854775807 - 1)) AS past_got,
             MAX(typeof(due) <> 'integer' OR due IN (9223372036854775807, -9223372036854775807 - 1)) AS past_due
      FROM sale_sums GROUP BY 1, 2, 3);
INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
SELECT year, vtype, owing, bills, standing, live,
       CASE WHEN past_total OR total IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE total END,
       CASE WHEN past_got OR got IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE got END,
       CASE WHEN past_due OR due IN (9223372036854775807, -9223372036854775807 - 1) THEN 1e19 ELSE due END
FROM (SELECT substr(month, 1, 4) AS year, vtype, owing, SUM(bills) AS bills, SUM(standing) AS standing,
             SUM(live) AS live, exact_sum(total) AS total, exact_sum(got) AS got, exact_sum(due) AS due,
             MAX(typeof(total) <> 'integer' OR total IN (9223372036854775807, -9223372036854775807 - 1)) AS past_total,
             MAX(typeof(got) <> 'integer' OR got IN (9223372036854775807, -9223372036854775807 - 1)) AS past_got,
             MAX(typeof(due) <> 'integer' OR due IN (9223372036854775807, -9223372036854775807 - 1)) AS past_due
      FROM sale_month_sums GROUP BY 1, 2, 3);

-- As those of sale_sums: a voucher's part is taken out of its month and
-- its year while the row still holds what it added, and put in again after;
-- a month or a year left without vouchers goes.
CREATE TRIGGER sales_month_sums_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

CREATE TRIGGER sales_month_sums_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_month_sums WHERE month = substr(old.bill_date, 1, 7) AND vtype = old.vtype AND bills = 0;
END;

CREATE TRIGGER sales_month_sums_before_update
BEFORE UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

CREATE TRIGGER sales_month_sums_after_update
AFTER UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_month_sums (month, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 7), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_month_sums WHERE month = substr(old.bill_date, 1, 7) AND vtype = old.vtype AND bills = 0;
END;

CREATE TRIGGER sales_year_sums_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

CREATE TRIGGER sales_year_sums_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_year_sums WHERE year = substr(old.bill_date, 1, 4) AND vtype = old.vtype AND bills = 0;
END;

CREATE TRIGGER sales_year_sums_before_update
BEFORE UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts
  WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

CREATE TRIGGER sales_year_sums_after_update
AFTER UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_year_sums (year, vtype, owing, bills, standing, live, total, got, due)
  SELECT substr(day, 1, 4), vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_year_sums WHERE year = substr(old.bill_date, 1, 4) AND vtype = old.vtype AND bills = 0;
END;
