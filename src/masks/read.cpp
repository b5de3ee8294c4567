/*
 * Turns the JSON text of a mask into a Mask, and separately cuts a reduced copy of the same text.
 * ReadMask parses the document, then walks it from the top: one small reader per struct, built
 * from helpers that fetch a member by key and check its type. A dotted path travels down with the
 * calls and serves only to tell in an error where the bad value stood. An absent or null member
 * read through the helpers gives a zero value or an empty optional, while a wrong type throws and
 * leaves no partial result.
 */
#include "masks/read.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/fmt.h"

namespace zlm::masks::detail {
namespace {

using core::Json;

// The parser must use up all of data, so empty input or text after the first value fails too. Its
// exceptions leave here as core::Error with their message kept.
Json parseWhole(std::string_view data) {
  try {
    return Json::parse(data);
  } catch (const Json::exception& e) {
    throw core::Error(e.what());
  }
}

// The place of a value in the file for messages, as "Mask.fields.options".
std::string at(std::string_view where, std::string_view key) {
  return std::string(where) + "." + std::string(key);
}

[[noreturn]] void wrongType(const Json& v, std::string_view where, std::string_view type) {
  std::string what = v.type_name();
  // Numbers also show their value, since the value itself may be the fault: 2147483648 under
  // "order" gives "json: cannot unmarshal number 2147483648 into Mask.order of type int".
  if (v.is_number()) what += " " + v.dump();
  throw core::Error(
      core::Format("json: cannot unmarshal %s into %s of type %s", what, where, type));
}

// The member key of obj, or nullptr when it is absent or null.
const Json* member(const Json& obj, std::string_view key) {
  const Json* v = core::FindKey(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

std::string asString(const Json& v, std::string_view where) {
  if (!v.is_string()) wrongType(v, where, "string");
  return v.get<std::string>();
}

// The parser stores -5 as signed and 5 as unsigned, so each kind has its own range check. The
// unsigned branch compares with hi only, which relies on callers passing a lo that is not above
// zero. Values out of range and all floating-point numbers, even 3.0, fall through to the error.
int64_t asInt(const Json& v, std::string_view where, int64_t lo, int64_t hi, const char* type) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t n = v.get<int64_t>();
    if (n >= lo && n <= hi) return n;
  } else if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    // Compared as unsigned: casting n to int64_t first would turn values above the signed maximum
    // negative and let them pass.
    if (n <= static_cast<uint64_t>(hi)) return static_cast<int64_t>(n);
  }
  wrongType(v, where, type);
}

std::string str(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = member(obj, key);
  return v ? asString(*v, at(where, key)) : std::string();
}

std::optional<std::string> optStr(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = member(obj, key);
  if (!v) return std::nullopt;
  return asString(*v, at(where, key));
}

int int32(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = member(obj, key);
  if (!v) return 0;
  return static_cast<int>(asInt(*v, at(where, key), std::numeric_limits<int>::min(),
                                std::numeric_limits<int>::max(), "int"));
}

// Checks presence first because int32 gives 0 for an absent member; here a written 0 must stay
// distinct from nothing. int32 then looks the member up again and checks its range.
std::optional<int> optInt(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = member(obj, key);
  if (!v) return std::nullopt;
  return int32(obj, key, where);
}

int64_t int64(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = member(obj, key);
  if (!v) return 0;
  // The bounds span the whole type, so among whole numbers only those above 9223372036854775807
  // are refused.
  return asInt(*v, at(where, key), std::numeric_limits<int64_t>::min(),
               std::numeric_limits<int64_t>::max(), "int64");
}

double number(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = member(obj, key);
  if (!v) return 0;
  // Whole numbers pass as well as fractions, so both 2 and 2.5 are accepted.
  if (!v->is_number()) wrongType(*v, at(where, key), "float64");
  return v->get<double>();
}

std::optional<bool> optBool(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongType(*v, at(where, key), "bool");
  return v->get<bool>();
}

bool boolean(const Json& obj, std::string_view key, std::string_view where) {
  return optBool(obj, key, where).value_or(false);
}

// Reads an object of strings by language. A null string is kept as an empty entry, so its language
// key still exists in the result; an error names the member but not the language.
Text text(const Json& obj, std::string_view key, std::string_view where) {
  Text out;
  const Json* v = member(obj, key);
  if (!v) return out;
  std::string here = at(where, key);
  if (!v->is_object()) wrongType(*v, here, "masks.Text");
  for (const auto& [lang, t] : v->items())
    out[lang] = t.is_null() ? std::string() : asString(t, here);
  return out;
}

// The list under key, each element (an object, or null for a zero value)
// read by each.
template <class T, class Each>
std::vector<T> list(const Json& obj, std::string_view key, std::string_view where,
                    std::string_view type, Each each) {
  std::vector<T> out;
  const Json* v = member(obj, key);
  if (!v) return out;
  std::string here = at(where, key);
  if (!v->is_array()) wrongType(*v, here, std::string("[]") + std::string(type));
  for (const Json& e : *v) {
    if (e.is_null()) {
      // A null element still takes its place, so later elements keep their positions.
      out.emplace_back();
    } else if (!e.is_object()) {
      wrongType(e, here, type);
    } else {
      // each gets the path of the list without an index, so a bad value inside any field's options
      // is reported as "Mask.fields.options.value".
      out.push_back(each(e, here));
    }
  }
  return out;
}

std::vector<std::string> strings(const Json& obj, std::string_view key, std::string_view where) {
  std::vector<std::string> out;
  const Json* v = member(obj, key);
  if (!v) return out;
  std::string here = at(where, key);
  if (!v->is_array()) wrongType(*v, here, "[]string");
  // Null elements become empty strings instead of being dropped, which keeps the count and
  // positions of the array.
  for (const Json& e : *v) out.push_back(e.is_null() ? std::string() : asString(e, here));
  return out;
}

// A member that must be an object (or absent or null).
const Json* object(const Json& obj, std::string_view key, std::string_view where,
                   std::string_view type) {
  const Json* v = member(obj, key);
  if (v && !v->is_object()) wrongType(*v, at(where, key), type);
  return v;
}

// The braces fill the struct by position, so the order here must follow the member order of the
// type. They also evaluate left to right, so the first bad member in this order is the one
// reported.
Option readOption(const Json& o, const std::string& w) {
  return {str(o, "value", w), text(o, "label", w)};
}

Eye readEye(const Json& o, const std::string& w) { return {str(o, "key", w), text(o, "label", w)}; }

// The label is a plain string here, not a Text as in Eye. Key and label therefore share a type,
// and swapping them would still compile.
EyeCol readEyeCol(const Json& o, const std::string& w) {
  return {str(o, "key", w), str(o, "label", w), boolean(o, "farOnly", w)};
}

Field readField(const Json& o, const std::string& w) {
  Field f;
  f.Key = str(o, "key", w);
  f.Type = str(o, "type", w);
  f.Label = text(o, "label", w);
  f.Print = boolean(o, "print", w);
  f.Options = list<Option>(o, "options", w, "masks.Option", readOption);
  f.Eyes = list<Eye>(o, "eyes", w, "masks.Eye", readEye);
  f.Cols = list<EyeCol>(o, "cols", w, "masks.EyeCol", readEyeCol);
  f.NearEyes = list<Eye>(o, "nearEyes", w, "masks.Eye", readEye);
  f.KindField = str(o, "kindField", w);
  f.VisionField = str(o, "visionField", w);
  f.InGrid = str(o, "inGrid", w);
  return f;
}

ShopField readShopField(const Json& o, const std::string& w) {
  return {str(o, "key", w), text(o, "label", w), text(o, "hint", w), boolean(o, "print", w)};
}

DemoBatch readBatch(const Json& o, const std::string& w) {
  DemoBatch b;
  b.Batch = str(o, "batch", w);
  b.MfgMonths = int32(o, "mfgMonths", w);
  b.ExpMonths = int32(o, "expMonths", w);
  b.Qty = number(o, "qty", w);
  b.Rate = int64(o, "rate", w);
  b.MRP = int64(o, "mrp", w);
  return b;
}

DemoItem readDemoItem(const Json& o, const std::string& w) {
  DemoItem d;
  d.Name = str(o, "name", w);
  d.Group = str(o, "group", w);
  d.Barcode = str(o, "barcode", w);
  d.Unit = str(o, "unit", w);
  d.Price = int64(o, "price", w);
  d.TaxBP = int32(o, "taxBp", w);
  d.Service = boolean(o, "service", w);
  d.Stock = boolean(o, "stock", w);
  d.Sizes = strings(o, "sizes", w);
  d.Colours = strings(o, "colours", w);
  d.Cost = int64(o, "cost", w);
  d.MRP = int64(o, "mrp", w);
  d.HSN = str(o, "hsn", w);
  // Track and Loose are optionals, so an item that writes "" or 0 can be told from one that leaves
  // the member out.
  d.Track = optStr(o, "track", w);
  d.Loose = optInt(o, "loose", w);
  d.LooseUnit = str(o, "looseUnit", w);
  d.Batches = list<DemoBatch>(o, "batches", w, "masks.DemoBatch", readBatch);
  return d;
}

}  // namespace

Mask ReadMask(std::string_view data) {
  Json doc = parseWhole(data);
  Mask m;
  // A document that is just null counts as an empty mask, in line with null members further down.
  if (doc.is_null()) return m;
  const std::string w = "Mask";
  if (!doc.is_object()) wrongType(doc, w, "masks.Mask");
  m.Sector = str(doc, "sector", w);
  m.Order = int32(doc, "order", w);
  m.Icon = str(doc, "icon", w);
  m.Name = text(doc, "name", w);
  m.Tagline = text(doc, "tagline", w);
  m.PriceMode = str(doc, "priceMode", w);
  m.DefaultTaxBP = int32(doc, "defaultTaxBp", w);
  m.StockByDefault = optBool(doc, "stockByDefault", w);
  m.Fields = list<Field>(doc, "fields", w, "masks.Field", readField);
  m.DemoItems = list<DemoItem>(doc, "demoItems", w, "masks.DemoItem", readDemoItem);
  // d points into doc, so it may be used only while doc lives. When the member is absent or null,
  // ItemDefaults keeps its initial values.
  if (const Json* d = object(doc, "itemDefaults", w, "masks.ItemDefaults")) {
    const std::string dw = at(w, "itemDefaults");
    m.ItemDefaults.Track = str(*d, "track", dw);
    m.ItemDefaults.Unit = str(*d, "unit", dw);
    m.ItemDefaults.HSN = str(*d, "hsn", dw);
    m.ItemDefaults.Loose = int32(*d, "loose", dw);
    m.ItemDefaults.LooseUnit = str(*d, "looseUnit", dw);
  }
  m.ShopFields = list<ShopField>(doc, "shopFields", w, "masks.ShopField", readShopField);
  // Held as written, for setup and the web application; null stays "null".
  if (const Json* c = core::FindKey(doc, "columns")) m.Columns = core::DumpJson(*c);
  return m;
}

// Unlike ReadMask, this refuses a null document. Only the top level is checked to be an object;
// the members are copied over without a look at their types.
std::string ClientPart(std::string_view data) {
  Json doc = parseWhole(data);
  if (!doc.is_object()) wrongType(doc, "Mask", "masks.Mask");
  // Holds pointers into doc to avoid copying members before the final pass. Keys sort by byte
  // value, so "columns" comes before "fields", and a capital letter before any small one.
  std::map<std::string, const Json*> members;  // written in key order
  for (const auto& [k, v] : doc.items()) members[k] = &v;
  members.erase("demoItems");
  Json out = Json::object();
  for (const auto& [k, v] : members) out[k] = *v;
  return core::DumpJson(out);
}

}  // namespace zlm::masks::detail
