// The restaurant's first-run setup, the owner's alone: where it stands and
// whether to offer it, saving the whole menu at once, finishing it, the
// menu sample sheet to download and reading a menu file for checking (it
// stores nothing).
#include <nlohmann/json.hpp>

#include "api/restaurant/dine_gate.h"
#include "api/restaurant/handlers_restaurant.h"
#include "api/menu_file.h"
#include "api/server.h"
#include "core/errors.h"
#include "imports/cells.h"
#include "imports/text.h"
#include "masks/masks.h"
#include "restaurant/restaurant.h"
#include "sheet/read.h"
#include "sheet/xlsx.h"

namespace zlm::api {
namespace {

constexpr std::size_t kMenuFileLimit = 15u << 20;

// The sample dishes: the names of the business type's demo items.
std::vector<std::string> menuSamples(const DineShop& shop) {
  std::vector<std::string> names;
  if (shop.mask)
    for (const auto& d : shop.mask->DemoItems) names.push_back(d.Name);
  return names;
}

struct MenuBody {
  std::vector<restaurant::MenuRow> rows;
  bool dropSamples = false;
  void read(const JsonIn& in) {
    in.get("rows", rows);
    in.get("dropSamples", dropSamples);
  }
};

core::Json menuLineJson(const MenuLine& l) {
  return core::Json{{"group", l.Group}, {"name", l.Name}, {"price", l.Price}, {"half", l.Half}, {"full", l.Full}};
}

}  // namespace

void dineSetup(Server& s, Request&, ResponseWriter& w) {
  auto [shop, setup] = s.read([&](sqlite::Conn& q) {
    DineShop shop = dineShop(s, q);
    return std::pair{shop, restaurant::DineSetupOf(q, shop.sector, menuSamples(shop))};
  });
  bool offer = !setup.Done && setup.Dishes == setup.Samples;
  WriteJson(w, 200, core::Json{{"setup", restaurant::DineSetupJson(setup)}, {"offer", offer}});
}

void saveDineMenu(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  MenuBody in;
  ReadJson(r, in);
  std::vector<std::string> samples = in.dropSamples ? menuSamples(shop) : std::vector<std::string>{};
  int taxBP = shop.company.DefaultTaxBP < 0 ? 0 : shop.company.DefaultTaxBP;
  restaurant::MenuSaved saved =
      s.write([&](sqlite::WriteTx& tx) { return restaurant::SaveMenu(tx, shop.sector, in.rows, taxBP, samples); });
  s.hub().publish("items");
  s.hub().publish("item-groups");
  WriteJson(w, 200, restaurant::MenuSavedJson(saved));
}

void finishDineSetup(Server& s, Request&, ResponseWriter& w) {
  dineShop(s);
  s.write([](sqlite::WriteTx& tx) { restaurant::FinishDineSetup(tx); });
  WriteJson(w, 200, core::Json{{"done", true}});
}

void menuTemplate(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  std::string lang = imports::PickLang(r.queryValue("lang"), shop.company.Lang);
  const LabelTable& words = menuLabels();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading;
  for (const auto& key : menuCols()) heading.push_back(labelOf(words, key, lang));
  rows.push_back(std::move(heading));
  for (const auto& line : menuSample()) rows.push_back(line);
  std::string base = imports::SafeFile(s.product().Name() + "-" + labelOf(words, "sheet", "en"));

  if (r.queryValue("format") == "csv") {
    w.header().set("Content-Type", "text/csv; charset=utf-8");
    w.header().set("Content-Disposition", "attachment; filename=\"" + base + ".csv\"");
    w.writeHeader(200);
    try {
      sheet::WriteCSV([&w](std::string_view piece) { return w.write(piece); }, rows);
    } catch (const core::IOError&) {
      // The client went away while the file was sent: nobody is left to tell.
    }
    return;
  }

  sheet::Sheet menu;
  menu.Name = labelOf(words, "sheet", lang);
  menu.Rows = std::move(rows);
  menu.Widths = {22, 34, 12, 12, 12};
  menu.TextCols = {0, 1};
  menu.HeadRows = 1;
  menu.RTL = lang == "ar";
  sheet::Sheet how;
  how.Name = labelOf(words, "how", lang);
  how.Rows.push_back({labelOf(words, "how", lang)});
  for (const char* key : {"how1", "how2", "how3", "how4"}) how.Rows.push_back({"• " + labelOf(words, key, lang)});
  how.Widths = {110};
  how.HeadRows = 1;
  how.RTL = menu.RTL;
  std::string book;
  sheet::WriteXLSX(
      [&book](std::string_view piece) {
        book.append(piece);
        return true;
      },
      {menu, how});
  w.header().set("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  w.header().set("Content-Disposition", "attachment; filename=\"" + base + ".xlsx\"");
  w.writeHeader(200);
  w.write(book);
}

void readMenuFile(Server& s, Request& r, ResponseWriter& w) {
  DineShop shop = dineShop(s);
  std::string lang = imports::PickLang(r.queryValue("lang"), shop.company.Lang);
  const LabelTable& words = menuLabels();
  std::string data;
  try {
    data = r.readBody(kMenuFileLimit);
  } catch (const http::BodyError&) {
    throw core::InvalidError(labelOf(words, "too_big", lang));
  }
  sheet::Rows rows;
  try {
    rows = sheet::Read(r.queryValue("file"), data);
  } catch (const sheet::TooBigError&) {
    throw core::InvalidError(labelOf(words, "too_big", lang));
  } catch (const sheet::UnsupportedError&) {
    throw core::InvalidError(labelOf(words, "bad_file", lang));
  }
  std::vector<MenuLine> lines = readMenu(rows);
  if (lines.empty()) throw core::InvalidError(labelOf(words, "no_dishes", lang));
  core::Json out = core::Json::array();
  for (const auto& l : lines) out.push_back(menuLineJson(l));
  WriteJson(w, 200, core::Json{{"rows", std::move(out)}});
}

}  // namespace zlm::api
