-- Kept for the migration of another change that lands beside this one; it
-- does nothing.
SELECT 1;
