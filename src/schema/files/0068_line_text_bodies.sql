-- A line's row of sale_texts carries its indexed text too, as the voucher's
-- own row already does, so the searched bill list tests each text the index
-- gives on the row it reads anyway instead of reading the index's own copy
-- at another page; and a text too short for the index is looked for in
-- sale_texts alone, which is a fraction of the vouchers and their lines.
UPDATE sale_texts AS t SET body = l.body FROM sale_line_texts l
WHERE t.ln >= 0 AND l.sale_id = t.sale_id AND l.ln = t.ln;

DROP TRIGGER sale_lines_text_insert;
DROP TRIGGER sale_lines_text_update;

CREATE TRIGGER sale_lines_text_insert AFTER INSERT ON sale_lines BEGIN
  INSERT INTO sale_texts (sale_id, ln, body) SELECT sale_id, ln, body FROM sale_line_texts
  WHERE sale_id = new.sale_id AND ln = new.ln ON CONFLICT (sale_id, ln) DO UPDATE SET body = excluded.body;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body) SELECT n, body FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln;
END;
CREATE TRIGGER sale_lines_text_update AFTER UPDATE OF sale_id, ln, name ON sale_lines BEGIN
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln);
  DELETE FROM sale_texts WHERE sale_id = old.sale_id AND ln = old.ln;
  INSERT INTO sale_texts (sale_id, ln, body) SELECT sale_id, ln, body FROM sale_line_texts
  WHERE sale_id = new.sale_id AND ln = new.ln ON CONFLICT (sale_id, ln) DO UPDATE SET body = excluded.body;
  DELETE FROM sale_words WHERE rowid = (SELECT n FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln);
  INSERT INTO sale_words (rowid, body) SELECT n, body FROM sale_texts WHERE sale_id = new.sale_id AND ln = new.ln;
END;
