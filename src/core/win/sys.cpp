#include "core/sys.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/win/text.h"

namespace zlm::core {

std::tm LocalTm(std::time_t t, long* offset) {
  std::tm tm{};
  localtime_s(&tm, &t);
  if (offset) {
    std::tm copy = tm;
    *offset = static_cast<long>(_mkgmtime(&copy) - t);
  }
  return tm;
}

std::tm UtcTm(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::time_t UtcSeconds(std::tm tm) { return _mkgmtime(&tm); }

void WipeBytes(void* p, std::size_t n) { SecureZeroMemory(p, n); }

void LowerThreadPriority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

const char kPathListSeparator = ';';

std::filesystem::path PathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathText(const std::filesystem::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
void quoteInto(std::wstring& line, const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += a;
    return;
  }
  line += L'"';
  for (auto it = a.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != a.end() && *it == L'\\') ++it, ++slashes;
    if (it == a.end()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(slashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(slashes, L'\\');
      line += *it;
    }
  }
  line += L'"';
}

class WinChild : public Child {
 public:
  WinChild(HANDLE process, HANDLE out) : process_(process), out_(out) {
    if (out_) reader_ = std::thread([this] { pump(); });
  }
  ~WinChild() override {
    if (reader_.joinable()) {
      kill();
      reader_.join();
    }
    if (out_) CloseHandle(out_);
    CloseHandle(process_);
  }

  bool readOutput(std::string& out, std::size_t limit, int timeoutMs) override {
    std::unique_lock lock(mu_);
    const bool ended = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_; });
    out.append(buffered_, 0, limit > out.size() ? limit - out.size() : 0);
    buffered_.clear();
    return ended;
  }

  void kill() override {
    std::lock_guard lock(killMu_);
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      killed_ = true;
      TerminateProcess(process_, 1);
    }
  }

  int wait() override {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    std::lock_guard lock(killMu_);
    return killed_ ? -1 : static_cast<int>(code);
  }

 private:
  void pump() {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(out_, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(mu_);
      if (buffered_.size() < (1u << 20)) buffered_.append(buf, n);
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  HANDLE process_;
  HANDLE out_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buffered_;
  bool closed_ = false;
  std::mutex killMu_;
  bool killed_ = false;
};

}  // namespace

std::unique_ptr<Child> Child::Start(const std::string& program, const std::vector<std::string>& args,
                                    const Options& o) {
  const std::wstring exe = win::Wide(program);
  std::wstring line;
  quoteInto(line, exe);
  for (const auto& a : args) {
    line += L' ';
    quoteInto(line, win::Wide(a));
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr, null = INVALID_HANDLE_VALUE;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (o.captureOutput || o.quiet) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  if (o.quiet) {
    null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
    si.hStdInput = si.hStdError = si.hStdOutput = null;
  }
  if (o.captureOutput) {
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
      if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
      throw Error(win::ErrorText("pipe", program, GetLastError()));
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    si.hStdOutput = writeEnd;
  }
  PROCESS_INFORMATION pi{};
  const std::wstring dir = win::Wide(o.dir);
  const BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, si.dwFlags ? TRUE : FALSE,
                                 (o.shareConsole ? 0 : CREATE_NO_WINDOW) | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                 dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  const DWORD err = GetLastError();
  if (writeEnd) CloseHandle(writeEnd);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!ok) {
    if (readEnd) CloseHandle(readEnd);
    throw Error(win::ErrorText("start", program, err));
  }
  CloseHandle(pi.hThread);
  return std::make_unique<WinChild>(pi.hProcess, readEnd);
}

}  // namespace zlm::core
