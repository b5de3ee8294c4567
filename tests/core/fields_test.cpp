#include "core/fields.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"

namespace zlm::core {
namespace {

struct Size {
  int64_t Width = 0;  // "width"
  bool Tall = false;  // "tall"
  bool operator==(const Size&) const = default;
};

struct Shop {
  std::string Name;                               // "name"      shop_name
  std::string Currency;                           // "currency"  currency, "INR" when missing
  std::string Country;                            // "country"   country, else from the currency
  int64_t RoundTo = 0;                            // "roundTo"   round_to, 100 when missing
  int Month = 0;                                  // "month"     month, 1 to 12, "" for 0
  bool Open = false;                              // "open"      open
  std::vector<int64_t> Rates;                     // "rates"     rates, left out of JSON when empty
  std::vector<std::string> Tags;                  // "tags"
  std::map<std::string, std::string> Attrs;       // "attrs"     attrs
  Size Box;                                       // "box"       box
  std::map<std::string, Size> Sides;              // "sides"     sides
  std::optional<std::vector<std::string>> Notes;  // "notes": null clears
  bool operator==(const Shop&) const = default;
};

const FieldTable<Size>& sizeFields() {
  static const FieldTable<Size> table{Field("width", &Size::Width), Field("tall", &Size::Tall)};
  return table;
}

const FieldTable<Shop>& shopFields() {
  using Notes = std::optional<std::vector<std::string>>;
  static const FieldTable<Shop> table{
      Field("name", &Shop::Name).row("shop_name"),
      Field("currency", &Shop::Currency).row("currency", "INR"),
      Field("country", &Shop::Country).row("country").afterLoad([](Shop& s) {
        if (s.Country.empty() && s.Currency == "INR") s.Country = "IN";
      }),
      Field("roundTo", &Shop::RoundTo).row("round_to", 100),
      Field("month", &Shop::Month).row("month").within(1, 12).blank(0),
      Field("open", &Shop::Open).row("open"),
      Field("rates", &Shop::Rates).row("rates").omitEmpty(),
      Field("tags", &Shop::Tags),
      Field("attrs", &Shop::Attrs).row("attrs"),
      Field("box", &Shop::Box, sizeFields()).row("box", {10, false}),
      Field("sides", &Shop::Sides, sizeFields()).row("sides"),
      Field(
          "notes", &Shop::Notes,
          [](const Json& v, Notes& out) {
            if (v.is_null()) return out.reset();
            out.emplace();
            detail::readValue(v, *out);
          },
          [](const Notes& v, Json& out) { out = v ? Json(*v) : Json(nullptr); })
          .readNull(),
  };
  return table;
}

Shop readShop(const char* text, Shop s = {}) {
  shopFields().Read(ParseFirstJson(text), s);
  return s;
}

TEST(Fields, ReadsJsonLikeTheStrictReader) {
  Shop s = readShop(
      R"({"NAME":"Asha","name":"Asha Stores","ROUNDTO":50,"month":99999999999,"open":true,"rates":[0,null,500],)"
      R"("tags":["a",null],"attrs":{"gst":"27A","old":null},"box":{"Width":3},"sides":{"sale":{"tall":true},"x":null},)"
      R"("notes":["n"],"unknown":{"deep":[1]}})");
  EXPECT_EQ(s.Name, "Asha Stores");  // the exact key wins
  EXPECT_EQ(s.RoundTo, 50);
  EXPECT_EQ(s.Month, 2147483647);  // beyond int: kept at its end for the record's own check
  EXPECT_TRUE(s.Open);
  EXPECT_EQ(s.Rates, (std::vector<int64_t>{0, 0, 500}));
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(s.Attrs, (std::map<std::string, std::string>{{"gst", "27A"}, {"old", ""}}));
  EXPECT_EQ(s.Box, (Size{3, false}));
  EXPECT_EQ(s.Sides, (std::map<std::string, Size>{{"sale", {0, true}}, {"x", {}}}));
  EXPECT_EQ(s.Notes, (std::vector<std::string>{"n"}));
}

TEST(Fields, ReadOverKeepsWhatTheBodyLeavesOut) {
  Shop base;
  base.Name = "Kept";
  base.Box = {7, true};
  base.Attrs = {{"a", "1"}};
  base.Sides = {{"sale", {1, true}}, {"purchase", {2, false}}};
  base.Notes = std::vector<std::string>{"n"};
  Shop s = readShop(R"({"name":null,"box":{"tall":false},"attrs":{"b":"2"},"sides":{"sale":{"width":5}}})", base);
  EXPECT_EQ(s.Name, "Kept");                        // null leaves a field
  EXPECT_EQ(s.Box, (Size{7, false}));               // a record is read over the one there
  EXPECT_EQ(s.Attrs.size(), 2u);                    // a text map too
  EXPECT_EQ(s.Sides.at("sale"), (Size{5, false}));  // a record of a map is replaced whole
  EXPECT_EQ(s.Sides.at("purchase"), (Size{2, false}));
  EXPECT_EQ(readShop(R"({"notes":null})", base).Notes, std::nullopt);  // this field takes null
  EXPECT_EQ(readShop("null", base), base);
}

TEST(Fields, WrongTypesAreUnreadable) {
  for (const char* text :
       {R"({"name":5})", R"({"roundTo":1.5})", R"({"roundTo":"3"})", R"({"open":1})", R"({"rates":[1.5]})",
        R"({"tags":"a"})", R"({"attrs":{"a":1}})", R"({"box":[1]})", R"({"box":{"width":true}})",
        R"({"sides":{"sale":3}})", R"({"sides":[]})", R"([1])", R"("text")"}) {
    try {
      readShop(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const InvalidError& e) {
      EXPECT_EQ(e.message(), kUnreadable) << text;
    }
  }
}

TEST(Fields, WritesEveryFieldInTableOrder) {
  Shop s;
  s.Name = "A";
  s.Sides = {{"sale", {1, true}}};
  Json j;
  shopFields().Write(s, j);
  EXPECT_EQ(DumpJson(j),
            R"({"name":"A","currency":"","country":"","roundTo":0,"month":0,"open":false,"tags":[],"attrs":{},)"
            R"("box":{"width":0,"tall":false},"sides":{"sale":{"width":1,"tall":true}},"notes":null})");
  s.Rates = {0, 500};
  shopFields().Write(s, j);
  EXPECT_EQ(DumpJson(j["rates"]), "[0,500]");
  Shop back;
  shopFields().Read(j, back);
  EXPECT_EQ(back, s);
}

// A table of texts, whole numbers and flags writes its text straight: it must
// be, byte for byte, what DumpJson writes of the value Write makes, for texts
// that need escaping, replacing or keeping as they are, the ends of the
// numbers, and members left out when empty. A table with other kinds (the
// shop's lists, records and a field written by a function) goes through
// the value, and says the same.
TEST(Fields, TextIsWhatTheJsonValueWouldSay) {
  struct Row {
    std::string Name, Note;
    int64_t Amount = 0;
    int Count = 0;
    bool Open = false, Kept = false;
  };
  static const FieldTable<Row> rows{
      Field("name", &Row::Name),     Field("note", &Row::Note).omitEmpty(),
      Field("amount", &Row::Amount), Field("count", &Row::Count).omitEmpty(),
      Field("open", &Row::Open),     Field("kept", &Row::Kept).omitEmpty(),
  };
  const auto viaValue = [](const auto& table, const auto& r) {
    Json j;
    table.Write(r, j);
    return DumpJson(j);
  };
  const std::string texts[] = {"",
                               "Rice 5 kg",
                               "quote \" backslash \\ slash /",
                               std::string("nul ") + '\0' + " tab \t line \n cr \r bell \x07 del \x7f",
                               "<b>&amp;</b>",
                               "चावल \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x8D\x9A",
                               "bad \xC3 \xFF \xE2\x82 end \xED\xA0\x80"};
  const int64_t amounts[] = {0, -1, 125050, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  int n = 0;
  for (const auto& name : texts)
    for (const auto& note : {std::string(), std::string("x"), name})
      for (int64_t amount : amounts) {
        const Row r{name, note, amount, n % 3 - 1, n % 2 == 0, n % 5 == 0};
        ++n;
        std::string out = "[";
        rows.AppendText(r, out);
        EXPECT_EQ(out, "[" + viaValue(rows, r)) << n;
        EXPECT_EQ(rows.Text(r), viaValue(rows, r)) << n;
      }
  Shop s = readShop(R"({"name":"<Shop> \u2028","rates":[5],"notes":["a"],"sides":{"x":{"width":2}}})");
  EXPECT_EQ(shopFields().Text(s), viaValue(shopFields(), s));
}

TEST(Fields, LoadsRowsWithFallbacks) {
  struct Case {
    const char* name;
    SettingRows rows;
    std::function<void(const Shop&)> check;
  };
  const Case cases[] = {
      {"nothing stored",
       {},
       [](const Shop& s) {
         EXPECT_EQ(s.Name, "");
         EXPECT_EQ(s.Currency, "INR");
         EXPECT_EQ(s.Country, "IN");
         EXPECT_EQ(s.RoundTo, 100);
         EXPECT_EQ(s.Month, 0);
         EXPECT_EQ(s.Box, (Size{10, false}));
         EXPECT_TRUE(s.Sides.empty());
       }},
      {"values",
       {{"shop_name", "A"},
        {"currency", "AED"},
        {"round_to", "-5"},
        {"month", "4"},
        {"open", "1"},
        {"rates", "[0,500]"},
        {"attrs", R"({"k":"v"})"},
        {"box", R"({"tall":true})"},
        {"sides", R"({"sale":{"width":2}})"}},
       [](const Shop& s) {
         EXPECT_EQ(s.Name, "A");
         EXPECT_EQ(s.Currency, "AED");
         EXPECT_EQ(s.Country, "");  // follows the currency loaded before it
         EXPECT_EQ(s.RoundTo, -5);
         EXPECT_EQ(s.Month, 4);
         EXPECT_TRUE(s.Open);
         EXPECT_EQ(s.Rates, (std::vector<int64_t>{0, 500}));
         EXPECT_EQ(s.Attrs.at("k"), "v");
         EXPECT_EQ(s.Box, (Size{10, true}));  // read over the fallback
         EXPECT_EQ(s.Sides.at("sale"), (Size{2, false}));
       }},
      {"values that do not read",
       {{"currency", ""},
        {"round_to", "1.5"},
        {"month", "13"},
        {"open", "true"},
        {"rates", "[0,"},
        {"attrs", R"({"k":1})"},
        {"box", R"({"width":"wide"})"},
        {"sides", "null"}},
       [](const Shop& s) {
         EXPECT_EQ(s.Currency, "INR");
         EXPECT_EQ(s.RoundTo, 100);
         EXPECT_EQ(s.Month, 0);
         EXPECT_FALSE(s.Open);
         EXPECT_TRUE(s.Rates.empty());
         EXPECT_TRUE(s.Attrs.empty());
         EXPECT_EQ(s.Box, (Size{10, false}));
         EXPECT_TRUE(s.Sides.empty());
       }},
      {"round_to beyond 64 bits",
       {{"round_to", "99999999999999999999"}},
       [](const Shop& s) { EXPECT_EQ(s.RoundTo, 100); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shop s;
    shopFields().Load(c.rows, s);
    c.check(s);
  }
}

TEST(Fields, StoresRowsThatLoadBack) {
  Shop s;
  s.Name = "A";
  s.Currency = "AED";
  s.Country = "AE";
  s.RoundTo = 25;
  s.Open = true;
  s.Attrs = {{"k", "v"}};
  s.Box = {3, true};
  s.Sides = {{"sale", {2, false}}};
  RowList rows = shopFields().Store(s);
  RowList want = {{"shop_name", "A"},
                  {"currency", "AED"},
                  {"country", "AE"},
                  {"round_to", "25"},
                  {"month", ""},
                  {"open", "1"},
                  {"rates", ""},
                  {"attrs", R"({"k":"v"})"},
                  {"box", R"({"width":3,"tall":true})"},
                  {"sides", R"({"sale":{"width":2,"tall":false}})"}};
  EXPECT_EQ(rows, want);
  Shop back;
  shopFields().Load(SettingRows(rows.begin(), rows.end()), back);
  s.Tags.clear();  // fields without a row are not kept
  s.Notes.reset();
  EXPECT_EQ(back, s);
}

TEST(Fields, NamesDifferOtherwiseThanByCase) {
  struct Two {
    std::string A, B;
  };
  EXPECT_THROW((FieldTable<Two>{Field("taxId", &Two::A), Field("TaxID", &Two::B)}), std::logic_error);
}

// A query row held in memory: texts, and numbers where a text reads as one.
class FakeRow final : public ColumnRow {
 public:
  explicit FakeRow(std::vector<std::string> cols) : cols_(std::move(cols)) {}
  std::string text(int col) const override { return cols_.at(col); }
  int64_t int64(int col) const override { return std::stoll(cols_.at(col)); }
  double real(int col) const override { return std::stod(cols_.at(col)); }
  bool isNull(int col) const override { return cols_.at(col) == "NULL"; }

 private:
  std::vector<std::string> cols_;
};

struct Order {
  std::string ID;                 // "id"          column o.id
  int Pieces = 0;                 // "pieces"      column o.pieces
  bool Paid = false;              // "paid"        column o.paid
  std::string Note;               // "note"        no column
  std::vector<std::string> Tags;  // "tags"     column o.tags (JSON text)
  std::vector<Size> Boxes;        // "boxes"       column o.boxes (JSON text)
  bool operator==(const Order&) const = default;
};

const FieldTable<Order>& orderFields() {
  static const FieldTable<Order> table{
      Field("id", &Order::ID).column("o.id"),
      Field("pieces", &Order::Pieces).column("o.pieces"),
      Field("paid", &Order::Paid).column("o.paid <> 0"),
      Field("note", &Order::Note),
      Field("tags", &Order::Tags).column("o.tags"),
      Field("boxes", &Order::Boxes, sizeFields()).column("o.boxes"),
  };
  return table;
}

TEST(Fields, SelectsAndReadsQueryColumnsByField) {
  EXPECT_EQ(orderFields().Columns(), "o.id, o.pieces, o.paid <> 0, o.tags, o.boxes");
  EXPECT_EQ(orderFields().ColumnCount(), 5);

  // Columns before `first` belong to someone else; a field without a column
  // keeps what the record had.
  const FakeRow row({"other", "A-7", "99999999999", "1", R"(["red","big"])", R"([{"width":3,"tall":true}])"});
  Order o;
  o.Note = "kept";
  orderFields().ReadColumns(row, o, 1);
  Order want{"A-7", std::numeric_limits<int>::max(), true, "kept", {"red", "big"}, {{3, true}}};
  EXPECT_EQ(o, want);

  // A list column that does not read leaves the list as it was.
  const FakeRow bad({"B", "2", "0", "not json", "[]"});
  Order b;
  b.Tags = {"x"};
  orderFields().ReadColumns(bad, b);
  EXPECT_EQ(b.Tags, std::vector<std::string>{"x"});
  EXPECT_EQ(b.Pieces, 2);
  EXPECT_FALSE(b.Paid);
}

TEST(Fields, ListsOfRecordsReadAndWriteInOrder) {
  Order o;
  orderFields().Read(ParseFirstJson(R"({"boxes": [{"width": 1}, {"tall": true}], "id": "Z"})"), o);
  ASSERT_EQ(o.Boxes.size(), 2u);
  EXPECT_EQ(o.Boxes[0], (Size{1, false}));
  EXPECT_EQ(o.Boxes[1], (Size{0, true}));
  EXPECT_EQ(
      orderFields().Text(o),
      R"({"id":"Z","pieces":0,"paid":false,"note":"","tags":[],"boxes":[{"width":1,"tall":false},{"width":0,"tall":true}]})");
  EXPECT_THROW(orderFields().Read(ParseFirstJson(R"({"boxes": {"width": 1}})"), o), InvalidError);
}

// Quantities are doubles: read from JSON numbers (whole or not), written as
// numbers, kept in rows as the shortest text that reads back the same, and
// read from a query's REAL column.
struct Stocked {
  double Qty = 0;
  bool operator==(const Stocked&) const = default;
};

const FieldTable<Stocked>& stockedFields() {
  static const FieldTable<Stocked> table{Field("qty", &Stocked::Qty).row("qty").column("s.qty")};
  return table;
}

TEST(Fields, QuantitiesReadWriteAndKeepAsNumbers) {
  struct Case {
    const char* json;
    double want;
  };
  for (const Case& c : {Case{R"({"qty": 2})", 2.0}, Case{R"({"qty": -0.125})", -0.125}, Case{R"({"qty": 1e3})", 1000.0}}) {
    Stocked s;
    stockedFields().Read(ParseFirstJson(c.json), s);
    EXPECT_EQ(s.Qty, c.want) << c.json;
    Stocked back;
    const RowList rows = stockedFields().Store(s);
    stockedFields().Load(SettingRows(rows.begin(), rows.end()), back);
    EXPECT_EQ(back, s) << c.json;
  }
  Stocked s;
  EXPECT_THROW(stockedFields().Read(ParseFirstJson(R"({"qty": "2"})"), s), InvalidError);
  s.Qty = 0.1;
  EXPECT_EQ(stockedFields().Text(s), R"({"qty":0.1})");
  EXPECT_EQ(stockedFields().Store(s), (RowList{{"qty", "0.1"}}));

  // A row that does not read as a finite number keeps the value.
  for (const char* text : {"", "abc", "1.5x", "inf", "nan"}) {
    Stocked kept{7.5};
    stockedFields().Load(SettingRows{{"qty", text}}, kept);
    EXPECT_EQ(kept.Qty, 7.5) << text;
  }

  const FakeRow row({"12.345"});
  Stocked r;
  stockedFields().ReadColumns(row, r);
  EXPECT_EQ(r.Qty, 12.345);
}

// An optional member is null when unset, both ways, and NULL in a row.
struct Grouped {
  std::optional<int> TaxBP;
  std::optional<std::string> HSN;
  bool operator==(const Grouped&) const = default;
};

const FieldTable<Grouped>& groupedFields() {
  static const FieldTable<Grouped> table{Field("taxBp", &Grouped::TaxBP).column("g.tax_bp").readNull(),
                                         Field("hsn", &Grouped::HSN).column("g.hsn").readNull()};
  return table;
}

TEST(Fields, OptionalsAreNullWhenUnset) {
  struct Case {
    const char* json;
    Grouped want;
  };
  for (const Case& c : {Case{R"({"taxBp": 500, "hsn": ""})", {500, ""}}, Case{R"({"taxBp": null, "hsn": null})", {}},
                        Case{R"({"hsn": "0401"})", {1200, "0401"}}}) {
    Grouped g{1200, std::nullopt};
    groupedFields().Read(ParseFirstJson(c.json), g);
    EXPECT_EQ(g, c.want) << c.json;
  }
  EXPECT_EQ(groupedFields().Text(Grouped{}), R"({"taxBp":null,"hsn":null})");
  EXPECT_EQ(groupedFields().Text(Grouped{0, ""}), R"({"taxBp":0,"hsn":""})");
  Grouped g;
  EXPECT_THROW(groupedFields().Read(ParseFirstJson(R"({"taxBp": "5"})"), g), InvalidError);

  Grouped fromRow{7, "x"};
  groupedFields().ReadColumns(FakeRow({"NULL", ""}), fromRow);
  EXPECT_EQ(fromRow, (Grouped{std::nullopt, ""}));
  groupedFields().ReadColumns(FakeRow({"0", "NULL"}), fromRow);
  EXPECT_EQ(fromRow, (Grouped{0, std::nullopt}));
}

// An optional read from its row through functions of its own: any text
// but NULL goes to them, and a text they refuse keeps the value.
struct Tagged {
  std::optional<std::vector<std::string>> Tags;
  bool operator==(const Tagged&) const = default;
};

const FieldTable<Tagged>& taggedFields() {
  using Tags = std::optional<std::vector<std::string>>;
  static const FieldTable<Tagged> table{
      Field("tags", &Tagged::Tags)
          .column("t.tags")
          .text(
              [](std::string_view text, Tags& v) {
                // Words split at commas; "!" does not read.
                if (text == "!") return false;
                std::vector<std::string> words;
                std::size_t at = 0;
                while (at <= text.size() && !text.empty()) {
                  std::size_t end = std::min(text.find(',', at), text.size());
                  words.emplace_back(text.substr(at, end - at));
                  at = end + 1;
                }
                v = std::move(words);
                return true;
              },
              [](const Tags& v) { return v ? std::to_string(v->size()) : std::string(); }),
  };
  return table;
}

TEST(Fields, OptionalsReadTheirRowsThroughTheirOwnFunctions) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* text;
    std::optional<Words> want;
  };
  for (const Case& c : {Case{"a,b", Words{"a", "b"}}, Case{"", Words{}}, Case{"NULL", std::nullopt},
                        Case{"!", Words{"kept"}}}) {
    Tagged t{Words{"kept"}};
    taggedFields().ReadColumns(FakeRow({c.text}), t);
    EXPECT_EQ(t.Tags, c.want) << c.text;
  }
}

// A statement's parameters held in memory, each as its kind and value.
class FakeParams final : public ParamRow {
 public:
  void bindInt64(int idx, int64_t v) override { put(idx, "int " + std::to_string(v)); }
  void bindReal(int idx, double v) override { put(idx, "real " + std::to_string(v)); }
  void bindText(int idx, std::string_view v) override { put(idx, "text " + std::string(v)); }
  void bindNull(int idx) override { put(idx, "null"); }
  std::map<int, std::string> bound;

 private:
  void put(int idx, std::string v) {
    EXPECT_TRUE(bound.emplace(idx, std::move(v)).second) << "parameter " << idx << " bound twice";
  }
};

struct Parcel {
  std::string ID;                  // id, kept as inserted
  std::string Sender, Receiver;    // sender, receiver
  int64_t Weight = 0;              // weight_g
  int Pieces = 0;                  // pieces
  double Volume = 0;               // volume
  bool Fragile = false;            // fragile
  std::optional<int64_t> Insured;  // insured, NULL when unset
  std::string Depot;               // depot_id, NULL when empty
  std::vector<std::string> Tags;   // tags, as JSON text
  Size Box;                        // box, as JSON text
  std::string Note;                // not stored
  std::string CreatedAt;           // created_at, kept as inserted
};

const FieldTable<Parcel>& parcelFields() {
  using P = Parcel;
  static const FieldTable<P> table{
      Field("id", &P::ID).stored("id").insertOnly(),
      Field("sender", &P::Sender).stored("sender"),
      Field("receiver", &P::Receiver).stored("receiver"),
      Field("weight", &P::Weight).stored("weight_g"),
      Field("pieces", &P::Pieces).stored("pieces"),
      Field("volume", &P::Volume).stored("volume"),
      Field("fragile", &P::Fragile).stored("fragile"),
      Field("insured", &P::Insured).stored("insured"),
      Field("depot", &P::Depot).stored("depot_id").nullWhenEmpty(),
      Field("tags", &P::Tags).stored("tags"),
      Field("box", &P::Box, sizeFields()).stored("box"),
      Field("note", &P::Note),
      Field("createdAt", &P::CreatedAt).stored("created_at").insertOnly(),
  };
  return table;
}

TEST(Fields, InsertAndUpdateNameEachStoredColumnOnce) {
  EXPECT_EQ(parcelFields().InsertSql("parcels"),
            "INSERT INTO parcels (id, sender, receiver, weight_g, pieces, volume, fragile, insured, depot_id, tags, "
            "box, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  // The fields kept as inserted are left out; the caller's own assignments
  // and condition follow, the condition's "?" numbered after the fields.
  EXPECT_EQ(parcelFields().UpdateSql("parcels", "id = ?", "edits = edits + 1"),
            "UPDATE parcels SET sender = ?1, receiver = ?2, weight_g = ?3, pieces = ?4, volume = ?5, fragile = ?6, "
            "insured = ?7, depot_id = ?8, tags = ?9, box = ?10, edits = edits + 1 WHERE id = ?");
  EXPECT_EQ(parcelFields().UpdateSql("parcels", "id = ?"),
            "UPDATE parcels SET sender = ?1, receiver = ?2, weight_g = ?3, pieces = ?4, volume = ?5, fragile = ?6, "
            "insured = ?7, depot_id = ?8, tags = ?9, box = ?10 WHERE id = ?");
}

TEST(Fields, InsertAndUpdateBindEachColumnItsOwnField) {
  // Fields of the same kind side by side (two texts, two whole numbers) are
  // where a value lands in its neighbour's column; each has its own value.
  struct Case {
    const char* name;
    Parcel p;
    std::map<std::string, std::string> want;  // column -> bound value
  };
  const std::vector<Case> cases = {
      {"every field set",
       Parcel{
           "P1", "Asha", "Ravi", 2500, 3, 0.25, true, 120000, "D9", {"cold", "urgent"}, {40, true}, "n", "2026-01-02"},
       {{"id", "text P1"},
        {"sender", "text Asha"},
        {"receiver", "text Ravi"},
        {"weight_g", "int 2500"},
        {"pieces", "int 3"},
        {"volume", "real 0.250000"},
        {"fragile", "int 1"},
        {"insured", "int 120000"},
        {"depot_id", "text D9"},
        {"tags", R"(text ["cold","urgent"])"},
        {"box", R"(text {"width":40,"tall":true})"},
        {"created_at", "text 2026-01-02"}}},
      {"blank and unset",
       Parcel{"P2", "", "", 0, 0, 0, false, std::nullopt, "", {}, {}, "", ""},
       {{"id", "text P2"},
        {"sender", "text "},
        {"receiver", "text "},
        {"weight_g", "int 0"},
        {"pieces", "int 0"},
        {"volume", "real 0.000000"},
        {"fragile", "int 0"},
        {"insured", "null"},
        {"depot_id", "null"},
        {"tags", "text []"},
        {"box", R"(text {"width":0,"tall":false})"},
        {"created_at", "text "}}},
  };
  const std::vector<std::string> columns = parcelFields().StoredColumns();
  const std::set<std::string> kept = {"id", "created_at"};
  for (const Case& c : cases) {
    FakeParams ins;
    ASSERT_EQ(parcelFields().BindInsert(c.p, ins), static_cast<int>(columns.size())) << c.name;
    ASSERT_EQ(ins.bound.size(), columns.size()) << c.name;
    for (std::size_t i = 0; i < columns.size(); ++i)
      EXPECT_EQ(ins.bound[static_cast<int>(i + 1)], c.want.at(columns[i])) << c.name << ": " << columns[i];

    FakeParams upd;
    const int n = parcelFields().BindUpdate(c.p, upd);
    ASSERT_EQ(n, static_cast<int>(columns.size() - kept.size())) << c.name;
    int idx = 0;
    for (const auto& col : columns) {
      if (kept.contains(col)) continue;
      EXPECT_EQ(upd.bound[++idx], c.want.at(col)) << c.name << ": " << col;
    }
  }
}

// A statement over some of a row's columns, made of the row table's own
// fields: each keeps its column and its NULL rule, and an unknown name is a
// fault of the program, not a field quietly left out.
TEST(Fields, ATableOfSomeFieldsTakesTheRowTablesOwn) {
  static const FieldTable<Parcel> some{
      parcelFields().FieldNamed("depot"),
      parcelFields().FieldNamed("weight"),
      parcelFields().FieldNamed("id"),
  };
  EXPECT_EQ(some.UpdateSql("parcels", "id = ?"), "UPDATE parcels SET depot_id = ?1, weight_g = ?2 WHERE id = ?");
  Parcel p;
  p.ID = "P7";
  p.Weight = 900;
  FakeParams ins;
  ASSERT_EQ(some.BindInsert(p, ins), 3);
  EXPECT_EQ(ins.bound, (std::map<int, std::string>{{1, "null"}, {2, "int 900"}, {3, "text P7"}}));
  EXPECT_THROW(parcelFields().FieldNamed("weight_g"), std::logic_error);
  EXPECT_THROW(parcelFields().FieldNamed("Weight"), std::logic_error);
}

TEST(Fields, FieldsOfTheirOwnKindAreStoredThroughTheirFunctions) {
  struct Stamp {
    int Day = 0;
  };
  struct Letter {
    Stamp S;
  };
  static const FieldTable<Letter> withText{
      FieldOf<Letter, Stamp>("stamp", &Letter::S)
          .stored("stamp")
          .text([](std::string_view, Stamp&) { return false; },
                [](const Stamp& s) { return "day " + std::to_string(s.Day); }),
  };
  FakeParams p;
  withText.BindInsert(Letter{{4}}, p);
  EXPECT_EQ(p.bound[1], "text day 4");

  // Without them there is no stored form to guess.
  static const FieldTable<Letter> without{FieldOf<Letter, Stamp>("stamp", &Letter::S).stored("stamp")};
  FakeParams q;
  EXPECT_THROW(without.BindInsert(Letter{}, q), std::logic_error);
}

TEST(Fields, DescribeTheirJsonAsTypeScript) {
  // Plain kinds follow their type; a field written by functions of its own
  // is "unknown" until it says what it writes.
  EXPECT_EQ(shopFields().TypeScript("Shop"),
            "export interface Shop {\n"
            "  name: string;\n"
            "  currency: string;\n"
            "  country: string;\n"
            "  roundTo: number;\n"
            "  month: number;\n"
            "  open: boolean;\n"
            "  rates?: number[];\n"
            "  tags: string[];\n"
            "  attrs: Record<string, string>;\n"
            "  box: unknown;\n"
            "  sides: unknown;\n"
            "  notes: unknown;\n"
            "}\n");
  struct Odd {
    std::optional<int64_t> Limit;
    std::vector<std::optional<std::string>> Marks;
    Size Box;
  };
  static const FieldTable<Odd> odd{
      Field("limit", &Odd::Limit),
      Field(
          "marks", &Odd::Marks, [](const Json&, std::vector<std::optional<std::string>>&) {},
          [](const std::vector<std::optional<std::string>>&, Json&) {})
          .ts(detail::tsTypeOf<std::vector<std::optional<std::string>>>()),
      Field("box", &Odd::Box, sizeFields()).ts("Size", true),
      Field("two-words", &Odd::Limit),
  };
  EXPECT_EQ(odd.TypeScript("Odd"),
            "export interface Odd {\n"
            "  limit: number | null;\n"
            "  marks: (string | null)[];\n"
            "  box?: Size;\n"
            "  \"two-words\": number | null;\n"
            "}\n");
}

}  // namespace
}  // namespace zlm::core
