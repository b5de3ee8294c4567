-- The postings of each calendar month, kept by triggers as bills, their
-- payments and money voucher lines come, change and go, so the postings of a
-- long period read the kept months it covers whole and only the rows of the
-- days at either end, instead of grouping every bill of the books.
--
-- A bill posts on its own date whether or not it was cancelled later; the
-- reversal and the refund of a cancelled bill are read from the few cancelled
-- bills when asked for, so they are not kept here.

-- What the posting bills (a ledger effect, not made into another voucher)
-- of one month bring to each class of the bill rules: the side (-1 for the
-- purchase side), the tax split the bill asks for when its company splits
-- GST (gsys: 0 none, 1 CGST and SGST, 2 IGST; the company's own setting is
-- applied when read), and the bill's sign sg. Each value is kept as the sum
-- of its positive parts (..p) and of its negative parts (..n), so debits and
-- credits come out as they would from the bills one by one; n counts the
-- bills, ne, nc and na those with charges, reverse charge and advance tax.
CREATE TABLE bill_month_sums (
  month TEXT NOT NULL,  -- the first seven characters of the bill's date, YYYY-MM
  side INTEGER NOT NULL,
  gsys INTEGER NOT NULL,
  sg INTEGER NOT NULL,
  n INTEGER NOT NULL DEFAULT 0,
  tp INTEGER NOT NULL DEFAULT 0, tn INTEGER NOT NULL DEFAULT 0,  -- taxable
  xp INTEGER NOT NULL DEFAULT 0, xn INTEGER NOT NULL DEFAULT 0,  -- tax
  hp INTEGER NOT NULL DEFAULT 0, hn INTEGER NOT NULL DEFAULT 0,  -- tax / 2, the CGST half
  rp INTEGER NOT NULL DEFAULT 0, rn INTEGER NOT NULL DEFAULT 0,  -- round_off
  ep INTEGER NOT NULL DEFAULT 0, en INTEGER NOT NULL DEFAULT 0, ne INTEGER NOT NULL DEFAULT 0,  -- extra
  cp INTEGER NOT NULL DEFAULT 0, cn INTEGER NOT NULL DEFAULT 0, nc INTEGER NOT NULL DEFAULT 0,  -- tax of rcm bills
  ap INTEGER NOT NULL DEFAULT 0, an INTEGER NOT NULL DEFAULT 0,  -- adv_tax
  bp INTEGER NOT NULL DEFAULT 0, bn INTEGER NOT NULL DEFAULT 0, na INTEGER NOT NULL DEFAULT 0,  -- adv_tax / 2
  PRIMARY KEY (month, side, gsys, sg)
) WITHOUT ROWID;

-- One posting bill's part of its class and month.
CREATE VIEW bill_month_parts AS
SELECT rowid AS rowid, substr(bill_date, 1, 7) AS month, side,
       CASE WHEN tax_system = 'gst' THEN CASE WHEN igst = 1 THEN 2 ELSE 1 END ELSE 0 END AS gsys, sg, 1 AS n,
       max(taxable, 0) AS tp, min(taxable, 0) AS tn, max(tax, 0) AS xp, min(tax, 0) AS xn,
       max(tax / 2, 0) AS hp, min(tax / 2, 0) AS hn, max(round_off, 0) AS rp, min(round_off, 0) AS rn,
       max(extra, 0) AS ep, min(extra, 0) AS en, extra <> 0 AS ne,
       CASE WHEN rcm = 1 THEN max(tax, 0) ELSE 0 END AS cp, CASE WHEN rcm = 1 THEN min(tax, 0) ELSE 0 END AS cn,
       rcm = 1 AS nc, max(adv_tax, 0) AS ap, min(adv_tax, 0) AS an, max(adv_tax / 2, 0) AS bp,
       min(adv_tax / 2, 0) AS bn, adv_tax <> 0 AS na
FROM ledger_vouchers
WHERE posts;

-- What each ledger key takes in each month from the rules that do not hang
-- on the company's settings: a posting bill's total on its party, bill
-- payments on their stored money ledger and off the bill's party (on the
-- payment's copy of its bill's date, while the bill reaches the books), and
-- money voucher lines on their heads, tax ledgers and reverse charge (on the
-- line's copy of its voucher's date). dr and cr are the sums of the positive
-- and of the negated negative amounts; n counts the postings, so a key whose
-- postings all went away is told from one that posted 0.
CREATE TABLE ledger_month_sums (
  key TEXT NOT NULL,
  month TEXT NOT NULL,  -- YYYY-MM
  n INTEGER NOT NULL DEFAULT 0,
  dr INTEGER NOT NULL DEFAULT 0,
  cr INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (key, month)
) WITHOUT ROWID;

-- A posting bill's total on its party.
CREATE VIEW bill_party_parts AS
SELECT rowid AS rowid, 'p:' || party_id AS key, substr(bill_date, 1, 7) AS month, sg * total AS amount
FROM ledger_vouchers
WHERE posts AND party_id IS NOT NULL;

-- A bill payment on its money ledger and off its bill's party.
CREATE VIEW payment_parts AS
SELECT rowid AS rowid, CASE WHEN ledger <> '' THEN ledger ELSE mode END AS key, substr(day, 1, 7) AS month,
       sg * amount AS amount
FROM sale_payments WHERE books
UNION ALL
SELECT rowid, 'p:' || party_id, substr(day, 1, 7), -sg * amount FROM sale_payments
WHERE books AND party_id IS NOT NULL;

-- A money voucher line on its head (with its tax when the tax gives no input
-- credit), on the tax ledger of its voucher's split and on reverse charge.
CREATE VIEW entry_line_parts AS
SELECT rowid AS rowid, account AS key, substr(day, 1, 7) AS month,
       amount + CASE WHEN tax > 0 AND itc = 0 THEN tax ELSE 0 END AS amount
FROM entry_lines
UNION ALL
SELECT rowid, CASE gs WHEN 2 THEN 'igst' WHEN 1 THEN 'cgst' ELSE 'tax' END || CASE WHEN tax < 0 THEN '_out' ELSE '_in' END,
       substr(day, 1, 7), CASE WHEN gs = 1 THEN tax / 2 ELSE tax END
FROM entry_lines WHERE tax < 0 OR (tax > 0 AND itc = 1)
UNION ALL
SELECT rowid, CASE WHEN tax < 0 THEN 'sgst_out' ELSE 'sgst_in' END, substr(day, 1, 7), tax - tax / 2
FROM entry_lines WHERE gs = 1 AND (tax < 0 OR (tax > 0 AND itc = 1))
UNION ALL
SELECT rowid, 'rcm_payable', substr(day, 1, 7), -tax FROM entry_lines WHERE rcm = 1 AND tax > 0;

INSERT INTO bill_month_sums (month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc,
                             ap, an, bp, bn, na)
SELECT month, side, gsys, sg, count(*), exact_sum(tp), exact_sum(tn), exact_sum(xp), exact_sum(xn), exact_sum(hp),
       exact_sum(hn), exact_sum(rp), exact_sum(rn), exact_sum(ep), exact_sum(en), sum(ne), exact_sum(cp),
       exact_sum(cn), sum(nc), exact_sum(ap), exact_sum(an), exact_sum(bp), exact_sum(bn), sum(na)
FROM bill_month_parts GROUP BY month, side, gsys, sg;

INSERT INTO ledger_month_sums (key, month, n, dr, cr)
SELECT key, month, count(*), exact_sum(max(amount, 0)), exact_sum(max(-amount, 0)) FROM (
  SELECT key, month, amount FROM bill_party_parts
  UNION ALL SELECT key, month, amount FROM payment_parts
  UNION ALL SELECT key, month, amount FROM entry_line_parts
) GROUP BY key, month;

-- A row written into one of these views is added to the kept row of its
-- key, made when missing, so each trigger below says only what it adds.
CREATE VIEW bill_month_adds AS SELECT * FROM bill_month_sums WHERE 0;
CREATE TRIGGER bill_month_adds_insert INSTEAD OF INSERT ON bill_month_adds BEGIN
  INSERT INTO bill_month_sums (month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc,
                               ap, an, bp, bn, na)
  VALUES (NEW.month, NEW.side, NEW.gsys, NEW.sg, NEW.n, NEW.tp, NEW.tn, NEW.xp, NEW.xn, NEW.hp, NEW.hn, NEW.rp,
          NEW.rn, NEW.ep, NEW.en, NEW.ne, NEW.cp, NEW.cn, NEW.nc, NEW.ap, NEW.an, NEW.bp, NEW.bn, NEW.na)
  ON CONFLICT (month, side, gsys, sg) DO UPDATE SET n = n + excluded.n, tp = tp + excluded.tp,
    tn = tn + excluded.tn, xp = xp + excluded.xp, xn = xn + excluded.xn, hp = hp + excluded.hp,
    hn = hn + excluded.hn, rp = rp + excluded.rp, rn = rn + excluded.rn, ep = ep + excluded.ep,
    en = en + excluded.en, ne = ne + excluded.ne, cp = cp + excluded.cp, cn = cn + excluded.cn,
    nc = nc + excluded.nc, ap = ap + excluded.ap, an = an + excluded.an, bp = bp + excluded.bp,
    bn = bn + excluded.bn, na = na + excluded.na;
END;
CREATE VIEW ledger_month_adds AS SELECT * FROM ledger_month_sums WHERE 0;
CREATE TRIGGER ledger_month_adds_insert INSTEAD OF INSERT ON ledger_month_adds BEGIN
  INSERT INTO ledger_month_sums (key, month, n, dr, cr) VALUES (NEW.key, NEW.month, NEW.n, NEW.dr, NEW.cr)
  ON CONFLICT (key, month) DO UPDATE SET n = n + excluded.n, dr = dr + excluded.dr, cr = cr + excluded.cr;
END;

-- A bill's parts leave before it changes or goes, and come back after it
-- changed or came, read from the row itself through the views.
CREATE TRIGGER posting_month_sums_sale_insert AFTER INSERT ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc, ap, an, bp, bn, na
  FROM bill_month_parts WHERE rowid = NEW.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM bill_party_parts WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER posting_month_sums_sale_before_update
BEFORE UPDATE OF bill_date, vtype, party_id, sg, ledger_effect, converted_to, taxable, tax, round_off, extra, rcm,
  adv_tax, tax_system, igst, total ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, -n, -tp, -tn, -xp, -xn, -hp, -hn, -rp, -rn, -ep, -en, -ne, -cp, -cn, -nc, -ap, -an,
         -bp, -bn, -na
  FROM bill_month_parts WHERE rowid = OLD.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM bill_party_parts WHERE rowid = OLD.rowid;
END;
CREATE TRIGGER posting_month_sums_sale_after_update
AFTER UPDATE OF bill_date, vtype, party_id, sg, ledger_effect, converted_to, taxable, tax, round_off, extra, rcm,
  adv_tax, tax_system, igst, total ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc, ap, an, bp, bn, na
  FROM bill_month_parts WHERE rowid = NEW.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM bill_party_parts WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER posting_month_sums_sale_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO bill_month_adds
  SELECT month, side, gsys, sg, -n, -tp, -tn, -xp, -xn, -hp, -hn, -rp, -rn, -ep, -en, -ne, -cp, -cn, -nc, -ap, -an,
         -bp, -bn, -na
  FROM bill_month_parts WHERE rowid = OLD.rowid;
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM bill_party_parts WHERE rowid = OLD.rowid;
END;

-- A payment's day, sign, party and books flag are copied from its bill just
-- after it is written, so they arrive through an update.
CREATE TRIGGER posting_month_sums_payment_insert AFTER INSERT ON sale_payments WHEN NEW.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM payment_parts WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER posting_month_sums_payment_before_update
BEFORE UPDATE OF ledger, mode, day, sg, amount, party_id, books ON sale_payments WHEN OLD.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM payment_parts WHERE rowid = OLD.rowid;
END;
CREATE TRIGGER posting_month_sums_payment_after_update
AFTER UPDATE OF ledger, mode, day, sg, amount, party_id, books ON sale_payments WHEN NEW.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM payment_parts WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER posting_month_sums_payment_delete BEFORE DELETE ON sale_payments WHEN OLD.books BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM payment_parts WHERE rowid = OLD.rowid;
END;

-- A line's day and split are copied from its voucher just after it is
-- written, so they arrive through an update.
CREATE TRIGGER posting_month_sums_line_insert AFTER INSERT ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM entry_line_parts WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER posting_month_sums_line_before_update
BEFORE UPDATE OF account, amount, tax, itc, rcm, day, gs ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM entry_line_parts WHERE rowid = OLD.rowid;
END;
CREATE TRIGGER posting_month_sums_line_after_update
AFTER UPDATE OF account, amount, tax, itc, rcm, day, gs ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, 1, max(amount, 0), max(-amount, 0) FROM entry_line_parts WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER posting_month_sums_line_delete BEFORE DELETE ON entry_lines BEGIN
  INSERT INTO ledger_month_adds (key, month, n, dr, cr)
  SELECT key, month, -1, -max(amount, 0), -max(-amount, 0) FROM entry_line_parts WHERE rowid = OLD.rowid;
END;

-- A kept row whose parts all went away leaves, so moving bills and lines
-- between months does not leave empty rows behind.
CREATE TRIGGER bill_month_sums_emptied AFTER UPDATE OF n ON bill_month_sums WHEN NEW.n = 0 BEGIN
  DELETE FROM bill_month_sums
  WHERE month = NEW.month AND side = NEW.side AND gsys = NEW.gsys AND sg = NEW.sg;
END;
CREATE TRIGGER ledger_month_sums_emptied AFTER UPDATE OF n ON ledger_month_sums
WHEN NEW.n = 0 AND NEW.dr = 0 AND NEW.cr = 0 BEGIN
  DELETE FROM ledger_month_sums WHERE key = NEW.key AND month = NEW.month;
END;
