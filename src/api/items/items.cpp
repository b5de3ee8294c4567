// The item routes: search and read, create and change, variants, an item's
// batches and serials, the group tree, the attribute definitions, who holds
// a scanned code, and item photos. Cost and purchase figures are hidden from
// users without the see-cost right on every answer, and never overwritten by
// the zeros such a user was shown.
#include <chrono>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/config.h"
#include "api/items/handlers_items.h"
#include "api/export/handlers_export.h"
#include "api/voucher_rights.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/errors.h"
#include "items/attrs.h"
#include "items/groups.h"
#include "items/items.h"
#include "items/photos.h"
#include "items/search.h"
#include "masks/masks.h"
#include "stock/figures.h"
#include "stock/instock.h"
#include "store/store.h"

namespace zlm::api {

bool itemEdits(const users::Perms& p, const RuleRequest&) { return p.editItems; }
bool newItems(const users::Perms& p, const RuleRequest&) { return p.editItems || p.newItems; }

// Changes the record it is given, so pass a copy or one read just for the answer. The opening rows
// stay in place and only their rates become 0; an item without an opening is left without one.
void hideCost(items::Item& it) {
  it.Cost = 0;
  if (it.Opening)
    for (auto& o : *it.Opening) o.Rate = 0;
}

namespace {

using core::Json;
using sqlite::Conn;

// Answers it as this user may see it.
void writeItem(ResponseWriter& w, int status, const UserRef& u, items::Item it) {
  // The item is taken by value, so blanking its cost touches this answer alone. Handlers call this
  // after their transaction has returned, when the true cost has already been stored.
  if (!seesCost(u)) hideCost(it);
  WriteJson(w, status, items::ItemJson(it));
}

// A body read over a fresh record, which keeps its own tax and stock unless
// the body says otherwise.
items::Item readItemBody(Request& r) {
  // The two defaults have to be set before ReadItem runs, which then replaces just what the body
  // names. Updates use this too: the base is a fresh record and not the stored item, so a member
  // left out of the body does not pick up its stored value here.
  items::Item it;
  it.OwnTax = true;
  it.Stockable = true;
  Json body = ReadJsonValue(r);
  // A list, a bare value or null is refused before ReadItem sees it.
  if (!body.is_object()) core::JsonIn::fail();
  items::ReadItem(body, it);
  return it;
}

// The choice comes from the query string alone. Without variantCodes=1 the setting is cleared,
// whatever the record held before.
void applyVariantCodes(const Request& r, const company::SaleContext& ctx, items::Item& it) {
  if (r.queryValue("variantCodes") == "1") it.VariantCodes = ctx.Barcode;
  else it.VariantCodes.reset();
}

// Unsets the openings instead of writing zeros, so that the save is not handed an opening of
// nothing as if the user had entered it.
void dropSizeOpenings(items::Item& it) {
  if (it.Sizes)
    for (auto& s : *it.Sizes) s.Opening.reset();
}

constexpr const char* kPhotoTooBig = "The photo is too big. Please try another photo.";
constexpr const char* kPhotoUnreadable = "This photo could not be read. Please try another photo.";
// The limit is on the whole JSON body, 1,048,576 bytes, with both pictures in it. Base64 spends 4
// characters on 3 bytes, so the two pictures together must stay below 786,432 bytes.
constexpr std::size_t kPhotoBody = 1 << 20;

}  // namespace

// The filters of an item list from its query string; only the first value
// of each parameter counts.
items::ItemQuery itemQuery(const Request& r) {
  // Limit comes out as 0 for anything unusable; searchItems turns that into its own default, and
  // another caller has to do the same.
  items::ItemQuery q;
  q.Q = r.queryValue("q");
  q.GroupID = r.queryValue("group");
  q.ParentID = r.queryValue("parent");
  q.Fold = r.queryValue("fold") == "1";
  std::string limit = r.queryValue("limit");
  try {
    std::size_t used = 0;
    long long n = std::stoll(limit, &used, 10);
    // stoll stops at the first character that is not a digit, so "12abc" would pass as 12.
    // Comparing the used length, here 2 of 5, turns it into 0, as does a number that does not fit
    // an int. Empty or wordy text throws and ends in the handler below.
    q.Limit = used == limit.size() && n >= INT32_MIN && n <= INT32_MAX ? static_cast<int>(n) : 0;
  } catch (const std::exception&) {
    q.Limit = 0;
  }
  // The names of attribute filters are not known beforehand, so the query string is walked part by
  // part where queryValue would need a fixed name.
  std::string_view rest = r.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = part.find('=');
    auto name = http::Unescape(part.substr(0, eq), true);
    if (!name || !name->starts_with("attr.")) continue;
    // 5 is the length of "attr.", so "attr.color" filters on the attribute "color".
    std::string id = name->substr(5);
    if (q.Attrs.count(id)) continue;  // only the first value counts
    auto value = http::Unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (value) q.Attrs[id] = *value;
  }
  // Empty values are removed only now because, until the walk ends, they hold their place as the
  // first value. In "attr.color=&attr.color=red" the empty one blocks "red" and is then dropped,
  // which leaves no filter on color.
  for (auto it = q.Attrs.begin(); it != q.Attrs.end();) it = it->second.empty() ? q.Attrs.erase(it) : std::next(it);
  return q;
}

void searchItems(Server& s, Request& r, ResponseWriter& w) {
  UserRef u = userOf(r);
  // Counted before the snapshot begins: a commit after this point, seen by
  // the snapshot or not, moves the count past what the memo keeps.
  const uint64_t before = s.store().writer().commits();
  // Empty when the memo holds nothing for this count. The context is then worked out inside the
  // snapshot below.
  std::optional<company::SaleContext> ctx = s.saleMemo().get(before);
  Json out = s.read([&](Conn& q) {
    if (!ctx) {
      ctx = saleContext(s, q, "");
      // Stored under the count taken at the start and not a newer one. If the count was 41 and a
      // commit makes it 42 meanwhile, the context is kept under 41, and the next search asks for
      // 42 and works it out afresh.
      s.saleMemo().put(before, *ctx);
    }
    items::ItemQuery query = itemQuery(r);
    // A limit out of range is replaced, not brought to the nearest bound: 200 is kept, while 201
    // and 0 both give 12.
    if (query.Limit < 1 || query.Limit > 200) query.Limit = 12;
    Json list = Json::array();
    std::vector<items::Item> found = items::SearchItems(q, ctx->Sector, query);
    // Filled for the whole list in the snapshot that found the items, so the stock shown belongs
    // to the same state of the store.
    stock::FillSizeStock(q, found);
    for (auto& it : found) {
      if (!seesCost(u)) hideCost(it);
      list.push_back(items::ItemJson(it));
    }
    return list;
  });
  WriteJson(w, 200, out);
}

void itemCode(Server& s, Request& r, ResponseWriter& w) {
  Json out = s.read([&](Conn& q) -> Json {
    std::string shopSector = readCompanyView(s, q).company.Sector;
    items::CodeOwner owner;
    try {
      owner = items::CodeOwnerOf(q, r.queryValue("code"));
    } catch (const core::NotFoundError&) {
      // A code nobody holds is a normal answer, null with status 200, and not an error.
      return Json();
    }
    auto sectorName = [&](const std::string& sector) -> Json {
      // Both the set of masks and the mask of a sector may be missing; the name is then null,
      // while the sector's own word is still sent.
      const masks::Mask* m = s.masks() ? s.masks()->Get(sector) : nullptr;
      if (!m) return Json();
      Json names = Json::object();
      for (const auto& [lang, text] : m->Name) names[lang] = text;
      return names;
    };
    return Json{{"name", owner.Name},
                {"sector", owner.Sector},
                {"here", owner.Sector == shopSector},
                {"sectorName", sectorName(owner.Sector)},
                {"shopSectorName", sectorName(shopSector)}};
  });
  WriteJson(w, 200, out);
}

void createItem(Server& s, Request& r, ResponseWriter& w) {
  UserRef u = userOf(r);
  items::Item it = s.write([&](sqlite::WriteTx& tx) {
    company::SaleContext ctx = saleContext(s, tx, "");
    items::Item in = readItemBody(r);
    std::optional<company::BarcodeSettings> codes;
    // Left empty unless the request asks for a barcode, so CreateItem is handed the shop's barcode
    // settings only on request.
    if (r.queryValue("autoBarcode") == "1") codes = ctx.Barcode;
    applyVariantCodes(r, ctx, in);
    // A user who may not see costs may not set them either, so the cost sent is replaced by 0 and
    // the openings of the sizes are dropped.
    if (!seesCost(u)) {
      in.Cost = 0;
      dropSizeOpenings(in);
    }
    items::Item made = items::CreateItem(tx, ctx.Sector, codes, std::move(in));
    // Read inside the transaction, so the answer already counts what this save has just put in.
    stock::FillSizeStock(tx, made);
    return made;
  });
  writeItem(w, 201, u, std::move(it));
}

void getItem(Server& s, Request& r, ResponseWriter& w) {
  items::Item it = s.read([&](Conn& q) {
    items::Item got = items::GetItem(q, r.pathValue("id"));
    stock::FillSizeStock(q, got);
    return got;
  });
  writeItem(w, 200, userOf(r), std::move(it));
}

void updateItem(Server& s, Request& r, ResponseWriter& w) {
  UserRef u = userOf(r);
  items::Item it = s.write([&](sqlite::WriteTx& tx) {
    company::SaleContext ctx = saleContext(s, tx, "");
    items::Item in = readItemBody(r);
    // Set after the body is read, so the item named by the path is the one changed, whatever id
    // the body carries.
    in.ID = r.pathValue("id");
    applyVariantCodes(r, ctx, in);
    if (!seesCost(u)) {
      // Read in the saving transaction: what is kept is what is stored now.
      items::Item stored = items::GetItem(tx, in.ID);
      // Such a user was shown 0 and the form sends that 0 back. With a stored cost of 250, the 250
      // is put in again before saving, and writeItem shows the user 0 once more.
      in.Cost = stored.Cost;
      in.Opening = stored.Opening;
      dropSizeOpenings(in);
    }
    items::Item saved = items::UpdateItem(tx, ctx.Sector, std::move(in));
    stock::FillSizeStock(tx, saved);
    return saved;
  });
  writeItem(w, 200, u, std::move(it));
}

// An item is never deleted outright: the bills and stock that name it keep
// it; it leaves the lists, the counter and the stock.
void retireItem(Server& s, Request& r, ResponseWriter& w) {
  s.write([&](sqlite::WriteTx& tx) {
    company::SaleContext ctx = saleContext(s, tx, "");
    items::RetireItem(tx, ctx.Sector, r.pathValue("id"));
  });
  WriteJson(w, 200, Json{{"ok", true}});
}

void addVariants(Server& s, Request& r, ResponseWriter& w) {
  UserRef u = userOf(r);
  items::Item it = s.write([&](sqlite::WriteTx& tx) {
    company::SaleContext ctx = saleContext(s, tx, "");
    Json body = ReadJsonValue(r);
    if (!body.is_object()) core::JsonIn::fail();
    std::vector<items::ItemSize> add;
    // A body without "add" passes an empty list on to AddVariants.
    if (const Json* list = core::JsonIn(body).find("add")) add = items::ParseSizes(*list);
    std::optional<company::BarcodeSettings> codes;
    // Here the shop's barcode mode decides, where createItem goes by the request: any mode other
    // than "manual" hands the settings on.
    if (ctx.Barcode.Mode != "manual") codes = ctx.Barcode;
    if (!seesCost(u))
      for (auto& v : add) v.Opening.reset();
    items::Item saved = items::AddVariants(tx, ctx.Sector, r.pathValue("id"), codes, add);
    stock::FillSizeStock(tx, saved);
    return saved;
  });
  writeItem(w, 200, u, std::move(it));
}

void itemLots(Server& s, Request& r, ResponseWriter& w) {
  stock::ItemLots lots = s.read([&](Conn& q) { return stock::ItemLotsOf(q, r.pathValue("id")); });
  WriteJson(w, 200, stock::ItemLotsJson(lots));
}

void itemGroups(Server& s, Request& r, ResponseWriter& w) {
  Json out = s.read([&](Conn& q) {
    company::SaleContext ctx = saleContext(s, q, "");
    Json list = Json::array();
    for (const auto& g : items::ItemGroups(q, ctx.Sector)) list.push_back(items::GroupJson(g));
    return list;
  });
  WriteJson(w, 200, out);
}

void saveItemGroup(Server& s, Request& r, ResponseWriter& w) {
  items::ItemGroup g = s.write([&](sqlite::WriteTx& tx) {
    company::SaleContext ctx = saleContext(s, tx, "");
    items::ItemGroup in;
    // Read before the id is set below, so an id in the body cannot choose which group is saved.
    items::ReadGroup(ReadJsonValue(r), in);
    in.ID = r.pathValue("id");  // empty on POST: always a new group
    return items::SaveItemGroup(tx, ctx.Sector, std::move(in));
  });
  WriteJson(w, 200, items::GroupJson(g));
}

void deleteItemGroup(Server& s, Request& r, ResponseWriter& w) {
  s.write([&](sqlite::WriteTx& tx) { items::DeleteItemGroup(tx, r.pathValue("id")); });
  WriteJson(w, 200, Json{{"ok", true}});
}

void itemAttrs(Server& s, Request& r, ResponseWriter& w) {
  auto list = s.read([&](Conn& q) { return items::ItemAttrs(q); });
  WriteJson(w, 200, items::AttrDefsJson(list));
}

void saveItemAttrs(Server& s, Request& r, ResponseWriter& w) {
  // Parsed before the transaction begins, so the writer is not held while the body is read or when
  // it turns out to be malformed.
  std::vector<items::AttrDef> sent = items::ReadAttrDefs(ReadJsonValue(r));
  UserRef u = userOf(r);
  auto stored = s.write([&](sqlite::WriteTx& tx) {
    // Compared with the list this transaction replaces.
    if (u && !u->Admin() && !u->perms.editItems) items::OnlyAdds(items::ItemAttrs(tx), sent);
    return items::SaveItemAttrs(tx, sent);
  });
  WriteJson(w, 200, items::AttrDefsJson(stored));
}

void itemPhoto(Server& s, Request& r, ResponseWriter& w) {
  bool thumb = r.queryValue("s") == "thumb";
  std::string bytes = s.read([&](Conn& q) { return items::ItemPhoto(q, r.pathValue("id"), thumb); });
  w.header().set("Content-Type", "image/jpeg");
  // 31536000 seconds is 365 days. An address with "v" is taken to show the same picture for good,
  // so a changed photo must be asked for with another "v", or the browser may go on showing the
  // old one. Without "v" nothing is cached.
  w.header().set("Cache-Control", r.queryValue("v").empty() ? "no-store" : "private, max-age=31536000, immutable");
  w.writeHeader(200);
  w.write(bytes);
}

void setItemPhoto(Server& s, Request& r, ResponseWriter& w) {
  std::string full, thumb;
  try {
    Json body = ReadJsonValue(r, kPhotoBody);
    core::JsonIn in(body);
    std::string fullText, thumbText;
    in.get("full", fullText);
    in.get("thumb", thumbText);
    // Whatever goes wrong with the body as invalid input, its size, its JSON or its Base64,
    // reaches the user as the one message of the handler below.
    if (!core::Base64Decode(fullText, full) || !core::Base64Decode(thumbText, thumb)) throw core::InvalidError(kPhotoTooBig);
  } catch (const core::InvalidError&) {
    throw core::InvalidError(kPhotoTooBig);
  }
  // Stands outside the try block on purpose: inside it, the unreadable-photo message would be
  // replaced by the too-big one. Both pictures must pass, each by its own limits of bytes and
  // pixels, before the store is touched.
  if (!items::JpegWithin(full, items::kFullPhotoBytes, items::kFullPhotoPixels) ||
      !items::JpegWithin(thumb, items::kThumbBytes, items::kThumbPixels))
    throw core::InvalidError(kPhotoUnreadable);
  int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::ProgramClock().now().time_since_epoch()).count();
  std::string token = s.write([&](sqlite::WriteTx& tx) { return items::SetItemPhoto(tx, r.pathValue("id"), full, thumb, millis); });
  WriteJson(w, 200, Json{{"photo", token}});
}

void deleteItemPhoto(Server& s, Request& r, ResponseWriter& w) {
  s.write([&](sqlite::WriteTx& tx) { items::DeleteItemPhoto(tx, r.pathValue("id")); });
  // Answers in the same shape as setItemPhoto, with an empty token, so a client can take over
  // "photo" from either answer.
  WriteJson(w, 200, Json{{"photo", ""}});
}

}  // namespace zlm::api
