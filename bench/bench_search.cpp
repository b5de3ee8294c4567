// Item search on 100,000 items (English and Hindi names, a primary and an
// extra code each, groups, attributes): p50 and p99 of the queries a counter
// sends all day (a scanned code, two words, one letter, the folded list;
// two letters, a pair found nowhere, and the start of a code besides)
// through the store's reader and through HTTP on loopback, signed in. The
// ratio HTTP/store is what the route, the sign-in step and the JSON cost.
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/server.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "http/listener.h"
#include "items/groups.h"
#include "items/search.h"
#include "masks/masks.h"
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
const char* kGroups[] = {"Grocery › Staples", "Grocery › Beverages", "Garments › Men", "Garments › Women",
                         "Home › Cleaning", "Stationery"};
const char* kBrands[] = {"Tata", "Amul", "Surf", "Lux", "Raymond", "Classmate", "Philips", "Eveready"};

std::string nameOf(int i) {
  if (i % 3 == 0) return std::string(kHindiKinds[i % 5]) + " " + kHindi[(i / 5) % 10] + " " + std::to_string(i);
  return std::string(kKinds[i % 10]) + " " + kNouns[(i / 10) % 18] + " " + std::to_string(i);
}

void fill(store::Store& st) {
  std::vector<std::string> groups;
  sqlite::inTx(st.writer(), [&](sqlite::WriteTx& tx) {
    for (const char* g : kGroups) groups.push_back(items::GroupByName(tx, "general", g));
  });
  for (int b = 0; b < kItems; b += 5000)
    sqlite::inTx(st.writer(), [&](sqlite::WriteTx& tx) {
      for (int i = b; i < b + 5000; ++i) {
        std::string id = core::NewID();
        int g = i % 6;
        std::string attrs = core::dumpJson(core::Json{{"brand", kBrands[i % 8]}, {"size", std::to_string(i % 40)}});
        tx.exec(
            "INSERT INTO items(id, sector, barcode, name, grp, group_id, hsn, attrs, price, created_at, updated_at)"
            " VALUES(?, 'general', ?, ?, ?, ?, ?, ?, ?, '2026-01-01', '2026-01-01')",
            id, "890" + std::to_string(1000000 + i), nameOf(i), kGroups[g], groups[g], std::to_string(1000 + i % 97),
            attrs, 100 + i % 5000);
        tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES(?, ?, '2026-01-01')", id,
                "X" + std::to_string(i));
      }
    });
  // The query planner's statistics and the search index merged into one
  // segment, as the maintenance task keeps them.
  sqlite::inTx(st.writer(), [&](sqlite::WriteTx& tx) { tx.execScript("ANALYZE"); });
  for (bool more = true; more;)
    more = sqlite::inTx(st.writer(), [&](sqlite::WriteTx& tx) {
      int64_t before = tx.oneInt("SELECT total_changes()").value_or(0);
      tx.exec("INSERT INTO item_words(item_words, rank) VALUES('merge', -500)");
      return tx.oneInt("SELECT total_changes()").value_or(0) - before > 1;  // less: nothing left to merge
    });
}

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

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::setLogConsole(false);
  std::string dir = "/tmp/zlm-bench-search-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::shared_ptr<store::Store> st(store::Store::Open(dir + "/zelmora.db", ""));

  api::Server::Parts parts;
  parts.st = st;
  parts.ping = [st] { st->Ping(); };
  parts.masks = std::make_shared<const masks::Registry>(masks::Load());
  api::Server srv(std::move(parts));
  sqlite::inTx(st->writer(), [&](sqlite::WriteTx& tx) {
    users::SetOwnerPIN(tx, "1111");
    users::SetLoginMode(tx, "all");
  });
  auto listener = http::Listener::listen("127.0.0.1:0", srv.Handler());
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
  auto setup = c.Post("/api/setup", headers, R"({"sector":"general"})", "application/json");
  if (!setup || setup->status != 200) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }
  std::printf("signed in and set up\n");
  auto start = Clock::now();
  fill(*st);
  std::printf("%d items written in %.1f s\n", kItems, ms(Clock::now() - start) / 1000);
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
  std::printf("%-20s %10s %10s %10s %10s %8s\n", "query (limit 12)", "store p50", "store p99", "http p50", "http p99",
              "ratio");
  for (const auto& q : queries) {
    // Each pooled connection prepares a statement the first time it runs it;
    // a few untimed rounds first, so the figures are those of a program that
    // has been answering all day.
    for (int i = 0; i < 20; ++i) {
      items::ItemQuery iq;
      iq.Q = q.q(i);
      iq.Fold = q.fold;
      iq.Limit = 12;
      st->reader().with([&](sqlite::Conn& conn) { return items::SearchItems(conn, "general", iq).size(); });
      c.Get("/api/items?limit=12&q=" + httplib::detail::encode_query_param(iq.Q) + (q.fold ? "&fold=1" : ""), headers);
    }
    std::vector<double> direct, viaHttp;
    for (int i = 0; i < kRuns; ++i) {
      items::ItemQuery iq;
      iq.Q = q.q(i);
      iq.Fold = q.fold;
      iq.Limit = 12;
      auto t = Clock::now();
      st->reader().with([&](sqlite::Conn& conn) { return items::SearchItems(conn, "general", iq).size(); });
      direct.push_back(ms(Clock::now() - t));
      std::string path = "/api/items?limit=12&q=" + httplib::detail::encode_query_param(iq.Q) + (q.fold ? "&fold=1" : "");
      t = Clock::now();
      auto res = c.Get(path, headers);
      viaHttp.push_back(ms(Clock::now() - t));
      if (!res || res->status != 200) {
        std::fprintf(stderr, "search failed: %s\n", path.c_str());
        return 1;
      }
    }
    std::printf("%-20s %8.2fms %8.2fms %8.2fms %8.2fms %8.2f\n", q.what, pct(direct, 0.5), pct(direct, 0.99),
                pct(viaHttp, 0.5), pct(viaHttp, 0.99), pct(viaHttp, 0.5) / pct(direct, 0.5));
  }
  listener->shutdown();
  st->Close();
  std::filesystem::remove_all(dir);
  return 0;
}
