#include "five_year.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accounts/entries.h"
#include "accounts/statements.h"
#include "company/company.h"
#include "company/vouchers.h"
#include "core/errors.h"
#include "core/log.h"
#include "items/groups.h"
#include "items/items.h"
#include "masks/masks.h"
#include "sales/sale.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace zlm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Raise each size's Version (five_year.h) whenever what is written changes,
// so every cache is written again. A chapter still to come, in its own
// function beside writeBills and writeMoney, as its domain lands: 50,000
// restaurant orders (restaurant).
constexpr uint64_t kSeed = 0x5A31'2026'0005ull;
constexpr const char* kSector = "general";
// Bills per write transaction: no commit (and no sync) per bill.
constexpr int kChunk = 5000;

// The bills of a size: purchases and sales.
struct BillPlan {
  int batchPurchases, serialPurchases, sales, saleLines;
};
BillPlan planOf(const CompanySize& z) {
  BillPlan p;
  p.batchPurchases = z.Batches / 10;   // ten new batches a bill
  p.serialPurchases = z.Serials / 10;  // two lines of five serial numbers
  p.sales = z.Bills - p.batchPurchases - p.serialPurchases;
  // Lines of sales: what is left of the lines after the purchases.
  p.saleLines = z.Lines - p.batchPurchases * 10 - p.serialPurchases * 2;
  // Batch purchases fall on bills 25 mod 50, serial ones on 60 mod 125: never the same bill.
  if (z.Batches % 10 != 0 || z.Serials % 10 != 0 || p.batchPurchases == 0 || p.serialPurchases == 0 ||
      z.Bills % p.batchPurchases != 0 || z.Bills % p.serialPurchases != 0 || z.Bills / p.batchPurchases != 50 ||
      z.Bills / p.serialPurchases != 125 || p.saleLines < p.sales)
    throw core::Error(std::string(z.Name) + " company: its bills, batches and serial numbers do not fit together");
  return p;
}
static_assert(kFiveYearBills / (kFiveYearBatches / 10) == 50 && kFiveYearBills / (kFiveYearSerials / 10) == 125);

std::string codeOf(int i) { return "890" + std::to_string(1000000 + i); }

// The catalogue: English and Hindi names, groups, brands and sizes.
const char* kNouns[] = {"Rice", "Dal",   "Oil",   "Soap",    "Shirt",   "Tea",   "Sugar", "Salt",    "Pen",
                        "Cup",  "Kurta", "Jeans", "Biscuit", "Shampoo", "Towel", "Bulb",  "Battery", "Notebook"};
const char* kKinds[] = {"Red", "Blue", "Fresh", "Big", "Small", "Basmati", "Cotton", "Premium", "Family", "Mini"};
const char* kHindi[] = {"चावल", "दाल", "तेल", "साबुन", "चाय", "चीनी", "नमक", "कुर्ता", "तौलिया", "बिस्कुट"};
const char* kHindiKinds[] = {"बड़ा", "छोटा", "ताज़ा", "लाल", "नीला"};
const char* kGroups[] = {"Grocery › Staples", "Grocery › Beverages", "Garments › Men",
                         "Garments › Women",  "Home › Cleaning",     "Stationery"};
const char* kBrands[] = {"Tata", "Amul", "Surf", "Lux", "Raymond", "Classmate", "Philips", "Eveready"};

// One item in twenty carries a six-digit model number in its name, as a
// shop's phones, bulbs and batteries do: runs of digits a scanned code must
// be told apart from.
std::string nameOf(int i) {
  std::string model = i % 20 == 3 ? " " + std::to_string(100000 + i * 7919 % 900000) : "";
  if (i % 3 == 0) return std::string(kHindiKinds[i % 5]) + " " + kHindi[(i / 5) % 10] + " " + std::to_string(i) + model;
  return std::string(kKinds[i % 10]) + " " + kNouns[(i / 10) % 18] + " " + std::to_string(i) + model;
}
bool batchItem(int i) { return i % 20 == 0; }
bool serialItem(int i) { return i % 100 == 1; }
int64_t priceOf(int i) { return 100 * (5 + i % 2000); }

company::SaleContext contextOf(const std::string& vtype) {
  company::SaleContext c;
  c.Sector = kSector;
  c.PriceMode = "inclusive";
  c.VType = vtype;
  c.Voucher = company::VoucherDefault(vtype, kSector);
  c.TaxSystem = "gst";
  c.Currency = "INR";
  c.RoundTo = 100;
  c.Indian = true;
  c.Country = "IN";
  c.ShopState = "27";
  return c;
}

// The day of bill n of total, spread evenly over the size's years from its
// first April.
std::string dayOf(const CompanySize& z, int64_t n, int64_t total) {
  using namespace std::chrono;
  sys_days first = year{z.FirstYear} / April / 1;
  sys_days d = first + days(n * (int64_t(z.Years) * 365) / total);
  year_month_day ymd(d);
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return b;
}

std::string billID(int n) {
  char b[40];
  std::snprintf(b, sizeof b, "five-year-bill-%07d", n);
  return b;
}

// Answers each item's id, by its number.
std::vector<std::string> writeItems(store::Store& st, const CompanySize& z) {
  std::vector<std::string> ids, groups;
  sqlite::InTx(st.writer(), [&](sqlite::WriteTx& tx) {
    for (const char* g : kGroups) groups.push_back(items::GroupByName(tx, kSector, g));
  });
  for (int b = 0; b < z.Items; b += 20000)
    sqlite::InTx(st.writer(), [&](sqlite::WriteTx& tx) {
      for (int i = b; i < std::min(z.Items, b + 20000); ++i) {
        items::Item it;
        it.Name = nameOf(i);
        it.Barcode = codeOf(i);
        it.Extra = std::vector<std::string>{"X" + std::to_string(i)};
        it.GroupID = groups[std::size_t(i % 6)];
        it.Attrs = "{\"brand\":\"" + std::string(kBrands[i % 8]) + "\",\"size\":\"" + std::to_string(i % 40) + "\"}";
        it.Price = priceOf(i);
        it.TaxBP = i % 4 == 0 ? 500 : i % 4 == 1 ? 1200 : 1800;
        it.HSN = std::to_string(1000 + i % 97);
        it.Unit = "PCS";
        it.Track = batchItem(i) ? "batch" : serialItem(i) ? "serial" : "";
        ids.push_back(items::CreateItem(tx, kSector, std::nullopt, std::move(it)).ID);
      }
    });
  return ids;
}

struct Batch {
  int item;
  std::string name;
  int left;
};

// Every bill, in date order: purchases bring batches and serial numbers in,
// sales (cash and credit) take them out again.
void writeBills(store::Store& st, const CompanySize& z, const std::vector<std::string>& itemID, std::mt19937_64& rnd) {
  const company::SaleContext sale = contextOf("sale"), purchase = contextOf("purchase");
  const BillPlan plan = planOf(z);
  std::vector<Batch> batches;                       // with stock left
  std::deque<std::pair<int, std::string>> serials;  // in stock: item, number
  int batchNo = 0, serialNo = 0, linesLeft = plan.saleLines, salesLeft = plan.sales;
  auto pick = [&](int n) { return int(rnd() % uint64_t(n)); };
  auto party = [&](sales::SaleInput& in) {
    int p = pick(z.Parties);
    in.Party.Mobile = PartyMobile(p);
    in.Party.Name = "Party " + std::to_string(p);
  };
  for (int n = 0; n < z.Bills; n += kChunk) {
    sqlite::InTx(st.writer(), [&](sqlite::WriteTx& tx) {
      for (int b = n; b < std::min(z.Bills, n + kChunk); ++b) {
        const std::string day = dayOf(z, b, z.Bills);
        sales::SaleInput in;
        in.BillDate = day;
        // Purchases come evenly among the sales, never on the same bill.
        bool buyBatches = b % (z.Bills / plan.batchPurchases) == 25;
        bool buySerials = b % (z.Bills / plan.serialPurchases) == 60;
        if (buyBatches || buySerials) {
          in.ID = billID(b);
          party(in);
          for (int l = 0; l < (buyBatches ? 10 : 2); ++l) {
            sales::SaleLineInput line;
            int item = buyBatches ? 20 * pick(z.Items / 20) : 100 * pick(z.Items / 100) + 1;
            line.ItemID = itemID[std::size_t(item)];
            line.Barcode = codeOf(item);
            line.Price = priceOf(item) * 7 / 10 / 100 * 100;
            if (buyBatches) {
              line.Qty = 20;
              line.Batch = "B" + std::to_string(++batchNo);
              char expiry[16];
              std::snprintf(expiry, sizeof expiry, "%02d/%d", 1 + batchNo % 12, 2027 + batchNo % 4);
              line.Expiry = expiry;
              batches.push_back({item, line.Batch, 20});
            } else {
              line.Qty = 5;
              for (int s = 0; s < 5; ++s) {
                std::string sn = "SN" + std::to_string(++serialNo);
                line.Serials += (s ? " " : "") + sn;
                serials.emplace_back(item, sn);
              }
            }
            in.Lines.push_back(std::move(line));
          }
          sales::SaveSale(tx, purchase, in);
          continue;
        }
        in.ID = billID(b);
        // About the average still due, never leaving a later sale without a line.
        int spread = std::max(1, 2 * linesLeft / salesLeft - 1);
        int lines = salesLeft == 1 ? linesLeft : std::min(1 + pick(spread), linesLeft - (salesLeft - 1));
        linesLeft -= lines;
        --salesLeft;
        int64_t total = 0;
        for (int l = 0; l < lines; ++l) {
          sales::SaleLineInput line;
          int kind = pick(100);
          if (kind < 4 && !batches.empty()) {  // from a batch with stock
            std::size_t k = std::size_t(pick(int(batches.size())));
            Batch& bt = batches[k];
            line.ItemID = itemID[std::size_t(bt.item)];
            line.Barcode = codeOf(bt.item);
            line.Batch = bt.name;
            line.Qty = std::min(bt.left, 1 + pick(3));
            line.Price = priceOf(bt.item);
            if ((bt.left -= int(line.Qty)) == 0) {
              bt = batches.back();
              batches.pop_back();
            }
          } else if (kind < 5 && !serials.empty()) {  // the oldest phone in stock
            line.ItemID = itemID[std::size_t(serials.front().first)];
            line.Barcode = codeOf(serials.front().first);
            line.Serials = serials.front().second;
            line.Qty = 1;
            line.Price = priceOf(serials.front().first);
            serials.pop_front();
          } else {
            int item = pick(z.Items);
            while (batchItem(item) || serialItem(item)) item = pick(z.Items);
            line.ItemID = itemID[std::size_t(item)];
            line.Barcode = codeOf(item);
            line.Qty = 1 + pick(4);
            line.Price = priceOf(item);
          }
          total += int64_t(line.Qty) * line.Price;
          in.Lines.push_back(std::move(line));
        }
        if (pick(10) < 4) {
          party(in);  // on credit
          if (pick(2)) in.Payments.push_back({"upi", total / 2 / 100 * 100});
        } else {
          in.Payments.push_back({pick(3) ? "cash" : "upi", total});
        }
        sales::SaveSale(tx, sale, in);
      }
    });
    std::printf("  %s company: %d of %d bills\r", z.Name, std::min(z.Bills, n + kChunk), z.Bills);
    std::fflush(stdout);
  }
  std::printf("\n");
  if (batchNo != z.Batches || serialNo != z.Serials || linesLeft != 0 || salesLeft != 0)
    throw core::Error(std::string(z.Name) + " company: the generator's counts are off");
}

// ---- The money chapter ----

// Of each twenty vouchers, in order: eight receipts against credit sales,
// three payments against purchases (every fourth of them keeps TDS back), two
// contras, two journals and five expenses with tax.
enum class MoneyKind { kReceipt, kPayment, kContra, kJournal, kExpense };
MoneyKind moneyKind(int n) {
  const int k = n % 20;
  return k < 8    ? MoneyKind::kReceipt
         : k < 11 ? MoneyKind::kPayment
         : k < 13 ? MoneyKind::kContra
         : k < 15 ? MoneyKind::kJournal
                  : MoneyKind::kExpense;
}
bool keepsTDS(int n) { return moneyKind(n) == MoneyKind::kPayment && n / 20 % 4 == 0; }
// The stored lines of a voucher whose count its kind fixes (the money line
// included); 0 for a journal or an expense, whose count the generator draws.
int fixedLines(int n) {
  switch (moneyKind(n)) {
    case MoneyKind::kReceipt:
    case MoneyKind::kContra:
      return 2;
    case MoneyKind::kPayment:
      return keepsTDS(n) ? 3 : 2;
    default:
      return 0;
  }
}

const char* kExpenseHeads[] = {"exp_rent",    "exp_power",   "exp_salary",     "exp_phone", "exp_travel",
                               "exp_repairs", "exp_office",  "exp_stationery", "exp_ads",   "exp_bank",
                               "exp_misc",    "exp_freight", "exp_labour"};
const char* kJournalHeads[] = {"exp_salary", "exp_travel", "exp_misc", "fa_furniture", "fa_computers", "drawings"};
const int64_t kExpenseRates[] = {0, 500, 1200, 1800, 1800};
// Every ledger a tax on an expense can land on, as the books split it.
const char* kInputTax[] = {"tax_in", "cgst_in", "sgst_in", "igst_in"};

std::string entryID(int n) {
  char b[40];
  std::snprintf(b, sizeof b, "five-year-entry-%07d", n);
  return b;
}

// A bill with money still due, as the dues screen lists it.
struct OpenBill {
  std::string id, no, date, party;
  int64_t due = 0;
};

// What the money chapter moved, worked out from the amounts it typed, for the
// check against the books.
struct MoneyExpect {
  std::map<std::string, int64_t> exact;  // ledger key: net debit
  int64_t expensesGross = 0;             // onto the expense heads and the input tax, together
  std::set<std::string> expenseKeys;     // where that gross may land
  int64_t lines = 0;
  std::map<MoneyKind, int> kinds;
};

// Each ledger's closing balance (positive: a debit) by the program's own
// trial balance, checking that it sums to zero.
std::map<std::string, int64_t> trialBalance(store::Store& st, const CompanySize& z, const char* when) {
  std::map<std::string, int64_t> out;
  st.writer().with([&](sqlite::Conn& c) {
    accounts::Financials f = accounts::FinancialsOf(c, "", "");
    __int128 sum = 0, dr = 0, cr = 0;
    for (const accounts::FinRow& r : f.Trial) {
      sum += r.Amount;
      dr += r.Dr;
      cr += r.Cr;
      out[r.ID] += r.Amount;
    }
    if (sum != 0 || dr != cr)
      throw core::Error(std::string(z.Name) + " company: the trial balance " + when +
                        " the money vouchers does not sum to zero");
  });
  return out;
}

// Checks the books after the money chapter against what it typed: the trial
// balance still sums to zero, each cash, bank, party, capital and TDS ledger
// moved by exactly the chapter's own sum, the expense heads and the input
// tax together by the expenses' gross, and nothing else moved; every stored
// voucher balances, and the counts are the chapter's.
void checkMoney(store::Store& st, const CompanySize& z, const std::map<std::string, int64_t>& before,
                const MoneyExpect& ex) {
  const std::map<std::string, int64_t> after = trialBalance(st, z, "after");
  std::set<std::string> keys;
  for (const auto& [k, v] : before) keys.insert(k);
  for (const auto& [k, v] : after) keys.insert(k);
  int64_t loose = 0;
  for (const std::string& k : keys) {
    auto a = after.find(k), b = before.find(k), e = ex.exact.find(k);
    const int64_t moved = (a == after.end() ? 0 : a->second) - (b == before.end() ? 0 : b->second);
    const int64_t typed = e == ex.exact.end() ? 0 : e->second;
    if (ex.expenseKeys.count(k)) {
      loose += moved - typed;
    } else if (moved != typed) {
      throw core::Error(std::string(z.Name) + " company: the books moved " + k + " by " + std::to_string(moved) +
                        ", the money vouchers typed " + std::to_string(typed));
    }
  }
  if (loose != ex.expensesGross)
    throw core::Error(std::string(z.Name) + " company: the expenses and their tax came to " + std::to_string(loose) +
                      " in the books, " + std::to_string(ex.expensesGross) + " as typed");
  st.writer().with([&](sqlite::Conn& c) {
    const int64_t unbalanced = c.oneInt(
                                    "SELECT count(*) FROM (SELECT entry_id FROM entry_lines GROUP BY entry_id "
                                    "HAVING sum(amount + CASE WHEN rcm = 0 THEN tax ELSE 0 END) <> 0)")
                                   .value_or(-1);
    const int64_t entries = c.oneInt("SELECT count(*) FROM entries").value_or(-1);
    const int64_t lines = c.oneInt("SELECT count(*) FROM entry_lines").value_or(-1);
    if (unbalanced != 0 || entries != z.Entries || lines != ex.lines || lines != z.EntryLines)
      throw core::Error(std::string(z.Name) + " company: " + std::to_string(entries) + " money vouchers with " +
                        std::to_string(lines) + " lines stored, " + std::to_string(unbalanced) + " not balanced");
  });
}

// The credit sales and purchases with money still due, oldest first.
std::vector<OpenBill> openBills(store::Store& st, int64_t sign) {
  std::vector<OpenBill> out;
  st.writer().with([&](sqlite::Conn& c) {
    sqlite::Stmt q = c.query(
        "SELECT id, series || '-' || bill_no, bill_date, party_id, due FROM live_vouchers "
        "WHERE party_id IS NOT NULL AND ledger_effect <> 0 AND due > 0 AND sg = ? ORDER BY bill_date, created_at",
        sign);
    while (q.next()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.int64(4)});
  });
  return out;
}

// Bills that have come in by a voucher's day, each drawn at random to be
// settled in part or in full, and gone once nothing is due.
class BillPool {
 public:
  explicit BillPool(std::vector<OpenBill> bills) : bills_(std::move(bills)) {}
  // Takes in every bill dated on or before day.
  void upTo(const std::string& day) {
    while (next_ < bills_.size() && bills_[next_].date <= day) open_.push_back(next_++);
  }
  bool empty() const { return open_.empty(); }
  // The k-th open bill (k below size()).
  OpenBill& at(std::size_t k) { return bills_[open_[k]]; }
  std::size_t size() const { return open_.size(); }
  void settled(std::size_t k) {
    open_[k] = open_.back();
    open_.pop_back();
  }

 private:
  std::vector<OpenBill> bills_;
  std::vector<std::size_t> open_;
  std::size_t next_ = 0;
};

// Every money voucher, in date order, through the vouchers' own checks and
// save, as the voucher screen saves them.
MoneyExpect writeMoney(store::Store& st, const CompanySize& z, std::mt19937_64& rnd) {
  MoneyExpect ex;
  auto pick = [&](int64_t n) { return int64_t(rnd() % uint64_t(n)); };
  BillPool sales(openBills(st, 1)), purchases(openBills(st, -1));
  accounts::EntryContext ctx;
  st.writer().with([&](sqlite::Conn& c) {
    const company::Company co = company::LoadCompany(c);
    ctx.TaxSystem = co.TaxSystem;
    ctx.Country = co.Country;
    ctx.ShopState = co.StateCode();
  });
  for (const char* k : kExpenseHeads) ex.expenseKeys.insert(k);
  for (const char* k : kInputTax) ex.expenseKeys.insert(k);
  // The lines of journals and expenses: what the fixed kinds leave, drawn
  // about the average still due so the last voucher is not left with many.
  int flexLeft = 0, flexLines = z.EntryLines;
  for (int n = 0; n < z.Entries; ++n) {
    flexLines -= fixedLines(n);
    flexLeft += fixedLines(n) == 0;
  }
  std::string lastCustomer, lastSupplier;
  for (int n0 = 0; n0 < z.Entries; n0 += kChunk) {
    sqlite::InTx(st.writer(), [&](sqlite::WriteTx& tx) {
      for (int n = n0; n < std::min(z.Entries, n0 + kChunk); ++n) {
        const MoneyKind kind = moneyKind(n);
        accounts::EntryInput in;
        in.ID = entryID(n);
        in.Date = dayOf(z, n, z.Entries);
        in.Device = "five-year";
        ++ex.kinds[kind];
        if (kind == MoneyKind::kReceipt || kind == MoneyKind::kPayment) {
          const bool receipt = kind == MoneyKind::kReceipt;
          BillPool& pool = receipt ? sales : purchases;
          pool.upTo(in.Date);
          in.Kind = receipt ? "receipt" : "payment";
          in.Money = receipt ? (pick(5) < 3 ? "cash" : "upi") : (pick(5) < 4 ? "upi" : "cash");
          std::string party;
          int64_t amount = 0;
          std::vector<accounts::EntryBill> bills;
          if (!pool.empty()) {
            const std::size_t k = std::size_t(pick(int64_t(pool.size())));
            OpenBill& b = pool.at(k);
            party = b.party;
            // A customer pays a bill off, or half of it; a supplier is paid
            // in parts of a few thousand.
            amount = receipt ? (pick(3) < 2 || b.due < 200 ? b.due : b.due / 2 / 100 * 100)
                             : std::min(b.due, 100 * (5000 + pick(50000)));
            bills.push_back({b.id, amount});
            in.Ref = b.no;
            if ((b.due -= amount) == 0) pool.settled(k);
          } else {
            // Nothing due yet: money on account, settled later from the dues screen.
            party = receipt ? lastCustomer : lastSupplier;
            amount = 100 * (500 + pick(5000));
          }
          if (party.empty()) throw core::Error(std::string(z.Name) + " company: no party for the first money voucher");
          (receipt ? lastCustomer : lastSupplier) = party;
          in.Lines.push_back({"p:" + party, amount});
          in.Bills = std::move(bills);
          const int64_t tds = keepsTDS(n) ? std::max<int64_t>(1, amount / 100) : 0;
          in.TDS = tds;
          ex.exact["p:" + party] += receipt ? -amount : amount;
          ex.exact[in.Money] += receipt ? amount : -(amount - tds);
          if (tds) ex.exact["tds_payable"] -= tds;
        } else if (kind == MoneyKind::kContra) {
          // Most of the till goes to the bank; now and then cash is drawn.
          const bool deposit = pick(4) != 0;
          in.Kind = "contra";
          in.Money = deposit ? "cash" : "upi";
          const int64_t amount = 100 * (1000 + pick(50000));
          in.Lines.push_back({deposit ? "upi" : "cash", amount});
          ex.exact[in.Money] -= amount;
          ex.exact[in.Lines.back().Account] += amount;
        } else {
          const int extra = flexLines - 2 * flexLeft;
          int lines = 2 + (flexLeft == 1 ? extra : int(std::min<int64_t>(pick(2 * extra / flexLeft + 1), extra)));
          flexLines -= lines;
          --flexLeft;
          if (lines > 50) throw core::Error(std::string(z.Name) + " company: a voucher of more than 50 lines");
          if (kind == MoneyKind::kJournal) {
            // The owner pays the shop's costs from his own pocket.
            in.Kind = "journal";
            in.Narration = "Paid by the owner";
            int64_t total = 0;
            for (int l = 0; l + 1 < lines; ++l) {
              const char* head = kJournalHeads[std::size_t(pick(int64_t(std::size(kJournalHeads))))];
              const int64_t amount = 100 * (100 + pick(20000));
              in.Lines.push_back({head, amount});
              total += amount;
              ex.exact[head] += amount;
            }
            in.Lines.push_back({"capital", -total});
            ex.exact["capital"] -= total;
          } else {
            // A bill of the month's running costs, tax included in each amount.
            in.Kind = "payment";
            in.Money = pick(10) < 7 ? "cash" : "upi";
            const std::size_t first = std::size_t(pick(int64_t(std::size(kExpenseHeads))));
            int64_t total = 0;
            for (int l = 0; l + 1 < lines; ++l) {
              accounts::EntryLineInput line;
              line.Account = kExpenseHeads[(first + std::size_t(l)) % std::size(kExpenseHeads)];
              line.Amount = 100 * (50 + pick(5000)) + pick(100);
              line.TaxBP = kExpenseRates[std::size_t(pick(int64_t(std::size(kExpenseRates))))];
              total += line.Amount;
              in.Lines.push_back(std::move(line));
            }
            in.Ref = "EXP-" + std::to_string(n);
            ex.exact[in.Money] -= total;
            ex.expensesGross += total;
          }
        }
        accounts::NormalizeEntry(in, ctx, in.Date);
        accounts::SaveEntry(tx, ctx, in);
        ex.lines += int64_t(in.Lines.size()) + (in.Money.empty() ? 0 : 1) + (in.TDS > 0 ? 1 : 0);
      }
    });
    std::printf("  %s company: %d of %d money vouchers\r", z.Name, std::min(z.Entries, n0 + kChunk), z.Entries);
    std::fflush(stdout);
  }
  std::printf("\n");
  if (flexLeft != 0 || flexLines != 0 || ex.lines != z.EntryLines)
    throw core::Error(std::string(z.Name) + " company: the money chapter's counts are off");
  return ex;
}

std::string keyBytes() {
  std::mt19937_64 r(kSeed ^ 0xC0FFEE);
  std::string k(32, '\0');
  for (char& c : k) c = char(r() & 0xFF);
  return k;
}

void write(const CompanySize& z, const fs::path& file) {
  std::printf("writing the %s company (generator version %d) to %s\n", z.Name, z.Version, file.c_str());
  std::fflush(stdout);
  auto t0 = Clock::now();
  core::SetLogConsole(false);
  std::unique_ptr<store::Store> st = store::Store::Open(file.string(), keyBytes());
  // A transaction of thousands of bills dirties more pages than the program's
  // page cache holds; spilled, they are read back again and again.
  st->writer().with([](sqlite::Conn& c) { c.execScript("PRAGMA cache_size = -2097152"); });
  // Set up as the first-run screen sets a shop up.
  masks::Registry masks = masks::Load();
  const masks::Mask* mask = masks.Get(kSector);
  if (!mask) throw core::Error(std::string(z.Name) + " company: no business type " + std::string(kSector));
  company::SetupInput setup;
  setup.ShopName = z.Shop;
  setup.Sector = kSector;
  setup.Columns = mask->Columns;
  sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { company::Setup(tx, mask->DefaultTaxBP, setup); });
  std::vector<std::string> itemIDs = writeItems(*st, z);
  std::printf("  %d items in %.0f s\n", z.Items, std::chrono::duration<double>(Clock::now() - t0).count());
  st->writer().with([](sqlite::Conn& c) { c.execScript("PRAGMA analysis_limit = 400; ANALYZE"); });
  std::mt19937_64 rnd(kSeed);
  writeBills(*st, z, itemIDs, rnd);
  std::printf("  %d bills with %d lines in %.0f s\n", z.Bills, z.Lines,
              std::chrono::duration<double>(Clock::now() - t0).count());
  const std::map<std::string, int64_t> before = trialBalance(*st, z, "before");
  // A source of its own, so the bills stay as earlier versions wrote them.
  std::mt19937_64 moneyRnd(kSeed ^ 0x4D4F4E4559ull);
  const MoneyExpect money = writeMoney(*st, z, moneyRnd);
  checkMoney(*st, z, before, money);
  std::printf(
      "  %d money vouchers with %lld lines (%d receipts, %d payments against bills, %d contras, %d journals, %d "
      "expenses) in %.0f s; the books balance\n",
      z.Entries, static_cast<long long>(money.lines), money.kinds.at(MoneyKind::kReceipt),
      money.kinds.at(MoneyKind::kPayment), money.kinds.at(MoneyKind::kContra), money.kinds.at(MoneyKind::kJournal),
      money.kinds.at(MoneyKind::kExpense), std::chrono::duration<double>(Clock::now() - t0).count());
  // Statistics and one search segment, as the program's maintenance leaves a
  // company it has kept for years.
  st->writer().with([](sqlite::Conn& c) {
    c.execScript(
        "PRAGMA analysis_limit = 400; ANALYZE; INSERT INTO item_words(item_words, rank) VALUES('optimize', 0)");
    c.execScript("PRAGMA wal_checkpoint(TRUNCATE)");
  });
  st->Close();
  std::printf("%s company written in %.0f s\n", z.Name, std::chrono::duration<double>(Clock::now() - t0).count());
}

// Where a size's company is kept under base: base/<name>-v<version>/zelmora.db.
fs::path folderOf(const CompanySize& z, const fs::path& base) {
  return base / (std::string(z.Name) + "-v" + std::to_string(z.Version));
}

fs::path fiveYearBase(const std::string& dir) {
  return !dir.empty()                    ? fs::path(dir)
         : std::getenv("ZLM_BENCH_DATA") ? fs::path(std::getenv("ZLM_BENCH_DATA"))
                                         : fs::path(ZLM_BENCH_DATA_DIR);
}

fs::path tenYearBase(const std::string& dir) {
  const char* own = std::getenv("ZLM_BENCH_DATA_10Y");
  return !dir.empty() ? fs::path(dir) : own && *own ? fs::path(own) : fiveYearBase("");
}

}  // namespace

FiveYear CompanyOfSize(const CompanySize& z, const std::string& dir) {
  planOf(z);  // a size whose counts do not fit is refused before an hour of writing
  const fs::path base = dir.empty() ? fiveYearBase("") : fs::path(dir);
  const fs::path folder = folderOf(z, base);
  fs::path file = folder / "zelmora.db";
  if (!fs::exists(file)) {
    // Written beside, then renamed: a run stopped half way leaves no company.
    fs::path part = folder;
    part += ".part-" + std::to_string(::getpid());
    fs::remove_all(part);
    fs::create_directories(part);
    write(z, part / "zelmora.db");
    for (const char* tail : {"-wal", "-shm"}) fs::remove(part / (std::string("zelmora.db") + tail));
    std::error_code ec;
    fs::rename(part, folder, ec);
    if (ec && !fs::exists(file)) throw core::Error(std::string(z.Name) + " company: " + ec.message());
    fs::remove_all(part);
  }
  return {file.string(), keyBytes(), kSector, &z};
}

FiveYear FiveYearCompany(const std::string& dir) { return CompanyOfSize(kFiveYearSize, fiveYearBase(dir).string()); }

FiveYear TenYearCompany(const std::string& dir) { return CompanyOfSize(kTenYearSize, tenYearBase(dir).string()); }

std::optional<FiveYear> TenYearCompanyIfWritten(std::string_view bench) {
  const fs::path base = tenYearBase("");
  if (!fs::exists(folderOf(kTenYearSize, base) / "zelmora.db")) {
    std::printf("%.*s: no ten-year company in %s (zlm_five_year --ten-year writes it): five-year figures only\n",
                static_cast<int>(bench.size()), bench.data(), base.c_str());
    return std::nullopt;
  }
  return TenYearCompany();
}

FiveYear FiveYearCompanyOrExit(std::string_view bench) {
  try {
    return FiveYearCompany();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%.*s: the five-year company: %s\n", static_cast<int>(bench.size()), bench.data(), e.what());
    std::exit(1);
  }
}

void PrintTenVsFive(const std::string& name, double fiveMs, double tenMs, double goal) {
  std::printf("figure %s_5y_ms %.4f\nfigure %s_10y_ms %.4f\nfigure %s_10y_vs_5y %.2f  goal <= %.1f\n", name.c_str(),
              fiveMs, name.c_str(), tenMs, name.c_str(), tenMs / fiveMs, goal);
}

FiveYear PlainFiveYear(const FiveYear& company) {
  fs::path plain = fs::path(company.Path).parent_path() / "plain.db";
  if (!fs::exists(plain)) {
    fs::path part = plain;
    part += ".part";
    fs::remove(part);
    sqlite::KeyHandle key = sqlite::RegisterKey(company.KeyBytes);
    auto c = sqlite::Conn::open({.path = company.Path, .key = key, .readOnly = true});
    c->query("VACUUM INTO ?", "file:" + part.string() + "?vfs=unix").run();
    c.reset();
    fs::rename(part, plain);
  }
  return {plain.string(), "", company.Sector, company.Size};
}

FiveYearItem PlainItem(sqlite::Conn& q, int n) {
  // Of each hundred items, 0, 20, 40, 60 and 80 are kept by batch and 1 by serial.
  int i = n / 94 * 100, k = n % 94;
  for (int j = 0;; ++j) {
    if (batchItem(i + j) || serialItem(i + j)) continue;
    if (k-- > 0) continue;
    std::string code = codeOf(i + j);
    std::optional<std::string> id = q.oneText("SELECT id FROM items WHERE barcode = ?", code);
    if (!id) throw core::Error("five-year company: no item has the code " + code);
    return {*id, code, priceOf(i + j)};
  }
}

std::string PartyMobile(int p) { return std::to_string(9000000000LL + p * 7919LL % 1000000000LL); }

std::string BillID(int n) { return billID(n); }

FiveYear CopyFiveYear(const FiveYear& from, const std::string& path) {
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(path + tail);
  fs::copy_file(from.Path, path);
  return {path, from.KeyBytes, from.Sector, from.Size};
}

}  // namespace zlm::bench
