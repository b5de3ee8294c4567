#pragma once
// A shop's tax documents written straight into a company database: parties,
// bills with their lines, money vouchers with their tax lines and advance
// set-offs, described as plain records the tests also compute from.
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sqlite/db.h"
#include "tax/tax.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::tax {

// Readable failures: each record as its JSON.
inline void PrintTo(const GSTRow& r, std::ostream* os) {
  GSTR1 g;
  g.B2B = {r};
  *os << core::DumpJson(Gstr1Json(g)["b2b"][0]);
}
inline void PrintTo(const HSNRow& r, std::ostream* os) {
  GSTR1 g;
  g.HSNB2B = {r};
  *os << core::DumpJson(Gstr1Json(g)["hsnB2b"][0]);
}
inline void PrintTo(const DocRow& r, std::ostream* os) {
  *os << r.Nature << " " << r.From << ".." << r.To << " " << r.Total << "/" << r.Cancelled;
}
inline void PrintTo(const NilRow& r, std::ostream* os) {
  *os << r.Kind << " " << r.Nil << "/" << r.Exempt << "/" << r.NonGST;
}
inline void PrintTo(const Warning& w, std::ostream* os) { *os << w.Key << " " << w.N << " " << w.Example; }
inline void PrintTo(const TaxHeads& h, std::ostream* os) {
  *os << "{" << h.Taxable << ", " << h.IGST << ", " << h.CGST << ", " << h.SGST << "}";
}
inline void PrintTo(const PlaceSum& p, std::ostream* os) { *os << p.POS << " " << p.Taxable << " " << p.IGST; }

inline void PrintTo(const TaxRate& r, std::ostream* os) { *os << r.BP << ": " << r.Taxable << "/" << r.Tax; }
inline void PrintTo(const TaxDoc& d, std::ostream* os) {
  *os << d.ID << " " << d.Kind << " " << d.No << " " << d.Date << " [" << d.Party << "] [" << d.TaxID << "] " << d.Side
      << " " << d.Taxable << "/" << d.Tax << (d.Cancel ? " cancel" : "");
}

}  // namespace zlm::tax

namespace zlm::tax::testing {

using Money = int64_t;

// A GSTIN with its check character worked out from the first 14.
inline std::string GSTINFor(const std::string& first14) {
  static const std::string kChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  int sum = 0;
  for (int i = 0; i < 14; ++i) {
    const int product = static_cast<int>(kChars.find(first14[i])) * (i % 2 == 1 ? 2 : 1);
    sum += product / 36 + product % 36;
  }
  return first14 + kChars[(36 - sum % 36) % 36];
}

struct Line {
  int64_t BP = 1800;
  Money Taxable = 0, Tax = 0;
  std::string HSN = "8471", Unit = "PCS", ZK;
  double Qty = 1;
  std::string Name = "Goods";
};

struct Bill {
  std::string ID, VType = "sale", Series = "A";
  int64_t No = 0;
  std::string Date, Party;  // Party: a party id, empty for a walk-in buyer
  std::string Name;         // the name typed on the bill
  std::string POS;
  bool IGST = false;
  std::string ZR;
  bool LUT = false, RCM = false, AmountOnly = false;
  std::string Cancelled, ReturnOf, TaxSystem = "gst", ShipNo, ShipDate, Port;
  std::vector<Line> Lines;
  bool isReturn() const { return VType.ends_with("_return"); }
  bool isPurchase() const { return VType.starts_with("purchase"); }
  int sign() const { return isReturn() ? -1 : 1; }
  Money taxable() const {
    Money n = 0;
    for (const Line& l : Lines) n += l.Taxable;
    return n;
  }
  Money tax() const {
    Money n = 0;
    for (const Line& l : Lines) n += l.Tax;
    return n;
  }
  Money total() const { return taxable() + tax(); }
};

struct EntryLine {
  int Ln = 1;
  Money Amount = 0, Tax = 0;
  int64_t BP = 1800;
  int Itc = 1, Rcm = 0;
};

struct Entry {
  std::string ID, Kind = "payment", Series = "V";
  int64_t No = 0;
  std::string Date, Party, Name;
  int Split = 0;
  int64_t AdvBP = 0;
  Money AdvValue = 0;
  std::vector<EntryLine> Lines;
};

// Writes a party with its attributes (JSON text) into the company of st.
inline void writeParty(store::Store& st, const std::string& id, const std::string& name, const std::string& attrs) {
  zlm::testing::writeOn(st, [&](sqlite::Conn& tx) {
    tx.exec("INSERT INTO parties (id, name, attrs, created_at, updated_at) VALUES (?, ?, ?, 't', 't')", id, name,
            attrs);
  });
}

// Writes a bill with its lines into the company of st.
inline void writeBill(store::Store& st, const Bill& b) {
  zlm::testing::writeOn(st, [&](sqlite::Conn& tx) {
    const int side = b.isPurchase() ? -1 : 1;
    tx.exec(
        "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, party_name, gross, "
        "line_disc, bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, ledger_effect, sg, "
        "cancelled, return_of, tax_system, pos, igst, zr, lut, rcm, amount_only, ship_no, ship_date, port) "
        "VALUES (?, ?, ?, ?, 'general', 'exclusive', ?, ?, ?, 0, 0, ?, ?, 0, ?, 0, ?, 't', ?, 1, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?)",
        b.ID, b.Series, b.No, b.Date, b.Party.empty() ? std::optional<std::string>() : b.Party, b.Name, b.taxable(),
        b.taxable(), b.tax(), b.total(), b.total(), b.VType, b.isReturn() ? -side : side, b.Cancelled, b.ReturnOf,
        b.TaxSystem, b.POS, b.IGST, b.ZR, b.LUT, b.RCM, b.AmountOnly, b.ShipNo, b.ShipDate, b.Port);
    int ln = 0;
    for (const Line& l : b.Lines)
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
          "tax, amount, hsn, zero_kind) VALUES (?, ?, 'i1', ?, ?, ?, 0, 0, 0, ?, ?, ?, ?, ?, ?)",
          b.ID, ++ln, l.Name, l.Unit, l.Qty, l.BP, l.Taxable, l.Tax, l.Taxable + l.Tax, l.HSN, l.ZK);
  });
}

// A company database with the shop's profile set as settings rows.
struct TaxShop {
  zlm::testing::TempStore ts;
  store::Store& st = *ts.st;

  void exec(const std::string& sql) {
    zlm::testing::writeOn(st, [&](sqlite::Conn& tx) { tx.execScript(sql); });
  }
  void setting(const std::string& key, const std::string& value) {
    zlm::testing::writeOn(st, [&](sqlite::Conn& tx) {
      tx.exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", key, value);
    });
  }
  // An Indian GST shop in Maharashtra (27) with a valid GSTIN.
  void indianShop() {
    setting("country", "IN");
    setting("currency", "INR");
    setting("tax_system", "gst");
    setting("state", "Maharashtra");
    setting("tax_id", GSTINFor("27AAPFU0939F1Z"));
    exec(
        "INSERT INTO items (id, sector, name, price, created_at, updated_at) VALUES ('i1', 'general', 'Goods', 0, "
        "'t', 't')");
  }
  void party(const std::string& id, const std::string& name, const std::string& attrs) {
    writeParty(st, id, name, attrs);
  }
  void bill(const Bill& b) { writeBill(st, b); }
  void entry(const Entry& e) {
    zlm::testing::writeOn(st, [&](sqlite::Conn& tx) {
      Money total = 0;
      for (const EntryLine& l : e.Lines) total += l.Amount;
      tx.exec(
          "INSERT INTO entries (id, kind, series, no, date, party_id, party_name, total, created_at, gst_split, "
          "adv_bp, adv_value) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 't', ?, ?, ?)",
          e.ID, e.Kind, e.Series, e.No, e.Date, e.Party.empty() ? std::optional<std::string>() : e.Party, e.Name, total,
          e.Split, e.AdvBP, e.AdvValue);
      for (const EntryLine& l : e.Lines)
        tx.exec(
            "INSERT INTO entry_lines (entry_id, ln, account, amount, tax_bp, tax, itc, rcm) VALUES (?, ?, 'cash', ?, "
            "?, "
            "?, ?, ?)",
            e.ID, l.Ln, l.Amount, l.BP, l.Tax, l.Itc, l.Rcm);
    });
  }
  void setOffAdvance(const std::string& saleID, const std::string& entryID, int64_t bp, Money taxable, Money tax) {
    zlm::testing::writeOn(st, [&](sqlite::Conn& tx) {
      tx.exec("INSERT INTO adv_adjust (sale_id, entry_id, bp, taxable, tax) VALUES (?, ?, ?, ?, ?)", saleID, entryID,
              bp, taxable, tax);
    });
  }
  template <class F>
  auto read(F&& f) {
    return zlm::testing::readOn(st, [&](sqlite::Conn& q) { return f(q); });
  }
};

}  // namespace zlm::tax::testing
