-- The Parties screen kept a typed GSTIN under "gstin", where nothing reads
-- it: the returns, the place of supply, the printed bill and the imports all
-- read "taxId". Each such GSTIN moves to "taxId" (trimmed, upper-cased)
-- when the party has no tax number there; a blank one, or one the party's
-- "taxId" already holds, is dropped. A party whose "taxId" holds another
-- number keeps both, so neither number is lost.
UPDATE parties SET attrs = CASE
  WHEN trim(json_extract(attrs, '$.gstin')) = '' THEN json_remove(attrs, '$.gstin')
  WHEN coalesce(json_type(attrs, '$.taxId'), 'null') = 'null'
       OR (json_type(attrs, '$.taxId') = 'text' AND trim(json_extract(attrs, '$.taxId')) = '')
    THEN json_remove(json_set(attrs, '$.taxId', upper(trim(json_extract(attrs, '$.gstin')))), '$.gstin')
  WHEN json_type(attrs, '$.taxId') = 'text'
       AND upper(trim(json_extract(attrs, '$.taxId'))) = upper(trim(json_extract(attrs, '$.gstin')))
    THEN json_remove(attrs, '$.gstin')
  ELSE attrs
END
WHERE CASE WHEN json_valid(attrs) THEN json_type(attrs, '$.gstin') = 'text' ELSE 0 END;
