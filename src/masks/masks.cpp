#include "masks/masks.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/embed.h"
#include "core/errors.h"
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

core::Json ToJson(const Summary& s) {
  core::Json out = core::Json::object();
  out["sector"] = s.Sector;
  out["icon"] = s.Icon;
  out["name"] = textJson(s.Name);
  out["tagline"] = textJson(s.Tagline);
  if (!s.ShopFields.empty()) {
    core::Json fields = core::Json::array();
    for (const ShopField& f : s.ShopFields) {
      core::Json j = core::Json::object();
      j["key"] = f.Key;
      j["label"] = textJson(f.Label);
      j["hint"] = textJson(f.Hint);
      j["print"] = f.Print;
      fields.push_back(std::move(j));
    }
    out["shopFields"] = std::move(fields);
  }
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
