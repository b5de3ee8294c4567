// Saving bills on the five-year company (250,000 bills already stored). A
// 10-line and a 100-line cash bill saved as the API saves them (the save
// route's own code: the company's sale context, the checks, item reads,
// stock codes, pricing, numbering, the rows, the learnt tags) against a plain
// SQLite transaction writing the same rows (their triggers fire as in the
// save), on the encrypted company and on a plain copy of it. Both take turns
// in each of several rounds; the figures are the medians over the rounds of
// the ratios save/raw (goal <= 1.3) and, for the save, encrypted/plain (goal
// <= 1.2). The whole POST /api/sales through HTTP (the bill read back too) is
// timed beside them. Then a credit bill (a party's, unpaid, which matches the
// party's advances) on a copy without the planner's statistics, as a company
// that was never analysed, against the same copy analysed: the plans must
// not depend on them (target fresh/analysed <= 1.5). When the ten-year
// company is written, the 10-line save is timed on it too, taking turns with
// the five-year company in the same rounds, and the ratio of the medians
// ten-year/five-year printed (goal <= 1.2: a counter must not slow down as
// the years pile up).
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/sales/handlers_sales.h"
#include "api/server.h"
#include "five_year.h"
#include "company/vouchers.h"
#include "core/clock.h"
#include "core/log.h"
#include "http/listener.h"
#include "masks/masks.h"
#include "sales/sale.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "users/users.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;
using Clock = std::chrono::steady_clock;
using sqlite::Conn;

constexpr int kItems = 200;

// The items bills are made of, those of the company being saved on (each
// company made its items' ids itself).
const std::vector<bench::FiveYearItem>* items = nullptr;
std::string itemID(int i) { return (*items)[std::size_t(i % kItems)].ID; }
int64_t priceOf(int i) { return (*items)[std::size_t(i % kItems)].Price; }
// Each item has an extra code besides its own: a line names the one scanned.
std::string codeOf(int i) { return (*items)[std::size_t(i % kItems)].Code; }

// The rows of one cash bill as a save writes them, without any check: the
// counter step, the head, the lines and the payment.
void rawBill(sqlite::WriteTx& tx, const std::string& id, int lines, const std::string& partyID = "") {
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
      "VALUES (?,'sale','RAW',?,'2026-12-01','retail','inclusive',-1,1,'gst','INR',?,'','','{}',?,0,0,?,?,0,?,?,0,"
      "?,0,'',?,1,'','','admin','27',0,'','','','[]',0,0,'',0,'','','',0,0)",
      id, no, partyID.empty() ? std::optional<std::string>() : std::optional<std::string>(partyID), total, total - tax,
      tax, total, partyID.empty() ? total : 0, partyID.empty() ? 0 : total, core::Timestamp());
  for (int l = 0; l < lines; ++l) {
    int64_t amount = priceOf(l) * 2, lineTax = amount * 500 / 10500;
    tx.exec(
        "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
        "tax, amount, attrs, stock_qty, batch, mfg, expiry, serials, hsn, src, barcode, mrp, note, per, free, "
        "charge, zero_kind) VALUES (?,?,?,?,'PCS',2,?,0,0,500,?,?,?,'{}',-2,'','','','','','',?,0,'',1,0,0,'')",
        id, l + 1, itemID(l), "Item " + std::to_string(l % kItems), priceOf(l), amount - lineTax, lineTax, amount,
        codeOf(l));
  }
  if (partyID.empty())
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
    line.Barcode = codeOf(l);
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
    ls.push_back({{"itemId", itemID(l)}, {"barcode", codeOf(l)}, {"qty", 2}, {"price", priceOf(l)}});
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A company the bills are saved on: its store, the API server over it and
// the owner, whom every request is made by while sign-in is off.
struct Shop {
  const char* name;
  std::shared_ptr<store::Store> st;
  std::unique_ptr<api::Server> srv;
  users::User owner;
  std::vector<bench::FiveYearItem> items;
};

// ZLM_BENCH_TEMP_FILES=1 puts the writer's temporary files back on disk (the
// default), as they were before the writer kept them in memory: the figures
// of that writer, to compare with.
Shop openShop(const char* name, const bench::FiveYear& fy) {
  Shop shop{name, std::shared_ptr<store::Store>(store::Store::Open(fy.Path, fy.KeyBytes)), nullptr, {}, {}};
  if (std::getenv("ZLM_BENCH_TEMP_FILES"))
    shop.st->writer().with([](Conn& c) { c.execScript("PRAGMA temp_store = DEFAULT"); });
  api::Server::Parts parts;
  parts.st = shop.st;
  parts.masks = std::make_shared<const masks::Registry>(masks::Load());
  shop.srv = std::make_unique<api::Server>(std::move(parts));
  shop.owner = shop.st->reader().with([](Conn& q) { return users::Owner(q); });
  shop.st->reader().with([&](Conn& q) {
    for (int i = 0; i < kItems; ++i) shop.items.push_back(bench::PlainItem(q, i * 401));
  });
  return shop;
}

void rawSave(Shop& shop, const std::string& id, int lines) {
  items = &shop.items;
  sqlite::InTx(shop.st->writer(), [&](sqlite::WriteTx& tx) { rawBill(tx, id, lines); });
}

// The save of POST /api/sales without the request around it, sign-in off.
void apiSave(Shop& shop, const std::string& id, int lines) {
  items = &shop.items;
  sales::SaleInput in = billOf(id, lines);
  shop.srv->write([&](sqlite::WriteTx& tx) { return api::saveNewSale(*shop.srv, tx, &shop.owner, in); });
}

}  // namespace

// The writer of a company opened without the store, whose maintenance would
// take the planner's statistics as it opens.
std::shared_ptr<sqlite::Db> bareWriter(const bench::FiveYear& fy, const sqlite::KeyHandle& key) {
  return sqlite::Db::open({.path = fy.Path,
                           .key = key,
                           .busyTimeout = std::chrono::seconds(10),
                           .journalMode = sqlite::JournalMode::kWal,
                           .synchronous = sqlite::Synchronous::kNormal,
                           .foreignKeys = true,
                           .cacheSizeKiB = 16384,
                           .tempInMemory = true,
                           .immediate = true},
                          1);
}

sales::SaleInput creditBillOf(const std::string& id, int party, int lines) {
  sales::SaleInput in = billOf(id, lines);
  in.Payments.clear();
  in.Party.Mobile = bench::PartyMobile(party);
  in.Party.Name = "Party " + std::to_string(party);
  return in;
}

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_sales");
  const int rounds = std::getenv("ZLM_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("ZLM_BENCH_ROUNDS"))) : 7;
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-sales-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The same company twice, encrypted as every shop's is and plain.
  Shop shops[2] = {openShop("encrypted", bench::CopyFiveYear(fy, (dir / "zelmora.db").string())),
                   openShop("plain", bench::CopyFiveYear(bench::PlainFiveYear(fy), (dir / "plain.db").string()))};
  Shop& enc = shops[0];
  std::printf("on the five-year company: %d bills with %d lines, %d items, %d parties; %d rounds%s\n",
              bench::kFiveYearBills, bench::kFiveYearLines, bench::kFiveYearItems, bench::kFiveYearParties, rounds,
              std::getenv("ZLM_BENCH_TEMP_FILES") ? "; the writer's temporary files on disk" : "");

  company::SaleContext ctx;
  ctx.Sector = fy.Sector;
  ctx.PriceMode = "inclusive";
  ctx.VType = "sale";
  ctx.Voucher = company::VoucherDefault("sale", fy.Sector);
  ctx.TaxSystem = "gst";
  ctx.Currency = "INR";
  ctx.RoundTo = 100;
  ctx.Indian = true;
  ctx.Country = "IN";
  ctx.ShopState = "27";

  auto listener = http::Listener::listen("127.0.0.1:0", enc.srv->Handler());
  listener->start();
  httplib::Client client("127.0.0.1", listener->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);

  int failures = 0;
  // Untimed first: the pages the saves touch read into the caches.
  for (Shop& shop : shops)
    for (int b = 0; b < 100; ++b) {
      rawSave(shop, billID("warm-raw", b), 10);
      apiSave(shop, billID("warm-api", b), 10);
    }
  double encryptedVsPlain = 0;
  for (int lines : {10, 100}) {
    const int bills = lines == 10 ? 50 : 10;
    const std::string tag = std::to_string(lines) + "-";
    // Per round and company: ms per bill of the raw rows and of the save.
    std::vector<double> raw[2], save[2], vsRaw[2], vsPlain;
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 2; ++k) {
        // Which goes first changes every round, as does the company.
        Shop& shop = shops[(k + r) % 2];
        const int s = (k + r) % 2;
        const std::string at = tag + std::to_string(r) + "-";
        auto timeRaw = [&] {
          raw[s].push_back(msPerBill(bills, [&](int b) { rawSave(shop, billID("raw-bill-" + at, b), lines); }));
        };
        auto timeSave = [&] {
          save[s].push_back(msPerBill(bills, [&](int b) { apiSave(shop, billID("api-bill-" + at, b), lines); }));
        };
        if (r % 2) {
          timeRaw();
          timeSave();
        } else {
          timeSave();
          timeRaw();
        }
        vsRaw[s].push_back(save[s].back() / raw[s].back());
      }
      vsPlain.push_back(save[0].back() / save[1].back());
    }
    for (int s = 0; s < 2; ++s)
      std::printf("%3d-line bill, %-9s  raw %7.3f ms  save %7.3f ms  save/raw %.2f (min %.2f, max %.2f)\n", lines,
                  shops[s].name, median(raw[s]), median(save[s]), median(vsRaw[s]),
                  *std::min_element(vsRaw[s].begin(), vsRaw[s].end()),
                  *std::max_element(vsRaw[s].begin(), vsRaw[s].end()));
    std::printf("%3d-line bill, save encrypted/plain %.2f (min %.2f, max %.2f)\n", lines, median(vsPlain),
                *std::min_element(vsPlain.begin(), vsPlain.end()), *std::max_element(vsPlain.begin(), vsPlain.end()));
    std::printf("figure bill_save_%d_lines_ms %.3f\n", lines, median(save[0]));
    std::printf("figure bill_save_%d_lines_vs_raw %.2f  goal <= 1.3\n", lines, median(vsRaw[0]));
    if (lines == 10) encryptedVsPlain = median(vsPlain);
    items = &enc.items;
    double overHTTP = msPerBill(bills, [&](int b) {
      auto res = client.Post("/api/sales", jsonOf(billID("http-bill-" + tag, b), lines), "application/json");
      if (!res || res->status != 200) {
        if (!failures++)
          std::fprintf(stderr, "HTTP save failed: %d %s\n", res ? res->status : 0, res ? res->body.c_str() : "");
      }
    });
    std::printf("%3d-line bill, encrypted, through HTTP (read back too) %7.3f ms, over the raw rows %.2f\n", lines,
                overHTTP, overHTTP / median(raw[0]));
  }
  std::printf("figure bill_save_encrypted_vs_plain %.2f  goal <= 1.2\n", encryptedVsPlain);
  if (failures) std::printf("%d HTTP saves failed\n", failures);
  listener->shutdown();
  if (const std::optional<bench::FiveYear> ten = bench::TenYearCompanyIfWritten("bench_sales")) {
    // The 10-line save on the five-year and the ten-year company, by turns
    // in each round, which goes first changing every round.
    Shop tenShop = openShop("ten-year", bench::CopyFiveYear(*ten, (dir / "ten-year.db").string()));
    Shop* both[2] = {&enc, &tenShop};
    for (int b = 0; b < 100; ++b) apiSave(tenShop, billID("warm-api-10y", b), 10);
    std::vector<double> ms[2];
    for (int r = 0; r < rounds; ++r)
      for (int k = 0; k < 2; ++k) {
        const int s = (k + r) % 2;
        const std::string at = "10y-bill-" + std::to_string(r) + "-";
        ms[s].push_back(msPerBill(50, [&](int b) { apiSave(*both[s], billID(at, b), 10); }));
      }
    std::printf(" 10-line bill, encrypted, save on the five-year company %7.3f ms, on the ten-year %7.3f ms\n",
                median(ms[0]), median(ms[1]));
    bench::PrintTenVsFive("bill_save", median(ms[0]), median(ms[1]));
    tenShop.srv.reset();
    tenShop.st->Close();
  }
  // The credit bills below are saved on copies of the five-year company.
  items = &enc.items;
  for (Shop& shop : shops) {
    shop.srv.reset();
    shop.st->Close();
  }

  // Credit bills of 4 lines to the company's parties, fresh against analysed.
  // Each copy is brought up to date by the store first; the fresh one then
  // loses its statistics and both are written through a bare writer. The two
  // take turns, the best round of each counting.
  std::shared_ptr<sqlite::Db> writers[2];
  for (int fresh = 0; fresh < 2; ++fresh) {
    bench::FiveYear copy = bench::CopyFiveYear(fy, (dir / (fresh ? "fresh.db" : "analysed.db")).string());
    store::Store::Open(copy.Path, copy.KeyBytes)->Close();
    sqlite::KeyHandle key = sqlite::RegisterKey(copy.KeyBytes);
    if (fresh) {
      auto w = bareWriter(copy, key);
      w->with([](Conn& c) { c.execScript("DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4"); });
      w->close();
    }
    writers[fresh] = bareWriter(copy, key);
    int64_t stats = writers[fresh]->with(
        [](Conn& c) { return c.oneInt("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'").value_or(0); });
    if (stats != (fresh ? 0 : 1)) {
      std::fprintf(stderr, "bench_sales: the %s copy has the wrong statistics\n", fresh ? "fresh" : "analysed");
      return 1;
    }
  }
  auto creditSave = [&](int fresh, int b) {
    sales::SaleInput in = creditBillOf(billID("credit", b), (b * 37) % bench::kFiveYearParties, 4);
    sqlite::InTx(*writers[fresh], [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, ctx, in); });
  };
  const int creditRounds = 4, perRound = 40;
  double ms[2] = {1e9, 1e9};
  for (int fresh = 0; fresh < 2; ++fresh) msPerBill(perRound, [&](int b) { creditSave(fresh, 100000 + b); });
  for (int r = 0; r < creditRounds; ++r)
    for (int fresh = 0; fresh < 2; ++fresh)
      ms[fresh] = std::min(ms[fresh], msPerBill(perRound, [&](int b) { creditSave(fresh, r * perRound + b); }));
  std::string partyID = writers[0]->with([](Conn& c) {
    return c.oneText("SELECT id FROM parties WHERE mobile = ?", bench::PartyMobile(37)).value_or("");
  });
  auto rawCredit = [&](int b) {
    sqlite::InTx(*writers[0], [&](sqlite::WriteTx& tx) { rawBill(tx, billID("raw-credit", b), 4, partyID); });
  };
  msPerBill(perRound, [&](int b) { rawCredit(100000 + b); });
  double raw = 1e9;
  for (int r = 0; r < creditRounds; ++r)
    raw = std::min(raw, msPerBill(perRound, [&](int b) { rawCredit(r * perRound + b); }));
  for (auto& w : writers) w->close();
  std::printf(
      "credit bill (4 lines, at %d bills)  raw %7.3f ms  analysed %7.3f ms  fresh %7.3f ms  "
      "analysed/raw %.2f  fresh/analysed %.2f (target <= 1.5)\n",
      bench::kFiveYearBills, raw, ms[0], ms[1], ms[0] / raw, ms[1] / ms[0]);
  std::printf("figure credit_bill_save_fresh_vs_analyzed %.3f\n", ms[1] / ms[0]);
  std::printf("figure credit_bill_save_ms_analyzed %.3f\n", ms[0]);
  fs::remove_all(dir);
  return failures ? 1 : 0;
}
