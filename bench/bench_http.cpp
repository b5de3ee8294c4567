// GET /api/health under wrk: our server against a bare cpp-httplib server
// answering the same bytes (the floor), a signed-in read of one item against
// the health answer, then health again while 10,000 idle keep-alive
// connections (fewer when this process may not open that many files) and
// 200 event streams are open. Ends with the figures health_vs_bare_server
// (goal >= 1.5) and item_read_vs_health (goal <= 2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "api/server.h"
#include "core/log.h"
#include "masks/masks.h"
#include "store/store.h"

namespace {

double wrk(int port, const std::string& path = "/api/health") {
  std::string cmd = "wrk -t2 -c50 -d3s http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) return std::stod(m[1]);
  // A figure of 0 would read as a result: a run wrk could not make stops here.
  std::fprintf(stderr, "bench_http: wrk gave no rate for %s (is wrk installed? scripts/install-deps bench)\nwrk said: %s\n",
               path.c_str(), out.c_str());
  std::exit(1);
}

// A connection from a loopback address that asks path once and stays open.
int openAsking(int port, const std::string& from, const char* path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), 0);
  char buf[1024];
  ::recv(fd, buf, sizeof buf, 0);
  return fd;
}

// No more than 200 connections from one address, the program's limit per device.
std::string deviceAddress(int i) { return "127.0.0." + std::to_string(2 + i / 200); }

}  // namespace

int main() {
  using namespace zlm;
  core::SetLogConsole(false);
  // As far as the hard limit allows: the idle phase below is sized to it.
  const std::size_t fileLimit = http::RaiseOpenFileLimit();
  // A real company database: the sign-in step reads the login mode and the
  // owner on every API request, as in the shop.
  std::string dir = "/tmp/zlm-bench-http-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::shared_ptr<store::Store> st(store::Store::Open(dir + "/zelmora.db", ""));
  api::Server::Parts parts;
  parts.st = st;
  parts.ping = [st] { st->Ping(); };
  parts.product.Version = "1.0.0";
  parts.masks = std::make_shared<const masks::Registry>(masks::Load());
  api::Server srv(std::move(parts));
  http::ListenerOptions lopt;
  lopt.quick = api::QuickRequest;  // as the program sets it
  auto ours = http::Listener::listen("127.0.0.1:0", srv.Handler(), lopt);
  ours->start();

  httplib::Client c("127.0.0.1", ours->port());
  // A shop set up with one item; sign-in is off, so every API request reads
  // the login mode and the owner, as the counter's requests do.
  auto setup = c.Post("/api/setup", R"({"shopName":"Ravi Stores","sector":"general","currency":"INR","taxSystem":"gst"})",
                      "application/json");
  if (!setup || setup->status != 200) {
    std::fprintf(stderr, "setup failed: %d %s\n", setup ? setup->status : 0, setup ? setup->body.c_str() : "");
    return 1;
  }
  srv.write([](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
            "VALUES ('item-1', 'general', 'Basmati rice 5 kg', 45000, 500, '2026-01-01', '2026-01-01')");
  });
  auto item = c.Get("/api/items/item-1");
  if (!item || item->status != 200) {
    std::fprintf(stderr, "item read failed: %d\n", item ? item->status : 0);
    return 1;
  }
  auto res = c.Get("/api/health");
  if (!res) {
    std::fprintf(stderr, "our server did not answer\n");
    return 1;
  }
  std::string body = res->body;

  httplib::Server bare;
  bare.set_tcp_nodelay(true);
  bare.Get("/api/health", [&](const httplib::Request&, httplib::Response& r) {
    r.set_header("Cache-Control", "no-store");
    r.set_content(body, "application/json; charset=utf-8");
  });
  int barePort = bare.bind_to_any_port("127.0.0.1");
  std::thread bareThread([&] { bare.listen_after_bind(); });
  while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  double b = wrk(barePort);
  double o = wrk(ours->port());
  std::printf("GET /api/health  bare httplib %10.0f req/s  ours %10.0f req/s  ratio %.2f (target >= 1.5)\n", b, o,
              b > 0 ? o / b : 0.0);
  double it = wrk(ours->port(), "/api/items/item-1");
  std::printf("GET /api/items/{id}  ours %10.0f req/s  time over the health answer's %.2f (target <= 2)\n", it,
              it > 0 ? o / it : 0.0);

  // Both ends of every idle connection and event stream live in this
  // process, besides a thousand files for the rest of it (wrk opens its own):
  // the idle connections are as many as that leaves, at most 10,000. Below a
  // thousand the phase would say little, and the run says so and fails after
  // its other figures.
  constexpr int kWantIdle = 10000, kFewestIdle = 1000, kStreams = 200, kSpareFiles = 1000;
  const std::size_t room = std::min<std::size_t>(fileLimit, 2 * (kWantIdle + kStreams) + kSpareFiles);
  const int idleCount = std::max(0, (static_cast<int>(room) - kSpareFiles) / 2 - kStreams);
  bool failed = false;
  if (idleCount < kFewestIdle) {
    std::fprintf(stderr, "bench_http: FAILED: the open-file limit is %zu, room for %d idle connections (at least %d)\n",
                 fileLimit, idleCount, kFewestIdle);
    failed = true;
  } else {
    if (idleCount < kWantIdle)
      std::printf("the open-file limit is %zu: %d idle connections instead of %d\n", fileLimit, idleCount, kWantIdle);
    std::vector<int> open;
    // Opens n connections with ask; false, said loudly, when one failed.
    auto openAll = [&](int n, const std::function<int(int)>& ask) {
      for (int i = 0; i < n; ++i) open.push_back(ask(i));
      if (auto lost = std::count(open.begin(), open.end(), -1)) {
        std::fprintf(stderr, "bench_http: FAILED: %ld of %zu connections could not be opened\n",
                     static_cast<long>(lost), open.size());
        failed = true;
      }
      return !failed;
    };
    if (openAll(idleCount, [&](int i) { return openAsking(ours->port(), deviceAddress(i), "/api/health"); })) {
      double idle = wrk(ours->port());
      std::printf("with %d idle keep-alive connections  ours %10.0f req/s  ratio to bare %.2f\n", idleCount, idle,
                  b > 0 ? idle / b : 0.0);
    }
    if (!failed && openAll(kStreams, [&](int) { return openAsking(ours->port(), "127.0.0.200", "/api/events"); })) {
      double s = wrk(ours->port());
      std::printf("and %d open event streams  ours %10.0f req/s  ratio to bare %.2f\n", kStreams, s,
                  b > 0 ? s / b : 0.0);
    }
    for (int fd : open)
      if (fd >= 0) ::close(fd);
  }

  std::printf("figure health_vs_bare_server %.2f\n", b > 0 ? o / b : 0.0);
  std::printf("figure item_read_vs_health %.2f\n", it > 0 ? o / it : 0.0);
  bare.stop();
  bareThread.join();
  ours->shutdown();
  st->Close();
  std::filesystem::remove_all(dir);
  return failed ? 1 : 0;
}
