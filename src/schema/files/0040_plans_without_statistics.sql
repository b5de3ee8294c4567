-- A party's money vouchers are found by the party: matching advances against
-- a credit bill, and the foreign key's check when a party goes, read them
-- through this index instead of every voucher.
CREATE INDEX entries_party ON entries(party_id);
