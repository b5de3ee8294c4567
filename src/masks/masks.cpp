#include "masks/masks.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/embed.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "editions/editions.h"
#include "masks/read.h"

namespace zlm::masks {

std::string Text::In(std::string_view lang) const {
  auto it = find(lang);
  if (it != end() && !it->second.empty()) return it->second;
  it = find(std::string_view("en"));
  return it != end() ? it->second : std::string();
}

std::string Field::OptionLabel(std::string_view value, std::string_view lang) const {
  for (const Option& o : Options)
    if (o.Value == value) return o.Label.In(lang);
  return std::string(value);
}

const Field* Mask::Field(std::string_view key) const {
  for (const masks::Field& f : Fields)
    if (f.Key == key) return &f;
  return nullptr;
}

bool Mask::Stocked() const { return StockByDefault.value_or(true); }

const Mask* Registry::Get(std::string_view sector) const {
  auto it = bySector_.find(sector);
  return it == bySector_.end() ? nullptr : it->second.get();
}

std::optional<Registry> Registry::Only(std::string_view sector) const {
  auto it = bySector_.find(sector);
  if (it == bySector_.end()) return std::nullopt;
  Registry r;
  r.bySector_.emplace(it->first, it->second);
  r.list_.push_back(it->second);
  return r;
}

std::vector<Summary> Registry::Summaries() const {
  std::vector<Summary> out;
  out.reserve(list_.size());
  for (const auto& m : list_)
    out.push_back({m->Sector, m->Icon, m->Name, m->Tagline, m->ShopFields});
  return out;
}

std::vector<const Mask*> Registry::List() const {
  std::vector<const Mask*> out;
  out.reserve(list_.size());
  for (const auto& m : list_) out.push_back(m.get());
  return out;
}

namespace {

core::Json textJson(const Text& t) {
  core::Json out = core::Json::object();
  for (const auto& [lang, s] : t) out[lang] = s;
  return out;
}

bool isMaskFile(std::string_view name) {
  constexpr std::string_view kExt = ".json";
  return name.find('/') == std::string_view::npos && name.size() >= kExt.size() &&
         name.substr(name.size() - kExt.size()) == kExt;
}

}  // namespace

namespace {

// A text in each language as an object of language -> text.
template <class R>
core::FieldOf<R, Text> textField(std::string name, Text R::*m) {
  return core::Field(std::move(name), m, nullptr, [](const Text& t, core::Json& out) { out = textJson(t); });
}

const core::FieldTable<ShopField>& shopFieldFields() {
  static const core::FieldTable<ShopField> table{
      core::Field("key", &ShopField::Key),
      textField("label", &ShopField::Label),
      textField("hint", &ShopField::Hint),
      core::Field("print", &ShopField::Print),
  };
  return table;
}

const core::FieldTable<Summary>& summaryFields() {
  static const core::FieldTable<Summary> table{
      core::Field("sector", &Summary::Sector),
      core::Field("icon", &Summary::Icon),
      textField("name", &Summary::Name),
      textField("tagline", &Summary::Tagline),
      core::Field("shopFields", &Summary::ShopFields, shopFieldFields()).omitEmpty(),
  };
  return table;
}

}  // namespace

core::Json ToJson(const Summary& s) {
  core::Json out;
  summaryFields().Write(s, out);
  return out;
}

core::Json ToJson(const std::vector<Summary>& list) {
  core::Json out = core::Json::array();
  for (const Summary& s : list) out.push_back(ToJson(s));
  return out;
}

Registry Load(const core::FileTree& files) {
  std::vector<std::string> names;
  for (std::string& n : files.list(""))
    if (isMaskFile(n)) names.push_back(std::move(n));
  std::sort(names.begin(), names.end());

  Registry r;
  for (const std::string& name : names) {
    auto m = std::make_shared<Mask>();
    auto data = files.read(name);
    try {
      if (!data) throw core::Error(core::Format("open %s: file does not exist", name));
      *m = detail::ReadMask(*data);
    } catch (...) {
      core::rethrowWrapped("mask " + name + ": ");
    }
    if (m->Sector.empty()) throw core::Error(core::Format("mask %s: sector is empty", name));
    if (m->PriceMode != "inclusive" && m->PriceMode != "exclusive") {
      throw core::Error(core::Format("mask %s: priceMode must be inclusive or exclusive", name));
    }
    m->Client = detail::ClientPart(*data);
    r.bySector_[m->Sector] = m;
    r.list_.push_back(std::move(m));
  }
  std::stable_sort(r.list_.begin(), r.list_.end(),
                   [](const auto& a, const auto& b) { return a->Order < b->Order; });
  return r;
}

Registry Load() {
  auto files = core::SubTreeOf(core::Embedded(), "masks/");
  return Load(*files);
}

Registry LoadFor(const editions::Edition* edition) {
  Registry all = Load();
  if (!edition) return all;
  auto cut = all.Only(edition->Sector);
  if (!cut) {
    throw core::Error(
        core::Format("edition %s: business type %q is missing", edition->ID, edition->Sector));
  }
  return std::move(*cut);
}

}  // namespace zlm::masks
