-- Each money voucher line carries its voucher's date (day) and GST split
-- (gs), so the postings of a long period read the lines alone in one pass
-- instead of looking every line up from its voucher. Triggers keep the
-- copies equal to the voucher's own values.
ALTER TABLE entry_lines ADD COLUMN day TEXT NOT NULL DEFAULT '';
ALTER TABLE entry_lines ADD COLUMN gs INTEGER NOT NULL DEFAULT 0;
UPDATE entry_lines SET (day, gs) = (SELECT e.date, e.gst_split FROM entries e WHERE e.id = entry_lines.entry_id);
CREATE TRIGGER entry_lines_voucher AFTER INSERT ON entry_lines BEGIN
  UPDATE entry_lines SET (day, gs) = (SELECT e.date, e.gst_split FROM entries e WHERE e.id = NEW.entry_id)
  WHERE rowid = NEW.rowid;
END;
CREATE TRIGGER entry_lines_moved AFTER UPDATE OF entry_id, day, gs ON entry_lines BEGIN
  UPDATE entry_lines SET (day, gs) = (SELECT e.date, e.gst_split FROM entries e WHERE e.id = NEW.entry_id)
  WHERE rowid = NEW.rowid AND (day, gs) IS NOT (SELECT e.date, e.gst_split FROM entries e WHERE e.id = NEW.entry_id);
END;
CREATE TRIGGER entries_line_days AFTER UPDATE OF id, date, gst_split ON entries BEGIN
  UPDATE entry_lines SET (day, gs) = (NEW.date, NEW.gst_split) WHERE entry_id = NEW.id;
END;
