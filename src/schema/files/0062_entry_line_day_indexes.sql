-- The money voucher lines by their copy of the voucher's date, each index
-- holding what a posting reads of a line. A ledger's lines of a period (and
-- the days of the month its sum before a day reads one by one) are one range
-- of the first, not every line the ledger ever had, each looked up with its
-- voucher; the parties' balances of a day read the lines on parties up to or
-- after it as one range of the second. The first leads with the account, so
-- it stands in for the index on the account alone.
CREATE INDEX entry_lines_account_day ON entry_lines(account, day, amount, tax, itc);
CREATE INDEX entry_lines_party_day ON entry_lines(day, account, amount, tax, itc) WHERE substr(account, 1, 2) = 'p:';
DROP INDEX entry_lines_account;
