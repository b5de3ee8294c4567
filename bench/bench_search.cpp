// Item search on the five-year company's 100,000 items (English and Hindi
// names, one in twenty with a six-digit model number, a primary and an extra
// code each, groups, attributes): p50 and p99 of the queries a counter
// sends all day (a scanned code, two words, one letter, the folded list;
// two letters, a pair found nowhere, and the start of a code besides)
// through the store's reader and through HTTP on loopback, signed in. The
// ratio HTTP/store is what the route, the sign-in step and the JSON cost.
// When the ten-year company (200,000 items) is written, the scanned code is
// timed on it too, in the same run and in the same rounds as on the
// five-year company (the raw lookup of the same code by turns, a request
// through HTTP after each): the search over its own raw lookup on the
// ten-year company (goal <= 3, as on the five-year), and ten-year over
// five-year (goal <= 1.2).
// Then every other search a counter types, each through its own route on the
// same kept connection: the party list by name and by mobile, the party of a
// mobile typed on a bill, the bill list by number, party and line words, and
// the money vouchers by party and number; p50 and p99 of each, beside the
// p50 and p99 of the store's own call that the route answers from (its
// floor). The worst p99 of every kind, the item searches' included, is the
// figure search_http_p99_ms_worst_kind, printed with that kind's floor.
// The bill list's store call searches the texts held in memory, as its
// handler does; their first reading is timed, with the heap they take.
#include <malloc.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/server.h"
#include "five_year.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "http/listener.h"
#include "accounts/entries.h"
#include "accounts/parties.h"
#include "items/search.h"
#include "masks/masks.h"
#include "sales/lists.h"
#include "sales/search_cache.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "users/users.h"

namespace {

using namespace zlm;
using Clock = std::chrono::steady_clock;
constexpr int kItems = 100000;
const int kRuns = std::getenv("ZLM_BENCH_RUNS") ? std::atoi(std::getenv("ZLM_BENCH_RUNS")) : 300;

const char* kNouns[] = {"Rice", "Dal", "Oil", "Soap", "Shirt", "Tea", "Sugar", "Salt", "Pen", "Cup",
                        "Kurta", "Jeans", "Biscuit", "Shampoo", "Towel", "Bulb", "Battery", "Notebook"};
const char* kKinds[] = {"Red", "Blue", "Fresh", "Big", "Small", "Basmati", "Cotton", "Premium", "Family", "Mini"};
const char* kHindi[] = {"चावल", "दाल", "तेल", "साबुन", "चाय", "चीनी", "नमक", "कुर्ता", "तौलिया", "बिस्कुट"};
const char* kHindiKinds[] = {"बड़ा", "छोटा", "ताज़ा", "लाल", "नीला"};
struct Query {
  const char* what;
  std::function<std::string(int)> q;
  bool fold = false;
};

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A company a counter searches: its store, its API server listening on
// loopback and a client signed in on one kept connection.
struct Counter {
  std::shared_ptr<store::Store> st;
  std::unique_ptr<api::Server> srv;
  std::unique_ptr<http::Listener> listener;
  std::unique_ptr<httplib::Client> client;
  httplib::Headers headers;
};

std::unique_ptr<Counter> openCounter(const bench::FiveYear& work) {
  auto c = std::make_unique<Counter>();
  c->st = std::shared_ptr<store::Store>(store::Store::Open(work.Path, work.KeyBytes));
  api::Server::Parts parts;
  parts.st = c->st;
  parts.ping = [st = c->st] { st->Ping(); };
  parts.masks = std::make_shared<const masks::Registry>(masks::Load());
  c->srv = std::make_unique<api::Server>(std::move(parts));
  sqlite::InTx(c->st->writer(), [&](sqlite::WriteTx& tx) {
    users::SetOwnerPIN(tx, "1111");
    users::SetLoginMode(tx, "all");
  });
  http::ListenerOptions lopt;
  lopt.quick = api::QuickRequest;
  c->listener = http::Listener::listen("127.0.0.1:0", c->srv->Handler(), lopt);
  c->listener->start();
  c->client = std::make_unique<httplib::Client>("127.0.0.1", c->listener->port());
  c->client->set_keep_alive(true);
  c->client->set_tcp_nodelay(true);
  auto login =
      c->client->Post("/api/auth/login", R"({"user":"admin","pin":"1111","device":"Bench"})", "application/json");
  if (!login || login->status != 200) {
    std::fprintf(stderr, "bench_search: sign-in failed\n");
    std::exit(1);
  }
  std::string cookie = login->get_header_value("Set-Cookie");
  c->headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  return c;
}

void closeCounter(Counter& c) {
  c.listener->shutdown();
  c.st->Close();
}

// The scanned code's search and the raw lookup of the same code on one
// company, in rounds as the main table times them (the raw lookup just
// before or after the search by turns, a request through HTTP after each):
// their p50s, in milliseconds.
struct ScanTimes {
  std::vector<double> search, raw;
};

void scanRounds(Counter& c, const std::string& sector, int items, int runs, bool timed, ScanTimes& out) {
  for (int i = 0; i < runs; ++i) {
    const std::string code = "890" + std::to_string(1000000 + (i * 7919) % items);
    items::ItemQuery iq;
    iq.Q = code;
    iq.Limit = 12;
    auto raw = [&] {
      auto t = Clock::now();
      const std::size_t found = c.st->reader().with([&](sqlite::Conn& conn) {
        auto q = conn.query("SELECT id, name FROM items WHERE barcode = ?", code);
        std::size_t n = 0;
        while (q.next()) ++n;
        return n;
      });
      if (timed) out.raw.push_back(ms(Clock::now() - t));
      if (found != 1) {
        std::fprintf(stderr, "bench_search: code %s found %zu times\n", code.c_str(), found);
        std::exit(1);
      }
    };
    if (i % 2 == 0) raw();
    auto t = Clock::now();
    const std::size_t hits =
        c.st->reader().with([&](sqlite::Conn& conn) { return items::SearchItems(conn, sector, iq).size(); });
    if (timed) out.search.push_back(ms(Clock::now() - t));
    if (hits == 0) {
      std::fprintf(stderr, "bench_search: the search for code %s found nothing\n", code.c_str());
      std::exit(1);
    }
    if (i % 2 == 1) raw();
    auto res = c.client->Get("/api/items?limit=12&q=" + code, c.headers);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "bench_search: search through HTTP failed: %s\n", code.c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_search");
  const std::string sector = fy.Sector;
  std::string dir = "/tmp/zlm-bench-search-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // A copy: signing in writes.
  bench::FiveYear work = bench::CopyFiveYear(fy, dir + "/zelmora.db");
  std::shared_ptr<store::Store> st(store::Store::Open(work.Path, work.KeyBytes));

  api::Server::Parts parts;
  parts.st = st;
  parts.ping = [st] { st->Ping(); };
  parts.masks = std::make_shared<const masks::Registry>(masks::Load());
  api::Server srv(std::move(parts));
  sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
    users::SetOwnerPIN(tx, "1111");
    users::SetLoginMode(tx, "all");
  });
  // Listening as the program does: the requests it answers where they are
  // read are answered so here too.
  http::ListenerOptions lopt;
  lopt.quick = api::QuickRequest;
  auto listener = http::Listener::listen("127.0.0.1:0", srv.Handler(), lopt);
  listener->start();
  httplib::Client c("127.0.0.1", listener->port());
  // One connection kept open, as the counter's browser keeps it.
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  auto login = c.Post("/api/auth/login", R"({"user":"admin","pin":"1111","device":"Bench"})", "application/json");
  if (!login || login->status != 200) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  std::string cookie = login->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  httplib::Headers headers{{"Cookie", cookie}};
  std::printf("signed in, on the five-year company (encrypted, %d items)\n", bench::kFiveYearItems);
  if (std::getenv("ZLM_BENCH_KEEP")) {
    listener->shutdown();
    st->Close();
    std::printf("kept %s\n", dir.c_str());
    return 0;
  }

  Query queries[] = {
      {"scanned code", [](int i) { return "890" + std::to_string(1000000 + (i * 7919) % kItems); }},
      {"scanned extra code", [](int i) { return "X" + std::to_string((i * 7919) % kItems); }},
      {"two words", [](int i) { return std::string(kKinds[i % 10]) + " " + kNouns[i % 18]; }},
      {"two Hindi words", [](int i) { return std::string(kHindiKinds[i % 5]) + " " + kHindi[i % 10]; }},
      {"one letter", [](int i) { return std::string(1, "aeiorstlnm"[i % 10]); }},
      {"two letters", [](int i) { return std::string(kNouns[i % 18]).substr(1, 2); }},
      {"rare two letters", [](int i) { return std::string(1, "qzjwv"[i % 5]) + "x"; }},
      {"code prefix", [](int i) { return "890" + std::to_string(1000 + (i * 7919) % 9000); }},
      {"folded, one word", [](int i) { return std::string(kNouns[i % 18]); }, true},
  };
  // The floor: the same codes looked up on the items' code index by a bare
  // statement on the same reader, prepared once. The searches below find
  // these codes' index pages already read and decrypted, so the floor is
  // timed on a second pass over them too, not on the first that reads them.
  auto rawLookup = [&](const std::string& code) {
    std::size_t found = st->reader().with([&](sqlite::Conn& conn) {
      auto q = conn.query("SELECT id, name FROM items WHERE barcode = ?", code);
      std::size_t n = 0;
      while (q.next()) ++n;
      return n;
    });
    if (found != 1) {
      std::fprintf(stderr, "bench_search: code %s found %zu times on the five-year company\n", code.c_str(), found);
      std::exit(1);
    }
  };
  std::vector<double> raw;
  for (int k = 0; k < 2 * (kRuns + 20); ++k) {
    const int i = k % (kRuns + 20);
    const bool timed = k >= kRuns + 20 && i >= 20;
    auto t = Clock::now();
    rawLookup("890" + std::to_string(1000000 + (i * 7919) % kItems));
    if (timed) raw.push_back(ms(Clock::now() - t));
  }
  const double rawP50 = pct(raw, 0.5);
  std::printf("raw index lookup of a code: p50 %.4f ms, p99 %.4f ms\n", rawP50, pct(raw, 0.99));
  // The floor of a request through HTTP: the health probe on the same
  // connection, signed in, which reads nothing but a ping of the readers.
  // Its tail is the machine's (threads waiting for a processor), which every
  // search's tail below carries too.
  std::vector<double> bare;
  for (int i = 0; i < kRuns + 20; ++i) {
    auto t = Clock::now();
    auto res = c.Get("/api/health", headers);
    if (i >= 20) bare.push_back(ms(Clock::now() - t));
    if (!res || res->status != 200) {
      std::fprintf(stderr, "health probe failed\n");
      return 1;
    }
  }
  std::printf("bare round trip (health probe): p50 %.2f ms, p99 %.2f ms\n", pct(bare, 0.5), pct(bare, 0.99));
  std::vector<double> pairedRaw;
  double scannedP50 = 0, worstHttpP99 = 0, worstStoreP99 = 0;
  const char* worstKind = "";
  std::printf("%-20s %10s %10s %10s %10s %8s %8s\n", "query (limit 12)", "store p50", "store p99", "http p50",
              "http p99", "ratio", "vs raw");
  for (const auto& q : queries) {
    // Each pooled connection prepares a statement the first time it runs it;
    // a few untimed rounds first, so the figures are those of a program that
    // has been answering all day. The store's own figures are taken, as the
    // floor's are, on pages it has read before: one untimed pass over the
    // same queries. Through HTTP each query follows the same one on the store.
    for (int i = 0; i < kRuns; ++i) {
      items::ItemQuery iq;
      iq.Q = q.q(i);
      iq.Fold = q.fold;
      iq.Limit = 12;
      st->reader().with([&](sqlite::Conn& conn) { return items::SearchItems(conn, sector, iq).size(); });
      if (i < 20)
        c.Get("/api/items?limit=12&q=" + httplib::detail::encode_query_param(iq.Q) + (q.fold ? "&fold=1" : ""),
              headers);
    }
    // A scanned code is also looked up raw in the same round, just before
    // or just after the search (by turns), so both are timed alike: each
    // round follows a request through HTTP, which leaves the processor's
    // caches to other threads; the floor above is timed in a loop of its own.
    const bool paired = std::string_view(q.what) == "scanned code";
    std::vector<double> direct, viaHttp;
    for (int i = 0; i < kRuns; ++i) {
      items::ItemQuery iq;
      iq.Q = q.q(i);
      iq.Fold = q.fold;
      iq.Limit = 12;
      auto timeRaw = [&] {
        auto t = Clock::now();
        rawLookup(iq.Q);
        pairedRaw.push_back(ms(Clock::now() - t));
      };
      if (paired && i % 2 == 0) timeRaw();
      auto t = Clock::now();
      st->reader().with([&](sqlite::Conn& conn) { return items::SearchItems(conn, sector, iq).size(); });
      direct.push_back(ms(Clock::now() - t));
      if (paired && i % 2 == 1) timeRaw();
      std::string path = "/api/items?limit=12&q=" + httplib::detail::encode_query_param(iq.Q) + (q.fold ? "&fold=1" : "");
      t = Clock::now();
      auto res = c.Get(path, headers);
      viaHttp.push_back(ms(Clock::now() - t));
      if (!res || res->status != 200) {
        std::fprintf(stderr, "search failed: %s\n", path.c_str());
        return 1;
      }
    }
    std::printf("%-20s %8.2fms %8.2fms %8.2fms %8.2fms %8.2f %8.1f\n", q.what, pct(direct, 0.5), pct(direct, 0.99),
                pct(viaHttp, 0.5), pct(viaHttp, 0.99), pct(viaHttp, 0.5) / pct(direct, 0.5), pct(direct, 0.5) / rawP50);
    if (std::string_view(q.what) == "scanned code") scannedP50 = pct(direct, 0.5);
    if (pct(viaHttp, 0.99) > worstHttpP99) {
      worstHttpP99 = pct(viaHttp, 0.99);
      worstStoreP99 = pct(direct, 0.99);
      worstKind = q.what;
    }
  }
  // The other searches a counter types into, each through its own route as
  // the web application asks it, on the same kept connection: the party
  // picker (a name, a mobile number), the party of a mobile typed on a bill,
  // the bill list searched (by number, by party, by an item's words) and the
  // money vouchers searched (by party, by number). The texts are those of
  // stored rows, read once here, so every search finds something.
  struct Sample {
    std::vector<std::string> partyNames, mobiles, billNos, billParties, lineWords, entryParties, entryNos;
  } sample = st->reader().with([&](sqlite::Conn& conn) {
    Sample s;
    auto each = [&](const char* sql, std::vector<std::string>& a, std::vector<std::string>* b) {
      auto q = conn.query(sql);
      while (q.next()) {
        a.push_back(q.text(0));
        if (b) b->push_back(q.text(1));
      }
    };
    each("SELECT name, mobile FROM parties WHERE mobile <> '' ORDER BY rowid", s.partyNames, &s.mobiles);
    each("SELECT bill_no, party_name FROM sales WHERE party_name <> '' AND rowid % 97 = 0 ORDER BY rowid", s.billNos,
         &s.billParties);
    each("SELECT name FROM sale_lines WHERE rowid % 997 = 0 AND name <> '' ORDER BY rowid", s.lineWords, nullptr);
    // A line's name cut to its first two words.
    for (auto& w : s.lineWords) w = w.substr(0, w.find(' ', w.find(' ') + 1));
    each("SELECT no, party_name FROM entries WHERE party_name <> '' AND rowid % 37 = 0 ORDER BY rowid", s.entryNos,
         &s.entryParties);
    return s;
  });
  if (sample.partyNames.empty() || sample.billNos.empty() || sample.lineWords.empty() || sample.entryNos.empty()) {
    std::fprintf(stderr, "bench_search: the company holds no parties, bills or money vouchers to search for\n");
    return 1;
  }
  auto pick = [](const std::vector<std::string>& from, int i) {
    return from[static_cast<std::size_t>(i) * 7919 % from.size()];
  };
  auto enc = [](const std::string& v) { return httplib::detail::encode_query_param(v); };
  // found: whether an answer holds what was searched for.
  auto listed = [](const nlohmann::json& a) { return a.is_array() ? !a.empty() : !a["rows"].empty(); };
  // The store's calls behind the routes, as their handlers make them for
  // the owner; each gives how many rows it found.
  auto partyPage = [](sqlite::Conn& q, const std::string& text) {
    accounts::PartyQuery f;
    f.Q = text;
    f.Limit = 8;
    return accounts::FirstPageOfParties(q, f).Rows.size();
  };
  // The bill list's search as its handler makes it: from the texts held in
  // memory, read at the first search (timed here, with the heap it takes).
  sales::SearchCache billTexts;
  auto billPage = [&billTexts](sqlite::Conn& q, const std::string& text) {
    sales::SaleFilter f;
    f.Q = text;
    f.Limit = 60;
    return sales::PageOfSales(q, f, billTexts).Rows.size();
  };
  {
    const auto heap = [] {
      const struct mallinfo2 m = mallinfo2();
      return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
    };
    const double before = heap();
    const auto t = Clock::now();
    st->reader().with([&](sqlite::Conn& conn) { return billPage(conn, pick(sample.billParties, 0)); });
    std::printf("figure search_bill_texts_first_read_ms %.0f\n", ms(Clock::now() - t));
    std::printf("figure search_bill_texts_heap_mib %.1f\n", heap() - before);
  }
  auto vouchers = [](sqlite::Conn& q, const std::string& text) {
    accounts::EntryFilter f;
    f.Q = text;
    f.Limit = 60;
    return accounts::ListEntries(q, f).size();
  };
  auto partyOfMobile = [](sqlite::Conn& q, const std::string& text) {
    return static_cast<std::size_t>(accounts::PartyByMobile(q, accounts::NormalizeMobile(text)).has_value());
  };
  struct RouteKind {
    const char* what;
    std::function<std::string(int)> path;
    std::function<bool(const nlohmann::json&)> found;
    std::function<std::size_t(sqlite::Conn&, const std::string&)> store;
    const std::vector<std::string>* texts;
  };
  const RouteKind routeKinds[] = {
      {"party name", [&](int i) { return "/api/parties?paged=1&limit=8&q=" + enc(pick(sample.partyNames, i)); }, listed,
       partyPage, &sample.partyNames},
      {"party mobile", [&](int i) { return "/api/parties?paged=1&limit=8&q=" + enc(pick(sample.mobiles, i)); }, listed,
       partyPage, &sample.mobiles},
      {"mobile on a bill", [&](int i) { return "/api/parties/lookup?mobile=" + enc(pick(sample.mobiles, i)); },
       [](const nlohmann::json& a) { return a.is_object(); }, partyOfMobile, &sample.mobiles},
      {"bill number", [&](int i) { return "/api/sales?paged=1&limit=60&offset=0&q=" + enc(pick(sample.billNos, i)); },
       listed, billPage, &sample.billNos},
      {"bill party",
       [&](int i) { return "/api/sales?paged=1&limit=60&offset=0&q=" + enc(pick(sample.billParties, i)); }, listed,
       billPage, &sample.billParties},
      {"bill item words",
       [&](int i) { return "/api/sales?paged=1&limit=60&offset=0&q=" + enc(pick(sample.lineWords, i)); }, listed,
       billPage, &sample.lineWords},
      {"voucher party", [&](int i) { return "/api/entries?limit=60&q=" + enc(pick(sample.entryParties, i)); }, listed,
       vouchers, &sample.entryParties},
      {"voucher number", [&](int i) { return "/api/entries?limit=60&q=" + enc(pick(sample.entryNos, i)); }, listed,
       vouchers, &sample.entryNos},
  };
  std::printf("%-20s %10s %10s %10s %10s %10s\n", "route search", "http p50", "http p99", "http max", "store p50",
              "store p99");
  for (const auto& k : routeKinds) {
    // The time of one request; every answer is read after it and must hold
    // what was searched for.
    auto get = [&](int i) {
      const std::string path = k.path(i);
      auto t = Clock::now();
      auto res = c.Get(path, headers);
      const double took = ms(Clock::now() - t);
      if (!res || res->status != 200) {
        std::fprintf(stderr, "search failed: %s (%d)\n", path.c_str(), res ? res->status : 0);
        std::exit(1);
      }
      if (!k.found(nlohmann::json::parse(res->body))) {
        std::fprintf(stderr, "search found nothing: %s\n", path.c_str());
        std::exit(1);
      }
      return took;
    };
    // As above: a pass untimed, so the figures are those of a program that
    // has answered the same searches before.
    for (int i = 0; i < kRuns; ++i) get(i);
    std::vector<double> viaHttp;
    for (int i = 0; i < kRuns; ++i) viaHttp.push_back(get(i));
    // The same texts on the store's reader, in the same order, after the
    // requests have warmed it; every call must find something too.
    std::vector<double> direct;
    for (int i = 0; i < kRuns; ++i) {
      const std::string& text = pick(*k.texts, i);
      auto t = Clock::now();
      const std::size_t found = st->reader().with([&](sqlite::Conn& conn) { return k.store(conn, text); });
      direct.push_back(ms(Clock::now() - t));
      if (found == 0) {
        std::fprintf(stderr, "the store found nothing for the %s %s\n", k.what, text.c_str());
        return 1;
      }
    }
    std::printf("%-20s %8.2fms %8.2fms %8.2fms %8.2fms %8.2fms\n", k.what, pct(viaHttp, 0.5), pct(viaHttp, 0.99),
                pct(viaHttp, 1), pct(direct, 0.5), pct(direct, 0.99));
    if (pct(viaHttp, 0.99) > worstHttpP99) {
      worstHttpP99 = pct(viaHttp, 0.99);
      worstStoreP99 = pct(direct, 0.99);
      worstKind = k.what;
    }
  }
  std::printf("slowest kind through HTTP at p99: %s\n", worstKind);
  const double pairedP50 = pct(pairedRaw, 0.5);
  std::printf("raw index lookup of a code in the rounds of the scanned codes: p50 %.4f ms\n", pairedP50);
  std::printf("scanned code against the raw lookup in its own loop: %.2f\n", scannedP50 / rawP50);
  std::printf("figure search_scanned_code_vs_raw_lookup %.2f  goal <= 3\n", scannedP50 / pairedP50);
  std::printf("figure search_http_p99_ms_worst_kind %.2f  floor %.2f (the store's p99 of that kind)  goal < 3\n",
              worstHttpP99, worstStoreP99);
  std::printf("figure search_http_bare_round_trip_p99_ms %.2f\n", pct(bare, 0.99));
  listener->shutdown();
  st->Close();
  if (const std::optional<bench::FiveYear> ten = bench::TenYearCompanyIfWritten("bench_search")) {
    // Both companies open at once, each behind its own server; the rounds
    // take turns between them, which goes first changing every turn.
    std::unique_ptr<Counter> counters[2] = {openCounter(work),
                                            openCounter(bench::CopyFiveYear(*ten, dir + "/ten-year.db"))};
    const int sizes[2] = {fy.Size->Items, ten->Size->Items};
    ScanTimes times[2];
    for (int k = 0; k < 2; ++k) scanRounds(*counters[k], sector, sizes[k], kRuns, false, times[k]);
    const int turns = 6;
    for (int r = 0; r < turns; ++r)
      for (int j = 0; j < 2; ++j) {
        const int k = (j + r) % 2;
        scanRounds(*counters[k], sector, sizes[k], std::max(2, kRuns / turns), true, times[k]);
      }
    double search[2], raw[2];
    for (int k = 0; k < 2; ++k) {
      search[k] = pct(times[k].search, 0.5);
      raw[k] = pct(times[k].raw, 0.5);
      std::printf("scanned code, %s company (%d items): search p50 %.4f ms, raw lookup p50 %.4f ms, ratio %.2f\n",
                  k ? "ten-year" : "five-year", sizes[k], search[k], raw[k], search[k] / raw[k]);
    }
    std::printf("figure search_scanned_code_vs_raw_lookup_5y_same_rounds %.2f  goal <= 3\n", search[0] / raw[0]);
    std::printf("figure search_scanned_code_vs_raw_lookup_10y %.2f  goal <= 3\n", search[1] / raw[1]);
    bench::PrintTenVsFive("search_scanned_code", search[0], search[1]);
    for (auto& c : counters) closeCounter(*c);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
