#pragma once
// The sample items a business type brings: written once, by the first save
// of the profile under a business type that has no items yet.
#include <string_view>
#include <vector>

#include "company/company.h"
#include "items/items.h"
#include "masks/masks.h"
#include "sqlite/db.h"

namespace zlm::items {

// The mask's sample items as records ready to save; today (ISO) dates the
// batches' manufacture and expiry months.
std::vector<Item> DemoItems(const masks::Mask& m, std::string_view today);

// Inside the profile save's write transaction, after the profile is stored:
// when the profile's business type has no items at all, saves demo with the
// profile's tax system and barcode numbering. Any item's refusal throws and
// so ends the whole save.
void WriteDemoItems(sqlite::WriteTx& tx, const company::Company& c, const std::vector<Item>& demo);

}  // namespace zlm::items
