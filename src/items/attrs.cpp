#include "items/attrs.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"

namespace zlm::items {

namespace {

constexpr std::size_t kMaxAttrs = 30;
constexpr std::size_t kMaxChoices = 200;

bool plainID(std::string_view id) {
  if (id.size() < 4 || id.size() > 24) return false;
  for (char ch : id)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return true;
}

}  // namespace

namespace {

// The stored choices: a JSON list whose texts are kept; a list that does
// not read offers none.
bool optionsFromRow(std::string_view text, std::vector<std::string>& v) {
  v.clear();
  try {
    core::Json opts = core::ParseFirstJson(text);
    if (opts.is_array())
      for (const auto& o : opts)
        if (o.is_string()) v.push_back(o.get<std::string>());
  } catch (const core::Error&) {
    v.clear();
  }
  return true;
}

// An attribute as stored in item_attrs.
const core::FieldTable<AttrDef>& attrRowFields() {
  using core::Field;
  static const core::FieldTable<AttrDef> table{
      Field("id", &AttrDef::ID).column("id"),
      Field("name", &AttrDef::Name).column("name"),
      Field("options", &AttrDef::Options).column("options").text(optionsFromRow, {}),
  };
  return table;
}

}  // namespace

std::vector<AttrDef> ItemAttrs(sqlite::Conn& c) {
  std::vector<AttrDef> out;
  auto st = c.query("SELECT " + attrRowFields().Columns() + " FROM item_attrs ORDER BY sort, name");
  while (st.next()) attrRowFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

std::vector<AttrDef> SaveItemAttrs(sqlite::WriteTx& tx, std::vector<AttrDef> list) {
  if (list.size() > kMaxAttrs) throw core::InvalidError("Up to 30 attributes");
  std::set<std::string> names, ids;
  for (AttrDef& d : list) {
    d.Name = core::Tidy(d.Name);
    if (d.Name.empty()) throw core::InvalidError("Every attribute needs a name");
    if (core::LetterCount(d.Name) > 30) throw core::InvalidError("Attribute name is too long (max 30 letters)");
    if (!names.insert(core::ToLower(d.Name)).second)
      throw core::InvalidError(core::Format("Attribute “%s” is listed twice", d.Name));
    if (d.Options.size() > kMaxChoices) throw core::InvalidError("Up to 200 choices per attribute");
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& raw : d.Options) {
      std::string o = core::Tidy(raw);
      if (o.empty() || core::LetterCount(o) > 40 || !seen.insert(core::ToLower(o)).second) continue;
      kept.push_back(std::move(o));
    }
    d.Options = std::move(kept);
    if (!plainID(d.ID)) d.ID = core::NewID().substr(0, 12);
    // Two definitions under one id would store one over the other.
    if (!ids.insert(d.ID).second)
      throw core::InvalidError(core::Format("Attribute id %s is used by two attributes", d.ID));
  }
  tx.exec("DELETE FROM item_attrs");
  for (std::size_t i = 0; i < list.size(); ++i) {
    core::Json opts = list[i].Options;
    tx.exec("INSERT INTO item_attrs(id, name, options, sort) VALUES (?, ?, ?, ?)", list[i].ID, list[i].Name,
            core::DumpJson(opts), static_cast<int64_t>(i));
  }
  return ItemAttrs(tx);
}

void OnlyAdds(const std::vector<AttrDef>& current, const std::vector<AttrDef>& sent) {
  std::map<std::string, const AttrDef*> byID;
  for (const auto& d : sent) byID.emplace(d.ID, &d);
  for (const auto& cur : current) {
    auto s = byID.find(cur.ID);
    bool kept = s != byID.end() && core::EqualFold(core::TrimSpace(s->second->Name), cur.Name);
    for (std::size_t i = 0; kept && i < cur.Options.size(); ++i) {
      bool found = false;
      for (const auto& o : s->second->Options) found = found || core::EqualFold(core::TrimSpace(o), cur.Options[i]);
      kept = found;
    }
    if (!kept)
      throw core::DeniedError("items_locked",
                              "You can add attributes and choices, but not change or remove them. Ask the owner.");
  }
}

std::vector<AttrDef> ReadAttrDefs(const core::Json& body) {
  if (!body.is_array()) core::JsonIn::fail();
  std::vector<AttrDef> out;
  for (const auto& x : body) {
    if (!x.is_object()) core::JsonIn::fail();
    core::JsonIn in(x);
    AttrDef d;
    in.get("id", d.ID);
    in.get("name", d.Name);
    in.get("options", d.Options);
    out.push_back(std::move(d));
  }
  return out;
}

core::Json AttrDefsJson(const std::vector<AttrDef>& list) {
  core::Json out = core::Json::array();
  for (const auto& d : list) {
    core::Json opts = core::Json::array();
    for (const auto& o : d.Options) opts.push_back(o);
    out.push_back(core::Json{{"id", d.ID}, {"name", d.Name}, {"options", std::move(opts)}});
  }
  return out;
}

}  // namespace zlm::items
