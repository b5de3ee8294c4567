#include "editions/editions.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/embed.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/json.h"

namespace zlm::editions {
namespace {

using core::Json;

[[noreturn]] void wrongType(const Json& v, std::string_view field, std::string_view type) {
  throw core::Error(core::Format("json: cannot unmarshal %s into Edition.%s of type %s",
                                 v.type_name(), field, type));
}

// A text member; absent or null leaves it empty.
std::string text(const Json& obj, std::string_view key) {
  const Json* v = core::FindKey(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) wrongType(*v, key, "string");
  return v->get<std::string>();
}

// A whole-number member; absent or null gives 0, a fraction is refused.
int64_t integer(const Json& obj, std::string_view key) {
  const Json* v = core::FindKey(obj, key);
  if (!v || v->is_null()) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v->get<uint64_t>());
  if (v->is_number()) {
    throw core::Error(core::Format("json: cannot unmarshal number %s into Edition.%s of type int64",
                                   v->dump(), key));
  }
  wrongType(*v, key, "int64");
}

// The list file as editions, without icons. Members not in Edition are ignored.
std::vector<Edition> parseList(std::string_view data) {
  Json doc;
  try {
    doc = Json::parse(data);
  } catch (const Json::exception& e) {
    throw core::Error(e.what());
  }
  if (doc.is_null()) return {};
  if (!doc.is_array()) {
    throw core::Error(
        core::Format("json: cannot unmarshal %s into a list of editions", doc.type_name()));
  }
  std::vector<Edition> out;
  for (const Json& entry : doc) {
    Edition e;
    if (!entry.is_null()) {
      if (!entry.is_object()) {
        throw core::Error(
            core::Format("json: cannot unmarshal %s into Edition", entry.type_name()));
      }
      e.ID = text(entry, "id");
      e.Sector = text(entry, "sector");
      e.Product = text(entry, "product");
      e.File = text(entry, "file");
      e.Color = text(entry, "color");
      e.Description = text(entry, "description");
      e.StartPrice = integer(entry, "startPrice");
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string ReadFile(const core::FileTree& files, std::string_view name) {
  auto data = files.read(name);
  if (!data) throw core::Error(core::Format("open %s: file does not exist", name));
  return std::string(*data);
}

}  // namespace

std::vector<Edition> Load(const core::FileTree& files) {
  std::vector<Edition> list;
  try {
    list = parseList(ReadFile(files, "editions.json"));
  } catch (...) {
    core::rethrowWrapped("editions.json: ");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    Edition& e = list[i];
    if (e.ID.empty() || e.Sector.empty() || e.Product.empty() || e.File.empty()) {
      throw core::Error(
          core::Format("editions.json: entry %d needs id, sector, product and file", i));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (list[j].ID == e.ID) {
        throw core::Error(core::Format("editions.json: %q is listed twice", e.ID));
      }
    }
    try {
      e.Icon = ReadFile(files, "icons/" + e.ID + ".svg");
    } catch (...) {
      core::rethrowWrapped("edition " + e.ID + ": ");
    }
  }
  return list;
}

const std::vector<Edition>& List() {
  static const std::vector<Edition> editions = [] {
    auto files = core::SubTreeOf(core::Embedded(), "editions/");
    return Load(*files);
  }();
  return editions;
}

void Check() { (void)List(); }

const Edition* Find(const std::vector<Edition>& editions, std::string_view id) {
  for (const Edition& e : editions)
    if (e.ID == id) return &e;
  return nullptr;
}

const Edition* Find(std::string_view id) { return Find(List(), id); }

std::string Ids(const std::vector<Edition>& editions) {
  std::string out;
  for (const Edition& e : editions) {
    if (!out.empty()) out += ", ";
    out += e.ID;
  }
  return out;
}

const Edition* Pick(const std::vector<Edition>& editions, std::string_view id) {
  if (id.empty()) return nullptr;
  if (const Edition* e = Find(editions, id)) return e;
  throw core::Error(core::Format("unknown edition %q (choose one of: %s)", id, Ids(editions)));
}

const Edition* Pick(std::string_view id) { return Pick(List(), id); }

std::string ProductName(const Edition* edition) {
  return edition ? edition->Product : std::string(kDefaultProduct);
}

std::string ProductID(const Edition* edition) { return edition ? edition->ID : std::string(); }

std::string_view DefaultIcon() {
  // Built-in files live as long as the program.
  auto data = core::Embedded().read("editions/" + std::string(kDefaultIconPath));
  if (!data) throw core::InternalError("the built-in default icon is missing");
  return *data;
}

std::string_view Icon(const Edition* edition) {
  return edition ? std::string_view(edition->Icon) : DefaultIcon();
}

}  // namespace zlm::editions
