// Saving counter bills on a database that already holds 100,000 bills: a
// 10-line and a 100-line cash bill saved through the store (checks, item
// reads, stock codes, pricing, numbering, the rows) and through HTTP (the
// whole POST /api/sales answered with the bill read back), each against a
// plain SQLite transaction writing the same rows. Prints the time per bill
// of each way and the ratios; the store's target is within 2x of the plain
// transaction.
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "company/vouchers.h"
#include "core/clock.h"
#include "core/log.h"
#include "http/listener.h"
#include "masks/masks.h"
#include "sales/sale.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;
using Clock = std::chrono::steady_clock;
using sqlite::Conn;

constexpr int kStored = 100000;
constexpr int kItems = 200;

std::string itemID(int i) { return "item-" + std::to_string(i % kItems); }
int64_t priceOf(int i) { return 100 * (10 + i % kItems); }

// The rows of one cash bill as a save writes them, without any check: the
// counter step, the head, the lines and the payment.
void rawBill(Conn& tx, const std::string& id, int lines) {
  int64_t no = *tx.oneInt(
      "INSERT INTO counters (name, value) VALUES ('sale:RAW', 1) "
      "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value");
  int64_t total = 0;
  for (int l = 0; l < lines; ++l) total += priceOf(l) * 2;
  int64_t tax = total * 500 / 10500;
  tx.exec(
      "INSERT INTO sales (id, vtype, series, bill_no, bill_date, sector, price_mode, stock_effect, ledger_effect, "
      "tax_system, currency, party_id, party_name, party_mobile, attrs, gross, line_disc, bill_disc, taxable, tax, "
      "round_off, total, paid, adjusted, due, tendered, device, created_at, sg, return_of, status, user_name, pos, "
      "igst, ref_no, ref_date, note, charges, charge, extra, zr, lut, ship_no, ship_date, port, rcm, amount_only) "
      "VALUES (?,'sale','RAW',?,'2026-12-01','general','inclusive',-1,1,'gst','INR',NULL,'','','{}',?,0,0,?,?,0,?,?,0,"
      "0,0,'',?,1,'','','admin','27',0,'','','','[]',0,0,'',0,'','','',0,0)",
      id, no, total, total - tax, tax, total, total, core::Timestamp());
  for (int l = 0; l < lines; ++l) {
    int64_t amount = priceOf(l) * 2, lineTax = amount * 500 / 10500;
    tx.exec(
        "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
        "tax, amount, attrs, stock_qty, batch, mfg, expiry, serials, hsn, src, barcode, mrp, note, per, free, "
        "charge, zero_kind) VALUES (?,?,?,?,'PCS',2,?,0,0,500,?,?,?,'{}',-2,'','','','','','',?,0,'',1,0,0,'')",
        id, l + 1, itemID(l), "Item " + std::to_string(l % kItems), priceOf(l), amount - lineTax, lineTax, amount,
        "B" + std::to_string(l % kItems));
  }
  tx.exec("INSERT INTO sale_payments (sale_id, ln, mode, amount) VALUES (?, 1, 'cash', ?)", id, total);
}

sales::SaleInput billOf(const std::string& id, int lines) {
  sales::SaleInput in;
  in.ID = id;
  in.BillDate = "2026-12-01";
  int64_t total = 0;
  for (int l = 0; l < lines; ++l) {
    sales::SaleLineInput line;
    line.ItemID = itemID(l);
    line.Qty = 2;
    line.Price = priceOf(l);
    total += line.Price * 2;
    in.Lines.push_back(line);
  }
  in.Payments.push_back({"cash", total});
  return in;
}

std::string jsonOf(const std::string& id, int lines) {
  core::Json ls = core::Json::array();
  int64_t total = 0;
  for (int l = 0; l < lines; ++l) {
    ls.push_back({{"itemId", itemID(l)}, {"qty", 2}, {"price", priceOf(l)}});
    total += priceOf(l) * 2;
  }
  return core::Json{{"id", id},
                    {"billDate", "2026-12-01"},
                    {"lines", ls},
                    {"payments", core::Json::array({{{"mode", "cash"}, {"amount", total}}})}}
      .dump();
}

// A client-made bill id: at least 16 bytes.
std::string billID(const std::string& prefix, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%010d", prefix.c_str(), n);
  return buf;
}

double msPerBill(int bills, const std::function<void(int)>& one) {
  auto start = Clock::now();
  for (int b = 0; b < bills; ++b) one(b);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / bills;
}

}  // namespace

int main() {
  core::setLogConsole(false);
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-sales-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::shared_ptr<store::Store> st(store::Store::Open((dir / "zelmora.db").string(), ""));
  st->PutSetting("sector", "general");
  sqlite::inTx(st->writer(), [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < kItems; ++i)
      tx.exec(
          "INSERT INTO items (id, sector, name, barcode, price, tax_bp, created_at, updated_at) "
          "VALUES (?, 'general', ?, ?, ?, 500, 'x', 'x')",
          itemID(i), "Item " + std::to_string(i), "B" + std::to_string(i), priceOf(i));
  });
  auto fillStart = Clock::now();
  for (int b = 0; b < kStored; b += 5000)
    sqlite::inTx(st->writer(), [&](sqlite::WriteTx& tx) {
      for (int i = b; i < b + 5000; ++i) rawBill(tx, billID("stored-bill", i), 3);
    });
  std::printf("%d stored bills of 3 lines written in %.1f s\n", kStored,
              std::chrono::duration<double>(Clock::now() - fillStart).count());
  std::fflush(stdout);

  company::SaleContext ctx;
  ctx.Sector = "general";
  ctx.PriceMode = "inclusive";
  ctx.VType = "sale";
  ctx.Voucher = company::voucherDefault("sale", "general");
  ctx.TaxSystem = "gst";
  ctx.Currency = "INR";
  ctx.RoundTo = 100;
  ctx.Indian = true;
  ctx.Country = "IN";
  ctx.ShopState = "27";

  api::Server::Parts parts;
  parts.st = st;
  parts.masks = std::make_shared<const masks::Registry>(masks::Load());
  api::Server srv(std::move(parts));
  auto listener = http::Listener::listen("127.0.0.1:0", srv.Handler());
  listener->start();
  httplib::Client client("127.0.0.1", listener->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);

  int failures = 0;
  for (int lines : {10, 100}) {
    const int bills = lines == 10 ? 400 : 80;
    std::string tag = std::to_string(lines) + "-";
    double raw = msPerBill(bills, [&](int b) {
      sqlite::inTx(st->writer(), [&](sqlite::WriteTx& tx) { rawBill(tx, billID("raw-bill-" + tag, b), lines); });
    });
    double store = msPerBill(bills, [&](int b) {
      sales::SaleInput in = billOf(billID("store-bill-" + tag, b), lines);
      sqlite::inTx(st->writer(), [&](sqlite::WriteTx& tx) { sales::saveSale(tx, ctx, in); });
    });
    double overHTTP = msPerBill(bills, [&](int b) {
      auto res = client.Post("/api/sales", jsonOf(billID("http-bill-" + tag, b), lines), "application/json");
      if (!res || res->status != 200) ++failures;
    });
    std::printf(
        "%3d-line bill  raw %7.3f ms  store %7.3f ms  HTTP %7.3f ms  store/raw %.2f (target <= 2)  HTTP/raw %.2f\n",
        lines, raw, store, overHTTP, store / raw, overHTTP / raw);
  }
  if (failures) std::printf("%d HTTP saves failed\n", failures);
  listener->shutdown();
  st->Close();
  fs::remove_all(dir);
  return failures ? 1 : 0;
}
