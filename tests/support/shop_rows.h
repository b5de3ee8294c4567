#pragma once
// A company with a row in every table that clearing looks at, and the row
// counts to check what it left.
#include <map>
#include <string>

#include "sqlite/db.h"

namespace zlm::testing {

// Two groups (one inside the other), two items, opening stock, one code
// added by hand and one by a bill, a photo, a learnt supplier name, two
// parties, a salesman, two bills (one cancelled) with a line and a payment,
// a receipt set off against a bill, a restaurant order with a kitchen ticket,
// a queued message, a stock audit, numbering counters, year records, an
// account opening balance, an attribute and a table.
inline constexpr const char* kShopRows = R"sql(
INSERT INTO item_groups(id, sector, name, created_at, updated_at) VALUES
  ('g1', 'general', 'Soaps', 't', 't'), ('g2', 'general', 'Bath', 't', 't');
UPDATE item_groups SET parent_id = 'g2' WHERE id = 'g1';
INSERT INTO items(id, sector, name, price, group_id, created_at, updated_at) VALUES
  ('i1', 'general', 'Soap', 1000, 'g1', 't', 't'), ('i2', 'general', 'Oil', 2000, NULL, 't', 't');
INSERT INTO opening_stock(item_id, qty, rate, date) VALUES ('i1', 5000, 900, '2026-04-01');
INSERT INTO item_barcodes(item_id, code, sale_id, added) VALUES ('i1', '890001', '', 't'), ('i2', '890002', 's1', 't');
INSERT INTO item_photos(item_id, full, thumb) VALUES ('i1', x'00', x'00');
INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p1', 'Asha', 't', 't'), ('p2', 'Kiran Traders', 't', 't');
INSERT INTO bill_names(supplier, bill_name, item_id, used_at) VALUES ('p2', 'SOAP 100G', 'i1', 't');
INSERT INTO people(id, kind, name, created_at) VALUES ('m1', 'salesman', 'Raju', 't');
INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, bill_disc,
                  taxable, tax, round_off, total, paid, due, created_at, cancelled) VALUES
  ('s1', 'A', 1, '2026-04-02', 'general', 'inclusive', 'p1', 1000, 0, 0, 1000, 0, 0, 1000, 500, 500, 't', ''),
  ('s2', 'A', 2, '2026-04-02', 'general', 'inclusive', NULL, 2000, 0, 0, 2000, 0, 0, 2000, 0, 2000, 't', 't');
INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, amount)
  VALUES ('s1', 1, 'i1', 'Soap', 'PCS', 1000, 1000, 0, 0, 0, 1000, 0, 1000);
INSERT INTO sale_payments(sale_id, ln, mode, amount) VALUES ('s1', 1, 'cash', 500);
INSERT INTO entries(id, kind, series, no, date, party_id, total, created_at) VALUES
  ('e1', 'receipt', 'R', 1, '2026-04-02', 'p1', 500, 't');
INSERT INTO entry_lines(entry_id, ln, account, amount) VALUES ('e1', 1, 'cash', 500);
INSERT INTO entry_bills(entry_id, sale_id, amount) VALUES ('e1', 's1', 500);
INSERT INTO adv_adjust(sale_id, entry_id, bp, taxable, tax) VALUES ('s1', 'e1', 500, 476, 24);
INSERT INTO dine_tables(id, name, created_at) VALUES ('t1', 'T1', 't');
INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES
  ('o1', '2026-04-02', 1, 'dine', 't1', 'open', 't');
INSERT INTO kots(id, order_id, day, no, kind, created_at) VALUES ('k1', 'o1', '2026-04-02', 1, 'new', 't');
INSERT INTO kot_lines(kot_id, ln, item_id, name, unit, qty, price) VALUES ('k1', 1, 'i2', 'Oil', 'PCS', 1000, 2000);
INSERT INTO dine_log(order_id, at, action) VALUES ('o1', 't', 'open');
INSERT INTO wa_outbox(id, kind, phone, body, next_at, created_at) VALUES ('w1', 'bill', '9876543210', 'Hi', 't', 't');
INSERT INTO stock_audits(id, no, sector, started_at) VALUES ('a1', 1, 'general', 't');
INSERT INTO stock_audit_items(audit_id, item_id, first_at, last_at) VALUES ('a1', 'i1', 't', 't');
INSERT INTO stock_audit_log(audit_id, item_id, how, at) VALUES ('a1', 'i1', 'scan', 't');
INSERT INTO counters(name, value) VALUES ('sale:A', 2), ('entry:R', 1), ('kot:2026-04-02', 1), ('dine:2026-04-02', 1),
  ('barcode', 7), ('label', 3);
INSERT INTO settings(key, value) VALUES ('book_years', '[]'), ('year_kept', '2026-04-01'), ('shop_note', 'kept');
UPDATE accounts SET opening = 5000, opening_date = '2026-04-01' WHERE id = 'cash';
INSERT INTO item_attrs(id, name) VALUES ('brand', 'Brand');
)sql";

// What a query of the form "SELECT count(*) FROM <table> [WHERE …]" gives
// for each key.
inline std::map<std::string, int64_t> countRows(sqlite::Conn& c, const std::map<std::string, std::string>& queries) {
  std::map<std::string, int64_t> out;
  for (const auto& [key, where] : queries) out[key] = c.oneInt("SELECT count(*) FROM " + where).value_or(-1);
  return out;
}

}  // namespace zlm::testing
