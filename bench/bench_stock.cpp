// Saving a bill of 50 lines that all meet the stock checks (25 lines from
// batches, 25 serial numbers) on a company of 100,000 items, 250,000 bills
// and 1,000,000 lines with 50,000 batches and 20,000 serial numbers: the
// store's save (batch and serial stock read for every line, codes, pricing,
// numbering, the rows) against a plain SQLite transaction writing the same
// rows. Prints the time per bill of both and the ratio; the target is
// within 2x of the plain transaction, the budget 150 ms a bill.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "company/vouchers.h"
#include "core/clock.h"
#include "core/log.h"
#include "sales/sale.h"
#include "sqlite/db.h"
#include "stock/lots.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;
using Clock = std::chrono::steady_clock;
using sqlite::Conn;

constexpr int kItems = 100000;
constexpr int kBatchItems = 10000;   // 5 batches each: 50,000 batches
constexpr int kSerialItems = 1000;   // 20 serials each: 20,000 serials
constexpr int kBatchesEach = 5, kSerialsEach = 20;
constexpr int kBills = 250000, kLinesEach = 4;
constexpr int kLines = 50;  // on the bill saved

std::string itemID(int i) { return "item-" + std::to_string(i); }
bool batchItem(int i) { return i < kBatchItems; }
bool serialItem(int i) { return i >= kBatchItems && i < kBatchItems + kSerialItems; }
std::string batchOf(int item, int b) { return "B" + std::to_string(item) + "-" + std::to_string(b); }
std::string serialOf(int item, int s) { return "S" + std::to_string(item) + "-" + std::to_string(s); }

std::string billID(const std::string& prefix, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%010d", prefix.c_str(), n);
  return buf;
}

// The company: items with opening stock of their batches and serials, then
// stored bills whose lines move them.
void fill(store::Store& st) {
  sqlite::InTx(st.writer(), [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < kItems; ++i) {
      const char* track = batchItem(i) ? "batch" : serialItem(i) ? "serial" : "";
      tx.exec(
          "INSERT INTO items (id, sector, name, barcode, price, tax_bp, track, created_at, updated_at) "
          "VALUES (?, 'general', ?, ?, 1000, 500, ?, 'x', 'x')",
          itemID(i), "Item " + std::to_string(i), "C" + std::to_string(i), track);
      if (batchItem(i))
        for (int b = 0; b < kBatchesEach; ++b)
          tx.exec(
              "INSERT INTO opening_stock(item_id, qty, rate, batch, expiry, serials, date, mrp) "
              "VALUES (?, 1000, 500, ?, ?, '', '2026-04-01', 1200)",
              itemID(i), batchOf(i, b), "2029-0" + std::to_string(1 + b));
      if (serialItem(i)) {
        std::string list;
        for (int s = 0; s < kSerialsEach; ++s) list += (s ? ", " : "") + serialOf(i, s);
        tx.exec(
            "INSERT INTO opening_stock(item_id, qty, rate, batch, expiry, serials, date, mrp) "
            "VALUES (?, ?, 500, '', '', ?, '2026-04-01', 0)",
            itemID(i), kSerialsEach, list);
      }
    }
  });
  uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int b0 = 0; b0 < kBills; b0 += 10000)
    sqlite::InTx(st.writer(), [&](sqlite::WriteTx& tx) {
      for (int b = b0; b < b0 + 10000; ++b) {
        std::string id = billID("stored", b);
        tx.exec(
            "INSERT INTO sales (id, vtype, series, bill_no, bill_date, sector, price_mode, stock_effect, gross, "
            "line_disc, bill_disc, taxable, tax, round_off, total, paid, due, created_at) VALUES (?, 'sale', 'OLD', "
            "?, ?, 'general', 'inclusive', -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?)",
            id, b + 1, "2026-0" + std::to_string(4 + b % 5) + "-15", "2026-04-15T10:00:00+05:30");
        for (int l = 0; l < kLinesEach; ++l) {
          int item = static_cast<int>(next() % kItems);
          std::string batch = batchItem(item) ? batchOf(item, static_cast<int>(next() % kBatchesEach)) : "";
          // Stored serials are others than those of the opening stock.
          std::string serials = serialItem(item) ? "H" + std::to_string(b) + "-" + std::to_string(l) : "";
          tx.exec(
              "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
              "taxable, tax, amount, stock_qty, batch, serials, barcode) VALUES (?, ?, ?, 'x', 'PCS', 1, 1000, 0, 0, "
              "500, 952, 48, 1000, ?, ?, ?, ?)",
              id, l + 1, itemID(item), serials.empty() ? -1 : 1, batch, serials, "C" + std::to_string(item));
        }
      }
    });
}

// The n-th bill saved: 25 batch lines and 25 serial lines, every piece in
// stock and never sold by an earlier bill of the run.
struct BenchLine {
  int item;
  std::string batch, serial;
};
std::vector<BenchLine> linesOf(int n) {
  std::vector<BenchLine> out;
  for (int l = 0; l < kLines / 2; ++l) {
    int item = (n * (kLines / 2) + l) % kBatchItems;
    out.push_back({item, batchOf(item, l % kBatchesEach), ""});
  }
  for (int l = 0; l < kLines / 2; ++l) {
    int k = n * (kLines / 2) + l;
    int item = kBatchItems + k % kSerialItems;
    out.push_back({item, "", serialOf(item, (k / kSerialItems) % kSerialsEach)});
  }
  return out;
}

// The rows of the bill as the save writes them, without any check.
void rawBill(sqlite::WriteTx& tx, const std::string& id, int n) {
  int64_t no = *tx.oneInt(
      "INSERT INTO counters (name, value) VALUES ('sale:RAW', 1) "
      "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value");
  tx.exec(
      "INSERT INTO sales (id, vtype, series, bill_no, bill_date, sector, price_mode, stock_effect, ledger_effect, "
      "tax_system, currency, party_id, party_name, party_mobile, attrs, gross, line_disc, bill_disc, taxable, tax, "
      "round_off, total, paid, adjusted, due, tendered, device, created_at, sg, return_of, status, user_name, pos, "
      "igst, ref_no, ref_date, note, charges, charge, extra, zr, lut, ship_no, ship_date, port, rcm, amount_only) "
      "VALUES (?,'sale','RAW',?,'2026-12-01','general','inclusive',-1,1,'gst','INR',NULL,'','','{}',50000,0,0,47619,"
      "2381,0,50000,50000,0,0,0,'',?,1,'','','admin','27',0,'','','','[]',0,0,'',0,'','','',0,0)",
      id, no, core::Timestamp());
  int ln = 0;
  for (const BenchLine& l : linesOf(n))
    tx.exec(
        "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
        "tax, amount, attrs, stock_qty, batch, mfg, expiry, serials, hsn, src, barcode, mrp, note, per, free, "
        "charge, zero_kind) VALUES (?,?,?,?,'PCS',1,1000,0,0,500,952,48,1000,'{}',-1,?,'',?,?,'','',?,1200,'',1,0,0,'')",
        id, ++ln, itemID(l.item), "Item " + std::to_string(l.item), l.batch, l.batch.empty() ? "" : "2029-01",
        l.serial, "C" + std::to_string(l.item));
  tx.exec("INSERT INTO sale_payments (sale_id, ln, mode, amount) VALUES (?, 1, 'cash', 50000)", id);
}

sales::SaleInput billOf(const std::string& id, int n) {
  sales::SaleInput in;
  in.ID = id;
  in.BillDate = "2026-12-01";
  for (const BenchLine& l : linesOf(n)) {
    sales::SaleLineInput line;
    line.ItemID = itemID(l.item);
    line.Qty = 1;
    line.Price = 1000;
    line.Batch = l.batch;
    line.Serials = l.serial;
    in.Lines.push_back(line);
  }
  in.Payments.push_back({"cash", 50000});
  return in;
}

double msPerBill(int bills, const std::function<void(int)>& one) {
  auto start = Clock::now();
  for (int b = 0; b < bills; ++b) one(b);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / bills;
}

}  // namespace

int main() {
  core::SetLogConsole(false);
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-stock-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  {
    std::shared_ptr<store::Store> st(store::Store::Open((dir / "zelmora.db").string(), ""));
    st->PutSetting("sector", "general");
    auto fillStart = Clock::now();
    fill(*st);
    std::printf("%d items, %d bills of %d lines written in %.1f s\n", kItems, kBills, kLinesEach,
                std::chrono::duration<double>(Clock::now() - fillStart).count());
    std::fflush(stdout);

    company::SaleContext ctx;
    ctx.Sector = "general";
    ctx.PriceMode = "inclusive";
    ctx.VType = "sale";
    ctx.Voucher = company::VoucherDefault("sale", "general");
    ctx.TaxSystem = "gst";
    ctx.Currency = "INR";
    ctx.RoundTo = 100;
    ctx.Indian = true;
    ctx.Country = "IN";
    ctx.ShopState = "27";

    constexpr int kRuns = 40;
    double raw = msPerBill(kRuns, [&](int b) {
      sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { rawBill(tx, billID("raw", b), b); });
    });
    // The raw bills moved nothing the checks count against the store's
    // bills: they used the same pieces, so take their stock back.
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
      tx.exec("UPDATE sale_lines SET stock_qty = 0 WHERE sale_id LIKE 'raw-%'");
    });
    double store = msPerBill(kRuns, [&](int b) {
      sales::SaleInput in = billOf(billID("store", b), b);
      sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, ctx, in); });
    });
    // What the stock reads of one bill cost alone.
    double reads = msPerBill(kRuns, [&](int b) {
      sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
        for (const BenchLine& l : linesOf(b + kRuns))
          if (l.serial.empty())
            stock::BatchStockOf(tx, itemID(l.item));
          else
            stock::SerialStock(tx, itemID(l.item));
      });
    });
    std::printf("stock reads of one bill %7.3f ms\n", reads);
    std::printf("%d-line bill of batches and serials  raw %7.3f ms  store %7.3f ms  store/raw %.2f (target <= 2)"
                "  budget 150 ms\n",
                kLines, raw, store, store / raw);
    st->Close();
  }
  fs::remove_all(dir);
  return status;
}
