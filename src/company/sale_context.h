#pragma once
// The company facts a bill, an item search or a stock report is worked out
// under, taken once per request from the company profile. In memory only:
// never stored or sent.
#include <cstdint>
#include <set>
#include <string>

#include "company/company.h"
#include "company/vouchers.h"

namespace zlm::company {

struct SaleContext {
  std::string Sector;     // the business type (the sector of its mask)
  std::string PriceMode;  // the company's, else the mask's, else "inclusive"
  std::string VType;      // the voucher type asked for; "sale" when none was named
  VoucherSetting Voucher; // that type's setting (it may be switched off)
  std::string TaxSystem;  // "gst", "vat", "none", or "gst_comp" for a GST composition dealer
  std::string Currency;
  int64_t RoundTo = 0;     // hundredths a bill total is rounded to
  BarcodeSettings Barcode;
  bool Indian = false;     // the currency is exactly "INR"
  std::set<std::string> Statuses;  // ids of the company's job and order statuses
  std::string Country;
  std::string ShopState;  // the code of the company's state in its country, or empty
  std::string LUT;
};

}  // namespace zlm::company
