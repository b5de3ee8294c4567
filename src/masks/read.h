#pragma once
// Reading one mask file; used by Load only.
#include <string>
#include <string_view>

#include "masks/masks.h"

namespace zlm::masks::detail {

// The file's text as a Mask, without Client. Keys match without regard to
// letter case, members not in the types are ignored, null leaves a member
// at its zero value, and a wrong type anywhere refuses the whole file.
// Throws core::Error with the reader's message.
Mask ReadMask(std::string_view data);

// The file's top-level members without "demoItems", in key order, as compact
// JSON text.
std::string ClientPart(std::string_view data);

}  // namespace zlm::masks::detail
