#pragma once
// The bill as one self-contained HTML document: a narrow receipt for thermal
// printers or A4/A5 pages, in English, Hindi or Arabic (right to left).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/embed.h"
#include "print/invoice.h"
#include "print/labels.h"
#include "print/layout.h"
#include "print/tax.h"
#include "print/template.h"

namespace zlm::print {

// What to leave off a bill.
struct Hide {
  bool ShopAddress = false, ShopContact = false, ShopTaxID = false;
  bool PartyAddress = false, PartyMobile = false, PartyTaxID = false;
  bool Details = false, Notes = false;
};

// The choices of one bill print.
struct Options {
  std::string Layout;
  bool Landscape = false;
  bool Logo = false;
  bool TaxSummary = false;
  bool Due = false;
  bool Terms = false;
  std::string Lang;
  int Dots = 0;
  print::Hide Hide;

  // A copy with an unknown layout as "thermal", landscape only for "a5", a
  // bill language and 384 or 576 dots.
  Options normalized() const;
};

struct PartyView {
  std::string Heading, Name;
  std::vector<std::string> Lines;
};

struct LineView {
  int No = 0;
  std::string Name, Details, HSN, Qty, Rate, Disc, TaxPct, Amount;
  int height = 0;  // estimated by pagination, CSS pixels
};

struct PageView {
  bool First = false, Last = false;
  std::vector<LineView> Rows;
  std::string PageText;
};

struct ColFlags {
  bool HSN = false, Disc = false, Tax = false;
};

// Everything the templates read, final texts only.
struct View {
  std::string Lang, Dir, PageCSS, Layout, PageClass, DocName;
  int WidthPx = 0;
  Labels T;
  std::string Logo;  // a checked data URL, or empty
  std::string ShopName;
  std::vector<std::string> ShopLines;
  std::string Title, TitleAlt, Declaration, Number, Date;
  PartyView Party;
  std::vector<Field> Fields;
  std::vector<Grid> Grids;
  std::vector<LineView> Lines;
  std::vector<PageView> Pages;
  ColFlags Cols;
  std::string HSNLabel, TaxPctLabel;
  std::vector<Kv> Totals, Payments, Dues;
  std::optional<TaxView> TaxSummary;
  std::string Words, Note, Remarks;
  std::vector<std::string> Terms;
  std::string Thanks, ForShop, Saved;
};

// The name of the tax printed on a bill ("GST", "VAT", the "tax" label).
std::string TaxName(std::string_view taxSystem, std::string_view lang);
// Price × quantity rounded to hundredths, less the line's discount.
int64_t LineValue(const Line& l);
// True when the logo text is a PNG, JPEG or WebP data URL in base64.
bool LogoOK(std::string_view logo);

// The view of a bill for normalized options.
View Build(const Invoice& inv, const Options& o);

// Page measures of a layout, CSS pixels.
struct Geometry {
  int pageHeight, firstHead, nextHead, tableHead, rowBase, rowStep, charsPerLine, pageFoot, textLine, signBlock;
};
Geometry GeometryFor(std::string_view layout, bool landscape);
// Printed lines of a text at perLine characters a line (0 for empty text).
int Lines(std::string_view text, int perLine);
// The pages of an A4/A5 bill; writes each line row's height. Never leaves
// the foot (totals, signature) without room: when the last page cannot hold
// it, the foot moves to a page of its own.
std::vector<PageView> Paginate(View& v, const Options& o);
// The estimated height of the foot of a view.
int FootHeight(const View& v, const Geometry& g);

class Generator {
 public:
  // Parses the templates and reads the style sheet of tree (the embedded
  // "templates/invoice.html" and "templates/invoice.css"); throws the error.
  explicit Generator(const core::FileTree& tree);
  bool empty() const { return false; }
  // The bill's HTML; throws the template engine's error.
  std::string Render(const Invoice& inv, const Options& o) const;

 private:
  TemplateSet tmpl_;
  std::string css_;
};

// The generator of the built-in templates.
std::shared_ptr<Generator> NewGenerator();

}  // namespace zlm::print
