-- Item search looks for each typed word anywhere inside an item's name,
-- group path, HSN and attribute values. A trigram index over that text
-- (item_words) gives the few items that can hold a word of three letters or
-- more; the search still tests every one of them itself, so the index only
-- narrows the rows read and never decides a match. item_texts gives each
-- item a key of its own that VACUUM keeps (the index's row id), one row per
-- item, kept in step by triggers so every writer of items keeps the index
-- right. It keeps the item's name and parent too, so the rows the index
-- gives, and their parents, can be put in name order without reading each
-- item; the indexed text itself stays inside the index, which keeps these
-- rows small and that ordering quick. The index keeps no positions inside
-- the text, only which rows hold each trigram: a third of the size, read
-- faster, and the tests check the words anyway.
-- A NUL would end the index's reading of the text, so it becomes a blank.
-- The text ends in two line breaks, so every letter in it starts a trigram:
-- the trigrams that begin with a word of one or two letters (item_word_terms
-- lists them) then give every row that can hold that word.
CREATE TABLE item_texts (
  n INTEGER PRIMARY KEY,
  item_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  parent_id TEXT NOT NULL
);
CREATE VIRTUAL TABLE item_words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive 0');
CREATE VIRTUAL TABLE item_word_terms USING fts5vocab(item_words, row);
INSERT INTO item_texts(item_id, name, parent_id) SELECT id, name, parent_id FROM items;
INSERT INTO item_words(rowid, body)
SELECT t.n, replace(i.name || char(10) || i.grp || char(10) || i.hsn || char(10) ||
    CASE WHEN json_valid(i.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(i.attrs) a), '')
    ELSE i.attrs END || char(10) || char(10), char(0), ' ')
FROM items i JOIN item_texts t ON t.item_id = i.id;
CREATE TRIGGER item_texts_delete AFTER DELETE ON item_texts BEGIN
  DELETE FROM item_words WHERE rowid = old.n;
END;
-- An item written over by INSERT OR REPLACE keeps its key: its old text
-- goes before the new one is indexed.
CREATE TRIGGER items_text_insert AFTER INSERT ON items BEGIN
  INSERT INTO item_texts(item_id, name, parent_id) VALUES (new.id, new.name, new.parent_id)
  ON CONFLICT(item_id) DO UPDATE SET name = excluded.name, parent_id = excluded.parent_id;
  DELETE FROM item_words WHERE rowid = (SELECT n FROM item_texts WHERE item_id = new.id);
  INSERT INTO item_words(rowid, body)
  SELECT n, replace(new.name || char(10) || new.grp || char(10) || new.hsn || char(10) ||
    CASE WHEN json_valid(new.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(new.attrs) a), '')
    ELSE new.attrs END || char(10) || char(10), char(0), ' ')
  FROM item_texts WHERE item_id = new.id;
END;
CREATE TRIGGER items_text_update AFTER UPDATE OF id, name, parent_id, grp, hsn, attrs ON items BEGIN
  DELETE FROM item_texts WHERE item_id = old.id AND old.id IS NOT new.id;
  INSERT INTO item_texts(item_id, name, parent_id) VALUES (new.id, new.name, new.parent_id)
  ON CONFLICT(item_id) DO UPDATE SET name = excluded.name, parent_id = excluded.parent_id;
  DELETE FROM item_words WHERE rowid = (SELECT n FROM item_texts WHERE item_id = new.id)
    AND (old.id IS NOT new.id OR old.name IS NOT new.name OR old.grp IS NOT new.grp OR old.hsn IS NOT new.hsn
      OR old.attrs IS NOT new.attrs);
  INSERT INTO item_words(rowid, body)
  SELECT n, replace(new.name || char(10) || new.grp || char(10) || new.hsn || char(10) ||
    CASE WHEN json_valid(new.attrs) THEN COALESCE((SELECT group_concat(a.value, char(10)) FROM json_each(new.attrs) a), '')
    ELSE new.attrs END || char(10) || char(10), char(0), ' ')
  FROM item_texts WHERE item_id = new.id AND NOT EXISTS (SELECT 1 FROM item_words WHERE rowid = item_texts.n);
END;
CREATE TRIGGER items_text_delete AFTER DELETE ON items BEGIN
  DELETE FROM item_texts WHERE item_id = old.id;
END;
