// A stand-in for the program in the update tests, the same on Linux and
// Windows. What it does is written at the end of its own file (the tests
// copy it and append a line "#zlm-standin#" and a JSON object), so each copy
// carries its own behaviour through every rename the updater makes:
//   "product", "version"  its answer to -version
//   "note"      a file it appends "<version> <arguments>" to at each run
//   "startup"   {"data": folder, "place": Place}: it runs the start-up step
//               of the update journal, going back (forced) when told to,
//               and marks the update done once it serves
//   "write"     {path: text}: files it writes once started (a start that
//               changes the books)
//   "switch"    {"from", "file", "to", "place"}: with the argument -switch,
//               it switches to file as the running program does
//   "rollback"  Place: with the argument -rollback, it goes back to the
//               earlier program as the running program does
//   "serve"     a port: it answers /api/health with its version once and ends
//   "holdUntil" a file: it waits for the file to appear, then ends at once
//   "exit"      its exit code (0)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sys.h"
#include "http/listener.h"
#include "update/update.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string wholeFile(const std::string& path) {
  std::ifstream in(zlm::core::PathOf(path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

json behaviour(const std::string& self) {
  const std::string bytes = wholeFile(self);
  // Made at run time, so that the program's own bytes never hold the mark.
  const std::string mark = std::string("\n#zlm-") + "standin#";
  const auto at = bytes.rfind(mark);
  if (at == std::string::npos) return json::object();
  return json::parse(bytes.substr(at + mark.size()), nullptr, false);
}

zlm::update::Place placeOf(const json& j) {
  zlm::update::Place p;
  p.Exe = j.value("exe", "");
  p.DataDir = j.value("data", "");
  p.DBFiles = j.value("db", std::vector<std::string>{});
  const auto more = j.value("more", std::vector<std::string>{});
  if (!more.empty()) p.MoreFiles = [more] { return more; };
  // The schema is the number after "v" in the books' text ("books v38").
  p.FileSchema = [](const std::string& path) -> int64_t {
    const std::string text = wholeFile(path);
    const auto v = text.rfind(" v");
    return v == std::string::npos ? 0 : std::atoll(text.c_str() + v + 2);
  };
  p.Port = j.value("port", 0);
  p.Args = j.value("args", std::vector<std::string>{});
  return p;
}

bool has(const std::vector<std::string>& args, const std::string& a) {
  for (const auto& x : args)
    if (x == a) return true;
  return false;
}

void serveOnce(int port, const std::string& version) {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  auto ln = zlm::http::Listener::listen("127.0.0.1:" + std::to_string(port),
                                        [&](zlm::http::Request& q, zlm::http::ResponseWriter& w) {
                                          w.header().set("Content-Type", "application/json");
                                          w.writeHeader(q.path == "/api/health" ? 200 : 404);
                                          w.write(json{{"ok", true}, {"version", version}}.dump());
                                          std::lock_guard lk(mu);
                                          answered = answered || q.path == "/api/health";
                                          cv.notify_all();
                                        });
  ln->start();
  std::unique_lock lk(mu);
  cv.wait_for(lk, std::chrono::seconds(120), [&] { return answered; });
  lk.unlock();
  ln->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::vector<std::string> args(argv + 1, argv + argc);
  const json b = behaviour(self);
  if (!b.is_object()) return 70;
  const std::string version = b.value("version", "");
  if (b.contains("note")) {
    std::string line = version;
    for (const auto& a : args) line += " " + a;
    std::ofstream(zlm::core::PathOf(b["note"].get<std::string>()), std::ios::binary | std::ios::app) << line << "\n";
  }
  if (has(args, "-version")) {
    std::printf("%s\n", json{{"product", b.value("product", "")}, {"version", version}}.dump().c_str());
    return 0;
  }
  try {
    if (b.contains("startup")) {
      const json& s = b["startup"];
      const std::string data = s.value("data", "");
      auto a = zlm::update::Startup(data, version);
      if (a.GoBack) {
        zlm::update::Rollback(placeOf(s["place"]), *a.J, true);
        return 0;
      }
    }
    if (b.contains("write"))
      for (const auto& [path, text] : b["write"].items())
        std::ofstream(zlm::core::PathOf(path), std::ios::binary | std::ios::trunc) << text.get<std::string>();
    if (b.contains("switch") && has(args, "-switch")) {
      const json& s = b["switch"];
      zlm::update::Switch(s.value("from", ""), s.value("file", ""), s.value("to", ""), placeOf(s["place"]));
      return 0;
    }
    if (b.contains("rollback") && has(args, "-rollback")) {
      const zlm::update::Place p = placeOf(b["rollback"]);
      auto j = zlm::update::LoadJournal(p.DataDir);
      if (!j) return 71;
      zlm::update::Rollback(p, *j, false);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stand-in %s: %s\n", version.c_str(), e.what());
    return 1;
  }
  if (b.contains("serve")) {
    // Marked done before the first answer, so that whoever waits for the
    // answer finds the record complete.
    if (b.contains("startup")) zlm::update::Started(b["startup"].value("data", ""), version);
    serveOnce(b["serve"].get<int>(), version);
  }
  if (b.contains("holdUntil")) {
    const fs::path gate = zlm::core::PathOf(b["holdUntil"].get<std::string>());
    for (int i = 0; i < 60000 && !fs::exists(gate); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::_Exit(9);
  }
  return b.value("exit", 0);
}
