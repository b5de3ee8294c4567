#pragma once
// The data steps of the schema's history, for this library and its tests.
#include "sqlite/db.h"

namespace zlm::schema {

// Whether the money vouchers saved before the GST split existed have had it
// set (the setting "entry_gst_split" marks it).
bool EntryGSTSplitDone(sqlite::Conn& c);
// Sets the GST split of those vouchers, then the mark.
void SplitOldEntryGST(sqlite::Conn& c);

}  // namespace zlm::schema
