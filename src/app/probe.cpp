// Asks whether a copy of the program already holds the port.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/process.h"
#include "core/json.h"
#include "editions/editions.h"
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

std::optional<std::string> AlreadyRunning(int port) {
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
  // Only an answer that names one of our products is a copy of ours; any
  // other program on the port is just something in the way.
  core::Json j = core::TryParseJson(probe->body).value_or(core::Json());
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("product");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string product = it->get<std::string>();
  if (!IsOurProduct(product)) return std::nullopt;
  return product;
}

bool IsOurProduct(const std::string& name) {
  if (name == editions::kDefaultProduct) return true;
  for (const auto& e : editions::List())
    if (e.Product == name) return true;
  return false;
}

}  // namespace zlm::app
