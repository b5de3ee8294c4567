-- This number is held for a change made beside this one; the two are put in
-- order when they meet, and this step then goes.
SELECT 1;
