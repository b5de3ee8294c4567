#pragma once
// The process log: plain English sentences, each line beginning with the local
// date and time ("2026/12/14 09:30:00 "), written to the console and, once
// start-up has opened it, to app.log.
#include <functional>
#include <string>
#include <string_view>

#include "core/fmt.h"

namespace zlm::core {

void LogLine(std::string_view msg);

template <class... Args>
void Logf(std::string_view fmt, const Args&... args) {
  LogLine(Format(fmt, args...));
}

// Where log lines go besides standard error. The sink gets whole lines with
// their time prefix and trailing newline. Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink SetLogSink(LogSink sink);
// Whether lines also go to standard error (on by default).
void SetLogConsole(bool on);

}  // namespace zlm::core
