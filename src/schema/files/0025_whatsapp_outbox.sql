CREATE TABLE wa_outbox (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL DEFAULT '',
  ref_no TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  doc_name TEXT NOT NULL DEFAULT '',
  doc BLOB,
  state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'sent', 'failed', 'cancelled')),
  tries INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  next_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  sent_at TEXT NOT NULL DEFAULT '',
  user_name TEXT NOT NULL DEFAULT ''
);
CREATE INDEX wa_outbox_due ON wa_outbox(state, next_at);
CREATE INDEX wa_outbox_ref ON wa_outbox(ref, created_at);
CREATE INDEX wa_outbox_created ON wa_outbox(created_at);
