// The counter's reads on the shop's network while six phones use the shop
// through the relay, each with its event stream open and ten reads a second:
// the p99 of one item read on the LAN, alone and under that load. The relay
// is the test's fake relay on loopback, the relay client the program's.
// Ends with the figure relay_lan_p99_ratio (goal <= 1.5: "unchanged" within
// the noise of a shared machine).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/fakes/relay.h"
#include "api/server.h"
#include "core/log.h"
#include "http/listener.h"
#include "masks/masks.h"
#include "remote/remote.h"
#include "store/store.h"
#include "users/users.h"

namespace {

using Clock = std::chrono::steady_clock;

// The p99 in milliseconds of n reads of path on one kept-alive connection.
double lanP99(int port, int n) {
  // Keeping one connection open leaves the cost of a TCP handshake out of each later sample, so
  // the figure is about the request itself.
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    auto r = c.Get("/api/items/item-1");
    auto t1 = Clock::now();
    // A single failed read ends the process, so a p99 is never taken from partial samples. Without
    // any response there is no status, and 0 is printed in its place.
    if (!r || r->status != 200) {
      std::fprintf(stderr, "bench_relay: the LAN read failed (%d)\n", r ? r->status : 0);
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // The samples are sorted, so this index leaves the slowest hundredth above it: n = 3000 gives
  // index 2970, with 29 slower reads. It stays below n for any n of at least 1.
  return ms[static_cast<size_t>(n * 99 / 100)];
}

}  // namespace

int main() {
  using namespace zlm;
  core::SetLogConsole(false);
  std::string dir = "/tmp/zlm-bench-relay-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::shared_ptr<store::Store> st(store::Store::Open(dir + "/zelmora.db", ""));
  api::Server::Parts parts;
  parts.st = st;
  parts.ping = [st] { st->Ping(); };
  parts.product.Version = "1.0.0";
  parts.masks = std::make_shared<const masks::Registry>(masks::Load());
  api::Server srv(std::move(parts));

  testing::FakeRelay relay;
  remote::Config rc;
  // Each session points the client at the fake relay with an expiry one hour ahead, in Unix
  // seconds. The relay is captured by reference, so it must outlive the client's thread.
  rc.Hello = [&relay](const core::Signal&) {
    account::RelaySession s;
    s.Token = relay.token();
    s.Relay = relay.url();
    s.URL = "https://s1.relay.example.com";
    s.Expires = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count() + 3600;
    return s;
  };
  // Declared empty because the client's config needs a handler before the server can give one. The
  // lambda holds a reference, so the assignment after UseRemote reaches it; that assignment must
  // come before the client runs.
  api::Handler h;
  rc.Handler = [&h](api::Request& r, api::ResponseWriter& w) { h(r, w); };
  rc.Enabled = [] { return true; };
  auto client = remote::Client::New(std::move(rc));
  srv.UseRemote(client);
  h = srv.Handler();
  http::ListenerOptions lopt;
  lopt.quick = api::QuickRequest;
  // Port 0 lets the system pick a free port, read back through port(). The listener gets the same
  // handler as the relay client, so both paths load one server.
  auto lan = http::Listener::listen("127.0.0.1:0", h, lopt);
  lan->start();

  httplib::Client c("127.0.0.1", lan->port());
  auto setup = c.Post("/api/setup", R"({"shopName":"Ravi Stores","sector":"general","currency":"INR","taxSystem":"gst"})",
                      "application/json");
  if (!setup || setup->status != 200) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }
  // The item must exist before the first LAN read, and the PIN must match the one in the phones'
  // login bodies.
  srv.write([](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
            "VALUES ('item-1', 'general', 'Basmati rice 5 kg', 45000, 500, '2026-01-01', '2026-01-01')");
    users::SetOwnerPIN(tx, "1357");
  });
  st->PutSetting("remote_on", "1");
  core::Signal done;
  // Run occupies its own thread until done is closed, so the close has to precede the join at the
  // end.
  std::thread run([&] { client->Run(done); });

  constexpr int kReads = 3000;
  lanP99(lan->port(), 300);  // warm up
  const double alone = lanP99(lan->port(), kReads);

  // Six phones sign in through the relay, open their event streams and read.
  constexpr int kPhones = 6;
  std::vector<std::string> cookies;
  for (int i = 0; i < kPhones; ++i) {
    // The pieces join into one JSON object, ending for the first phone in "device":"Phone 0"}, so
    // each phone signs in under its own device name.
    std::string body = R"({"user":"admin","pin":"1357","device":"Phone )" + std::to_string(i) + "\"}";
    std::string id = relay.send("POST", "/api/auth/login", {{"Content-Type", {"application/json"}}}, "203.0.113.7", &body);
    if (!relay.waitDone(id, std::chrono::seconds(30)) || relay.reply(id).status != 200) {
      std::fprintf(stderr, "bench_relay: a phone could not sign in through the relay\n");
      return 1;
    }
    std::string cookie = relay.reply(id).header["Set-Cookie"][0];
    // Only the name=value pair goes back to the server: "a=b; Path=/" becomes "a=b". Without a
    // semicolon the whole text is kept.
    cookies.push_back(cookie.substr(0, cookie.find(';')));
  }
  std::vector<std::string> streams;
  for (const auto& cookie : cookies) {
    std::string id = relay.send("GET", "/api/events", {{"Cookie", {cookie}}});
    // An event stream has no end to wait for, so its opening "retry:" text is the sign that it is
    // up.
    if (!relay.waitBody(id, "retry:", std::chrono::seconds(30))) {
      std::fprintf(stderr, "bench_relay: an event stream did not open\n");
      return 1;
    }
    streams.push_back(id);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> phoneReads{0};
  std::vector<std::thread> phones;
  for (const auto& cookie : cookies)
    phones.emplace_back([&, cookie] {
      while (!stop) {
        std::string id = relay.send("GET", "/api/items/item-1", {{"Cookie", {cookie}}});
        // Only reads answered with 200 count. The pause follows the answer, so a 25 ms reply makes
        // about eight reads a second, not ten.
        if (relay.waitDone(id, std::chrono::seconds(30)) && relay.reply(id).status == 200) ++phoneReads;
        // A busy phone: a screen reloads ten times a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  // Something to tell the streams now and then.
  std::thread talker([&] {
    while (!stop) {
      srv.hub().publish("items");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Gives the phones and the talker time to get going before the loaded run is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto t0 = Clock::now();
  const double loaded = lanP99(lan->port(), kReads);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // Taken before stop is set, so reads that finish while the threads are being joined stay out of
  // the rate.
  long reads = phoneReads.load();
  stop = true;
  for (auto& t : phones) t.join();
  talker.join();
  bool streamsOpen = true;
  // Checked while the relay client still runs, so a stream found done ended under load and not
  // through the shutdown below.
  for (const auto& id : streams) streamsOpen = streamsOpen && !relay.reply(id).done;

  std::printf("LAN item read p99 alone %.3f ms; with %d phones through the relay (6 event streams, %.0f reads/s) "
              "%.3f ms; ratio %.2f (goal <= 1.5)\n",
              alone, kPhones, reads / secs, loaded, alone > 0 ? loaded / alone : 0.0);
  if (!streamsOpen) std::fprintf(stderr, "bench_relay: an event stream ended during the run\n");
  std::printf("figure relay_lan_p99_ms_alone %.3f\n", alone);
  std::printf("figure relay_lan_p99_ms_loaded %.3f\n", loaded);
  std::printf("figure relay_lan_p99_ratio %.2f\n", alone > 0 ? loaded / alone : 0.0);
  // Teardown goes from the users of the store inward: relay client, listener, store, and last the
  // directory holding its database.
  done.close();
  run.join();
  lan->shutdown();
  st->Close();
  std::filesystem::remove_all(dir);
  // Only a lost stream fails the run here; a ratio above the goal is printed but leaves the exit
  // status at 0.
  return streamsOpen ? 0 : 1;
}
