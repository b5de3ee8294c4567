// The company database at the current schema number: its shape against the
// golden dump beside this test, and what its constraints mean for rows.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "schema_testing.h"
#include "schema/schema.h"

namespace zlm::schema {
namespace {

using schematest::rows;
using sqlite::Conn;
using sqlite::Db;
using sqlite::SqliteError;

// ZLM_SOURCE_DIR is fixed at build time, so the dump is read from and written to the source tree
// whatever directory the test runs in.
const std::string kGoldenDump = std::string(ZLM_SOURCE_DIR) + "/tests/schema/testdata/schema.sql";

// Gives each test its own freshly migrated database and one connection held for the whole test, so
// rows inserted by one test can't collide with those of another.
class Schema : public schematest::TempDb {
 protected:
  void SetUp() override {
    TempDb::SetUp();
    db = open();
    Migrate(*db);
    lease = db->acquire();
  }
  void TearDown() override {
    // Teardown runs setup in reverse: the connection is let go before the database closes, and the
    // base class cleans up last.
    lease = {};
    db->close();
    TempDb::TearDown();
  }
  // Usable only between SetUp and TearDown, while the lease holds a connection.
  Conn& c() { return *lease; }
  std::shared_ptr<Db> db;
  Db::Lease lease;
};

// A new database holds exactly the schema of the golden dump. After a
// deliberate change to the schema (a new migration), write the dump again:
//   ZLM_WRITE_SCHEMA_DUMP=1 build/test_schema --gtest_filter='Schema.MatchesTheGoldenDump'
// and read its difference in the commit.
TEST_F(Schema, MatchesTheGoldenDump) {
  std::string got = schematest::dump(c());
  // Only the variable's presence counts, so an empty value or 0 also rewrites the dump. The skip
  // keeps such a run from being reported as a comparison that passed.
  if (std::getenv("ZLM_WRITE_SCHEMA_DUMP")) {
    std::ofstream(kGoldenDump, std::ios::binary | std::ios::trunc) << got;
    GTEST_SKIP() << "wrote " << kGoldenDump;
  }
  // Binary mode here and in the write above keeps line endings untouched, since the comparison is
  // byte for byte.
  std::ifstream in(kGoldenDump, std::ios::binary);
  ASSERT_TRUE(in) << kGoldenDump;
  std::string want{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(got, want) << "the schema differs from " << kGoldenDump;
}

// What the constraints mean for the rows that the rest of the system writes.
TEST_F(Schema, VoucherDeleteCascadesAndItemInUseCannotGo) {
  // Parents go in before the rows that refer to them: the item and the sale first, then the line
  // and the payment.
  c().execScript(R"sql(
    INSERT INTO items(id, sector, name, price, created_at, updated_at) VALUES ('i1', 'general', 'Soap', 100, 't', 't');
    INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable, tax,
                      round_off, total, paid, due, created_at)
      VALUES ('s1', 'A', 1, '2024-04-01', 'general', 'inclusive', 100, 0, 0, 100, 0, 0, 100, 100, 0, 't');
    INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, amount)
      VALUES ('s1', 1, 'i1', 'Soap', 'PCS', 1.5, 100, 0, 0, 0, 150, 0, 150);
    INSERT INTO sale_payments(sale_id, ln, mode, amount) VALUES ('s1', 1, 'cash', 150);
  )sql");
  // A quantity column keeps a fractional value as a real number.
  EXPECT_EQ(rows(c(), "SELECT qty, typeof(qty), per, free FROM sale_lines"),
            std::vector<std::string>{"1.5r|real|1r|0r"});
  // This has to come before the sale is deleted: the line of s1 still refers to i1, and that
  // reference is what blocks the delete.
  EXPECT_THROW(c().exec("DELETE FROM items WHERE id = 'i1'"), SqliteError);
  c().exec("DELETE FROM sales WHERE id = 's1'");
  // Adding the two counts checks both child tables at once, as a row left in either would make the
  // sum nonzero.
  EXPECT_EQ(c().oneInt("SELECT (SELECT count(*) FROM sale_lines) + (SELECT count(*) FROM sale_payments)"), 0);
  // Item i1 survived the refused delete, so the missing sale 'nope' is the only broken reference
  // here.
  EXPECT_THROW(c().exec("INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
                        "taxable, tax, amount) VALUES ('nope', 1, 'i1', 'x', 'PCS', 1, 1, 0, 0, 0, 1, 0, 1)"),
               SqliteError);
}

TEST_F(Schema, OneLiveOrderPerTable) {
  // These rows must all be accepted: closed o1 doesn't stop open o2 from taking t1, and o3 and o4
  // are both open with no table.
  c().execScript(R"sql(
    INSERT INTO dine_tables(id, name, created_at) VALUES ('t1', 'T1', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o1', 'd', 1, 'dine', 't1', 'closed', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o2', 'd', 2, 'dine', 't1', 'open', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o3', 'd', 3, 'takeaway', NULL, 'open', 't');
    INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) VALUES ('o4', 'd', 4, 'takeaway', NULL, 'open', 't');
  )sql");
  // Status 'billing' counts as live too, so o5 collides with open o2 on t1. Its number 5 is
  // unused, which rules out a clash there.
  EXPECT_THROW(c().exec("INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) "
                        "VALUES ('o5', 'd', 5, 'dine', 't1', 'billing', 't')"),
               SqliteError);
  // A table id must name an existing table, though NULL was accepted above.
  EXPECT_THROW(c().exec("INSERT INTO dine_orders(id, day, no, channel, table_id, status, opened_at) "
                        "VALUES ('o6', 'd', 6, 'dine', 'missing', 'open', 't')"),
               SqliteError);
}

TEST_F(Schema, MobileIsUniqueOnlyWhenGiven) {
  // p1 and p2 both leave out the mobile and don't clash; p3 takes '98', which p4 then fails to
  // reuse.
  c().execScript(R"sql(
    INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p1', 'A', 't', 't');
    INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p2', 'B', 't', 't');
    INSERT INTO parties(id, name, mobile, created_at, updated_at) VALUES ('p3', 'C', '98', 't', 't');
  )sql");
  EXPECT_THROW(c().exec("INSERT INTO parties(id, name, mobile, created_at, updated_at) VALUES ('p4', 'D', '98', 't', 't')"),
               SqliteError);
  // The insert of p1 named no group, so the value comes from the schema itself.
  EXPECT_EQ(c().oneText("SELECT group_id FROM parties WHERE id = 'p1'"), "debtors");
}

TEST_F(Schema, ChecksRefuseOutOfRangeValues) {
  // Each statement is meant to break one rule only. The ADMIN row relies on a user already present
  // after migration, because this test adds none.
  const char* bad[] = {
      "INSERT INTO items(id, sector, name, price, created_at, updated_at) VALUES ('a', 's', 'n', -1, 't', 't')",
      "INSERT INTO items(id, sector, name, price, tax_bp, created_at, updated_at) VALUES ('a', 's', 'n', 1, 10001, 't', 't')",
      "INSERT INTO users(id, name, role, created_at) VALUES ('u', 'U', 'boss', 't')",
      "INSERT INTO users(id, name, role, created_at) VALUES ('u', 'ADMIN', 'user', 't')",  // name without case
      "INSERT INTO wa_outbox(id, kind, phone, body, state, next_at, created_at) VALUES ('w', 'k', 'p', 'b', 'lost', 't', 't')",
      "INSERT INTO entries(id, kind, series, no, date, total, created_at) VALUES ('e', 'gift', 'A', 1, 'd', 1, 't')",
  };
  for (const char* sql : bad) EXPECT_THROW(c().exec(sql), SqliteError) << sql;
  // The same row as the refused one with state 'lost', now without a state: it goes in, which pins
  // the earlier refusal on that value. It is the table's only row, so the query below needs no
  // filter.
  c().exec("INSERT INTO wa_outbox(id, kind, phone, body, next_at, created_at) VALUES ('w', 'k', 'p', 'b', 't', 't')");
  EXPECT_EQ(c().oneText("SELECT state FROM wa_outbox"), "queued");
}

}  // namespace
}  // namespace zlm::schema
