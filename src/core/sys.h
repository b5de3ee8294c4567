#pragma once
// What the operating system does its own way, below the domain code: broken
// -down times, wiping secrets, paths as UTF-8 texts, and child processes. One
// implementation per system (core/posix, core/win), chosen by the build.
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::core {

// The local time of t, and its offset east of UTC in seconds when offset is
// given.
std::tm LocalTm(std::time_t t, long* offset = nullptr);
// The UTC time of t.
std::tm UtcTm(std::time_t t);
// The seconds since the epoch of a UTC broken-down time (fields out of range
// are carried over); -1 when it cannot be represented.
std::time_t UtcSeconds(std::tm tm);

// Clears n bytes in a way the compiler keeps.
void WipeBytes(void* p, std::size_t n);

// Lowers the calling thread's priority for good (threads it starts on POSIX
// inherit it). A hint: its failure changes nothing.
void LowerThreadPriority();

// A path from a UTF-8 text, and back: on Windows the narrow filesystem calls
// read the ANSI code page, so a path is always made explicitly from UTF-8.
std::filesystem::path PathOf(std::string_view utf8);
std::string PathText(const std::filesystem::path& p);

// What joins the folders of a path list in a setting: ':' on POSIX, ';' on
// Windows (where ':' follows a drive letter).
extern const char kPathListSeparator;

// A program started by this one. The child gets no window of its own, and
// none of this process's files but those given.
class Child {
 public:
  struct Options {
    std::string dir;             // its working folder; "" keeps ours
    bool captureOutput = false;  // its standard output comes back through read()
    bool quiet = false;          // its standard input and error go nowhere
    // It shares this process's console window (Windows), for a program the
    // shop sees and closes, instead of a hidden one of its own.
    bool shareConsole = false;
  };
  // Starts program with args; throws Error with the system's reason when it
  // cannot be started.
  static std::unique_ptr<Child> Start(const std::string& program, const std::vector<std::string>& args,
                                      const Options& o);
  virtual ~Child() = default;
  // Reads the child's output until it closes it, limit bytes are kept or
  // timeoutMs passes; answers false on the timeout.
  virtual bool readOutput(std::string& out, std::size_t limit, int timeoutMs) = 0;
  // Ends the child at once (and its own children where the system allows).
  virtual void kill() = 0;
  // Waits for the child to end: its exit code, or -1 when it did not exit by
  // itself (killed by a signal).
  virtual int wait() = 0;
};

}  // namespace zlm::core
