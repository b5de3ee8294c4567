-- Doctors named on old vouchers become the first people list. Vouchers are
-- taken in the order they were stored, so of names that differ only in case
-- the earliest is kept.
CREATE TABLE people (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX people_name ON people(kind, name COLLATE NOCASE);
INSERT OR IGNORE INTO people(id, kind, name, created_at)
  SELECT lower(hex(randomblob(16))), 'doctor', d.name, datetime('now') FROM (
    SELECT trim(json_extract(s.attrs, '$.prescribedBy'), ' ') AS name, MIN(s.rowid) AS first
    FROM sales s
    WHERE CASE WHEN json_valid(s.attrs)
               THEN json_type(s.attrs, '$.prescribedBy') = 'text' ELSE 0 END
    GROUP BY 1) AS d
  WHERE d.name <> '' AND length(d.name) <= 60
  ORDER BY d.first;
