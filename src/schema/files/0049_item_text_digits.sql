-- Each row of the item word index keeps the longest run of digits in the
-- item's indexed text (name, group, HSN, attribute values), when it holds six
-- or more in a row, else 0. A scanned code of n digits can be held as a word
-- only by a row with a run of n or more: when no row has one, the items
-- holding the code as a code are the whole answer, found without the word
-- index. The runs are counted from the indexed text itself, so they cover
-- what the word test reads.
ALTER TABLE item_texts ADD COLUMN digits INTEGER NOT NULL DEFAULT 0;
UPDATE item_texts SET digits = (SELECT CASE WHEN w.body GLOB '*[0-9][0-9][0-9][0-9][0-9][0-9]*' THEN
    (WITH RECURSIVE c(k, run) AS (SELECT 0, 0 UNION ALL SELECT k + 1,
       CASE WHEN substr(w.body, k + 1, 1) BETWEEN '0' AND '9' THEN run + 1 ELSE 0 END FROM c WHERE k < length(w.body))
     SELECT max(run) FROM c) ELSE 0 END FROM item_words w WHERE w.rowid = item_texts.n);
-- Only the rows with such a run: a shop's texts rarely hold one.
CREATE INDEX item_texts_digits ON item_texts(digits) WHERE digits > 0;

DROP TRIGGER items_text_insert;
DROP TRIGGER items_text_update;
-- As before, and the row's run of digits counted from its new text.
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
  UPDATE item_texts SET digits = (SELECT CASE WHEN w.body GLOB '*[0-9][0-9][0-9][0-9][0-9][0-9]*' THEN
      (WITH RECURSIVE c(k, run) AS (SELECT 0, 0 UNION ALL SELECT k + 1,
         CASE WHEN substr(w.body, k + 1, 1) BETWEEN '0' AND '9' THEN run + 1 ELSE 0 END FROM c WHERE k < length(w.body))
       SELECT max(run) FROM c) ELSE 0 END FROM item_words w WHERE w.rowid = item_texts.n)
  WHERE item_id = new.id;
END;
-- As before, and the row's run of digits counted again.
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
  UPDATE item_texts SET digits = (SELECT CASE WHEN w.body GLOB '*[0-9][0-9][0-9][0-9][0-9][0-9]*' THEN
      (WITH RECURSIVE c(k, run) AS (SELECT 0, 0 UNION ALL SELECT k + 1,
         CASE WHEN substr(w.body, k + 1, 1) BETWEEN '0' AND '9' THEN run + 1 ELSE 0 END FROM c WHERE k < length(w.body))
       SELECT max(run) FROM c) ELSE 0 END FROM item_words w WHERE w.rowid = item_texts.n)
  WHERE item_id = new.id;
END;
