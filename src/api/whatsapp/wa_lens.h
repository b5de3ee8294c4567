#pragma once
// The summary of an optical lens order that fills a WhatsApp message's
// {lens}: the order's fields, the eye prescription, its lines and remarks,
// one per line.
#include <string>
#include <string_view>

#include "print/invoice.h"

namespace zlm::api {

std::string lensText(const print::Invoice& order, std::string_view lang);

}  // namespace zlm::api
