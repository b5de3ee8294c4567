CREATE TABLE users (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('admin', 'user')),
  pin TEXT NOT NULL DEFAULT '',
  perms TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  last_login TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX users_name ON users(name COLLATE NOCASE);
INSERT INTO users(id, name, role, created_at) VALUES
  ('admin', 'Admin', 'admin', datetime('now')),
  ('staff', 'Staff', 'user', datetime('now'));
CREATE TABLE sessions (
  token TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  seen_at TEXT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
ALTER TABLE sales ADD COLUMN user_name TEXT NOT NULL DEFAULT '';
ALTER TABLE entries ADD COLUMN user_name TEXT NOT NULL DEFAULT '';
