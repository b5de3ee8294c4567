-- The rows of the item word index are numbered in the order of the items'
-- names (as COLLATE NOCASE orders them), so a search reads the rows holding
-- its words already in name order and stops after the few it shows, instead
-- of reading every such row and sorting them.
--
-- Numbers are spaced 2^40 apart. A new or renamed item takes the number in
-- the middle between its neighbours in name order, or 2^40 after the last.
-- When no number is left between its neighbours, or past 2^62, it takes one
-- above 2^62 instead: rows there are in no order, and a search reads all of
-- them that hold its words. Only the speed of a search depends on how few
-- they are, never its answer.
-- Numbers stay positive, so every row's number is unique and VACUUM keeps it.
DROP TRIGGER items_text_insert;
DROP TRIGGER items_text_update;
DROP TRIGGER items_text_delete;
DROP TABLE item_word_terms;
DROP TABLE item_words;
DROP TABLE item_texts;

CREATE TABLE item_texts (
  n INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  parent_id TEXT NOT NULL
);
CREATE INDEX item_texts_name ON item_texts(name COLLATE NOCASE, n);
-- Whether any item has variants, without reading every row.
CREATE INDEX item_texts_variants ON item_texts(parent_id) WHERE parent_id <> '';
CREATE VIRTUAL TABLE item_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');
CREATE VIRTUAL TABLE item_word_terms USING fts5vocab(item_words, row);
INSERT INTO item_texts(n, item_id, name, parent_id)
SELECT CASE WHEN k < 4194304 THEN 1099511627776 * k ELSE 4611686018427387904 + k END, id, name, parent_id
FROM (SELECT row_number() OVER (ORDER BY name COLLATE NOCASE, id) AS k, id, name, parent_id FROM items);
INSERT INTO item_words(rowid, body)
SELECT t.n, replace(i.name || char(10) || i.grp || char(10) || i.hsn || char(10) ||
    CASE WHEN json_valid(i.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(i.attrs) a), '')
    ELSE i.attrs END || char(10) || char(10), char(0), ' ')
FROM items i JOIN item_texts t ON t.item_id = i.id;
-- Filled in one go, the index is left in many pieces that every search
-- would look its words up in; one piece serves it from the start.
INSERT INTO item_words(item_words) VALUES ('optimize');

CREATE TRIGGER item_texts_delete AFTER DELETE ON item_texts BEGIN
  DELETE FROM item_words WHERE rowid = old.n;
END;
-- A new item's number comes after every row of the same name. An item
-- written over by INSERT OR REPLACE takes a new place: its old row (and with
-- it the old text) goes first.
CREATE TRIGGER items_text_insert AFTER INSERT ON items BEGIN
  DELETE FROM item_texts WHERE item_id = new.id;
  INSERT INTO item_texts(n, item_id, name, parent_id)
  SELECT CASE
      WHEN hi IS NULL AND lo <= 4611686018427387904 - 1099511627776 THEN lo + 1099511627776
      WHEN hi IS NOT NULL AND hi - lo > 1 THEN lo + (hi - lo) / 2
      ELSE max(4611686018427387904, COALESCE((SELECT max(n) FROM item_texts), 0)) + 1 END,
    new.id, new.name, new.parent_id
  FROM (SELECT COALESCE((SELECT n FROM item_texts WHERE name COLLATE NOCASE <= new.name AND n < 4611686018427387904
                         ORDER BY name COLLATE NOCASE DESC, n DESC LIMIT 1), 0) AS lo,
               (SELECT n FROM item_texts WHERE name COLLATE NOCASE > new.name AND n < 4611686018427387904
                ORDER BY name COLLATE NOCASE, n LIMIT 1) AS hi);
  INSERT INTO item_words(rowid, body)
  SELECT n, replace(new.name || char(10) || new.grp || char(10) || new.hsn || char(10) ||
    CASE WHEN json_valid(new.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(new.attrs) a), '')
    ELSE new.attrs END || char(10) || char(10), char(0), ' ')
  FROM item_texts WHERE item_id = new.id;
END;
-- A renamed item moves to its new place in name order; other changes keep
-- its number and index the text again.
CREATE TRIGGER items_text_update AFTER UPDATE OF id, name, parent_id, grp, hsn, attrs ON items BEGIN
  DELETE FROM item_texts WHERE item_id = old.id AND (old.id IS NOT new.id OR old.name IS NOT new.name);
  UPDATE item_texts SET parent_id = new.parent_id WHERE item_id = new.id AND parent_id IS NOT new.parent_id;
  DELETE FROM item_words WHERE rowid = (SELECT n FROM item_texts WHERE item_id = new.id)
    AND (old.grp IS NOT new.grp OR old.hsn IS NOT new.hsn OR old.attrs IS NOT new.attrs);
  INSERT INTO item_texts(n, item_id, name, parent_id)
  SELECT CASE
      WHEN hi IS NULL AND lo <= 4611686018427387904 - 1099511627776 THEN lo + 1099511627776
      WHEN hi IS NOT NULL AND hi - lo > 1 THEN lo + (hi - lo) / 2
      ELSE max(4611686018427387904, COALESCE((SELECT max(n) FROM item_texts), 0)) + 1 END,
    new.id, new.name, new.parent_id
  FROM (SELECT COALESCE((SELECT n FROM item_texts WHERE name COLLATE NOCASE <= new.name AND n < 4611686018427387904
                         ORDER BY name COLLATE NOCASE DESC, n DESC LIMIT 1), 0) AS lo,
               (SELECT n FROM item_texts WHERE name COLLATE NOCASE > new.name AND n < 4611686018427387904
                ORDER BY name COLLATE NOCASE, n LIMIT 1) AS hi)
  WHERE NOT EXISTS (SELECT 1 FROM item_texts WHERE item_id = new.id);
  INSERT INTO item_words(rowid, body)
  SELECT n, replace(new.name || char(10) || new.grp || char(10) || new.hsn || char(10) ||
    CASE WHEN json_valid(new.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(new.attrs) a), '')
    ELSE new.attrs END || char(10) || char(10), char(0), ' ')
  FROM item_texts WHERE item_id = new.id AND NOT EXISTS (SELECT 1 FROM item_words WHERE rowid = item_texts.n);
END;
CREATE TRIGGER items_text_delete AFTER DELETE ON items BEGIN
  DELETE FROM item_texts WHERE item_id = old.id;
END;
