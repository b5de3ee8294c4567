#include "accounts/postings.h"

#include <array>
#include <chrono>
#include <unordered_map>

#include "company/company.h"
#include "core/clock.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "sqlite/exact_sum.h"

namespace zlm::accounts {
namespace {

// Over accounts a and account_groups g as of date ?1. The parties' half of
// the ledger list selects the same fields in the same order.
const core::FieldTable<LedgerInfo>& ledgerInfoFields() {
  static const core::FieldTable<LedgerInfo> t{
      core::Field("id", &LedgerInfo::ID).column("a.id"),
      core::Field("name", &LedgerInfo::Name).column("a.name"),
      core::Field("group", &LedgerInfo::Group).column("a.group_id"),
      core::Field("kind", &LedgerInfo::Kind).column("'account'"),
      core::Field("opening", &LedgerInfo::Opening)
          .column("CASE WHEN a.opening_date <= ?1 AND COALESCE(g.nature, '') NOT IN ('income', 'expense') "
                  "THEN a.opening ELSE 0 END"),
  };
  return t;
}

// The ledger a payment mode reaches through pay_to, as SQL over a mode
// expression (written twice: bill refunds resolve it when read).
std::string moneyLedgerSql(const std::string& mode) {
  return "CASE WHEN " + mode + " IN ('upi', 'card') THEN COALESCE("
         "(SELECT CASE WHEN a.pay_to = '' THEN a.id WHEN b.pay_to <> '' THEN b.pay_to ELSE a.pay_to END "
         "FROM accounts a LEFT JOIN accounts b ON b.id = a.pay_to WHERE a.id = " + mode + "), " + mode + ") "
         "ELSE " + mode + " END";
}

// The row sets the rules read, in one statement so that they all see one
// state of the books. Each row names its set (src) and fills the columns of
// that set; the others are 0 or NULL.
enum Src : int { kDated = 0, kUndone = 1, kPay = 2, kLine = 3 };
enum Col : int {
  cSrc,
  cKey,    // a payment's or a refund's money ledger, a voucher line's account
  cParty,  // the bill's party, NULL when none
  cSg,
  cSide,
  cPosts,
  cGs,      // 0 one tax ledger, 1 CGST and SGST, 2 IGST
  cAmount,  // a bill's taxable value, a payment's or a voucher line's amount
  cTax,
  cRoundOff,
  cExtra,
  cRcm,
  cAdvTax,
  cTotal,
  cMore,  // a cancelled bill's refund, a voucher line's input credit flag
};

// The bill columns from party to total; gs from the company flag ?3.
constexpr const char* kBillCols =
    "party_id, sg, side, posts, "
    "CASE WHEN ?3 AND tax_system = 'gst' THEN CASE WHEN igst = 1 THEN 2 ELSE 1 END ELSE 0 END, "
    "taxable, tax, round_off, extra, rcm, adv_tax, total";

// wide picks the date forms: plain for a short period (the bill-date index,
// then each bill's payments and each voucher's lines by their keys),
// "+bill_date" for a long one (one scan of the bills). A long period reads the
// payments and the voucher lines alone, once each, through their copies of
// the bill's date, sign, party and standing in the books and of the voucher's
// date and split (kept by triggers), without going back to the bills.
std::string postingsSql(bool wide) {
  const std::string d = wide ? "+bill_date" : "bill_date";
  std::string s = "SELECT 0, NULL, " + std::string(kBillCols) + ", 0 FROM ledger_vouchers WHERE " + d + " >= ?1 AND " +
                  d + " <= ?2 AND posts";
  // cancelled <> '' is the term of the cancelled bills' own index: the few
  // cancelled bills are read through it, not by another pass over the bills.
  s += " UNION ALL SELECT 1, CASE WHEN refund <> 0 THEN " + moneyLedgerSql("refund_mode") + " END, " + kBillCols +
       ", refund FROM ledger_vouchers WHERE NOT standing AND cancelled >= ?1 AND cancelled <= ?2 " +
       "AND cancelled <> ''";
  if (wide) {
    s += " UNION ALL SELECT 2, CASE WHEN ledger <> '' THEN ledger ELSE mode END, party_id, sg, 0, 0, 0, amount, "
         "0, 0, 0, 0, 0, 0, 0 FROM sale_payments NOT INDEXED WHERE books AND day >= ?1 AND day <= ?2";
    s += " UNION ALL SELECT 3, account, NULL, 0, 0, 0, gs, amount, tax, 0, 0, rcm, 0, 0, itc FROM entry_lines "
         "WHERE day >= ?1 AND day <= ?2";
  } else {
    s += " UNION ALL SELECT 2, CASE WHEN p.ledger <> '' THEN p.ledger ELSE p.mode END, b.party_id, b.sg, 0, 0, 0, "
         "p.amount, 0, 0, 0, 0, 0, 0, 0 FROM ledger_vouchers b CROSS JOIN sale_payments p ON p.sale_id = b.id "
         "WHERE b.bill_date >= ?1 AND b.bill_date <= ?2 AND (b.ledger_effect <> 0 OR b.party_id IS NOT NULL)";
    s += " UNION ALL SELECT 3, l.account, NULL, 0, 0, 0, e.gst_split, l.amount, l.tax, 0, 0, l.rcm, 0, 0, l.itc "
         "FROM entries e CROSS JOIN entry_lines l ON l.entry_id = e.id WHERE e.date >= ?1 AND e.date <= ?2";
  }
  return s;
}

// The ledgers the bill rules name, by number, so that a bill adds its
// postings without looking a key up by its text.
enum Fixed : int {
  kSales,
  kPurchase,
  kTaxOut,
  kTaxIn,
  kCgstOut,
  kCgstIn,
  kIgstOut,
  kIgstIn,
  kSgstOut,
  kSgstIn,
  kRoundOff,
  kCharges,
  kRcmPayable,
  kGstAdvance,
  kFixedCount
};
constexpr std::array<const char*, kFixedCount> kFixedKeys = {
    "sales",   "purchase", "tax_out", "tax_in",    "cgst_out", "cgst_in",     "igst_out",
    "igst_in", "sgst_out", "sgst_in", "round_off", "charges",  "rcm_payable", "gst_advance"};
// The tax ledger by split (0 one ledger, 1 CGST, 2 IGST) and way (0 out, 1 in);
// with a CGST split SGST takes the rest.
constexpr Fixed kTaxLedger[3][2] = {{kTaxOut, kTaxIn}, {kCgstOut, kCgstIn}, {kIgstOut, kIgstIn}};
constexpr Fixed kSgst[2] = {kSgstOut, kSgstIn};

// One key's debit and credit: each posting row adds to the one its sign
// names. 128 bits, held at the int64 range only at the end.
struct Sums {
  __int128 Dr = 0, Cr = 0;
  bool Seen = false;  // a rule gave a row for the key
  void add(__int128 a) {
    Seen = true;
    if (a > 0)
      Dr += a;
    else
      Cr -= a;
  }
};

// Applies the eighteen rules to the rows of postingsSql as they come, one
// bill, payment or voucher line at a time. Grouping the bills by class and
// by party inside the query sorted every bill through temporary b-trees, which
// cost most of a long period's time; here the bills' ledgers are a few
// numbered sums and every other key one hashed lookup.
class Poster {
 public:
  void fixed(Fixed f, __int128 a) { fixed_[f].add(a); }
  // Money ledgers and heads are few and come again and again: the last
  // ones met are found without hashing their text. Parties are many, so
  // they go to the map straight away.
  void key(std::string_view k, __int128 a) {
    if (k.starts_with("p:")) {
      buf_.assign(k);
      at(buf_).add(a);
      return;
    }
    for (const auto& [name, sums] : recent_)
      if (sums && name == k) return sums->add(a);
    buf_.assign(k);
    auto& slot = recent_[next_++ % recent_.size()];
    auto it = keys_.try_emplace(buf_).first;
    slot = {it->first, &it->second};
    it->second.add(a);
  }
  void party(std::string_view id, __int128 a) {
    buf_.assign("p:");
    buf_.append(id);
    at(buf_).add(a);
  }

  // Rules 1-10 for a posting bill with sign k.
  void bill(const sqlite::Stmt& r, int k) {
    const int way = r.int64(cSide) > 0 ? 0 : 1;
    const int gs = splitOf(r.int64(cGs));
    const int64_t tax = r.int64(cTax), adv = r.int64(cAdvTax);
    fixed(way == 0 ? kSales : kPurchase, -static_cast<__int128>(k) * r.int64(cAmount));
    // A split halves the tax truncating toward zero; SGST takes the rest.
    const int64_t half = gs == 1 ? tax / 2 : tax;
    fixed(kTaxLedger[gs][way], -static_cast<__int128>(k) * half);
    if (gs == 1) fixed(kSgst[way], -static_cast<__int128>(k) * (static_cast<__int128>(tax) - half));
    fixed(kRoundOff, -static_cast<__int128>(k) * r.int64(cRoundOff));
    if (const int64_t extra = r.int64(cExtra); extra != 0) fixed(kCharges, -static_cast<__int128>(k) * extra);
    if (r.int64(cRcm) == 1) fixed(kRcmPayable, static_cast<__int128>(k) * tax);
    if (adv != 0) {
      const int64_t ah = gs == 1 ? adv / 2 : adv;
      fixed(kTaxLedger[gs][0], static_cast<__int128>(k) * ah);
      if (gs == 1) fixed(kSgstOut, static_cast<__int128>(k) * (static_cast<__int128>(adv) - ah));
      fixed(kGstAdvance, -static_cast<__int128>(k) * adv);
    }
    if (!r.isNull(cParty)) party(r.view(cParty), static_cast<__int128>(k) * r.int64(cTotal));
  }

  // Rules 15-18 for a voucher line.
  void line(const sqlite::Stmt& r) {
    const int gs = splitOf(r.int64(cGs));
    const int64_t amount = r.int64(cAmount), tax = r.int64(cTax), itc = r.int64(cMore);
    // Tax without input credit stays in the head.
    key(r.view(cKey), static_cast<__int128>(amount) + (tax > 0 && itc == 0 ? tax : 0));
    if (tax < 0 || (tax > 0 && itc == 1)) {
      const int way = tax < 0 ? 0 : 1;
      const int64_t half = gs == 1 ? tax / 2 : tax;
      fixed(kTaxLedger[gs][way], half);
      if (gs == 1) fixed(kSgst[way], static_cast<__int128>(tax) - half);
    }
    if (r.int64(cRcm) == 1 && tax > 0) fixed(kRcmPayable, -static_cast<__int128>(tax));
  }

  std::map<std::string, DrCr> take() {
    for (int f = 0; f < kFixedCount; ++f) {
      const Sums& v = fixed_[f];
      if (!v.Seen) continue;
      Sums& to = at(kFixedKeys[f]);
      to.Seen = true;
      to.Dr += v.Dr;
      to.Cr += v.Cr;
    }
    std::map<std::string, DrCr> out;
    for (auto& [k, v] : keys_) out.emplace(k, DrCr{sqlite::Saturated(v.Dr), sqlite::Saturated(v.Cr)});
    return out;
  }

 private:
  static int splitOf(int64_t gs) { return gs == 1 || gs == 2 ? static_cast<int>(gs) : 0; }
  Sums& at(const std::string& k) { return keys_.try_emplace(k).first->second; }

  std::array<Sums, kFixedCount> fixed_;
  // Nodes stay where they are as the map grows, so recent_ may point into it.
  std::unordered_map<std::string, Sums> keys_;
  std::array<std::pair<std::string_view, Sums*>, 4> recent_{};
  std::size_t next_ = 0;
  std::string buf_;
};

int daysOf(std::string_view date, bool& ok) {
  namespace chr = std::chrono;
  ok = core::IsDate(date);
  if (!ok) return 0;
  const int y = std::stoi(std::string(date.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(date.substr(5, 2))));
  const unsigned dd = static_cast<unsigned>(std::stoi(std::string(date.substr(8, 2))));
  return static_cast<int>(chr::sys_days{chr::year{y} / chr::month{m} / chr::day{dd}}.time_since_epoch().count());
}

}  // namespace

std::map<std::string, DrCr> Postings(sqlite::Conn& q, std::string_view from, std::string_view to, bool gstSplit) {
  static const std::string narrow = postingsSql(false), wide = postingsSql(true);
  sqlite::Stmt st = q.query(WideRange(from, to) ? wide : narrow, from, to, gstSplit ? 1 : 0);
  Poster p;
  while (st.next()) {
    switch (st.int64(cSrc)) {
      case kDated:
        p.bill(st, static_cast<int>(st.int64(cSg)));
        break;
      case kUndone: {
        // A cancellation posts the bill's reverse and its refund (rules
        // 13 and 14) on the cancellation date.
        const int64_t sg = st.int64(cSg), refund = st.int64(cMore);
        if (st.int64(cPosts) != 0) p.bill(st, static_cast<int>(-sg));
        if (refund != 0) {
          p.key(st.view(cKey), -static_cast<__int128>(sg) * refund);
          if (!st.isNull(cParty)) p.party(st.view(cParty), static_cast<__int128>(sg) * refund);
        }
        break;
      }
      case kPay: {
        // Rules 11 and 12: on the money ledger stored with the payment, and off
        // the party.
        const __int128 a = static_cast<__int128>(st.int64(cSg)) * st.int64(cAmount);
        p.key(st.view(cKey), a);
        if (!st.isNull(cParty)) p.party(st.view(cParty), -a);
        break;
      }
      default:  // kLine
        p.line(st);
    }
  }
  return p.take();
}

std::map<std::string, int64_t> Movements(sqlite::Conn& q, std::string_view from, std::string_view to,
                                         bool gstSplit) {
  std::map<std::string, int64_t> out;
  for (const auto& [key, v] : Postings(q, from, to, gstSplit))
    out[key] = sqlite::Saturated(static_cast<__int128>(v.Dr) - v.Cr);
  return out;
}

bool SplitsGST(sqlite::Conn& q) {
  company::Company c = company::LoadCompany(q);
  return c.Country == "IN" && c.TaxSystem == "gst";
}

std::vector<LedgerInfo> Ledgers(sqlite::Conn& q, std::string_view date) {
  std::vector<LedgerInfo> out;
  sqlite::Stmt st = q.query(
      "SELECT " + ledgerInfoFields().Columns() +
          " FROM accounts a LEFT JOIN account_groups g ON g.id = a.group_id "
          "UNION ALL SELECT 'p:' || p.id, CASE WHEN p.name = '' THEN p.mobile ELSE p.name END, p.group_id, 'party', "
          "  CASE WHEN p.opening_date <= ?1 AND COALESCE(g.nature, '') NOT IN ('income', 'expense') "
          "  THEN p.opening ELSE 0 END "
          "FROM parties p LEFT JOIN account_groups g ON g.id = p.group_id",
      date);
  while (st.next()) ledgerInfoFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

std::string MoneyLedger(sqlite::Conn& q, std::string_view mode) {
  std::optional<std::string> v = q.oneText("SELECT " + moneyLedgerSql("?1"), mode);
  return v ? *v : std::string(mode);
}

bool WideRange(std::string_view from, std::string_view to) {
  bool okFrom = false, okTo = false;
  const int a = daysOf(from, okFrom), b = daysOf(to, okTo);
  return !okFrom || !okTo || b - a > 62;
}

std::string AddDays(std::string_view date, int n) {
  namespace chr = std::chrono;
  bool ok = false;
  const int days = daysOf(date, ok);
  if (!ok) return std::string(date);
  const chr::year_month_day ymd{chr::sys_days{chr::days{days + n}}};
  return core::Format("%04d-%02d-%02d", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()));
}

}  // namespace zlm::accounts
