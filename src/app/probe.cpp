// Asks whether a copy of the program already holds the port.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/process.h"
#include "http/client.h"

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
    http::ClientAnswer res;
    bool answered = false;
    try {
      http::ClientRequest q;
      q.target = "/api/health";
      res = http::Fetch("localhost", port, q, limit);
      answered = true;
    } catch (const std::exception&) {
      // No answer in time: nobody we know holds the port.
    }
    std::lock_guard lk(probe->mu);
    if (answered) {
      probe->status = res.status;
      probe->body = std::move(res.body);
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
