// Upgrading company databases from every older schema number.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "core/errors.h"
#include "schema_testing.h"
#include "schema/schema.h"

namespace zlm::schema {

using sqlite::Conn;
using sqlite::Db;
using sqlite::SqliteError;
namespace {

using schematest::rows;
using schematest::userVersion;
using Rows = std::vector<std::string>;

// Upgrades databases from older schema numbers and compares the result with fixed rows and with a
// database migrated from nothing. The Migrations fixture walks once through the schema numbers,
// keeps a copy of the database at each, and hands a test its own copy, into which rows valid at
// that number can be written. Migrate then runs the steps still to come, and queries turn the
// result into strings that are compared as whole lists. Seed lists, the table of upgrade cases and
// its SQL builders feed the parameterised tests; the remaining tests cover failure, untouched
// databases and step numbering.
const Rows kAccountGroups = {
    "capital|Capital Account|NULL|liability|0|1|10",
    "loans|Loans (Liability)|NULL|liability|0|1|20",
    "current_liabilities|Current Liabilities|NULL|liability|0|1|30",
    "duties|Duties & Taxes|current_liabilities|liability|0|1|31",
    "creditors|Sundry Creditors|current_liabilities|liability|0|1|32",
    "provisions|Provisions|current_liabilities|liability|0|1|33",
    "suspense|Suspense Account|NULL|liability|0|1|40",
    "fixed_assets|Fixed Assets|NULL|asset|0|1|50",
    "investments|Investments|NULL|asset|0|1|60",
    "current_assets|Current Assets|NULL|asset|0|1|70",
    "cash_in_hand|Cash-in-Hand|current_assets|asset|0|1|71",
    "bank_accounts|Bank Accounts|current_assets|asset|0|1|72",
    "debtors|Sundry Debtors|current_assets|asset|0|1|73",
    "stock_in_hand|Stock-in-Hand|current_assets|asset|0|1|74",
    "advances|Loans & Advances (Asset)|current_assets|asset|0|1|75",
    "sales_accounts|Sales Accounts|NULL|income|1|1|80",
    "direct_incomes|Direct Incomes|NULL|income|1|1|81",
    "purchase_accounts|Purchase Accounts|NULL|expense|1|1|90",
    "direct_expenses|Direct Expenses|NULL|expense|1|1|91",
    "indirect_incomes|Indirect Incomes|NULL|income|0|1|100",
    "indirect_expenses|Indirect Expenses|NULL|expense|0|1|110",
};

// id, name, group_id, opening, opening_date, system, tax_bp, pay_to, rcm.
const Rows kAccounts = {
    "cash|Cash|cash_in_hand|0||1|NULL||0",
    "upi|UPI / Bank|bank_accounts|0||1|NULL||0",
    "card|Card / Bank|bank_accounts|0||1|NULL||0",
    "sales|Sales|sales_accounts|0||1|NULL||0",
    "purchase|Purchase|purchase_accounts|0||1|NULL||0",
    "tax_out|Output Tax|duties|0||1|NULL||0",
    "tax_in|Input Tax|duties|0||1|NULL||0",
    "round_off|Round Off|indirect_expenses|0||1|NULL||0",
    "capital|Owner's Capital|capital|0||1|NULL||0",
    "exp_rent|Rent|indirect_expenses|0||0|NULL||0",
    "exp_power|Electricity|indirect_expenses|0||0|NULL||0",
    "exp_salary|Salary & Wages|indirect_expenses|0||0|NULL||0",
    "exp_phone|Telephone & Internet|indirect_expenses|0||0|NULL||0",
    "exp_travel|Travel & Petrol|indirect_expenses|0||0|NULL||0",
    "exp_repairs|Repairs & Maintenance|indirect_expenses|0||0|NULL||0",
    "exp_office|Office Expenses|indirect_expenses|0||0|NULL||0",
    "exp_stationery|Printing & Stationery|indirect_expenses|0||0|NULL||0",
    "exp_ads|Advertisement|indirect_expenses|0||0|NULL||0",
    "exp_bank|Bank Charges|indirect_expenses|0||0|NULL||0",
    "exp_misc|Miscellaneous Expenses|indirect_expenses|0||0|NULL||0",
    "exp_freight|Freight & Transport|direct_expenses|0||0|NULL||0",
    "exp_labour|Labour Charges|direct_expenses|0||0|NULL||0",
    "inc_commission|Commission Received|indirect_incomes|0||0|NULL||0",
    "inc_interest|Interest Received|indirect_incomes|0||0|NULL||0",
    "inc_discount|Discount Received|indirect_incomes|0||0|NULL||0",
    "inc_other|Other Income|indirect_incomes|0||0|NULL||0",
    "fa_furniture|Furniture & Fixtures|fixed_assets|0||0|NULL||0",
    "fa_vehicles|Vehicles|fixed_assets|0||0|NULL||0",
    "fa_computers|Computers & Equipment|fixed_assets|0||0|NULL||0",
    "drawings|Drawings|capital|0||0|NULL||0",
    "cgst_in|Input CGST|duties|0||1|NULL||0",
    "sgst_in|Input SGST|duties|0||1|NULL||0",
    "igst_in|Input IGST|duties|0||1|NULL||0",
    "cgst_out|Output CGST|duties|0||1|NULL||0",
    "sgst_out|Output SGST|duties|0||1|NULL||0",
    "igst_out|Output IGST|duties|0||1|NULL||0",
    "tds_payable|TDS Payable|duties|0||1|NULL||0",
    "tds_receivable|TDS Receivable|advances|0||1|NULL||0",
    "charges|Freight & Other Charges|direct_expenses|0||1|NULL||0",
    "rcm_payable|Tax Payable on Reverse Charge|duties|0||1|NULL||0",
    "gst_advance|Tax on Advances Received|duties|0||1|NULL||0",
    "cash_customer|Cash Customer|debtors|0||1|NULL||0",
};

// id, name, role, pin, perms, active, last_login.
const Rows kUsers = {"admin|Admin|admin|||1|", "staff|Staff|user|||1|"};

// Ordering by rowid gives the rows in the order they were inserted, so the comparison with
// kAccountGroups also holds the steps to the order in which they add groups. In the joined text a
// SQL NULL shows as NULL and an empty string as nothing between two bars.
const char* kGroupsSql =
    "SELECT id, name, parent_id, nature, direct, system, sort FROM account_groups ORDER BY rowid";
// created_at is left out because its value is the moment of the migration and can't stand in a
// fixed list; NewDatabaseHoldsExactlyTheSeedRows checks it by itself. An account added by a later
// step takes a higher rowid than the older ones, so a new seed account belongs at the end of
// kAccounts.
const char* kAccountsSql =
    "SELECT id, name, group_id, opening, opening_date, system, tax_bp, pay_to, rcm FROM accounts ORDER BY rowid";
const char* kUsersSql = "SELECT id, name, role, pin, perms, active, last_login FROM users ORDER BY rowid";
// The vouchers whose indexed texts match the query that follows.
const char* kEntryWordsFound =
    "SELECT t.entry_id FROM entry_words w JOIN entry_texts t ON t.n = w.rowid WHERE entry_words MATCH ";
// The parties whose indexed texts match the query that follows.
const char* kPartyWordsFound =
    "SELECT t.party_id FROM party_words w JOIN party_texts t ON t.n = w.rowid WHERE party_words MATCH ";
// The stored CREATE text is compared as well as the names, so two databases with equal columns but
// differently worded statements count as different. Sorting by type and name takes the order of
// creation out of the comparison. Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY are
// listed with a NULL sql.
const char* kSchemaSql = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";

// Base fixture for the tests that need an older database. What is costly to make, the walked
// copies and the reference schema, sits in function-local statics and is shared for the whole
// program run; the database a test changes is its own copy. The derived fixtures add a parameter
// and nothing else.
class Migrations : public schematest::TempDb {
 protected:
  // A database left by an older version: migrations up to n, then rows that
  // were valid at n.
  std::shared_ptr<Db> at(int n, const std::string& rowsSql = "") {
    // copy_file without options fails when the target exists, so a test can call at() once, and
    // must do so before opening its default database. The shared original is only read here, so
    // rows written by one test don't reach another.
    std::filesystem::copy_file(walkedTo(n), file());
    auto db = open();
    // A non-fatal check, since googletest's ASSERT macros can't be used in a function that returns
    // a value. It confirms that the copy is at the number asked for before any rows go in.
    EXPECT_EQ(userVersion(*db), n);
    // The rows are written at number n, before the caller runs Migrate, so the first schema step
    // to see them is n + 1. With n = 52, for example, the steps from 53 on work on them.
    if (!rowsSql.empty()) db->with([&](Conn& c) { c.execScript(rowsSql); });
    return db;
  }
  // Gives one string per row, with the columns joined by '|'. A statement that returns no rows,
  // such as an UPDATE, is carried out and gives an empty list; the upgrade cases use that to mix
  // writes with queries. Real numbers carry an r, so 1.5r can be told from an integer.
  Rows q(Db& db, const std::string& sql) {
    return db.with([&](Conn& c) { return rows(c, sql); });
  }
  // The schema of a new database, migrated once per program.
  Rows freshSchema() {
    // The first test to call this builds the reference in its own directory; later calls return
    // the kept strings and open nothing. The lambda uses this only while the static is being
    // initialised, so nothing refers to that first fixture afterwards. If building it throws, the
    // static stays unset and the next call tries again.
    static const Rows schema = [this] {
      auto fresh = open("fresh.db");
      Migrate(*fresh);
      return q(*fresh, kSchemaSql);
    }();
    return schema;
  }
  std::string bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  // A database at every schema number 0..kSchemaVersion, made once per program
  // by one walk through the steps, each its own Migrate as before: a test
  // starting at n copies its file instead of running steps 1..n again.
  static const std::string& walkedTo(int n) {
    // dir is declared before files because the walk writes into it, and statics are destroyed in
    // reverse order, so the directory outlives the list of paths. Both last until the program
    // ends, which is what lets later tests copy from them.
    static const zlm::testing::TempDir dir;
    static const std::vector<std::string> files = [] {
      std::vector<std::string> out;
      // One database stays open for the whole walk and is copied after each round. v3.db therefore
      // holds a database that went through steps 1, 2 and 3 in separate migrations, and making it
      // took just one step more than v2.db.
      auto db = Db::open({.path = dir / "walk.db", .foreignKeys = true, .immediate = true}, 1);
      for (int v = 0; v <= kSchemaVersion; ++v) {
        sqlite::Migrate(*db, Steps(), v);
        // at(n) finds its copy by position, so one taken at another number would give later tests
        // the wrong starting point. Throwing ends the walk at once, before that copy is made.
        if (userVersion(*db) != v) throw std::runtime_error("the walk stopped before " + std::to_string(v));
        // Between transactions with a rollback journal the file is whole.
        if (std::filesystem::exists(dir / "walk.db-wal")) throw std::runtime_error("the walk kept a log");
        out.push_back(dir / ("v" + std::to_string(v) + ".db"));
        std::filesystem::copy_file(dir / "walk.db", out.back());
      }
      db->close();
      return out;
    }();
    // The range is checked: a number above kSchemaVersion throws std::out_of_range, and so does a
    // negative one, which turns into a huge index.
    return files.at(n);
  }
};

// Starts with nothing in the database, so the steps run from the first to the last in one Migrate.
// The lists are compared whole: a missing, extra, changed or misplaced row fails.
TEST_F(Migrations, NewDatabaseHoldsExactlyTheSeedRows) {
  auto db = open();
  Migrate(*db);
  EXPECT_EQ(userVersion(*db), kSchemaVersion);
  EXPECT_EQ(q(*db, kGroupsSql), kAccountGroups);
  EXPECT_EQ(q(*db, kAccountsSql), kAccounts);
  EXPECT_EQ(q(*db, kUsersSql), kUsers);
  // Seeded rows carry the database's own UTC time: "YYYY-MM-DD HH:MM:SS".
  for (const char* sql : {"SELECT created_at FROM accounts", "SELECT created_at FROM users"})
    for (const auto& t : q(*db, sql)) {
      // regex_match has to cover the whole text, so a value with a T between date and time, or
      // with a zone offset after it, is refused.
      EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << t;
      // The age in seconds is worked out by SQLite and may be up to 60 either way, which leaves
      // room for a slow run. The check also catches local time: at an offset of +05:30 the
      // difference would be 19800 seconds.
      EXPECT_LE(std::abs(std::stoll(q(*db, "SELECT unixepoch('now') - unixepoch('" + t + "')")[0])), 60) << t;
    }
  // The settings hold only the mark of the data step; every other table
  // starts empty, but for the word index's own bookkeeping tables.
  EXPECT_EQ(q(*db, "SELECT key, value FROM settings"), Rows{"entry_gst_split|1"});
  // The word indexes are virtual tables. The loop below leaves them out by their CREATE VIRTUAL
  // text, so they are counted here one by one.
  EXPECT_EQ(q(*db, "SELECT count(*) FROM item_words"), Rows{"0"});
  EXPECT_EQ(q(*db, "SELECT count(*) FROM sale_words"), Rows{"0"});
  EXPECT_EQ(q(*db, "SELECT count(*) FROM entry_words"), Rows{"0"});
  EXPECT_EQ(q(*db, "SELECT count(*) FROM party_words"), Rows{"0"});
  // In LIKE an underscore matches any single character, so it is escaped to make the prefixes
  // literal. An FTS5 index keeps rows in its own helper tables even when nothing is indexed, which
  // is why tables such as item_words_data and item_words_config are not expected to be empty. A
  // new word index needs its own exclusion here and its own count above.
  for (const auto& t : q(*db,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                         "AND name NOT IN ('account_groups', 'accounts', 'users', 'settings') "
                         "AND name NOT LIKE 'item\\_words\\_%' ESCAPE '\\' "
                         "AND name NOT LIKE 'sale\\_words\\_%' ESCAPE '\\' "
                         "AND name NOT LIKE 'entry\\_words\\_%' ESCAPE '\\' "
                         "AND name NOT LIKE 'party\\_words\\_%' ESCAPE '\\'"))
    EXPECT_EQ(q(*db, "SELECT count(*) FROM " + t), Rows{"0"}) << t;
}

// A database at every older number reaches the same schema and seed rows,
// running only the migrations it lacks (a migration run twice would fail on
// its own ALTER TABLE or CREATE TABLE).
class FromEveryVersion : public Migrations, public ::testing::WithParamInterface<int> {};

// The older database has just the seed rows of its number, so the later steps must bring these to
// the same lists that a new database holds. Because the seed queries sort by rowid, the accounts
// must also have been added in the same order whatever the starting number.
TEST_P(FromEveryVersion, ReachesTheCurrentSchema) {
  auto db = at(GetParam());
  Migrate(*db);
  EXPECT_EQ(userVersion(*db), kSchemaVersion);
  EXPECT_EQ(q(*db, kSchemaSql), freshSchema());
  EXPECT_EQ(q(*db, kGroupsSql), kAccountGroups);
  EXPECT_EQ(q(*db, kAccountsSql), kAccounts);
  EXPECT_EQ(q(*db, kUsersSql), kUsers);
}

// Range leaves out its upper end, so the starting numbers are 0 to kSchemaVersion - 1. A database
// already at kSchemaVersion has no step left to run and is the subject of
// CurrentAndNewerFilesAreNotTouched. Raising kSchemaVersion adds a test here without further
// edits.
INSTANTIATE_TEST_SUITE_P(Schema, FromEveryVersion, ::testing::Range(0, kSchemaVersion));

// Rows written by an older version and what the migrations make of them.
struct Upgrade {
  // Becomes part of the googletest name, so it must be unique in the list and made of letters,
  // digits or underscores only.
  const char* name;
  // The step under test has to come after this number, or the rows are written too late for it to
  // see. Tables and columns named in the rows must exist by then, which is why sale0 and line0
  // take later columns such as vtype or stock_qty separately.
  int at;            // schema number the rows were written at
  // Pieces from several builders and hand-written statements are joined into one script, so each
  // statement needs its semicolon before the next begins. An UPDATE further on in the script can
  // replace values that the builders fix, such as bill_date or paid.
  std::string rows;  // SQL valid at that number
  // The pairs run in order on one database, so an UPDATE with an empty list changes what the
  // queries after it see; this checks that kept sums and indexes follow later writes as well as
  // the upgrade. An 'integrity-check' insert is an FTS5 command: it raises an error when the index
  // is inconsistent and returns no rows otherwise.
  std::vector<std::pair<std::string, Rows>> want;  // query after upgrading, its rows
};

// One letter more than the longest prescriber name that is taken over. In PrescribersBecomeDoctors
// the voucher with this name adds no doctor, while the one with kSixtyLetters does.
const std::string kLongName(61, 'x');
// The opening "Dr " is 3 letters and 57 more make 60, but each of those 57 takes two bytes, so the
// text is 3 + 114 = 117 bytes long. It is accepted when the limit counts letters; a limit of 60
// bytes would drop it.
const std::string kSixtyLetters = "Dr " + [] {
  std::string s;
  for (int i = 0; i < 57; ++i) s += "\u00e9";  // two bytes, one letter
  return s;
}();

// A voucher of the first schema: the columns every later one still has.
std::string sale0(const std::string& id, int no, const std::string& party, const std::string& attrs,
                  const std::string& extraCols = "", const std::string& extraVals = "") {
  // Extra columns are appended to the lists as they are, so both strings must start with a comma
  // and hold the same number of items, as in ", vtype" with ", 'purchase'". An empty party becomes
  // SQL NULL rather than an empty id. Unless a case changes it, the voucher is dated 2024-04-01
  // and has total 100, paid 100 and due 0, figures on which the expected sums rest. Text goes
  // between quotes unescaped, so a single quote inside attrs would end the literal early.
  return "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, party_id, attrs, gross, line_disc, "
         "bill_disc, taxable, tax, round_off, total, paid, due, created_at" +
         extraCols + ") VALUES ('" + id + "', 'A', " + std::to_string(no) + ", '2024-04-01', 'general', 'inclusive', " +
         (party.empty() ? "NULL" : "'" + party + "'") + ", '" + attrs + "', 100, 0, 0, 100, 0, 0, 100, 100, 0, 't'" +
         extraVals + ");\n";
}
// qty is written without quotes, so "2" arrives as an integer and "1.5" as a real, a difference
// the first case checks through typeof. Taxable and amount stay 100 whatever the quantity: in the
// stock cases a purchase line of 10 is worth 100 in all, or 10 each.
std::string line0(const std::string& sale, int ln, const std::string& item, const std::string& qty,
                  const std::string& extraCols = "", const std::string& extraVals = "") {
  return "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, "
         "amount" +
         extraCols + ") VALUES ('" + sale + "', " + std::to_string(ln) + ", '" + item + "', 'x', 'PCS', " + qty +
         ", 100, 0, 0, 0, 100, 0, 100" + extraVals + ");\n";
}
// One date fills both created_at and updated_at. In the item group case the two general items in
// Tea are dated 2024-01-02 and 2024-01-01, and the group made from them carries the earlier day.
// An item with a blank grp ends up without a group.
std::string item0(const std::string& id, const std::string& sector, const std::string& grp, const std::string& created,
                  const std::string& barcode = "") {
  return "INSERT INTO items(id, sector, name, grp, barcode, price, created_at, updated_at) VALUES ('" + id + "', '" +
         sector + "', 'n', '" + grp + "', '" + barcode + "', 100, '" + created + "', '" + created + "');\n";
}

// The account cases can be checked by counting. A database at number 4 has 9 accounts and a
// finished one 42, so 33 are added on the way. With my_rent and drawings already present, exp_rent
// and drawings are not added, and 9 + 2 + 31 is again 42. In the tax account case my_cgst merely
// shares a name, so cgst_in is still added, as "Input CGST (auto)"; tds_payable keeps its place by
// id, and the count is 43.
const std::vector<Upgrade>& upgrades() {
  // In the stock mark cases the kept quantities are thousandths. Item i1 buys 10 and sells 2.5, so
  // the mark of 2024-10-01 holds 7500. With i2, opened at 5 for 200 each and down to 4,
  // MarksHoldPartiesAndStockGroups expects 7500 + 4000 = 11500 and a worth of 75 + 800 = 875.
  // Moving the sale to December takes it out of that mark, leaving 15000 and 1100.
  static const std::vector<Upgrade> u = {
      {"StockQuantityIsTheNegativeOfTheQuantity",
       1,
       item0("i1", "general", "", "t") + sale0("s1", 1, "", "{}") + line0("s1", 1, "i1", "2") +
           line0("s1", 2, "i1", "1.5"),
       {{"SELECT ln, qty, stock_qty, typeof(stock_qty) FROM sale_lines ORDER BY ln",
         {"1|2|-2|integer", "2|1.5r|-1.5r|real"}},
        {"SELECT vtype, stock_effect, ledger_effect, tax_system, currency, sg FROM sales", {"sale|-1|1|gst|INR|1"}}}},
      {"ItemGroupsPerSectorAndPurchaseOnlyPartiesBecomeCreditors",
       3,
       item0("a", "general", "Tea", "2024-01-02") + item0("b", "general", "Tea", "2024-01-01") +
           item0("c", "pharmacy", "Tea", "2024-03-01") + item0("d", "general", "", "2024-01-01") +
           "INSERT INTO parties(id, name, created_at, updated_at) VALUES "
           "('p1', 'Only buys from', 't', 't'), ('p2', 'Both ways', 't', 't'), ('p3', 'No voucher', 't', 't'), "
           "('p4', 'Purchase return', 't', 't'), ('p5', 'Customer', 't', 't');\n" +
           sale0("s1", 1, "p1", "{}", ", vtype", ", 'purchase'") +
           sale0("s2", 2, "p2", "{}", ", vtype", ", 'purchase'") + sale0("s3", 3, "p2", "{}") +
           sale0("s4", 4, "p4", "{}", ", vtype", ", 'purchase_return'") + sale0("s5", 5, "p5", "{}") +
           sale0("s6", 6, "", "{}", ", vtype", ", 'quotation'"),
       {{"SELECT sector, name, parent_id, tax_bp, hsn, created_at, updated_at, length(id), id = lower(id) "
         "FROM item_groups ORDER BY sector",
         {"general|Tea|NULL|NULL|NULL|2024-01-01|2024-01-01|32|1",
          "pharmacy|Tea|NULL|NULL|NULL|2024-03-01|2024-03-01|32|1"}},
        {"SELECT i.id, i.grp, g.sector, i.own_tax, i.stockable FROM items i "
         "LEFT JOIN item_groups g ON g.id = i.group_id ORDER BY i.id",
         {"a|Tea|general|1|1", "b|Tea|general|1|1", "c|Tea|pharmacy|1|1", "d||NULL|1|1"}},
        {"SELECT id, group_id, opening FROM parties ORDER BY id",
         {"p1|creditors|0", "p2|debtors|0", "p3|debtors|0", "p4|creditors|0", "p5|debtors|0"}}}},
      {"OfferedAccountsGiveWayToSameIdOrNameWithoutCase",
       4,
       "INSERT INTO accounts(id, name, group_id, created_at) VALUES ('my_rent', 'rent', 'indirect_expenses', 't'), "
       "('drawings', 'Personal', 'capital', 't');",
       {{"SELECT id, name, system FROM accounts WHERE id IN ('my_rent', 'exp_rent', 'drawings', 'exp_power') "
         "ORDER BY id",
         {"drawings|Personal|0", "exp_power|Electricity|0", "my_rent|rent|0"}},
        {"SELECT count(*) FROM accounts", {"42"}}}},
      {"PurchaseSideVouchersGetNegativeSign",
       5,
       sale0("s1", 1, "", "{}", ", vtype", ", 'purchase'") +
           sale0("s2", 2, "", "{}", ", vtype", ", 'purchase_return'") + sale0("s3", 3, "", "{}") +
           sale0("s4", 4, "", "{}", ", vtype", ", 'sale_return'"),
       {{"SELECT id, sg, return_of, cancelled, refund FROM sales ORDER BY id",
         {"s1|-1|||0", "s2|-1|||0", "s3|1|||0", "s4|1|||0"}}}},
      {"PrescribersBecomeDoctors",
       10,
       sale0("s1", 1, "", R"({"prescribedBy":" Dr Rao "})") + sale0("s2", 2, "", R"({"prescribedBy":"DR RAO"})") +
           sale0("s3", 3, "", R"({"prescribedBy":")" + kLongName + R"("})") +
           sale0("s4", 4, "", R"({"prescribedBy":")" + kSixtyLetters + R"("})") +
           sale0("s5", 5, "", R"({"prescribedBy":42})") + sale0("s6", 6, "", "not json") +
           sale0("s7", 7, "", R"({"prescribedBy":"   "})") + sale0("s8", 8, "", "[1,2]") +
           sale0("s9", 9, "", R"({"prescribedBy":"Dr Mehta","other":1})") +
           sale0("s10", 10, "", R"({"prescribedBy":"Dr Mehta"})"),
       {{"SELECT kind, name, active, length(id) FROM people ORDER BY name",
         {"doctor|Dr Mehta|1|32", "doctor|Dr Rao|1|32", "doctor|" + kSixtyLetters + "|1|32"}},
        {"SELECT count(*) FROM sales", {"10"}}}},
      {"BatchesTurnUpperCase",
       12,
       item0("i1", "general", "", "t") + sale0("s1", 1, "", "{}") +
           line0("s1", 1, "i1", "1", ", batch", ", 'x-9y\u00e9'") + line0("s1", 2, "i1", "1") +
           "INSERT INTO opening_stock(item_id, qty, rate, batch, date) VALUES ('i1', 2.5, 10, 'ab1', '2024-04-01');",
       {{"SELECT batch, mfg FROM sale_lines ORDER BY ln", {"X-9Y\u00e9|", "|"}},
        {"SELECT batch, qty, mfg FROM opening_stock", {"AB1|2.5r|"}}}},
      {"LinesTakeTheirItemsBarcode",
       13,
       item0("i1", "general", "", "t", "890") + item0("i2", "general", "", "t") + sale0("s1", 1, "", "{}") +
           line0("s1", 1, "i1", "1") + line0("s1", 2, "i2", "1"),
       {{"SELECT ln, barcode FROM sale_lines ORDER BY ln", {"1|890", "2|"}}}},
      {"CodesTakeTheAttributesOfTheLineThatAddedThem",
       16,
       item0("i1", "general", "", "t") + item0("i2", "general", "", "t") + sale0("s1", 1, "", "{}") +
           line0("s1", 1, "i2", "1", ", barcode, attrs", R"(, 'C1', '{"size":"XL"}')") +
           line0("s1", 2, "i1", "1", ", barcode, attrs", R"(, 'C1', '{"size":"M"}')") +
           line0("s1", 3, "i1", "1", ", barcode, attrs", ", 'C2', '{ }'") +
           line0("s1", 4, "i1", "1", ", barcode, attrs", ", 'C4', 'oops'") +
           line0("s1", 5, "i1", "1", ", barcode, attrs", ", 'C5', '[1]'") +
           "INSERT INTO item_barcodes(item_id, code, sale_id, added) VALUES ('i1', 'C1', 's1', 't'), "
           "('i1', 'C2', 's1', 't'), ('i1', 'C3', '', 't'), ('i1', 'C4', 's1', 't'), ('i1', 'C5', 's1', 't');",
       {{"SELECT code, attrs FROM item_barcodes ORDER BY code",
         {R"(C1|{"size":"M"})", "C2|{}", "C3|{}", "C4|{}", "C5|{}"}}}},
      {"OldKitchenLinesCountAsServed",
       18,
       item0("i1", "general", "", "t") +
           "INSERT INTO dine_orders(id, day, no, channel, status, opened_at) VALUES ('o1', 'd', 1, 'takeaway', "
           "'open', 't');\n"
           "INSERT INTO kots(id, order_id, day, no, kind, created_at, printed_at) VALUES "
           "('k1', 'o1', 'd', 1, 'new', 't', 'P1'), ('k2', 'o1', 'd', 2, 'new', 't', '');\n"
           "INSERT INTO kot_lines(kot_id, ln, item_id, name, unit, qty, price) VALUES "
           "('k1', 1, 'i1', 'n', 'PCS', 1, 5), ('k2', 1, 'i1', 'n', 'PCS', 2, 5);",
       {{"SELECT kot_id, station, state, state_at, printed_at, voided FROM kot_lines ORDER BY kot_id",
         {"k1|main|served||P1|0", "k2|main|served|||0"}}}},
      {"TaxAccountsMarkASameNameAndKeepAnExistingId",
       27,
       "INSERT INTO accounts(id, name, group_id, created_at) VALUES ('my_cgst', 'input cgst', 'duties', 't'), "
       "('tds_payable', 'My TDS', 'current_liabilities', 't');",
       {{"SELECT id, name, group_id, system FROM accounts WHERE id IN ('my_cgst', 'cgst_in', 'sgst_in', "
         "'tds_payable', 'tds_receivable') ORDER BY id",
         {"cgst_in|Input CGST (auto)|duties|1", "my_cgst|input cgst|duties|0", "sgst_in|Input SGST|duties|1",
          "tds_payable|My TDS|current_liabilities|0", "tds_receivable|TDS Receivable|advances|1"}},
        {"SELECT count(*) FROM accounts", {"43"}}}},
      {"OldSessionsStayApprovedAndLocal",
       28,
       "INSERT INTO sessions(token, user_id, created_at, seen_at) VALUES ('tok', 'admin', 't', 't');",
       {{"SELECT token, remote, approved, ip FROM sessions", {"tok|0|1|"}}}},
      {"ChargesAccountIsKeptWhenItsIdExists",
       35,
       "INSERT INTO accounts(id, name, group_id, created_at) VALUES ('charges', 'Charges X', 'indirect_expenses', "
       "'t');",
       {{"SELECT id, name, group_id, system, created_at FROM accounts WHERE id = 'charges'",
         {"charges|Charges X|indirect_expenses|0|t"}},
        {"SELECT count(*) FROM accounts", {"42"}}}},
      {"AdvanceAccountsFollowTheSameRules",
       36,
       "INSERT INTO accounts(id, name, group_id, created_at) VALUES ('my_adv', 'TAX ON ADVANCES RECEIVED', "
       "'duties', 't'), ('rcm_payable', 'Reverse charge', 'duties', 't');",
       {{"SELECT id, name, system, rcm FROM accounts WHERE id IN ('my_adv', 'gst_advance', 'rcm_payable') ORDER BY id",
         {"gst_advance|Tax on Advances Received (auto)|1|0", "my_adv|TAX ON ADVANCES RECEIVED|0|0",
          "rcm_payable|Reverse charge|0|0"}}}},
      {"ItemTextIsIndexed",
       37,
       "INSERT INTO items(id, sector, name, grp, hsn, attrs, price, created_at, updated_at) VALUES"
       " ('w1', 'general', 'Cotton Kurta', 'Garments', '6109', '{\"brand\":\"Khadi\",\"size\":42}', 100, 't', 't'),"
       " ('w2', 'general', 'Soap', '', '', 'not json', 100, 't', 't');\n",
       {{"SELECT t.item_id, w.body FROM item_texts t JOIN item_words w ON w.rowid = t.n ORDER BY t.item_id",
         {"w1|Cotton Kurta\nGarments\n6109\nKhadi\n42\n\n", "w2|Soap\n\n\nnot json\n\n"}},
        {"SELECT t.item_id FROM item_words w JOIN item_texts t ON t.n = w.rowid WHERE item_words MATCH '\"KHA\" "
         "\"HAD\"'",
         {"w1"}},
        {"INSERT INTO item_words(item_words, rank) VALUES ('integrity-check', 1)", {}}}},
      // A voucher's own text row takes the fields the searched list reads;
      // texts holding a NUL are indexed up to it, as LIKE reads them.
      {"BillTextsCarryTheListFields",
       43,
       sale0("s1", 7, "", "{}", ", party_name, note, cancelled",
             ", 'Shop' || char(0) || 'Hidden', 'ok', '2024-04-02'") +
           sale0("s2", 8, "", "{}", ", party_mobile, converted_to", ", '98100', 's1'") +
           item0("i", "general", "", "t") + line0("s2", 1, "i", "1") +
           "UPDATE sale_lines SET name = 'Tea' || char(0) || 'Dust';\nUPDATE sales SET due = 40 WHERE id = 's2';\n",
       {{"SELECT sale_id, ln, created_at, vtype, bill_date, status, ledger_effect, standing, live, total, paid, "
         "adjusted, "
         "due, replace(body, char(10), '/') FROM sale_texts ORDER BY sale_id, ln",
         {"s1|-1|t|sale|2024-04-01||1|0|0|100|100|0|0|Shop//A-7/ok",
          "s2|-1|t|sale|2024-04-01||1|1|0|100|100|0|40|/98100/A-8/",
          "s2|1|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|Tea"}},
        {"SELECT t.sale_id, t.ln, replace(w.body, char(10), '/') FROM sale_texts t JOIN sale_words w ON w.rowid = t.n "
         "ORDER BY t.sale_id, t.ln",
         {"s1|-1|Shop//A-7/ok", "s2|-1|/98100/A-8/", "s2|1|Tea"}},
        {"SELECT t.sale_id FROM sale_words w JOIN sale_texts t ON t.n = w.rowid WHERE sale_words MATCH '\"Hid\"' OR "
         "sale_words MATCH '\"Dus\"'",
         {}},
        {"INSERT INTO sale_words(sale_words, rank) VALUES ('integrity-check', 1)", {}}}},
      // Each item's longest run of digits, when six or more, from every
      // field its indexed text holds.
      {"ItemTextsCountTheirDigitsInARow",
       48,
       "INSERT INTO items(id, sector, name, grp, hsn, attrs, price, created_at, updated_at) VALUES"
       " ('d1', 'general', 'Soap 12345', '', '', '{}', 100, 't', 't'),"
       " ('d2', 'general', 'Tray 4006381333931', '', '', '{}', 100, 't', 't'),"
       " ('d3', 'general', 'Pail', 'Box 123456 set', '', '{}', 100, 't', 't'),"
       " ('d4', 'general', 'Mug', '', '85167200', '{}', 100, 't', 't'),"
       " ('d5', 'general', 'Cap', '', '', '{\"ean\":\"x8901234567y\",\"n\":1234567}', 100, 't', 't'),"
       " ('d6', 'general', '1234 5678 90', '', '', '{}', 100, 't', 't');\n",
       {{"SELECT item_id, digits FROM item_texts ORDER BY item_id", {"d1|0", "d2|13", "d3|6", "d4|8", "d5|10", "d6|0"}},
        {"UPDATE items SET name = 'Soap 1234567' WHERE id = 'd1'", {}},
        {"UPDATE items SET hsn = '' WHERE id = 'd4'", {}},
        {"SELECT item_id FROM item_texts WHERE digits > 0 AND digits >= 7 ORDER BY item_id", {"d1", "d2", "d5"}}}},
      // The postings of each month, summed from the rows already written: a
      // sale at IGST with charges, reverse charge and advance tax, a purchase
      // split into CGST and SGST, an order outside the books whose party still
      // takes its advance, payments on their stored ledger, and a voucher
      // with input tax under reverse charge.
      {"PostingsAreSummedByMonth",
       52,
       "INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p1', 'P', 't', 't');\n" +
           sale0("s1", 1, "p1", "{}") + sale0("s2", 2, "", "{}", ", vtype, sg", ", 'purchase', -1") +
           sale0("s3", 3, "p1", "{}", ", vtype, ledger_effect", ", 'sale_order', 0") +
           "UPDATE sales SET tax = 19, total = 119, igst = 1, extra = -5, rcm = 1, adv_tax = 7 WHERE id = 's1';\n"
           "UPDATE sales SET tax = 11, round_off = -1, bill_date = '2024-05-09' WHERE id = 's2';\n"
           "INSERT INTO sale_payments(sale_id, ln, mode, amount, ledger) VALUES ('s1', 1, 'upi', 60, 'b1'), "
           "('s3', 1, 'cash', 50, '');\n"
           "INSERT INTO entries(id, kind, series, no, date, money, total, created_at, gst_split) VALUES "
           "('e1', 'payment', 'E', 1, '2024-06-02', 'cash', 118, 't', 1);\n"
           "INSERT INTO entry_lines(entry_id, ln, account, amount, tax, itc, rcm) VALUES "
           "('e1', 0, 'cash', -118, 0, 1, 0), ('e1', 1, 'exp_rent', 100, 18, 1, 1);\n",
       {{"SELECT month, side, gsys, sg, n, tp, tn, xp, xn, hp, hn, rp, rn, ep, en, ne, cp, cn, nc, ap, an, bp, bn, na "
         "FROM bill_month_sums ORDER BY month",
         {"2024-04|1|2|1|1|100|0|19|0|9|0|0|0|0|-5|1|19|0|1|7|0|3|0|1",
          "2024-05|-1|1|-1|1|100|0|11|0|5|0|0|-1|0|0|0|0|0|0|0|0|0|0|0"}},
        {"SELECT key, month, n, dr, cr FROM ledger_month_sums ORDER BY key, month",
         {"b1|2024-04|1|60|0", "cash|2024-04|1|50|0", "cash|2024-06|1|0|118", "cgst_in|2024-06|1|9|0",
          "exp_rent|2024-06|1|100|0", "p:p1|2024-04|3|119|110", "rcm_payable|2024-06|1|0|18",
          "sgst_in|2024-06|1|9|0"}}}},
      // Each quarter with a bill marks its first day, and each mark holds the
      // lines dated before it; a bill moved later leaves the marks it passes,
      // and the first bill of a new quarter makes its mark from the last one.
      {"StockMarksHoldTheLinesBeforeThem",
       52,
       item0("i1", "general", "", "t") + item0("i2", "general", "", "t") +
           sale0("s1", 1, "", "{}", ", vtype", ", 'purchase'") + line0("s1", 1, "i1", "10", ", stock_qty", ", 10") +
           sale0("s2", 2, "", "{}") + line0("s2", 1, "i1", "2.5", ", stock_qty", ", -2.5") +
           line0("s2", 2, "i2", "1", ", stock_qty", ", -1") + sale0("s3", 3, "", "{}") +
           line0("s3", 1, "i2", "3", ", stock_qty", ", -3") +
           "UPDATE sales SET bill_date = CASE id WHEN 's1' THEN '2024-02-10' WHEN 's2' THEN '2024-05-05' "
           "ELSE '2024-11-20' END;\n",
       {{"SELECT day FROM stock_marks ORDER BY day", {"2024-01-01", "2024-04-01", "2024-10-01"}},
        {"SELECT mark, item_id, net, bqty, bval FROM item_mark_sums ORDER BY mark, item_id",
         {"2024-04-01|i1|10000|10000|100", "2024-10-01|i1|7500|10000|100", "2024-10-01|i2|-1000|0|0"}},
        {"UPDATE sales SET bill_date = '2024-12-01' WHERE id = 's2'", {}},
        {"INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, attrs, gross, line_disc, bill_disc, "
         "taxable, tax, round_off, total, paid, due, created_at) VALUES ('s9', 'A', 9, '2025-01-15', 'general', "
         "'inclusive', '{}', 0, 0, 0, 0, 0, 0, 0, 0, 0, 't')",
         {}},
        {"SELECT mark, item_id, net, bqty, bval FROM item_mark_sums WHERE net <> 0 OR bqty <> 0 OR bval <> 0 "
         "ORDER BY mark, item_id",
         {"2024-04-01|i1|10000|10000|100", "2024-10-01|i1|10000|10000|100", "2025-01-01|i1|7500|10000|100",
          "2025-01-01|i2|-4000|0|0"}}}},
      // Each mark made before the upgrade holds every party's postings dated
      // before it and their balances by sign (an opening counted once dated
      // before the mark), and every stockable item's stock and worth by its
      // group; a bill moved later leaves the marks it passes.
      {"MarksHoldPartiesAndStockGroups",
       65,
       item0("i1", "general", "", "t") + item0("i2", "general", "", "t") +
           "INSERT INTO parties(id, name, created_at, updated_at, opening, opening_date) VALUES "
           "('p1', 'One', 't', 't', -500, '2024-05-10'), ('p2', 'Two', 't', 't', 300, '');\n"
           "INSERT INTO opening_stock(item_id, qty, rate, date) VALUES ('i2', 5, 200, '2024-06-01');\n" +
           sale0("s1", 1, "p1", "{}", ", vtype", ", 'purchase'") + line0("s1", 1, "i1", "10", ", stock_qty", ", 10") +
           sale0("s2", 2, "p2", "{}") + line0("s2", 1, "i1", "2.5", ", stock_qty", ", -2.5") +
           line0("s2", 2, "i2", "1", ", stock_qty", ", -1") + sale0("s3", 3, "", "{}") +
           line0("s3", 1, "i2", "3", ", stock_qty", ", -3") +
           "UPDATE sales SET bill_date = CASE id WHEN 's1' THEN '2024-02-10' WHEN 's2' THEN '2024-05-05' "
           "ELSE '2024-11-20' END;\n"
           "INSERT INTO stock_marks(day) VALUES ('2024-01-01'), ('2024-10-01');\n"
           "INSERT INTO entries(id, kind, series, no, date, total, created_at) VALUES "
           "('e1', 'receipt', 'R', 1, '2024-04-01', 50, 't');\n"
           "INSERT INTO entry_lines(entry_id, ln, account, amount) VALUES ('e1', 1, 'p:p2', -50);\n",
       {{"SELECT day FROM stock_marks ORDER BY day", {"2024-01-01", "2024-04-01", "2024-10-01"}},
        {"SELECT mark, party_id, amount FROM party_mark_sums ORDER BY mark, party_id",
         {"2024-04-01|p1|100", "2024-10-01|p1|100", "2024-10-01|p2|50"}},
        {"SELECT mark, receivable, payable FROM party_mark_totals ORDER BY mark",
         {"2024-01-01|300|0", "2024-04-01|400|0", "2024-10-01|350|400"}},
        {"SELECT mark, group_id, items, qty, value, empty FROM item_mark_groups ORDER BY mark",
         {"2024-01-01||2|0|0|2", "2024-04-01||2|10000|100|1", "2024-10-01||2|11500|875|0"}},
        {"UPDATE sales SET bill_date = '2024-12-01' WHERE id = 's2'", {}},
        {"SELECT mark, party_id, amount FROM party_mark_sums WHERE amount <> 0 ORDER BY mark, party_id",
         {"2024-04-01|p1|100", "2024-10-01|p1|100", "2024-10-01|p2|-50"}},
        {"SELECT mark, receivable, payable FROM party_mark_totals ORDER BY mark",
         {"2024-01-01|300|0", "2024-04-01|400|0", "2024-10-01|250|400"}},
        {"SELECT mark, group_id, items, qty, value, empty FROM item_mark_groups ORDER BY mark",
         {"2024-01-01||2|0|0|2", "2024-04-01||2|10000|100|1", "2024-10-01||2|15000|1100|0"}}}},
      // A GSTIN the Parties screen kept under "gstin" moves to "taxId",
      // where the returns read it; a blank one goes; one the party already
      // has under "taxId" goes; another number under "taxId" keeps both.
      // Details that are not an object, or hold no text "gstin", stay.
      {"PartyGSTINBecomesItsTaxID",
       57,
       "INSERT INTO parties(id, name, attrs, created_at, updated_at) VALUES"
       " ('g1', 'Typed', '{\"city\":\"Pune\",\"gstin\":\" 27aapfu0939f1zv \"}', 't', 't'),"
       " ('g2', 'Blank', '{\"gstin\":\"  \",\"city\":\"Agra\"}', 't', 't'),"
       " ('g3', 'Same', '{\"taxId\":\"29AABCU9603R1ZM\",\"gstin\":\"29aabcu9603r1zm\"}', 't', 't'),"
       " ('g4', 'Other', '{\"taxId\":\"29AABCU9603R1ZM\",\"gstin\":\"27AAPFU0939F1ZV\"}', 't', 't'),"
       " ('g5', 'Empty tax id', '{\"taxId\":\" \",\"gstin\":\"27AAPFU0939F1ZV\"}', 't', 't'),"
       " ('g6', 'Null tax id', '{\"taxId\":null,\"gstin\":\"27AAPFU0939F1ZV\"}', 't', 't'),"
       " ('g7', 'Number', '{\"gstin\":27}', 't', 't'),"
       " ('g8', 'Broken', 'not json', 't', 't'),"
       " ('g9', 'List', '[{\"gstin\":\"27AAPFU0939F1ZV\"}]', 't', 't'),"
       " ('g10', 'Imported', '{\"taxId\":\"29AABCU9603R1ZM\"}', 't', 't');\n",
       {{"SELECT id, attrs, updated_at FROM parties WHERE id LIKE 'g%' ORDER BY length(id), id",
         {R"(g1|{"city":"Pune","taxId":"27AAPFU0939F1ZV"}|t)", R"(g2|{"city":"Agra"}|t)",
          R"(g3|{"taxId":"29AABCU9603R1ZM"}|t)", R"(g4|{"taxId":"29AABCU9603R1ZM","gstin":"27AAPFU0939F1ZV"}|t)",
          R"(g5|{"taxId":"27AAPFU0939F1ZV"}|t)", R"(g6|{"taxId":"27AAPFU0939F1ZV"}|t)", R"(g7|{"gstin":27}|t)",
          "g8|not json|t", R"(g9|[{"gstin":"27AAPFU0939F1ZV"}]|t)", R"(g10|{"taxId":"29AABCU9603R1ZM"}|t)"}}}},
      // A refund given before refunds kept their ledger takes the ledger its
      // mode reaches at the upgrade, as the books read it until then.
      {"RefundsKeepTheLedgerTheirModeReaches",
       58,
       "INSERT INTO accounts(id, name, group_id, created_at) VALUES ('b1', 'Bank', 'bank_accounts', 't');\n"
       "UPDATE accounts SET pay_to = 'b1' WHERE id = 'upi';\n" +
           sale0("s1", 1, "", "{}", ", cancelled, refund, refund_mode", ", '2024-04-02', 100, 'upi'") +
           sale0("s2", 2, "", "{}", ", cancelled, refund, refund_mode", ", '2024-04-02', 100, 'card'") +
           sale0("s3", 3, "", "{}", ", cancelled, refund, refund_mode", ", '2024-04-02', 100, 'cash'") +
           sale0("s4", 4, "", "{}", ", cancelled", ", '2024-04-02'") + sale0("s5", 5, "", "{}"),
       {{"SELECT id, refund_ledger FROM sales ORDER BY id", {"s1|b1", "s2|card", "s3|cash", "s4|", "s5|"}}}},
      // Money paid on a challan without a party that was made into a bill
      // waits on the cash customer, and the bill takes it over onto its
      // party, in the kept monthly sums and the party's total as well; a
      // bill without a party takes over no more than it left unpaid.
      {"ChallanMoneyWithoutAPartyMovesThroughTheCashCustomer",
       59,
       "INSERT INTO accounts(id, name, group_id, created_at) VALUES ('mine', 'cash customer', 'debtors', 't');\n"
       "INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p1', 'P', 't', 't');\n" +
           sale0("s1", 1, "", "{}", ", vtype, converted_to", ", 'sale_challan', 's2'") +
           sale0("s2", 2, "p1", "{}", ", adjusted", ", 100") + sale0("s3", 3, "", "{}") +
           sale0("s4", 4, "", "{}", ", vtype, converted_to", ", 'sale_challan', 's5'") +
           sale0("s5", 5, "", "{}", ", adjusted", ", 100") + "UPDATE sales SET paid = 40 WHERE id = 's5';\n" +
           "INSERT INTO sale_payments(sale_id, ln, mode, amount) VALUES ('s1', 1, 'cash', 100), "
           "('s3', 1, 'cash', 100), ('s4', 1, 'cash', 100);",
       {{"SELECT id, name, group_id, system FROM accounts WHERE id IN ('mine', 'cash_customer') ORDER BY id",
         {"cash_customer|Cash Customer (auto)|debtors|1", "mine|cash customer|debtors|0"}},
        {"SELECT id, walkin_adjusted FROM sales ORDER BY id", {"s1|0", "s2|100", "s3|0", "s4|0", "s5|60"}},
        {"SELECT sale_id, walkin FROM sale_payments ORDER BY sale_id", {"s1|1", "s3|0", "s4|1"}},
        {"SELECT key, month, n, dr, cr FROM ledger_month_sums WHERE key IN ('cash_customer', 'p:p1') ORDER BY key",
         {"cash_customer|2024-04|4|160|200", "p:p1|2024-04|2|100|100"}},
        {"SELECT amount FROM party_sums WHERE key = 'p:p1'", {"0"}}}},
      // The bill list's month and year sums are the day sums of each month
      // and year added up: days of one month join, a month apart joins only
      // in the year; a day sum past the 64-bit range leaves its month's and
      // year's sums past it too. Later writes move vouchers between months
      // and years and take out one deleted.
      {"BillListMonthAndYearSumsAddUpTheDays",
       63,
       sale0("s1", 1, "", "{}") + sale0("s2", 2, "", "{}") + sale0("s3", 3, "", "{}", ", cancelled", ", '2024-05-02'") +
           sale0("s4", 4, "", "{}", ", vtype", ", 'purchase'") +
           sale0("s5", 5, "", "{}", ", vtype, converted_to", ", 'sale_order', 's1'") + sale0("s6", 6, "", "{}") +
           "UPDATE sales SET paid = 40, due = 60 WHERE id = 's2';\n"
           "UPDATE sales SET bill_date = CASE id WHEN 's2' THEN '2024-04-15' WHEN 's3' THEN '2024-05-01' "
           "WHEN 's4' THEN '2024-12-31' WHEN 's5' THEN '2025-01-01' WHEN 's6' THEN '2024-04-30' ELSE bill_date END;\n"
           "UPDATE sale_sums SET got = 100.5 WHERE day = '2024-12-31';\n",
       {{"SELECT month, vtype, owing, bills, standing, live, total, typeof(got), due FROM sale_month_sums "
         "ORDER BY month, vtype, owing",
         {"2024-04|sale|0|2|2|2|200|integer|0", "2024-04|sale|1|1|1|1|100|integer|60",
          "2024-05|sale|0|1|0|0|0|integer|0", "2024-12|purchase|0|1|1|1|100|real|0",
          "2025-01|sale_order|0|1|1|0|100|integer|0"}},
        {"SELECT got FROM sale_month_sums WHERE month = '2024-04' ORDER BY owing", {"200", "40"}},
        {"SELECT year, vtype, owing, bills, standing, live, total, typeof(got), due FROM sale_year_sums "
         "ORDER BY year, vtype, owing",
         {"2024|purchase|0|1|1|1|100|real|0", "2024|sale|0|3|2|2|200|integer|0", "2024|sale|1|1|1|1|100|integer|60",
          "2025|sale_order|0|1|1|0|100|integer|0"}},
        {"UPDATE sales SET bill_date = '2024-05-20' WHERE id = 's6'", {}},
        {"UPDATE sales SET bill_date = '2024-11-30' WHERE id = 's5'", {}},
        {"DELETE FROM sales WHERE id = 's3'", {}},
        {"SELECT month, vtype, owing, bills, standing, live, total, got, due FROM sale_month_sums "
         "WHERE month <> '2024-12' ORDER BY month, vtype, owing",
         {"2024-04|sale|0|1|1|1|100|100|0", "2024-04|sale|1|1|1|1|100|40|60", "2024-05|sale|0|1|1|1|100|100|0",
          "2024-11|sale_order|0|1|1|0|100|100|0"}},
        {"SELECT year, vtype, owing, bills, standing, live, total, due FROM sale_year_sums ORDER BY year, vtype, owing",
         {"2024|purchase|0|1|1|1|100|0", "2024|sale|0|2|2|2|200|0", "2024|sale|1|1|1|1|100|60",
          "2024|sale_order|0|1|1|0|100|0"}}}},
      // The money vouchers' texts (party name, reference, narration and
      // series-number, each up to a NUL) are indexed at the upgrade, and
      // kept as vouchers are written, edited and deleted.
      {"MoneyVoucherTextsAreIndexed",
       64,
       "INSERT INTO entries(id, kind, series, no, date, party_name, ref, narration, total, created_at) VALUES "
       "('e1', 'receipt', 'RV', 7, '2024-04-01', 'Asha Traders', '', 'rent' || char(0) || 'xyz', 100, 't'), "
       "('e2', 'payment', 'PV', 12, '2024-04-02', '', 'chq 55', '', 50, 't');",
       {{std::string(kEntryWordsFound) + "'ash' ORDER BY 1", {"e1"}},
        {std::string(kEntryWordsFound) + "'xyz' ORDER BY 1", {}},
        {std::string(kEntryWordsFound) + "'\"RV-\" \"V-7\"' ORDER BY 1", {"e1"}},
        {std::string(kEntryWordsFound) + "'\"PV-\" \"-12\"' ORDER BY 1", {"e2"}},
        {std::string(kEntryWordsFound) + "'chq' ORDER BY 1", {"e2"}},
        {"UPDATE entries SET party_name = 'Mohan' WHERE id = 'e1'", {}},
        {"INSERT INTO entries(id, kind, series, no, date, narration, total, created_at) VALUES "
         "('e3', 'contra', 'CV', 1, '2024-04-03', 'to Asha', 10, 't')",
         {}},
        {std::string(kEntryWordsFound) + "'ash' ORDER BY 1", {"e3"}},
        {std::string(kEntryWordsFound) + "'moh' ORDER BY 1", {"e1"}},
        {"DELETE FROM entries WHERE id = 'e2'", {}},
        {std::string(kEntryWordsFound) + "'chq' ORDER BY 1", {}},
        {"SELECT count(*) FROM entry_words", {"2"}},
        {"SELECT entry_id FROM entry_texts ORDER BY 1", {"e1", "e3"}}}},
      // The parties' texts (name, mobile and each value of their details as
      // the list reads it, each up to a NUL) are indexed at the upgrade, and
      // kept as parties are written, edited and deleted.
      {"PartyTextsAreIndexed",
       66,
       "INSERT INTO parties(id, name, mobile, attrs, created_at, updated_at) VALUES "
       "('p1', 'Asha Traders', '9876543210', '{\"city\":\"Pune\",\"pin\":411001,\"gst\":true,\"x\":null,"
       "\"tags\":[\"wholesale\"],\"note\":\"abc\\u0000qrs\"}', 't', 't'), "
       "('p2', 'Bharat' || char(0) || 'Mills', '9111122222', 'not json {\"city\":\"Agra\"}', 't', 't'), "
       "('p3', 'Chetan', '9123400004', '[\"Surat\", 1.5]', 't', 't');",
       {{std::string(kPartyWordsFound) + "'ash' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'TRA' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'\"432\" \"210\"' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'PUN' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'\"110\" \"100\"' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'\"les\" \"sal\"' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'abc' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'qrs' ORDER BY 1", {}},
        {std::string(kPartyWordsFound) + "'\"bha\" \"rat\"' ORDER BY 1", {"p2"}},
        {std::string(kPartyWordsFound) + "'mil' ORDER BY 1", {}},
        {std::string(kPartyWordsFound) + "'\"911\" \"222\"' ORDER BY 1", {"p2"}},
        {std::string(kPartyWordsFound) + "'agr' ORDER BY 1", {}},
        {std::string(kPartyWordsFound) + "'sur' ORDER BY 1", {"p3"}},
        {std::string(kPartyWordsFound) + "'\"1.5\"' ORDER BY 1", {"p3"}},
        {"UPDATE parties SET name = 'Mohan' WHERE id = 'p1'", {}},
        {"UPDATE parties SET attrs = '{\"city\":\"Agra\"}' WHERE id = 'p1'", {}},
        {"UPDATE parties SET mobile = '9000000001' WHERE id = 'p3'", {}},
        {"INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p4', 'Asha Stores', 't', 't')", {}},
        {std::string(kPartyWordsFound) + "'ash' ORDER BY 1", {"p4"}},
        {std::string(kPartyWordsFound) + "'moh' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'agr' ORDER BY 1", {"p1"}},
        {std::string(kPartyWordsFound) + "'PUN' ORDER BY 1", {}},
        {std::string(kPartyWordsFound) + "'912' ORDER BY 1", {}},
        {std::string(kPartyWordsFound) + "'\"000\" \"001\"' ORDER BY 1", {"p3"}},
        {"DELETE FROM parties WHERE id = 'p2'", {}},
        {std::string(kPartyWordsFound) + "'\"bha\" \"rat\"' ORDER BY 1", {}},
        {"SELECT count(*) FROM party_words", {"3"}},
        {"SELECT party_id FROM party_texts ORDER BY 1", {"p1", "p3", "p4"}}}},
      // A line's row of sale_texts takes its name up to a NUL, as the index
      // holds it, at the upgrade and as lines are written, renamed and
      // deleted.
      {"BillLineTextsCarryTheirNames",
       67,
       item0("i", "general", "", "t") + sale0("s1", 7, "", "{}") + line0("s1", 1, "i", "1") +
           line0("s1", 2, "i", "1") + "UPDATE sale_lines SET name = 'Tea' || char(0) || 'Dust' WHERE ln = 2;\n",
       {{"SELECT ln, body FROM sale_texts WHERE ln >= 0 ORDER BY ln", {"1|x", "2|Tea"}},
        {"UPDATE sale_lines SET name = 'Soap' WHERE ln = 1", {}},
        {"INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, "
         "amount) VALUES ('s1', 3, 'i', 'Rice' || char(0) || 'x', 'PCS', 1, 100, 0, 0, 0, 100, 0, 100)",
         {}},
        {"DELETE FROM sale_lines WHERE ln = 2", {}},
        {"SELECT ln, body FROM sale_texts WHERE ln >= 0 ORDER BY ln", {"1|Soap", "3|Rice"}},
        {"SELECT t.ln, w.body FROM sale_texts t JOIN sale_words w ON w.rowid = t.n WHERE t.ln >= 0 ORDER BY t.ln",
         {"1|Soap", "3|Rice"}},
        {"INSERT INTO sale_words(sale_words, rank) VALUES ('integrity-check', 1)", {}}}},
      // Each party's kept balance starts as what its bills still ask (a
      // cancelled bill owes back what was paid and not refunded, a bill
      // without a party counts for none) and what its voucher lines carry,
      // a party with lines alone included; then follows edits of both. A
      // party whose bills pass the 64-bit range is marked so for good.
      {"PartyBalancesAddUpBillsAndVoucherLines",
       68,
       "INSERT INTO parties(id, name, created_at, updated_at) VALUES ('p1', 'One', 't', 't'), "
       "('p2', 'Two', 't', 't'), ('p3', 'Three', 't', 't'), ('p4', 'Four', 't', 't');\n" +
           sale0("s1", 1, "p1", "{}") + sale0("s2", 2, "p2", "{}", ", vtype, sg", ", 'purchase', -1") +
           sale0("s3", 3, "p1", "{}", ", cancelled, refund", ", '2024-05-01', 60") + sale0("s4", 4, "", "{}") +
           sale0("s5", 5, "p4", "{}") + sale0("s6", 6, "p4", "{}") +
           "UPDATE sales SET paid = CASE id WHEN 's1' THEN 40 WHEN 's2' THEN 30 ELSE paid END;\n"
           "UPDATE sales SET total = 5000000000000000000, paid = 0 WHERE party_id = 'p4';\n"
           "INSERT INTO entries(id, kind, series, no, date, total, created_at) VALUES "
           "('e1', 'journal', 'J', 1, '2024-04-02', 70, 't');\n"
           "INSERT INTO entry_lines(entry_id, ln, account, amount) VALUES ('e1', 1, 'p:p1', -25), "
           "('e1', 2, 'p:p2', 70), ('e1', 3, 'p:p3', 5), ('e1', 4, 'cash', -50);\n",
       {{"SELECT party_id, bills, entries FROM party_balances WHERE party_id <> 'p4' ORDER BY party_id",
         {"p1|20|-25", "p2|-70|70", "p3|0|5"}},
        // Past the 64-bit range a kept sum is a real number for good, which
        // its reader does not take.
        {"SELECT typeof(bills), bills > 9223372036854775807 FROM party_balances WHERE party_id = 'p4'", {"real|1"}},
        {"UPDATE sales SET total = 0 WHERE id = 's5'", {}},
        {"SELECT typeof(bills), bills > 9223372036854775807 FROM party_balances WHERE party_id = 'p4'", {"real|1"}},
        {"UPDATE sales SET paid = 100 WHERE id = 's1'", {}},
        {"UPDATE sales SET party_id = 'p3' WHERE id = 's2'", {}},
        {"UPDATE entry_lines SET account = 'p:p2' WHERE account = 'p:p1'", {}},
        {"DELETE FROM entry_lines WHERE account = 'p:p3'", {}},
        {"SELECT party_id, bills, entries FROM party_balances WHERE party_id <> 'p4' ORDER BY party_id",
         {"p1|-40|0", "p2|0|45", "p3|-70|0"}}}},
  };
  // For p1 in the party balance case, bill s1 still asks 100 - 40 = 60 and the cancelled s3 owes
  // back 100 - 60 = 40, which gives 20. The two bills of p4 are 5 * 10^18 each, so together they
  // pass the largest 64-bit integer, about 9.22 * 10^18, and the sum turns into a real; setting
  // one total to 0 does not turn it back. Adding or moving a case needs no other edit, because the
  // tests find cases by their index in this list.
  return u;
}

// The parameter is a position in upgrades() and not a case itself; the test body and the name
// function both look the case up by it.
class Upgrades : public Migrations, public ::testing::WithParamInterface<size_t> {};

// One Migrate takes the rows through each step after u.at, so the expected rows show the effect of
// all those steps together and not just of the one a case is named after. A new step that rewrites
// the same columns changes these expectations as well.
TEST_P(Upgrades, RewriteOldRows) {
  const Upgrade& u = upgrades()[GetParam()];
  // The rows meet the older schema here. In MarksHoldPartiesAndStockGroups, for instance, p1 opens
  // at -500 from 2024-05-10 and p2 at 300 with no date, so the mark of 2024-04-01 expects a
  // receivable of 100 + 300 = 400 and nothing payable. By 2024-10-01 p1 stands at 100 - 500 = -400
  // and has moved to the payable side.
  auto db = at(u.at, u.rows);
  Migrate(*db);
  EXPECT_EQ(userVersion(*db), kSchemaVersion);
  // A mismatch does not stop the loop, and the SQL is printed to tell which pair failed. In the
  // challan case, bill s5 has a total of 100 with 40 paid, so it takes over 60 and not 100. The
  // cash customer is therefore credited 100 + 100 = 200 by the two challans and debited 100 + 60 =
  // 160 by the two bills.
  for (const auto& [sql, want] : u.want) EXPECT_EQ(q(*db, sql), want) << sql;
}

// size() as the excluded upper end covers the whole list. The type is given explicitly because 0
// is an int while size() is not, and Range needs both ends to be of one type. The name function
// puts the case's name in the test name in place of a number.
INSTANTIATE_TEST_SUITE_P(Schema, Upgrades, ::testing::Range<size_t>(0, upgrades().size()),
                         [](const auto& info) { return std::string(upgrades()[info.param].name); });

// A company may already have an account of its own under an id that a later step offers. The
// upgrade has to leave that account as it is and still add the others.
TEST_F(Migrations, AnExistingTaxAccountIdDoesNotStopTheUpgrade) {
  auto db = at(26);
  db->with([](Conn& c) {
    // system is not given, so the account takes the column's default. The 0 expected below shows
    // that the upgrade did not turn it into a system account.
    c.exec("INSERT INTO accounts(id, name, group_id, created_at) VALUES ('igst_out', 'Old IGST', 'duties', 't')");
  });
  ASSERT_NO_THROW(Migrate(*db));
  EXPECT_EQ(userVersion(*db), kSchemaVersion);
  EXPECT_EQ(q(*db, "SELECT name, system FROM accounts WHERE id = 'igst_out'"), Rows{"Old IGST|0"});
  // The company's own igst_out and the seven accounts added around it make 8; an upgrade that gave
  // up on the others after the clash would give fewer.
  EXPECT_EQ(q(*db, "SELECT count(*) FROM accounts WHERE id IN ('cgst_in', 'sgst_in', 'igst_in', 'cgst_out', "
                   "'sgst_out', 'igst_out', 'tds_payable', 'tds_receivable')"),
            Rows{"8"});
}

// A step takes effect whole or not at all, and the schema number is raised along with it, so after
// a failure the same step can run again once its cause is gone. The test breaks the database,
// migrates, looks for leftovers, repairs the database and migrates again.
TEST_F(Migrations, AFailingMigrationLeavesNothingHalfDoneAndRunsAgainLater) {
  // Migration 4 offers accounts in a group that this database has lost.
  auto db = at(4, "DELETE FROM account_groups WHERE id = 'direct_expenses';");
  EXPECT_THROW(Migrate(*db), SqliteError);
  // user_version is part of the database header and goes back with the transaction. Were it raised
  // in spite of the failure, the next run would skip the step.
  EXPECT_EQ(userVersion(*db), 4);
  // SQLite rolls back CREATE statements just like row changes, so none of these names may be left.
  // A leftover table would make the second run fail on its own CREATE TABLE.
  EXPECT_EQ(q(*db, "SELECT count(*) FROM sqlite_master WHERE name IN ('entries', 'entry_lines', 'sales_converted')"),
            Rows{"0"});
  EXPECT_EQ(q(*db, "SELECT count(*) FROM pragma_table_info('sales') WHERE name IN ('converted_to', 'adjusted')"),
            Rows{"0"});
  // These are the accounts a database has at number 4, the first nine of kAccounts. An account
  // offered by the failing step must not stay behind.
  EXPECT_EQ(q(*db, "SELECT count(*) FROM accounts"), Rows{"9"});

  db->with([](Conn& c) {
    // The values are those in kAccountGroups, but the row now has a later rowid than its place in
    // that list, so the test ends by counting accounts and does not compare the groups.
    c.exec("INSERT INTO account_groups(id, name, nature, direct, system, sort) "
           "VALUES ('direct_expenses', 'Direct Expenses', 'expense', 1, 1, 91)");
  });
  Migrate(*db);
  EXPECT_EQ(userVersion(*db), kSchemaVersion);
  EXPECT_EQ(q(*db, "SELECT count(*) FROM accounts"), Rows{"42"});
}

// An up-to-date file, and one a newer version made, are not written to.
TEST_F(Migrations, CurrentAndNewerFilesAreNotTouched) {
  // The first number has no step left to run; the second stands for a database two schema numbers
  // ahead of this program.
  for (int v : {kSchemaVersion, kSchemaVersion + 2}) {
    SCOPED_TRACE(v);
    const std::string name = "v" + std::to_string(v) + ".db";
    {
      auto db = open(name);
      Migrate(*db);
      // For the current number this sets the value it already has. For the newer one it raises the
      // number without changing the schema, since Migrate itself goes no further than
      // kSchemaVersion.
      db->with([&](Conn& c) { c.execScript("PRAGMA user_version = " + std::to_string(v)); });
      // Closed before its bytes are read, so that the setup is fully on disk and the copy kept in
      // before is a settled state to compare with.
      db->close();
    }
    const std::string before = bytes(file(name));
    auto db = open(name);
    // A number above kSchemaVersion is not treated as an error at this point: Migrate returns
    // without throwing and the number stays as it was.
    ASSERT_NO_THROW(Migrate(*db));
    EXPECT_EQ(userVersion(*db), v);
    db->close();
    // Comparing raw bytes finds writes that a query would not show. With a rollback journal, even
    // a transaction that puts back the same values changes the counter in the header of the
    // database.
    EXPECT_EQ(bytes(file(name)), before);
  }
}

// Every step is a file numbered by its place, and there are as many as the
// schema number says.
TEST(MigrationFiles, NumberedInOrderWithoutGaps) {
  // Counts the schema steps alone, since they are the ones that raise the schema number. Data
  // steps share the list but are skipped before the count goes up, so they can stand between
  // numbered steps without leaving a gap.
  int schemaSteps = 0;
  for (const auto& s : Steps()) {
    if (s.isData()) continue;
    ++schemaSteps;
    std::string want = std::to_string(schemaSteps);
    // Pads the number to four digits: step 7 must start with 0007_ and step 65 with 0065_. The
    // subtraction of the length holds up to step 9999.
    want = std::string(4 - want.size(), '0') + want + "_";
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name begins with the number, and npos means it does not.
    EXPECT_EQ(s.name.rfind(want, 0), 0u) << s.name;
    EXPECT_FALSE(s.sql.empty()) << s.name;
  }
  // Adding a numbered step and raising kSchemaVersion belong together; either one alone fails
  // here.
  EXPECT_EQ(schemaSteps, kSchemaVersion);
}

}  // namespace
}  // namespace zlm::schema
