-- The cost book's checkpoint, kept so that a restart replays only the
-- history after it: the replay's state at the checkpoint and the costed
-- lines before it, written by the book in parts (part 0 says which book
-- they belong to: the newest cost_changes row it was built under). A
-- change dated before the checkpoint makes the book replay its history
-- from the start and write the parts again; parts that do not match what
-- part 0 says are read as none.
CREATE TABLE cost_checkpoint (
  part INTEGER PRIMARY KEY,
  data BLOB NOT NULL
);
