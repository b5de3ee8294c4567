-- The money voucher list searched for typed text tests each voucher's party
-- name, reference, narration and number, which read voucher by voucher is
-- every voucher of the books. A trigram index over those texts (entry_words)
-- gives the few vouchers that can hold text of three letters or more; the
-- list still tests each one itself, so the index only narrows the vouchers
-- read and never decides a match. entry_texts gives each voucher's text a key
-- that VACUUM keeps (the index's row id). The indexed text holds each field up
-- to its first NUL, where LIKE stops reading (a NUL would end the index's
-- reading of the rest), one to a line. The vouchers with a line on a ledger whose
-- name holds the text are found through the lines' index on their account,
-- and those of a typed number through the index on numbers below.
CREATE TABLE entry_texts (
  n INTEGER PRIMARY KEY,
  entry_id TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE entry_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');
CREATE VIEW entry_text_bodies AS
SELECT id,
       CASE WHEN instr(CAST(party_name AS BLOB), x'00') THEN
         CAST(substr(CAST(party_name AS BLOB), 1, instr(CAST(party_name AS BLOB), x'00') - 1) AS TEXT)
       ELSE party_name END || char(10) ||
       CASE WHEN instr(CAST(ref AS BLOB), x'00') THEN
         CAST(substr(CAST(ref AS BLOB), 1, instr(CAST(ref AS BLOB), x'00') - 1) AS TEXT)
       ELSE ref END || char(10) ||
       CASE WHEN instr(CAST(narration AS BLOB), x'00') THEN
         CAST(substr(CAST(narration AS BLOB), 1, instr(CAST(narration AS BLOB), x'00') - 1) AS TEXT)
       ELSE narration END || char(10) ||
       CASE WHEN instr(CAST(series || '-' || no AS BLOB), x'00') THEN
         CAST(substr(CAST(series || '-' || no AS BLOB), 1, instr(CAST(series || '-' || no AS BLOB), x'00') - 1) AS TEXT)
       ELSE series || '-' || no END AS body
FROM entries;
INSERT INTO entry_texts (entry_id) SELECT id FROM entries ORDER BY rowid;
INSERT INTO entry_words (rowid, body)
SELECT t.n, b.body FROM entry_texts t JOIN entry_text_bodies b ON b.id = t.entry_id;
CREATE INDEX entries_no ON entries(no);

CREATE TRIGGER entries_text_insert AFTER INSERT ON entries BEGIN
  INSERT INTO entry_texts (entry_id) VALUES (new.id) ON CONFLICT (entry_id) DO NOTHING;
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = new.id);
  INSERT INTO entry_words (rowid, body)
  SELECT t.n, b.body FROM entry_texts t, entry_text_bodies b WHERE t.entry_id = new.id AND b.id = new.id;
END;
CREATE TRIGGER entries_text_update AFTER UPDATE OF id, party_name, ref, narration, series, no ON entries BEGIN
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = old.id);
  DELETE FROM entry_texts WHERE entry_id = old.id;
  INSERT INTO entry_texts (entry_id) VALUES (new.id) ON CONFLICT (entry_id) DO NOTHING;
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = new.id);
  INSERT INTO entry_words (rowid, body)
  SELECT t.n, b.body FROM entry_texts t, entry_text_bodies b WHERE t.entry_id = new.id AND b.id = new.id;
END;
CREATE TRIGGER entries_text_delete AFTER DELETE ON entries BEGIN
  DELETE FROM entry_words WHERE rowid = (SELECT n FROM entry_texts WHERE entry_id = old.id);
  DELETE FROM entry_texts WHERE entry_id = old.id;
END;
