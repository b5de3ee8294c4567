-- The bill list's count and sums of each voucher type and day, kept by the
-- triggers below in the same transaction as every write of a voucher, so the
-- first page of a list over years of bills adds up a few rows a day instead
-- of every bill. owing marks the vouchers whose own row shows an open due (a
-- live voucher with a ledger effect, not a return, due above 0); what their
-- returns take off is taken off when the sums are read, returns being few.
-- A sum that passed the 64-bit range turns into a real number in SQLite's
-- arithmetic, and the reader then counts the vouchers themselves.
CREATE TABLE sale_sums (
  day TEXT NOT NULL,
  vtype TEXT NOT NULL,
  owing INTEGER NOT NULL,
  bills INTEGER NOT NULL,     -- every voucher, cancelled ones included
  standing INTEGER NOT NULL,  -- not cancelled
  live INTEGER NOT NULL,      -- not cancelled and not converted
  total INTEGER NOT NULL,     -- totals of the standing vouchers
  got INTEGER NOT NULL,       -- paid and adjusted on the standing vouchers
  due INTEGER NOT NULL,       -- dues of the owing vouchers
  PRIMARY KEY (day, vtype, owing)
) WITHOUT ROWID;

-- What one voucher adds to its row of sale_sums.
CREATE VIEW sale_sum_parts AS
SELECT rowid AS rowid, bill_date AS day, vtype,
       (ledger_effect <> 0 AND live AND substr(vtype, -7) <> '_return' AND due > 0) AS owing,
       standing, live,
       CASE WHEN standing THEN total ELSE 0 END AS total,
       CASE WHEN standing THEN paid + adjusted ELSE 0 END AS got,
       CASE WHEN ledger_effect <> 0 AND live AND substr(vtype, -7) <> '_return' AND due > 0 THEN due ELSE 0 END AS due
FROM vouchers;

INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
SELECT day, vtype, owing, COUNT(*), SUM(standing), SUM(live), exact_sum(total), exact_sum(got), exact_sum(due)
FROM sale_sum_parts GROUP BY day, vtype, owing;

-- A voucher's part is taken out while the row still holds what it added
-- (before a change or a deletion) and put in again after a change or an
-- insertion; a row of sums left without vouchers goes.
CREATE TRIGGER sales_sums_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

CREATE TRIGGER sales_sums_delete BEFORE DELETE ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_sums WHERE day = old.bill_date AND vtype = old.vtype AND bills = 0;
END;

CREATE TRIGGER sales_sums_before_update
BEFORE UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, -1, -standing, -live, -total, -got, -due FROM sale_sum_parts WHERE rowid = old.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
END;

CREATE TRIGGER sales_sums_after_update
AFTER UPDATE OF bill_date, vtype, ledger_effect, cancelled, converted_to, total, paid, adjusted, due ON sales BEGIN
  INSERT INTO sale_sums (day, vtype, owing, bills, standing, live, total, got, due)
  SELECT day, vtype, owing, 1, standing, live, total, got, due FROM sale_sum_parts WHERE rowid = new.rowid
  ON CONFLICT DO UPDATE SET bills = bills + excluded.bills, standing = standing + excluded.standing,
    live = live + excluded.live, total = total + excluded.total, got = got + excluded.got, due = due + excluded.due;
  DELETE FROM sale_sums WHERE day = old.bill_date AND vtype = old.vtype AND bills = 0;
END;

-- The unpaid list, newest first: vouchers with a due and a ledger effect are
-- a small part of all, and the list tests the rest of what makes a due open
-- on these alone.
CREATE INDEX sales_owing ON sales(created_at) WHERE due > 0 AND ledger_effect <> 0;

-- The searched bill list looks for the typed text in a voucher's party name,
-- mobile, number and note, and in the names of its lines. A trigram index over
-- those texts (sale_words) gives the few vouchers that can hold text of three
-- letters or more; the list still tests each of them itself, so the index
-- only narrows the vouchers read and never decides a match. sale_texts gives
-- every indexed text a key of its own that VACUUM keeps (the index's row id):
-- ln -1 for the voucher's own fields, a line's number for its name. A NUL
-- would end the index's reading of a text, so it becomes a blank.
CREATE TABLE sale_texts (
  n INTEGER PRIMARY KEY,
  sale_id TEXT NOT NULL,
  ln INTEGER NOT NULL,
  UNIQUE (sale_id, ln)
);
CREATE VIRTUAL TABLE sale_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');
INSERT INTO sale_texts (sale_id, ln) SELECT id, -1 FROM sales ORDER BY rowid;
INSERT INTO sale_texts (sale_id, ln) SELECT sale_id, ln FROM sale_lines ORDER BY rowid;
INSERT INTO sale_words (rowid, body)
SELECT t.n, replace(s.party_name || char(10) || s.party_mobile || char(10) || s.series || '-' || s.bill_no ||
    char(10) || s.note, char(0), ' ')
FROM sale_texts t JOIN sales s ON s.id = t.sale_id WHERE t.ln = -1;
INSERT INTO sale_words (rowid, body)
SELECT t.n, replace(l.name, char(0), ' ') FROM sale_texts t JOIN sale_lines l ON l.sale_id = t.sale_id AND l.ln = t.ln
WHERE t.ln >= 0;

CREATE TRIGGER sales_text_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.id, -1) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.id AND ln = -1);
  INSERT INTO sale_words (rowid, body)
  SELECT n, replace(new.party_name || char(10) || new.party_mobile || char(10) || new.series || '-' || new.bill_no ||
    char(10) || new.note, char(0), ' ')
  FROM sale_texts WHERE sale_id = new.id AND ln = -1;
END;
CREATE TRIGGER sales_text_update AFTER UPDATE OF id, party_name, party_mobile, series, bill_no, note ON sales BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.id AND ln = -1);
  DELETE FROM sale_texts WHERE sale_id = old.id AND ln = -1;
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.id, -1) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.id AND ln = -1);
  INSERT INTO sale_words (rowid, body)
  SELECT n, replace(new.party_name || char(10) || new.party_mobile || char(10) || new.series || '-' || new.bill_no ||
    char(10) || new.note, char(0), ' ')
  FROM sale_texts WHERE sale_id = new.id AND ln = -1;
END;
CREATE TRIGGER sales_text_delete AFTER DELETE ON sales BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.id AND ln = -1);
  DELETE FROM sale_texts WHERE sale_id = old.id AND ln = -1;
END;
CREATE TRIGGER sale_lines_text_insert AFTER INSERT ON sale_lines BEGIN
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.sale_id, new.ln) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body)
  SELECT n, replace(new.name, char(0), ' ') FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln;
END;
CREATE TRIGGER sale_lines_text_update AFTER UPDATE OF sale_id, ln, name ON sale_lines BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln);
  DELETE FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln;
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.sale_id, new.ln) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body)
  SELECT n, replace(new.name, char(0), ' ') FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln;
END;
CREATE TRIGGER sale_lines_text_delete AFTER DELETE ON sale_lines BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln);
  DELETE FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln;
END;

-- A number typed alone finds the vouchers of that number in every series.
CREATE INDEX sales_bill_no ON sales(bill_no);
