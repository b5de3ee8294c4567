-- Tickets printed before kitchen screens existed count as served.
ALTER TABLE kot_lines ADD COLUMN station TEXT NOT NULL DEFAULT 'main';
ALTER TABLE kot_lines ADD COLUMN state TEXT NOT NULL DEFAULT '';
ALTER TABLE kot_lines ADD COLUMN state_at TEXT NOT NULL DEFAULT '';
ALTER TABLE kot_lines ADD COLUMN printed_at TEXT NOT NULL DEFAULT '';
UPDATE kot_lines SET state = 'served',
  printed_at = COALESCE((SELECT k.printed_at FROM kots k WHERE k.id = kot_lines.kot_id), '');
CREATE INDEX kot_lines_kitchen ON kot_lines(state) WHERE state IN ('', 'cooking', 'ready');
