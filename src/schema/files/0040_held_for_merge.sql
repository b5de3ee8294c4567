-- Held for a step of a branch merged alongside; replaced by that step at the merge.
SELECT 1;
