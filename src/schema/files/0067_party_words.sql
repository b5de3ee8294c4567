-- The party list searched for typed text tests, word by word, each party's
-- name, mobile and the values of its details, which read party by party is
-- every party of the books. A trigram index over those texts (party_words)
-- gives the few parties that can hold words of three letters or more; the
-- list still tests each one itself, so the index only narrows the parties
-- read and never decides a match. party_texts gives each party's text a key
-- that VACUUM keeps (the index's row id). The indexed text holds the name,
-- the mobile and each detail's value as the list reads it, each up to its
-- first NUL, where LIKE stops reading (a NUL would end the index's reading of
-- the rest), one to a line.
CREATE TABLE party_texts (
  n INTEGER PRIMARY KEY,
  party_id TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE party_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');
CREATE VIEW party_text_bodies AS
SELECT p.id,
       CASE WHEN instr(CAST(p.name AS BLOB), x'00') THEN
         CAST(substr(CAST(p.name AS BLOB), 1, instr(CAST(p.name AS BLOB), x'00') - 1) AS TEXT)
       ELSE p.name END || char(10) ||
       CASE WHEN instr(CAST(p.mobile AS BLOB), x'00') THEN
         CAST(substr(CAST(p.mobile AS BLOB), 1, instr(CAST(p.mobile AS BLOB), x'00') - 1) AS TEXT)
       ELSE p.mobile END || char(10) ||
       COALESCE((SELECT group_concat(
         CASE WHEN instr(CAST(j.value AS BLOB), x'00') THEN
           CAST(substr(CAST(j.value AS BLOB), 1, instr(CAST(j.value AS BLOB), x'00') - 1) AS TEXT)
         ELSE CAST(j.value AS TEXT) END, char(10))
         FROM json_each(CASE WHEN json_valid(p.attrs) THEN p.attrs ELSE '{}' END) j), '') AS body
FROM parties p;
INSERT INTO party_texts (party_id) SELECT id FROM parties ORDER BY rowid;
INSERT INTO party_words (rowid, body)
SELECT t.n, b.body FROM party_texts t JOIN party_text_bodies b ON b.id = t.party_id;

CREATE TRIGGER parties_text_insert AFTER INSERT ON parties BEGIN
  INSERT INTO party_texts (party_id) VALUES (new.id) ON CONFLICT (party_id) DO NOTHING;
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = new.id);
  INSERT INTO party_words (rowid, body)
  SELECT t.n, b.body FROM party_texts t, party_text_bodies b WHERE t.party_id = new.id AND b.id = new.id;
END;
CREATE TRIGGER parties_text_update AFTER UPDATE OF id, name, mobile, attrs ON parties BEGIN
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = old.id);
  DELETE FROM party_texts WHERE party_id = old.id;
  INSERT INTO party_texts (party_id) VALUES (new.id) ON CONFLICT (party_id) DO NOTHING;
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = new.id);
  INSERT INTO party_words (rowid, body)
  SELECT t.n, b.body FROM party_texts t, party_text_bodies b WHERE t.party_id = new.id AND b.id = new.id;
END;
CREATE TRIGGER parties_text_delete AFTER DELETE ON parties BEGIN
  DELETE FROM party_words WHERE rowid = (SELECT n FROM party_texts WHERE party_id = old.id);
  DELETE FROM party_texts WHERE party_id = old.id;
END;
