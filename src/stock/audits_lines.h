#pragma once
// The lines of an audit's adjustment voucher, built before they are written,
// and the split of a batch-tracked item's difference over its batches. For
// the audit finish and its tests.
#include <cstdint>
#include <string>
#include <vector>

#include "stock/lots.h"

namespace zlm::stock {

struct AuditLine {
  std::string ItemID, Name, Unit, Code;
  double Qty = 0;     // signed: above 0 a surplus, below 0 a shortage
  int64_t Price = 0;  // the item's cost at finish
  std::string Batch, Mfg, Expiry, Serials;
};

// A surplus goes on the last batch (first expiry first) that holds stock,
// else the last batch, else on no batch; a shortage takes the batches in
// order, and what they cannot cover goes on no batch. Unnamed batches are
// passed over.
std::vector<AuditLine> BatchLines(const std::vector<BatchStock>& batches, double diff, const AuditLine& tmpl);

}  // namespace zlm::stock
