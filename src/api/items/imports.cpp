// The import routes: POST /api/import/{kind} reads an uploaded spreadsheet
// of items, item groups, parties or accounts, checks every row and stores
// the rows in one transaction (committed only with mode=save, so a preview
// answers exactly what a save would do); GET /api/import/{kind}/template
// gives the blank file with example rows and a sheet on how to fill it.
// Every sentence of the answer is in the requested language where the
// translation table has it.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "api/config.h"
#include "api/items/handlers_imports.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/json.h"
#include "imports/cells.h"
#include "imports/columns.h"
#include "imports/rows.h"
#include "imports/save.h"
#include "imports/templates.h"
#include "items/attrs.h"
#include "masks/masks.h"
#include "sheet/read.h"
#include "sheet/xlsx.h"
#include "store/store.h"
#include "users/users.h"

namespace zlm::api {

// The right is picked by a substring of the path, not by the route's parameter, so one rule serves
// an import and its template: "/api/import/parties/template" contains "/parties" just as the
// upload's path does. A word that matches neither test falls to the item right, and kindFor then
// answers it as not found.
bool importRule(const users::Perms& p, const RuleRequest& r) {
  if (r.path.find("/parties") != std::string_view::npos) return p.parties;
  if (r.path.find("/accounts") != std::string_view::npos) return p.accounts;
  return p.editItems;
}

namespace {

using core::Json;

// 15u << 20 is 15,728,640 bytes. The figure is spelled out as 15 MB in the text of kTooLarge, so
// the two must be changed together.
constexpr std::size_t kImportBodyLimit = 15u << 20;
// Caps the list in the answer, not the checking: the errors past it are still counted and sent as
// "moreErrors".
constexpr std::size_t kMaxListedErrors = 300;

// The columns and the company they were built from, taken in the same read, so that the later
// steps use the settings the columns were made for.
struct KindFor {
  imports::ImportKind kind;
  CompanyView view;
};

// The kind the path word names, built from the company; NotFoundError for
// any other word.
KindFor kindFor(Server& s, const std::string& word) {
  // Checked before the store is read. The last else below relies on it: after this line "accounts"
  // is the one word left there.
  if (word != "items" && word != "groups" && word != "parties" && word != "accounts") throw core::NotFoundError();
  return s.read([&](sqlite::Conn& q) {
    KindFor k{{}, readCompanyView(s, q)};
    const company::Company& c = k.view.company;
    // Items alone need a query of their own here, because the shop's attribute definitions take
    // part in building their columns.
    if (word == "items") k.kind = imports::ItemKind(c.TaxSystem, items::ItemAttrs(q));
    else if (word == "groups") k.kind = imports::GroupKind(c.TaxSystem);
    else if (word == "parties") k.kind = imports::PartyKind(c.Country, c.TaxSystem);
    else k.kind = imports::AccountKind();
    return k;
  });
}

// Serves both as the opening date when the request names none and as the day given to the example
// rows.
std::string importDay() { return core::LocalDate(core::ProgramClock().now()); }

// Shared by importFile and importTemplate, so both make their examples from the same shop values.
// With different values the import could fail to recognise the example rows a user left in the
// file.
imports::ExampleShop exampleShop(const CompanyView& v) {
  return {v.company.TaxSystem, v.company.Country, v.mask, importDay()};
}

// A validation error in the answer's language; any other error unchanged.
[[noreturn]] void importErr(const core::InvalidError& e, std::string_view lang) {
  // The English message itself is what ImportText is given to look up, so rewording a message in
  // the code also means changing its entry in the translation table.
  throw core::InvalidError(imports::ImportText(e.message(), lang));
}

// The answer of an import, checked or saved.
struct ImportAnswer {
  imports::ImportResult Result;               // "created", "updated", "skipped", "errors"
  int Rows = 0;                               // "rows" read from the file
  int Examples = 0;                           // "examples": rows left out as the template's examples
  int MoreErrors = 0;                         // "moreErrors" beyond those listed
  std::vector<imports::ColumnMatch> Columns;  // "columns" matched
  std::vector<std::string> Ignored;           // "ignored" headings
  bool Saved = false;                         // "saved"
};

const core::FieldTable<imports::RowError>& rowErrorFields() {
  using R = imports::RowError;
  // Built on the first call and kept for the life of the program, which is why a reference to it
  // can be returned.
  static const core::FieldTable<R> table{core::Field("row", &R::Row), core::Field("msg", &R::Msg)};
  return table;
}

const core::FieldTable<imports::ImportResult>& importResultFields() {
  using core::Field;
  using R = imports::ImportResult;
  static const core::FieldTable<R> table{
      Field("created", &R::Created),
      Field("updated", &R::Updated),
      Field("skipped", &R::Skipped),
      Field("errors", &R::Errors, rowErrorFields()),
  };
  return table;
}

const core::FieldTable<imports::ColumnMatch>& columnMatchFields() {
  using R = imports::ColumnMatch;
  static const core::FieldTable<R> table{core::Field("header", &R::Header), core::Field("label", &R::Label)};
  return table;
}

const core::FieldTable<ImportAnswer>& importAnswerFields() {
  using core::Field;
  using R = ImportAnswer;
  // The writer of "result" ignores its key and writes into the answer object itself. So "created"
  // and "errors" stand beside "rows" and not inside a "result" member.
  static const core::FieldTable<R> table{
      // The result's members at the top of the answer.
      core::FieldOf<R, imports::ImportResult>(
          "result", &R::Result, nullptr,
          [](Json& obj, std::string_view, const imports::ImportResult& res) { importResultFields().Write(res, obj); }),
      Field("rows", &R::Rows),
      Field("examples", &R::Examples),
      Field("moreErrors", &R::MoreErrors),
      Field("columns", &R::Columns, columnMatchFields()),
      Field("ignored", &R::Ignored),
      Field("saved", &R::Saved),
  };
  return table;
}

Json answerOf(const imports::ImportResult& res, int rows, int examples, int more,
              const std::vector<imports::ColumnMatch>& columns, const std::vector<std::string>& ignored, bool saved) {
  Json out;
  // The values are matched to ImportAnswer's fields by position. Rows, examples and more are all
  // int, so swapping two of them, here or in the struct, would still compile and send the wrong
  // counts.
  importAnswerFields().Write({res, rows, examples, more, columns, ignored, saved}, out);
  return out;
}

}  // namespace

// The upload goes from bytes to sheet rows, then to matched columns, then to typed records, and
// last to the store. Each stage reports a problem with the whole file by throwing, while problems
// of single rows are gathered and sent in a normal answer with status 200.
void importFile(Server& s, Request& r, ResponseWriter& w) {
  const std::string word = r.pathValue("kind");
  KindFor k = kindFor(s, word);
  const company::Company& company = k.view.company;
  // Chosen before the try block because the handler at its end needs the language to translate the
  // error.
  const std::string lang = imports::PickLang(r.queryValue("lang"), company.Lang);
  try {
    imports::ImportOptions opts;
    opts.Update = r.queryValue("existing") == "update";
    // Only the exact word "save" stores anything; a missing or misspelt mode gives a preview.
    opts.Save = r.queryValue("mode") == "save";
    std::string openingDate = r.queryValue("date");
    if (openingDate.empty()) openingDate = importDay();
    else if (!core::IsDate(openingDate)) throw core::InvalidError("The opening date is not valid");

    // Ends the import by throwing, so no caller needs a return after it. The count it takes is
    // without the heading.
    const auto tooMany = [](std::size_t rows) {
      throw core::InvalidError(core::Format(
          "The file has %d rows; at most %d can be imported at once. Please split it.", rows, imports::kMaxRows));
    };
    constexpr std::string_view kTooLarge = "The file is too large (max 15 MB). Please split it into smaller files.";
    std::string bytes;
    try {
      bytes = r.readBody(kImportBodyLimit);
    } catch (const core::Error&) {
      throw core::InvalidError(std::string(kTooLarge));
    }
    sheet::Rows rows;
    try {
      rows = sheet::Read(r.queryValue("file"), bytes);
    } catch (const sheet::TooBigError& e) {
      // The rows under the heading, when the reader counted them.
      if (e.rows() > static_cast<std::size_t>(imports::kMaxRows) + 1) tooMany(e.rows() - 1);
      throw core::InvalidError(std::string(kTooLarge));
    } catch (const sheet::UnsupportedError&) {
      throw core::InvalidError(
          "Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx.");
    }
    // clear() alone would keep the memory reserved, which may be up to 15 MB, while the rows are
    // being worked on.
    bytes.clear();
    bytes.shrink_to_fit();

    imports::Found found = imports::FindColumns(rows, lang, k.kind);
    rows.clear();
    // Built with the language of this request, as the template's rows are. The readers use the
    // keys to leave out example rows, which are then counted in counts.Examples.
    std::set<std::string> examples =
        imports::ExampleKeys(k.kind, imports::Examples(word, exampleShop(k.view), lang));

    // Filled by whichever reader runs below, and read again after the store has answered.
    imports::ReadCounts counts;
    imports::ImportResult res;
    // Called in each branch between reading and storing, so a file with too many rows is refused
    // before the writer is given any of them.
    auto tooManyRead = [&] {
      if (counts.Rows > imports::kMaxRows) tooMany(static_cast<std::size_t>(counts.Rows));
    };
    // Kept as a function so that the extra read is made just for items and groups, the two kinds
    // whose import takes a sector.
    auto sector = [&] { return s.read([&](sqlite::Conn& q) { return saleContext(s, q, "").Sector; }); };
    if (word == "items") {
      imports::ItemOptions o;
      // A shop without a mask counts as one that keeps stock. The options taken from the mask
      // below then stay as ItemOptions sets them.
      o.StockByDefault = k.view.mask ? k.view.mask->Stocked() : true;
      if (k.view.mask) {
        const masks::ItemDefaults& d = k.view.mask->ItemDefaults;
        o.Track = d.Track;
        o.Unit = d.Unit;
        o.HSN = d.HSN;
        o.LooseUnit = d.LooseUnit;
      }
      o.DefaultTaxBP = company.DefaultTaxBP;
      o.OpeningDate = openingDate;
      o.Examples = std::move(examples);
      auto list = imports::ReadItems(found.table, k.kind, o, counts);
      tooManyRead();
      res = imports::ImportItems(s.store().writer(), sector(), list, opts);
    } else if (word == "groups") {
      auto list = imports::ReadGroups(found.table, examples, counts);
      tooManyRead();
      res = imports::ImportGroups(s.store().writer(), sector(), list, opts);
      // Rows the reader itself found to be repeats never show in the store's own count, so they
      // are added to "skipped" here.
      res.Skipped += counts.Repeats;
    } else if (word == "parties") {
      auto list = imports::ReadParties(found.table, company.Country, company.Currency, openingDate, examples, counts);
      tooManyRead();
      res = imports::ImportParties(s.store().writer(), list, opts);
    } else {
      auto list = imports::ReadAccounts(found.table, openingDate, examples, counts);
      tooManyRead();
      res = imports::ImportAccounts(s.store().writer(), list, opts);
    }

    // The store's errors, then the reader's, each row's in that order.
    res.Errors.insert(res.Errors.end(), counts.Errors.begin(), counts.Errors.end());
    // The sort must be stable to keep the store's error before the reader's on the same row. With
    // a store error on row 7 and reader errors on rows 3 and 7, the answer lists row 3, then the
    // store's row 7, then the reader's row 7.
    std::stable_sort(res.Errors.begin(), res.Errors.end(),
                     [](const imports::RowError& a, const imports::RowError& b) { return a.Row < b.Row; });
    int more = 0;
    // Cut after sorting, so the errors kept are those of the lowest rows: 450 errors give 300
    // listed and "moreErrors" 150.
    if (res.Errors.size() > kMaxListedErrors) {
      more = static_cast<int>(res.Errors.size() - kMaxListedErrors);
      res.Errors.resize(kMaxListedErrors);
    }
    // Done after the cut, so no text is translated that will not be sent.
    for (auto& e : res.Errors) e.Msg = imports::ImportText(e.Msg, lang);
    WriteJson(w, 200, answerOf(res, counts.Rows, counts.Examples, more, found.Columns, found.Ignored, opts.Save));
  } catch (const core::InvalidError& e) {
    importErr(e, lang);
  }
}

bool sendTemplateCSV(Request& r, ResponseWriter& w, const std::string& file, const sheet::Rows& rows) {
  // On false nothing has been set on the response, and the caller is free to answer with a
  // workbook instead.
  if (r.queryValue("format") != "csv") return false;
  w.header().set("Content-Type", "text/csv; charset=utf-8");
  w.header().set("Content-Disposition", core::Format("attachment; filename=\"%s.csv\"", file));
  try {
    // The rows go out piece by piece as they are made, so the headers have to be set before this
    // call.
    sheet::WriteCSV([&w](std::string_view piece) { return w.write(piece); }, rows);
  } catch (const core::IOError&) {
    // The client went away; nothing is left to answer.
  }
  return true;
}

void importTemplate(Server& s, Request& r, ResponseWriter& w) {
  const std::string word = r.pathValue("kind");
  KindFor k = kindFor(s, word);
  const std::string lang = imports::PickLang(r.queryValue("lang"), k.view.company.Lang);
  // The one list of columns behind the headings, example cells, widths, text columns and the
  // explaining sheet. Filtering hidden columns once, here, keeps the positions in all of them the
  // same.
  std::vector<imports::Column> visible;
  for (const auto& c : k.kind.Columns)
    if (!c.Hidden) visible.push_back(c);
  sheet::Rows rows;
  std::vector<std::string> head;
  for (const auto& c : visible) head.push_back(c.Label.in(lang) + (c.Required ? " *" : ""));
  rows.push_back(head);
  for (const auto& ex : imports::Examples(word, exampleShop(k.view), lang)) {
    std::vector<std::string> row;
    for (const auto& c : visible) {
      auto it = ex.find(c.Key);
      // An example without a value for a column still gets an empty cell; leaving it out would
      // shift the later values under the wrong headings.
      row.push_back(it == ex.end() ? "" : it->second);
    }
    rows.push_back(std::move(row));
  }
  const std::string file = imports::SafeFile(s.product().Name() + "-" + k.kind.Name);
  // Must come before the rows are moved into the first sheet below, since the CSV is written from
  // them.
  if (sendTemplateCSV(r, w, file, rows)) return;
  sheet::Sheet first;
  first.Name = k.kind.Title.in(lang);
  first.Rows = std::move(rows);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    first.Widths.push_back(visible[i].Width);
    // The index is the position among the visible columns, counted from 0, and not the position in
    // k.kind.Columns.
    if (visible[i].Text) first.TextCols.insert(static_cast<int>(i));
  }
  first.HeadRows = 1;
  first.RTL = lang == "ar";
  sheet::Sheet how;
  how.Name = imports::HowToName(lang);
  how.Rows = imports::HowToRows(word, visible, lang);
  how.Widths = {26, 10, 90};
  how.HeadRows = 1;
  how.RTL = lang == "ar";
  std::string book;
  // The workbook is put together in memory first, so an error while building it comes before any
  // header or byte of the answer is set.
  sheet::WriteXLSX(
      [&book](std::string_view piece) {
        book.append(piece);
        return true;
      },
      {first, how});
  w.header().set("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  w.header().set("Content-Disposition", core::Format("attachment; filename=\"%s.xlsx\"", file));
  w.write(book);
}

}  // namespace zlm::api
