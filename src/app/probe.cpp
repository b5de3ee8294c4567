// Asks whether a copy of the program already holds the port.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/process.h"

namespace zlm::app {

namespace {

struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  std::string body;
};

}  // namespace

std::optional<std::string> alreadyRunning(int port) {
  // The whole request, body included, may take 2 seconds; a copy that is
  // slower than that counts as no answer.
  const auto limit = std::chrono::seconds(2);
  auto probe = std::make_shared<Probe>();
  std::thread([probe, port, limit] {
    httplib::Client cli("localhost", port);
    cli.set_connection_timeout(limit);
    cli.set_read_timeout(limit);
    cli.set_write_timeout(limit);
    auto res = cli.Get("/api/health");
    std::lock_guard lk(probe->mu);
    if (res) {
      probe->status = res->status;
      probe->body = res->body;
    }
    probe->done = true;
    probe->cv.notify_all();
  }).detach();

  std::unique_lock lk(probe->mu);
  if (!probe->cv.wait_for(lk, limit, [&] { return probe->done; })) return std::nullopt;
  if (probe->status != 200) return std::nullopt;
  std::string product;
  auto j = nlohmann::json::parse(probe->body, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("product");
    if (it != j.end() && it->is_string()) product = it->get<std::string>();
  }
  if (product.empty()) product = "Zelmora";
  return product;
}

}  // namespace zlm::app
