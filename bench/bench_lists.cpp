// The bill list of a shop with 100,000 bills of three lines each, saved
// through the real save: the first page with its count and sums, a searched
// page, and the bill and line workbooks of every bill, each through the
// route's handler. Prints the time of each answer, its size and the peak heap
// the answer took beyond what was live before it (every allocation counted).
// The workbooks stream their rows from the query through a spool on disk: the
// peak stays at a few MiB whatever the number of bills (bench_workbook runs
// them on 500,000 bills).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "api/sale_context.h"
#include "api/server.h"
#include "core/embed.h"
#include "core/json.h"
#include "core/random.h"
#include "heap_peak.h"
#include "masks/masks.h"
#include "platform/printer.h"
#include "print/service.h"
#include "sales/sale.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

constexpr int kBills = 100000;
constexpr int kBatch = 1000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A writer that keeps only the size of what it is sent, so the answer's own
// bytes do not count in the peak.
class CountingWriter : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool write(std::string_view data) override {
    writeHeader(200);
    bytes_ += data.size();
    return true;
  }
  bool flush() override { return true; }
  bool canFlush() const override { return true; }
  int status() const override { return status_; }
  std::size_t bytes() const { return bytes_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::size_t bytes_ = 0;
};

sales::SaleInput billNo(int i) {
  sales::SaleInput in;
  in.ID = "bench-bill-" + std::to_string(1000000 + i);
  in.BillDate = "2026-12-01";
  sales::Money total = 0;
  for (int l = 0; l < 3; ++l) {
    sales::SaleLineInput line;
    line.ItemID = "item-" + std::to_string((i + l) % 50);
    line.Qty = 1 + (i + l) % 4;
    line.Price = 1000 + 100 * ((i + l) % 50);
    total += static_cast<sales::Money>(line.Qty * line.Price);
    in.Lines.push_back(line);
  }
  if (i % 4 == 0) {
    in.Party.Mobile = "98" + std::to_string(10000000 + i % 5000);
    in.Party.Name = "Customer " + std::to_string(i % 5000);
  } else {
    in.Payments.push_back({"cash", total});
  }
  return in;
}

void call(const char* what, api::Handler& h, const std::string& target) {
  http::Request q = http::Request::make("GET", target);
  q.remoteAddr = "127.0.0.1:50000";
  CountingWriter w;
  const long long before = bench::resetPeak();
  const auto start = Clock::now();
  h(q, w);
  const double secs = seconds(Clock::now() - start);
  std::printf("%-34s status %d  time %7.3f s  answer %7.1f MiB  peak heap %7.1f MiB\n", what, w.status(), secs,
              w.bytes() / 1048576.0, (bench::heapPeak.load() - before) / 1048576.0);
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-lists-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::shared_ptr<store::Store> st = store::Store::Open((dir / "lists.db").string(), core::randomBytes(32));
    api::Server::Parts p;
    p.ping = [s = st.get()] { s->Ping(); };
    p.st = st;
    p.masks = std::make_shared<const masks::Registry>(masks::Load());
    auto ui = std::make_shared<core::MemoryTree>();
    ui->put("index.html", "<title>Zelmora</title>");
    p.ui = ui;
    p.print = print::NewService(platform::Unsupported(), {});
    api::Server srv(std::move(p));
    api::Handler h = srv.Handler();
    {
      http::Request q = http::Request::make(
          "POST", "/api/setup",
          core::dumpJson(core::Json{{"shopName", "Ravi Stores"}, {"sector", "general"}, {"currency", "INR"},
                                    {"taxSystem", "gst"}}));
      q.remoteAddr = "127.0.0.1:50000";
      CountingWriter w;
      h(q, w);
      if (w.status() != 200) {
        std::fprintf(stderr, "setup failed: %d\n", w.status());
        return 1;
      }
    }
    srv.write([](sqlite::WriteTx& tx) {
      for (int i = 0; i < 50; ++i)
        tx.exec(
            "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
            "VALUES (?, 'general', ?, ?, 1800, '2026-01-01', '2026-01-01')",
            "item-" + std::to_string(i), "Item number " + std::to_string(i), 1000 + 100 * i);
    });
    const auto start = Clock::now();
    for (int b = 0; b < kBills; b += kBatch) {
      srv.write([&](sqlite::WriteTx& tx) {
        const company::SaleContext ctx = api::saleContext(srv, tx, "sale");
        for (int i = b; i < b + kBatch; ++i) {
          sales::SaleInput in = billNo(i);
          sales::saveSale(tx, ctx, in);
        }
      });
    }
    std::printf("saved %d bills of 3 lines in %.1f s\n", kBills, seconds(Clock::now() - start));

    call("first page, count and sums", h, "/api/sales?paged=1");
    call("second page", h, "/api/sales?paged=1&offset=60");
    call("searched first page", h, "/api/sales?paged=1&q=Customer%20123");
    call("unpaid first page", h, "/api/sales?paged=1&unpaid=1");
    call("bill workbook, all bills", h, "/api/sales?format=xlsx");
    call("line workbook, all bills", h, "/api/sales?format=xlsx&detail=1");
    st->Close();
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident size of the program %.1f MiB\n", ru.ru_maxrss / 1024.0);
  fs::remove_all(dir);
  return 0;
}
