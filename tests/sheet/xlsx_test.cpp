// Whole workbooks: the archive's entries as libzip reads them back, and what a
// real spreadsheet reader (openpyxl) shows of them.
#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/errors.h"
#include "sheet/xlsx.h"
#include "support/xlsx_reader.h"

namespace zlm::sheet {
namespace {

using nlohmann::json;

// Gathers a whole workbook in memory. The sink appends each piece it is handed and returns true,
// which tells WriteXLSX to go on; a false return ends the writing, as a later test shows.
std::string workbookBytes(const std::vector<Sheet>& sheets) {
  std::string bytes;
  WriteXLSX(
      [&](std::string_view p) {
        bytes += p;
        return true;
      },
      sheets);
  return bytes;
}

// One archive member as read back: method is the compression libzip reports for it, text its
// content after decompression.
struct Entry {
  std::string name;
  uint16_t method;
  std::string text;
};

// Opens the archive over the caller's bytes without copying them, so they must outlive the call.
// ZIP_CHECKCONS makes libzip compare the central directory with the local headers. If opening
// fails, the failure is recorded and the list comes back empty, so a caller should check the size
// before indexing.
std::vector<Entry> entriesOf(const std::string& bytes) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  if (!za) {
    // The archive takes over the source only when it opens; on this path it is still ours to free.
    // On the normal path zip_close releases it.
    zip_source_free(src);
    ADD_FAILURE() << zip_error_strerror(&ze);
    return {};
  }
  std::vector<Entry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // st.size is the uncompressed length, so the buffer fits what zip_fread delivers. The name is
    // copied into the entry because libzip's pointer dies with the archive.
    Entry e{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(za, i, 0);
    EXPECT_EQ(zip_fread(f, e.text.data(), e.text.size()), static_cast<zip_int64_t>(e.text.size()));
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

// The little-endian 16-bit fields at off of every record that starts with sig.
std::vector<uint16_t> fieldsAfter(const std::string& bytes, std::string_view sig, std::size_t off) {
  std::vector<uint16_t> out;
  // The casts to unsigned char keep bytes from 0x80 up from being sign-extended, and the shift
  // binds before the |: the bytes 34 12 give 0x1234.
  for (auto at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 1)) {
    out.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[at + off]) |
                                        static_cast<unsigned char>(bytes[at + off + 1]) << 8));
  }
  return out;
}

// Two sheets make seven entries: five fixed parts and one worksheet each. The order is part of
// what is checked, since the indexes below rely on it.
TEST(WriteXLSX, EntriesInOrderDeflatedWithoutTimes) {
  std::vector<Sheet> sheets(2);
  sheets[0].Name = "Bills";
  sheets[0].Rows = {{"a"}};
  sheets[1].Name = "Lines & more";
  const std::string bytes = workbookBytes(sheets);
  const auto entries = entriesOf(bytes);
  ASSERT_EQ(entries.size(), 7u);
  const char* names[] = {"[Content_Types].xml",        "_rels/.rels",    "xl/workbook.xml",
                         "xl/_rels/workbook.xml.rels", "xl/styles.xml",  "xl/worksheets/sheet1.xml",
                         "xl/worksheets/sheet2.xml"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << names[i];
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with the declaration.
    EXPECT_EQ(entries[i].text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n", 0), 0u);
  }
  // Modification time and date of every central directory record.
  for (uint16_t f : fieldsAfter(bytes, "PK\x01\x02", 12)) EXPECT_EQ(f, 0);
  for (uint16_t f : fieldsAfter(bytes, "PK\x01\x02", 14)) EXPECT_EQ(f, 0);
  EXPECT_NE(entries[0].text.find("PartName=\"/xl/worksheets/sheet2.xml\""), std::string::npos);
  // The rId2 here must be the one the relationships part gives to sheet2.xml, checked next; the &
  // of the name has to arrive escaped.
  EXPECT_NE(entries[2].text.find("<sheet name=\"Lines &amp; more\" sheetId=\"2\" r:id=\"rId2\"/>"), std::string::npos);
  EXPECT_NE(entries[3].text.find("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                 "relationships/worksheet\" Target=\"worksheets/sheet2.xml\""),
            std::string::npos);
  // The styles part takes the id after the last sheet's: with two sheets that is rId3.
  EXPECT_NE(entries[3].text.find("Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                 "relationships/styles\" Target=\"styles.xml\""),
            std::string::npos);
  // The text sits in the cell itself, which is why the seven entries include no shared strings
  // part.
  EXPECT_NE(entries[5].text.find("<c r=\"A1\" s=\"3\" t=\"inlineStr\">"), std::string::npos);
}

TEST(WriteXLSX, ASinkThatRefusesStopsTheWriting) {
  Sheet s;
  s.Rows = {{"x"}};
  int calls = 0;
  EXPECT_THROW(WriteXLSX(
                   [&](std::string_view) {
                     ++calls;
                     return false;
                   },
                   {s}),
               core::IOError);
  // One call exactly: after the first refusal the writer neither tries again nor sends closing
  // bytes.
  EXPECT_EQ(calls, 1);
}

// Gives a JSON array with one object per sheet, in workbook order; its cells are keyed by
// reference, such as "B3".
json readBack(const std::vector<Sheet>& sheets) { return testing::readWorkbook(workbookBytes(sheets)); }

TEST(WriteXLSX, ARealReaderSeesTextAsTextAndNumbersAsNumbers) {
  const std::string formula = "=cmd|' /C calc'!A0";
  std::string letters(40000, 'z');
  Sheet s;
  s.Name = "Bills/Returns";
  s.HeadRows = 2;
  s.Widths = {12, 0, 30};
  // Column indexes count from 0, so this is column B: its "0042" and "17" stay text although they
  // look like numbers.
  s.TextCols = {1};
  // "12.50" and "-3" become numbers, while "007", "1e5" and "+5" stay as typed. The length 9 takes
  // in the trailing \x01; that byte and the invalid \xFF each read back as U+FFFD. The literal is
  // split after \xFF because the b would otherwise be read as another hex digit.
  s.Rows = {
      {"Shop"},
      {"2024", "No.", "Party"},
      {"12.50", "0042", formula},
      {"-3", "17", std::string("tab\there\x01", 9)},
      {"007", "", "a\xFF" "b <&> \"q\" 'a'"},
      {"1e5", "", letters},
      {"+5", "", "line one\nline two"},
  };
  const json book = readBack({s});
  ASSERT_EQ(book.size(), 1u);
  const json& ws = book[0];
  // A slash is not allowed in a sheet name, so a dash replaces it.
  EXPECT_EQ(ws["title"], "Bills-Returns");
  // Two head rows stay in place, so the first cell that scrolls is in row 3.
  EXPECT_EQ(ws["freeze"], "A3");
  EXPECT_FALSE(ws["rtl"].get<bool>());
  EXPECT_EQ(ws["cols"]["A"]["width"], 12);
  // A width of 0 asks for the default, which reads back as 14.
  EXPECT_EQ(ws["cols"]["B"]["width"], 14);
  EXPECT_EQ(ws["cols"]["C"]["width"], 30);
  EXPECT_EQ(ws["cols"]["B"]["numFmt"], "@");

  const json& c = ws["cells"];
  // value is JSON so that the comparison tells the number 12.5 from a string. C6 expects 32767
  // characters of the 40000 given, the most a cell may hold.
  struct Want {
    const char* ref;
    json value;
    const char* type;
    bool bold;
    const char* numFmt;
    bool wrap;
  } wants[] = {
      {"A1", "Shop", "s", true, "@", false},
      {"A2", "2024", "s", true, "@", false},
      {"A3", 12.5, "n", false, "General", false},
      {"B3", "0042", "s", false, "@", false},
      {"C3", formula, "s", false, "General", true},
      {"A4", -3, "n", false, "General", false},
      {"B4", "17", "s", false, "@", false},
      {"C4", "tab\there\uFFFD", "s", false, "General", true},
      {"A5", "007", "s", false, "General", true},
      {"C5", "a\uFFFDb <&> \"q\" 'a'", "s", false, "General", true},
      {"A6", "1e5", "s", false, "General", true},
      {"C6", std::string(32767, 'z'), "s", false, "General", true},
      {"A7", "+5", "s", false, "General", true},
      {"C7", "line one\nline two", "s", false, "General", true},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.ref);
    // Indexing a const JSON object by a missing key is undefined, so the test must stop here
    // first.
    ASSERT_TRUE(c.contains(w.ref));
    EXPECT_EQ(c[w.ref]["value"], w.value);
    EXPECT_EQ(c[w.ref]["type"], w.type);
    EXPECT_EQ(c[w.ref]["bold"], w.bold);
    EXPECT_EQ(c[w.ref]["numFmt"], w.numFmt);
    EXPECT_EQ(c[w.ref]["wrap"], w.wrap);
  }
  EXPECT_EQ(c["A1"]["fill"], "FFDCE6F5");
  EXPECT_TRUE(c["A3"]["fill"].is_null());
  // An empty string writes no cell at all.
  EXPECT_FALSE(c.contains("B5"));
}

// A list too long to hold goes through a spool on disk and the sheet's More;
// a reader sees the same sheet as when the rows are held.
TEST(WriteXLSX, RowsFromASpoolReadBackAsHeldRows) {
  // The rows cover an empty row, blanks before a value and one very long text.
  const std::vector<std::vector<std::string>> rows = {
      {"Date", "No.", "Party"}, {"12.50", "", "a <b> & c"}, {}, {"", "", "", "7"}, {std::string(70000, 'x')}};
  Sheet held;
  held.HeadRows = 1;
  held.Widths = {10, 10, 10, 10};
  held.Rows = rows;
  RowSpool spool;
  for (const auto& r : rows) spool.add(r);
  EXPECT_EQ(spool.size(), rows.size());
  Sheet streamed = held;
  streamed.Rows = {rows[0]};
  std::size_t pulled = 0;
  std::vector<std::string> skipFirst;
  // Takes the head row off the spool, since streamed.Rows already holds it; otherwise it would
  // appear twice.
  ASSERT_TRUE(spool.next(skipFirst));
  EXPECT_EQ(skipFirst, rows[0]);
  streamed.More = [&](std::vector<std::string>& row) {
    if (!spool.next(row)) return false;
    // The count moves before the comparison, so the first row pulled is checked against rows[1].
    EXPECT_EQ(row, rows[++pulled]);
    return true;
  };
  const json want = readBack({held});
  // This drains the spool, so the streamed sheet can be written only once.
  EXPECT_EQ(readBack({streamed}), want);
  EXPECT_EQ(pulled, rows.size() - 1);
  // The empty third row still uses up a row number, and the blanks before the 7 keep it in column
  // D.
  EXPECT_EQ(want[0]["cells"]["D4"]["value"], 7);
  std::vector<std::string> after{"kept"};
  // At its end the spool returns false and leaves the caller's row untouched; after reading, it
  // refuses further rows.
  EXPECT_FALSE(spool.next(after));
  EXPECT_EQ(after, std::vector<std::string>{"kept"});
  EXPECT_THROW(spool.add({"late"}), core::InternalError);
}

// Names that differ only in case count as equal, so the second gets " (2)". The fourth sheet has
// no name and is called after its position, counted from 1.
TEST(WriteXLSX, ARealReaderSeesEverySheetUnderAUniqueName) {
  std::vector<Sheet> sheets(4);
  sheets[0].Name = "Stock";
  sheets[1].Name = "STOCK";
  sheets[2].Name = "تقرير";
  sheets[2].RTL = true;
  sheets[2].Rows = {{"الصنف"}, {"5"}};
  sheets[2].HeadRows = 1;
  const json book = readBack(sheets);
  ASSERT_EQ(book.size(), 4u);
  EXPECT_EQ(book[0]["title"], "Stock");
  EXPECT_EQ(book[1]["title"], "STOCK (2)");
  EXPECT_EQ(book[2]["title"], "تقرير");
  EXPECT_EQ(book[3]["title"], "Sheet4");
  EXPECT_TRUE(book[2]["rtl"].get<bool>());
  EXPECT_EQ(book[2]["freeze"], "A2");
  EXPECT_EQ(book[2]["cells"]["A1"]["value"], "الصنف");
  EXPECT_EQ(book[2]["cells"]["A2"]["value"], 5);
  EXPECT_TRUE(book[3]["freeze"].is_null());
}

}  // namespace
}  // namespace zlm::sheet
