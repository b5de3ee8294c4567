// The input checks of a posted voucher: every field tidied in place and the
// first fault refused in the user's words, before anything is read or written.
#include <algorithm>
#include <cmath>
#include <set>

#include "accounts/parties.h"
#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "items/lots.h"
#include "sales/internal.h"
#include "sales/sale.h"

namespace zlm::sales {

using core::InvalidError;
using core::Tidy;

namespace {

constexpr Money kMaxPrice = 10'000'000'000;
constexpr Money kMaxPayment = 5'000'000'000'000;
constexpr double kMaxQty = 100000;

std::string trim(std::string_view s) { return core::TrimSpace(s); }
std::size_t letters(std::string_view s) { return core::LetterCount(s); }

// An extra-fields value: absent or null gives {}, an object is kept, anything
// else is refused with msg.
void objectField(core::Json& v, const char* msg) {
  if (v.is_null()) v = core::Json::object();
  if (!v.is_object()) throw InvalidError(msg);
}

// The longest text of one extra field (an address, a prescription note) and
// of a field's name: what a bill can print.
constexpr std::size_t kMaxDetailLetters = 300;
constexpr std::size_t kMaxDetailKeyLetters = 60;

// Whether s holds a control character (C0, DEL or C1); tabs and line breaks
// pass when lines is true. Such characters print as nothing or garble a
// printer's commands, and NUL cuts the text short in other programs.
bool hasControlChars(std::string_view s, bool lines) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && !(lines && (c == '\t' || c == '\n' || c == '\r'))) return true;
    if (c == 0x7f) return true;
    // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

// Every text inside an extra-fields value, its field names included, holds
// no control character and fits on a bill; what names the value in messages.
void checkDetails(const core::Json& v, const char* what) {
  auto text = [&](const std::string& t, std::size_t most) {
    if (hasControlChars(t, true)) throw InvalidError(core::Format("%s cannot hold control characters.", what));
    if (letters(t) > most)
      throw InvalidError(core::Format("%s are too long (at most %d letters in one field).", what, static_cast<int>(most)));
  };
  if (v.is_string()) {
    text(v.get_ref<const std::string&>(), kMaxDetailLetters);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      text(it.key(), kMaxDetailKeyLetters);
      checkDetails(it.value(), what);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) checkDetails(e, what);
  }
}

void checkLine(SaleLineInput& l) {
  if (trim(l.ItemID).empty()) throw InvalidError("An item on the bill is missing");
  l.ItemID = trim(l.ItemID);
  if (!(l.Qty >= 0.001 && l.Qty <= kMaxQty)) throw InvalidError("Quantity must be between 0.001 and 1,00,000");
  if (!billing::QtyOK(l.Qty)) throw InvalidError("Quantity can have at most 3 decimals");
  if (l.Price < 0 || l.Price > kMaxPrice) throw InvalidError("Price is too large");
  if (l.SalePrice && (*l.SalePrice < 0 || *l.SalePrice > kMaxPrice)) throw InvalidError("Selling price is too large");
  if (l.MRP && (*l.MRP < 0 || *l.MRP > kMaxPrice)) throw InvalidError("MRP is too large");
  if (l.Disc < 0 || l.Disc > billing::Value(l.Price, l.Qty))
    throw InvalidError("Item discount cannot be more than the item value");
  if (!(l.Free >= 0 && l.Free <= kMaxQty)) throw InvalidError("Free quantity must be between 0 and 1,00,000");
  if (!billing::QtyOK(l.Free)) throw InvalidError("Free quantity can have at most 3 decimals");
  objectField(l.Attrs, "Item details are not valid");
  checkDetails(l.Attrs, "Item details");
  l.Batch = items::TidyBatch(l.Batch);
  if (letters(l.Batch) > 40) throw InvalidError("Batch number is too long");
  items::LotDates(l.Mfg, l.Expiry, core::LocalDate(core::ProgramClock().now()));
  l.Serials = items::JoinSerials(items::SplitSerials(l.Serials));
  if (l.Serials.size() > 4000) throw InvalidError("Too many serial numbers on one line");
  l.Barcode = trim(l.Barcode);
  if (l.Barcode.size() > 64) throw InvalidError("Barcode is too long");
  if (l.NewBarcode) l.Barcode.clear();
  l.Note = Tidy(l.Note);
  if (hasControlChars(l.Note, false)) throw InvalidError("An item's note cannot hold control characters.");
  if (letters(l.Note) > 150) throw InvalidError(core::Format("An item's note is too long (max %d letters)", 150));
  l.Src = trim(l.Src);
}

}  // namespace

void normalizeSale(SaleInput& in, const company::SaleContext& ctx) {
  const bool purchase = PurchaseSide(ctx.VType);
  in.ID = trim(in.ID);
  if (in.ID.size() < 16 || in.ID.size() > 64) throw InvalidError("Bill id is missing. Please reload the page.");

  if (in.BillDate.empty())
    in.BillDate = core::LocalDate(core::ProgramClock().now());
  else if (!core::IsDate(in.BillDate))
    throw InvalidError("Bill date is not valid");

  in.Party.ID = trim(in.Party.ID);
  in.Party.Name = Tidy(in.Party.Name);
  if (letters(in.Party.Name) > 120) throw InvalidError("Party name is too long");
  core::CheckName(in.Party.Name);
  if (!in.Party.Mobile.empty()) {
    in.Party.Mobile = accounts::NormalizeMobile(in.Party.Mobile);
    if (ctx.Indian && in.Party.ID.empty()) {
      if (in.Party.Mobile.size() != 10) throw InvalidError("Mobile number must have 10 digits");
    } else if (in.Party.Mobile.size() < 6 || in.Party.Mobile.size() > 15) {
      throw InvalidError("Mobile number must have 6 to 15 digits");
    }
  }

  objectField(in.Attrs, "Bill details are not valid");
  objectField(in.Party.Attrs, "Party details are not valid");
  checkDetails(in.Attrs, "Bill details");
  checkDetails(in.Party.Attrs, "Party details");

  if (in.Lines.empty()) throw InvalidError("Add at least one item to the bill");
  if (in.Lines.size() > 500) throw InvalidError("A bill can have at most 500 items");
  for (auto& l : in.Lines) checkLine(l);

  in.Note = Tidy(in.Note);
  if (hasControlChars(in.Note, false)) throw InvalidError("Remarks cannot hold control characters.");
  if (letters(in.Note) > 300) throw InvalidError(core::Format("Remarks are too long (max %d letters)", 300));

  if (in.BillDisc < 0) throw InvalidError("Discount cannot be negative");

  if (in.Charges.size() > 10) throw InvalidError("A bill can have at most 10 charges");
  const bool untaxed = ctx.TaxSystem == "none" || ctx.TaxSystem == "gst_comp";
  for (auto& c : in.Charges) {
    c.Name = Tidy(c.Name);
    if (c.Name.empty()) throw InvalidError("Give the charge a name (Freight, Packing...)");
    if (letters(c.Name) > 40) throw InvalidError("A charge's name is too long (max 40 letters)");
    if (c.Amount < 1 || c.Amount > kMaxPrice) throw InvalidError(core::Format("%s: amount is not valid", c.Name));
    if (untaxed) c.Agent = false;
  }

  if (in.PriceMode.empty()) in.PriceMode = ctx.PriceMode;
  if (in.PriceMode != "inclusive" && in.PriceMode != "exclusive")
    throw InvalidError("Choose whether prices include tax or not");

  if (in.Tendered < 0) in.Tendered = 0;

  for (const auto& p : in.Payments) {
    if (p.Mode != "cash" && p.Mode != "upi" && p.Mode != "card")
      throw InvalidError(core::Format("Unknown payment type %q", p.Mode));
    if (p.Amount < 1 || p.Amount > kMaxPayment) throw InvalidError("Payment amount is not valid");
  }

  in.Device = trim(in.Device);
  if (in.Device.size() > 60) in.Device.resize(60);

  std::vector<std::string> sources;
  std::set<std::string> seen;
  for (const auto& s : in.Sources) {
    std::string id = trim(s);
    if (id.empty() || id == in.ID || !seen.insert(id).second) continue;
    sources.push_back(std::move(id));
  }
  if (sources.size() > 100) throw InvalidError("At most 100 vouchers can be joined into one");
  in.Sources = std::move(sources);

  in.ReturnOf = trim(in.ReturnOf);
  if (!isReturn(ctx.VType)) {
    in.ReturnOf.clear();
  } else {
    in.Sources.clear();
    if (in.ReturnOf == in.ID) in.ReturnOf.clear();
  }

  in.Status = trim(in.Status);
  if (!ctx.Statuses.contains(in.Status)) in.Status.clear();

  in.POS = trim(in.POS);

  in.RefNo = Tidy(in.RefNo);
  in.RefDate = trim(in.RefDate);
  if (!purchase) {
    in.RefNo.clear();
    in.RefDate.clear();
  }
  if (letters(in.RefNo) > 30) throw InvalidError("Supplier bill number is too long (max 30 letters)");
  if (!in.RefDate.empty()) {
    if (!core::IsDate(in.RefDate)) throw InvalidError("Supplier bill date is not valid");
    if (in.RefDate > in.BillDate) throw InvalidError("The supplier's bill date is after this voucher's date");
  }

  if (in.RCM && purchase && !untaxed)
    in.PriceMode = "exclusive";
  else
    in.RCM = false;

  if (voucherClass(ctx.VType) != "invoice") in.AmountOnly = false;

  in.ShipNo = core::ToUpper(Tidy(in.ShipNo));
  in.Port = core::ToUpper(Tidy(in.Port));
  in.ShipDate = trim(in.ShipDate);
  if (purchase) {
    in.LUT = false;
    in.ShipNo.clear();
    in.ShipDate.clear();
    in.Port.clear();
    return;
  }
  if (letters(in.ShipNo) > 20 || letters(in.Port) > 10)
    throw InvalidError("Shipping bill number or port code is too long");
  if (!in.ShipDate.empty() && !core::IsDate(in.ShipDate)) throw InvalidError("Shipping bill date is not valid");
}

}  // namespace zlm::sales
