// The shop's window on Windows, over fake process calls: Edge's app window
// through the command interpreter's start command, the default browser where
// Edge is missing, and the log line when nothing starts.
#include <gtest/gtest.h>

#include <mutex>

#include "app/window.h"
#include "core/errors.h"
#include "core/log.h"

namespace zlm::app {
namespace {

const std::string kAddress = "http://localhost:8080";

struct FakeWindowCalls : WindowCalls {
  // What the interpreter answers: an exit code, or -1 for "cannot start".
  int interpreterExit = 0;
  bool defaultFails = false;
  std::vector<std::vector<std::string>> ran;
  std::vector<std::string> opened;

  int RunInterpreter(const std::vector<std::string>& args) override {
    ran.push_back(args);
    if (interpreterExit < 0) throw core::Error("CreateProcess cmd.exe: the file was not found");
    return interpreterExit;
  }
  void OpenDefault(const std::string& address) override {
    opened.push_back(address);
    if (defaultFails) throw core::Error("open " + address + ": no application is associated");
  }
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = core::SetLogSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      log_ += line;
      log_ += '\n';
    });
  }
  void TearDown() override { core::SetLogSink(old_); }
  std::string log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  void clearLog() {
    std::lock_guard lk(mu_);
    log_.clear();
  }

  FakeWindowCalls calls;

 private:
  std::mutex mu_;
  std::string log_;
  core::LogSink old_;
};

TEST_F(Window, EdgeOpensTheBillingPageAsAnAppWindow) {
  OpenAppWindow(kAddress, calls);
  ASSERT_EQ(calls.ran.size(), 1u);
  EXPECT_EQ(calls.ran[0], (std::vector<std::string>{"/c", "start", "", "msedge", "--app=http://localhost:8080"}));
  EXPECT_TRUE(calls.opened.empty());
  EXPECT_EQ(log(), "");
}

TEST_F(Window, WithoutEdgeTheDefaultBrowserOpensAndTheLogSaysSo) {
  calls.interpreterExit = 1;  // start found no msedge
  OpenAppWindow(kAddress, calls);
  EXPECT_EQ(calls.opened, std::vector<std::string>{kAddress});
  EXPECT_NE(log().find("Microsoft Edge did not start (the command interpreter answered 1); opening "
                       "http://localhost:8080 in the default browser."),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("to start billing"), std::string::npos);
}

TEST_F(Window, WhenNothingStartsTheLogTellsWhatToOpen) {
  struct Case {
    const char* name;
    int exit;
    bool defaultFails;
    std::size_t defaultTries;
  };
  for (const Case& c : {Case{"the interpreter cannot start", -1, false, 0},
                        Case{"neither Edge nor the default browser", 1, true, 1}}) {
    SCOPED_TRACE(c.name);
    FakeWindowCalls f;
    f.interpreterExit = c.exit;
    f.defaultFails = c.defaultFails;
    clearLog();
    OpenAppWindow(kAddress, f);
    EXPECT_EQ(f.opened.size(), c.defaultTries);
    EXPECT_NE(log().find("Open http://localhost:8080 in a browser to start billing."), std::string::npos) << log();
  }
}

}  // namespace
}  // namespace zlm::app
