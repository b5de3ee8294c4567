#pragma once
// Runs the real zelmora program for a test: its own data folder and machine
// secret, no browser window, a free port read back from its log.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zlm::e2e {

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The machine secret of every program a test starts (and of the test
// itself), kept out of the user's own folders.
inline const std::string& secretDir() {
  static zlm::testing::TempDir dir;
  static bool set = [] {
    ::setenv("ZLM_MACHINE_SECRET_DIR", dir.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("LOCALAPPDATA");
    return true;
  }();
  (void)set;
  return dir.path();
}

class Program {
 public:
  // Starts zelmora with args; console output goes to files in work.
  Program(const std::string& work, std::vector<std::string> args) : work_(work) {
    secretDir();
    static int n = 0;
    out_ = work + "/out" + std::to_string(++n) + ".txt";
    err_ = work + "/err" + std::to_string(n) + ".txt";
    std::vector<std::string> argv{std::string(ZLM_BINARY_DIR) + "/zelmora"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits for the program to end (up to limit); its exit status, or none.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (status_) return status_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // The port from the "Billing counter" line of the console; 0 when the
  // program ended or did not get there in time.
  int port(std::chrono::seconds limit = std::chrono::seconds(20)) {
    static const std::regex re(R"(Billing counter: http://localhost:(\d+))");
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::smatch m;
      std::string text = err();
      if (std::regex_search(text, m, re)) return std::stoi(m[1]);
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  void interrupt() { ::kill(pid_, SIGINT); }
  pid_t pid() const { return pid_; }
  std::string out() const { return readAll(out_); }
  std::string err() const { return readAll(err_); }

 private:
  std::string work_;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace zlm::e2e
