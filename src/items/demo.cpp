#include "items/demo.h"

#include <cstdio>
#include <string>

namespace zlm::items {

namespace {

// today moved by months, as "YYYY-MM".
std::string monthFrom(std::string_view today, int months) {
  int year = std::stoi(std::string(today.substr(0, 4)));
  int month = std::stoi(std::string(today.substr(5, 2))) - 1 + months;  // from 0
  year += month >= 0 ? month / 12 : -((11 - month) / 12);
  month = ((month % 12) + 12) % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", year, month + 1);
  return buf;
}

}  // namespace

std::vector<Item> DemoItems(const masks::Mask& m, std::string_view today) {
  std::vector<Item> out;
  for (const masks::DemoItem& d : m.DemoItems) {
    Item it;
    it.Name = d.Name;
    it.Group = d.Group;
    it.Barcode = d.Barcode;
    it.Price = d.Price;
    it.TaxBP = d.TaxBP;
    it.Cost = d.Cost;
    it.MRP = d.MRP;
    it.OwnTax = true;
    it.Stockable = !d.Service && (m.Stocked() || d.Stock);
    it.Unit = d.Unit.empty() ? m.ItemDefaults.Unit : d.Unit;
    it.HSN = d.HSN.empty() ? m.ItemDefaults.HSN : d.HSN;
    it.LooseUnit = d.LooseUnit.empty() ? m.ItemDefaults.LooseUnit : d.LooseUnit;
    it.Track = d.Track ? *d.Track : m.ItemDefaults.Track;
    it.Loose = d.Loose ? *d.Loose : m.ItemDefaults.Loose;
    std::vector<OpeningStock> opening;
    for (const masks::DemoBatch& b : d.Batches) {
      OpeningStock o;
      o.Qty = b.Qty;
      o.Rate = b.Rate;
      o.Batch = b.Batch;
      o.MRP = b.MRP;
      if (b.MfgMonths != 0) o.Mfg = monthFrom(today, -b.MfgMonths);
      if (b.ExpMonths != 0) o.Expiry = monthFrom(today, b.ExpMonths);
      opening.push_back(std::move(o));
    }
    it.Opening = std::move(opening);
    if (!d.Sizes.empty() || !d.Colours.empty()) {
      std::vector<std::string> sizes = d.Sizes.empty() ? std::vector<std::string>{""} : d.Sizes;
      std::vector<std::string> colours = d.Colours.empty() ? std::vector<std::string>{""} : d.Colours;
      std::vector<ItemSize> variants;
      for (const auto& s : sizes)
        for (const auto& c : colours) {
          ItemSize v;
          v.Name = s;
          v.Colour = c;
          v.Price = d.Price;
          variants.push_back(std::move(v));
        }
      it.Sizes = std::move(variants);
    }
    out.push_back(std::move(it));
  }
  return out;
}

void WriteDemoItems(sqlite::WriteTx& tx, const company::Company& c, const std::vector<Item>& demo) {
  if (demo.empty()) return;
  if (tx.oneInt("SELECT COUNT(*) FROM items WHERE sector = ?", c.Sector).value_or(0) > 0) return;
  for (Item it : demo) {
    if (c.TaxSystem == "vat") it.TaxBP = static_cast<int>(c.DefaultTaxBP);
    else if (c.TaxSystem == "none") it.TaxBP = 0;
    it.VariantCodes = c.Barcode;
    CreateItem(tx, c.Sector, std::nullopt, std::move(it));
  }
}

}  // namespace zlm::items
