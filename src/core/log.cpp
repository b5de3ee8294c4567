#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/clock.h"

namespace zlm::core {
namespace {
std::mutex mu;
LogSink sink;
bool console = true;
}  // namespace

void LogLine(std::string_view msg) {
  std::time_t tt = std::chrono::system_clock::to_time_t(ProgramClock().now());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line += msg;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lk(mu);
  // The file first: whoever watches the console for a line (a test, the
  // updater) then finds it in the file as well.
  if (sink) sink(line);
  if (console) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

LogSink SetLogSink(LogSink s) {
  std::lock_guard lk(mu);
  LogSink old = std::move(sink);
  sink = std::move(s);
  return old;
}

void SetLogConsole(bool on) {
  std::lock_guard lk(mu);
  console = on;
}

}  // namespace zlm::core
