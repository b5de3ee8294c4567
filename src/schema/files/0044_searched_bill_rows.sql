-- The searched bill list counts, sums and orders every voucher whose texts
-- hold the typed text, which at a busy shop is thousands of vouchers. Reading
-- each one's wide row for that costs far more than the search itself, so the
-- voucher's own row of sale_texts (ln -1), which the search reads anyway,
-- carries the few fields the list filters, sums and orders by, kept by the
-- triggers below in the same transaction as every write of a voucher; the
-- lines' rows leave them empty. It carries its indexed text as well, which
-- the search tests without reading the index's own copy.
ALTER TABLE sale_texts ADD COLUMN created_at TEXT;
ALTER TABLE sale_texts ADD COLUMN vtype TEXT;
ALTER TABLE sale_texts ADD COLUMN bill_date TEXT;
ALTER TABLE sale_texts ADD COLUMN status TEXT;
ALTER TABLE sale_texts ADD COLUMN ledger_effect INTEGER;
ALTER TABLE sale_texts ADD COLUMN standing INTEGER;
ALTER TABLE sale_texts ADD COLUMN live INTEGER;
ALTER TABLE sale_texts ADD COLUMN total INTEGER;
ALTER TABLE sale_texts ADD COLUMN paid INTEGER;
ALTER TABLE sale_texts ADD COLUMN adjusted INTEGER;
ALTER TABLE sale_texts ADD COLUMN due INTEGER;
ALTER TABLE sale_texts ADD COLUMN body TEXT;

-- The search tests the typed text against the indexed text itself instead of
-- each field apart, so that text holds exactly what a field's LIKE reads: a
-- field up to its first NUL (where LIKE stops reading), the fields one to a
-- line (the text tested has no line break). Before, a NUL became a blank.
CREATE VIEW sale_text_heads AS
SELECT rowid AS rowid, id, created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted,
       due,
       CASE WHEN instr(CAST(party_name AS BLOB), x'00') THEN
         CAST(substr(CAST(party_name AS BLOB), 1, instr(CAST(party_name AS BLOB), x'00') - 1) AS TEXT)
       ELSE party_name END || char(10) ||
       CASE WHEN instr(CAST(party_mobile AS BLOB), x'00') THEN
         CAST(substr(CAST(party_mobile AS BLOB), 1, instr(CAST(party_mobile AS BLOB), x'00') - 1) AS TEXT)
       ELSE party_mobile END || char(10) ||
       CASE WHEN instr(CAST(series || '-' || bill_no AS BLOB), x'00') THEN
         CAST(substr(CAST(series || '-' || bill_no AS BLOB), 1, instr(CAST(series || '-' || bill_no AS BLOB), x'00') - 1)
           AS TEXT)
       ELSE series || '-' || bill_no END || char(10) ||
       CASE WHEN instr(CAST(note AS BLOB), x'00') THEN
         CAST(substr(CAST(note AS BLOB), 1, instr(CAST(note AS BLOB), x'00') - 1) AS TEXT)
       ELSE note END AS body
FROM vouchers;

CREATE VIEW sale_line_texts AS
SELECT sale_id, ln,
       CASE WHEN instr(CAST(name AS BLOB), x'00') THEN
         CAST(substr(CAST(name AS BLOB), 1, instr(CAST(name AS BLOB), x'00') - 1) AS TEXT)
       ELSE name END AS body
FROM sale_lines;

UPDATE sale_texts AS t SET (created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted,
                            due, body) =
  (h.created_at, h.vtype, h.bill_date, h.status, h.ledger_effect, h.standing, h.live, h.total, h.paid, h.adjusted, h.due,
   h.body)
FROM sale_text_heads h WHERE h.id = t.sale_id AND t.ln = -1;

-- The few texts that held a NUL are indexed again as the views write them.
DELETE FROM sale_words WHERE rowid IN (
  SELECT t.n FROM sale_texts t JOIN sales s ON s.id = t.sale_id
  WHERE t.ln = -1 AND instr(CAST(s.party_name || s.party_mobile || s.series || s.note AS BLOB), x'00')
  UNION ALL
  SELECT t.n FROM sale_texts t JOIN sale_lines l ON l.sale_id = t.sale_id AND l.ln = t.ln
  WHERE t.ln >= 0 AND instr(CAST(l.name AS BLOB), x'00'));
INSERT INTO sale_words (rowid, body)
SELECT t.n, h.body FROM sale_texts t JOIN sales s ON s.id = t.sale_id JOIN sale_text_heads h ON h.rowid = s.rowid
WHERE t.ln = -1 AND instr(CAST(s.party_name || s.party_mobile || s.series || s.note AS BLOB), x'00');
INSERT INTO sale_words (rowid, body)
SELECT t.n, l.body FROM sale_lines x JOIN sale_texts t ON t.sale_id = x.sale_id AND t.ln = x.ln
JOIN sale_line_texts l ON l.sale_id = x.sale_id AND l.ln = x.ln WHERE instr(CAST(x.name AS BLOB), x'00');

DROP TRIGGER sales_text_insert;
DROP TRIGGER sales_text_update;
DROP TRIGGER sale_lines_text_insert;
DROP TRIGGER sale_lines_text_update;

CREATE TRIGGER sales_text_insert AFTER INSERT ON sales BEGIN
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.id, -1) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.id AND ln = -1);
  UPDATE sale_texts SET (created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due,
    body) = (SELECT created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due, body
     FROM sale_text_heads WHERE rowid = new.rowid)
  WHERE sale_id = new.id AND ln = -1;
  INSERT INTO sale_words (rowid, body)
  SELECT t.n, h.body FROM sale_texts t, sale_text_heads h WHERE t.sale_id = new.id AND t.ln = -1 AND h.rowid = new.rowid;
END;
CREATE TRIGGER sales_text_update AFTER UPDATE OF id, party_name, party_mobile, series, bill_no, note ON sales BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.id AND ln = -1);
  DELETE FROM sale_texts WHERE sale_id = old.id AND ln = -1;
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.id, -1) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.id AND ln = -1);
  UPDATE sale_texts SET (created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due,
    body) = (SELECT created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due, body
     FROM sale_text_heads WHERE rowid = new.rowid)
  WHERE sale_id = new.id AND ln = -1;
  INSERT INTO sale_words (rowid, body)
  SELECT t.n, h.body FROM sale_texts t, sale_text_heads h WHERE t.sale_id = new.id AND t.ln = -1 AND h.rowid = new.rowid;
END;
CREATE TRIGGER sales_text_fields AFTER UPDATE OF created_at, vtype, bill_date, status, ledger_effect, cancelled,
  converted_to, total, paid, adjusted, due ON sales BEGIN
  UPDATE sale_texts SET (created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due,
    body) = (SELECT created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, adjusted, due, body
     FROM sale_text_heads WHERE rowid = new.rowid)
  WHERE sale_id = new.id AND ln = -1;
END;
CREATE TRIGGER sale_lines_text_insert AFTER INSERT ON sale_lines BEGIN
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.sale_id, new.ln) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body)
  SELECT t.n, l.body FROM sale_texts t, sale_line_texts l
  WHERE t.sale_id = new.sale_id AND t.ln = new.ln AND l.sale_id = new.sale_id AND l.ln = new.ln;
END;
CREATE TRIGGER sale_lines_text_update AFTER UPDATE OF sale_id, ln, name ON sale_lines BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln);
  DELETE FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln;
  INSERT INTO sale_texts (sale_id, ln) VALUES (new.sale_id, new.ln) ON CONFLICT (sale_id, ln) DO NOTHING;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body)
  SELECT t.n, l.body FROM sale_texts t, sale_line_texts l
  WHERE t.sale_id = new.sale_id AND t.ln = new.ln AND l.sale_id = new.sale_id AND l.ln = new.ln;
END;
