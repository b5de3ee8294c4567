#pragma once
// Item attributes: the shop's own item properties (brand, fabric…) with the
// choices the item form offers, one list for the whole company, always saved
// whole. Items keep their values under the attribute's id.
#include <string>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::items {

struct AttrDef {
  std::string ID;                    // "id": 4 to 24 of a-z, 0-9, _
  std::string Name;                  // "name"
  std::vector<std::string> Options;  // "options"
  bool operator==(const AttrDef&) const = default;
};

// The stored definitions in list order.
std::vector<AttrDef> ItemAttrs(sqlite::Conn& c);

// Tidies and checks list, replaces the stored definitions with it inside the
// caller's write transaction and answers the stored list. InvalidError with
// the user's sentence; nothing is written then.
std::vector<AttrDef> SaveItemAttrs(sqlite::WriteTx& tx, std::vector<AttrDef> list);

// For a user who may only add: every current definition must come back with
// its id, its name (trimmed, without case) and each of its choices; new
// definitions and choices pass. DeniedError "items_locked" otherwise.
void OnlyAdds(const std::vector<AttrDef>& current, const std::vector<AttrDef>& sent);

// A body that is a list of definitions; InvalidError(kUnreadable) otherwise.
std::vector<AttrDef> ReadAttrDefs(const core::Json& body);
core::Json AttrDefsJson(const std::vector<AttrDef>& list);

}  // namespace zlm::items
