// Self-install and the hand-over to a running copy: which situation leads to
// which step, and the two requests to the copy on this computer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/sys.h"
#include "http/listener.h"
#include "support/env.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "update/install.h"

namespace zlm::update {
namespace {

namespace fs = std::filesystem;

using EnvFor = testing::ScopedEnv;

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(core::PathOf(path).parent_path());
  std::ofstream out(core::PathOf(path), std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadText(const std::string& path) {
  std::string out;
  EXPECT_TRUE(core::ReadFile(path, out)) << path;
  return out;
}

bool runnable(const std::string& path) {
  // Windows runs a file by its name, not by a permission bit.
  const auto mode = testing::PermissionBits(path);
  return fs::exists(core::PathOf(path)) && (!mode || (*mode & 0100));
}

TEST(InstallPlaces, ShortcutNamesHoldNoCharacterAFileNameRefuses) {
  EXPECT_EQ(ShortcutName("Zelmora: Shop/Stock"), "Zelmora  Shop Stock");
  EXPECT_EQ(ShortcutName("a\\b*c?d\"e<f>g|h"), "a b c d e f g h");
  EXPECT_EQ(ShortcutName("line\nbreak"), "line break");
  EXPECT_EQ(ShortcutName("Zelmora Restaurant"), "Zelmora Restaurant");
}

// A world of recorded steps around SelfInstall.
struct World {
  testing::TempDir root;
  EnvFor env;
  InstallRequest q;
  InstallSteps s;
  std::string installedVersion = "1.0.0";
  bool probeFails = false;
  std::optional<std::string> answering;
  bool startAnswer = true;
  bool handOverFails = false;
  bool versionComes = true;
  bool shortcutsFail = false;
  std::vector<std::string> log;

  World() {
    // The user's folders of both systems: the programs folder lies in them.
    env.set("HOME", root.path());
    env.set("XDG_DATA_HOME", root / "xdg");
    env.set("LOCALAPPDATA", root / "xdg");
    q.Self = root / "Downloads/Zelmora-Restaurant";
    writeText(q.Self, "new program bytes");
    q.EditionFile = "Zelmora-Restaurant";
    q.Product = "Zelmora Restaurant";
    q.Version = "1.0.1";
    q.Port = 8123;
    q.Open = true;
    q.DBFiles = {"zelmora.db", "whatsapp.db"};
    q.TempDir = "/no-such-temp";
    s.probe = [this](const std::string& p) {
      log.push_back("probe " + p);
      if (probeFails) throw core::Error("not a program");
      return ProbeAnswer{"restaurant", installedVersion};
    };
    s.running = [this](int port) {
      log.push_back("health " + std::to_string(port));
      return answering;
    };
    s.start = [this](const std::string& p) {
      log.push_back("start " + p);
      return startAnswer;
    };
    s.open = [this](const std::string& a) { log.push_back("open " + a); };
    s.shortcuts = [this](const std::string& p, const std::string& name) {
      log.push_back("shortcuts " + p + " " + name);
      if (shortcutsFail) throw core::Error("PowerShell made no shortcut");
    };
    s.handOver = [this](int port, const std::string& p) {
      log.push_back("handover " + std::to_string(port) + " " + p);
      if (handOverFails) throw core::Error("403 Forbidden this program file is not a release signed by the maker");
    };
    s.waitVersion = [this](int port, const std::string& v) {
      log.push_back("wait " + v);
      return versionComes;
    };
    s.doSwitch = [this](const std::string& from, const std::string& file, const std::string& to, const Place& p) {
      log.push_back("switch " + from + " " + file + " " + to + " " + p.Exe + " " + p.DataDir + " " +
                    std::to_string(p.DBFiles.size()) + " " + std::to_string(p.Port));
    };
  }
  std::string dir() { return InstallDir(q.EditionFile); }
  std::string installed() { return InstalledProgram(dir(), q.EditionFile); }
  // A file or folder of the install folder.
  std::string in(const std::string& name) { return core::PathText(core::PathOf(dir()) / core::PathOf(name)); }
  void haveInstalled() { writeText(installed(), "old program bytes"); }
};

TEST(SelfInstall, AFirstStartInstallsMakesShortcutsAndStartsTheInstalledCopy) {
  for (bool started : {true, false}) {
    World w;
    w.startAnswer = started;
    w.shortcutsFail = !started;  // only logged
    EXPECT_EQ(SelfInstall(w.q, w.s), started);
    EXPECT_EQ(ReadText(w.installed()), "new program bytes");
    EXPECT_TRUE(runnable(w.installed()));
    EXPECT_FALSE(fs::exists(core::PathOf(w.installed() + ".part")));
    EXPECT_EQ(w.log, (std::vector<std::string>{"shortcuts " + w.installed() + " Zelmora Restaurant",
                                               "start " + w.installed()}));
  }
}

TEST(SelfInstall, SomePlacesRunWhereTheyAre) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
  } cases[] = {
      {"no user folders",
       [](World& w) {
         w.env.set("HOME", std::nullopt);
         w.env.set("XDG_DATA_HOME", std::nullopt);
         w.env.set("LOCALAPPDATA", std::nullopt);
       }},
      {"started from the install folder, in other letter case",
       [](World& w) {
         w.q.Self = core::PathText(core::PathOf(w.dir()).parent_path() / "zelmora-RESTAURANT" / "Zelmora-Restaurant");
         writeText(w.q.Self, "x");
       }},
      {"started from the temporary folder, in other letter case",
       [](World& w) { w.q.TempDir = w.root / "DOWNLOADS/"; }},
      {"data beside the program", [](World& w) { writeText(w.root / "Downloads/data/zelmora.db", "db"); }},
      {"no program path", [](World& w) { w.q.Self = ""; }},
  };
  for (const auto& c : cases) {
    World w;
    c.arrange(w);
    EXPECT_FALSE(SelfInstall(w.q, w.s)) << c.name;
    EXPECT_TRUE(w.log.empty()) << c.name;
    EXPECT_FALSE(fs::exists(core::PathOf(w.installed()))) << c.name;
  }
  // A folder that only begins like the temporary one is not inside it.
  World w;
  w.q.TempDir = w.root / "Down";
  EXPECT_TRUE(SelfInstall(w.q, w.s));
}

TEST(SelfInstall, AnInstalledCopyOfTheSameVersionIsOpenedOrStarted) {
  World w;
  w.haveInstalled();
  w.installedVersion = "1.0.1";
  w.answering = "Zelmora Restaurant";
  EXPECT_TRUE(SelfInstall(w.q, w.s));
  EXPECT_EQ(w.log, (std::vector<std::string>{"probe " + w.installed(), "health 8123", "open http://localhost:8123"}));

  for (std::optional<std::string> other :
       {std::optional<std::string>(), std::optional<std::string>("Zelmora Optical")}) {
    World n;
    n.haveInstalled();
    n.installedVersion = "1.2.0";  // newer than this file
    n.answering = other;
    n.startAnswer = false;
    EXPECT_FALSE(SelfInstall(n.q, n.s));
    EXPECT_EQ(n.log.back(), "start " + n.installed());
    EXPECT_EQ(ReadText(n.installed()), "old program bytes");
  }
}

TEST(SelfInstall, ARunningOlderCopyGetsTheFileHandedOver) {
  struct Case {
    bool fails, comes;
    std::vector<std::string> tail;
  } cases[] = {
      {false, true, {"wait 1.0.1", "open http://localhost:8123"}},
      {false, false, {"wait 1.0.1"}},  // ends without a window
      {true, true, {"open http://localhost:8123"}},
  };
  for (const auto& c : cases) {
    World w;
    w.haveInstalled();
    w.answering = "Zelmora Restaurant";
    w.handOverFails = c.fails;
    w.versionComes = c.comes;
    EXPECT_TRUE(SelfInstall(w.q, w.s));
    std::vector<std::string> want{"probe " + w.installed(), "health 8123", "handover 8123 " + w.q.Self};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(w.log, want);
    EXPECT_EQ(ReadText(w.installed()), "old program bytes");  // the running copy switches itself
  }
}

TEST(SelfInstall, AnOlderCopyNotRunningIsSwitchedInPlace) {
  World w;
  w.haveInstalled();
  EXPECT_TRUE(SelfInstall(w.q, w.s));
  const std::string ready =
      core::PathText(core::PathOf(w.in("update")) /
                     core::PathOf("Zelmora-Restaurant-1.0.1" + core::PathText(core::PathOf(w.installed()).extension())));
  EXPECT_EQ(ReadText(ready), "new program bytes");
  EXPECT_TRUE(runnable(ready));
  EXPECT_TRUE(fs::is_directory(core::PathOf(w.in("data"))));
  EXPECT_EQ(w.log, (std::vector<std::string>{
                       "probe " + w.installed(), "health 8123",
                       "switch 1.0.0 " + ready + " 1.0.1 " + w.installed() + " " + w.in("data") + " 2 8123",
                       "open http://localhost:8123"}));
}

TEST(SelfInstall, AnUnreadableInstalledCopyIsStartedUnchanged) {
  World w;
  w.haveInstalled();
  w.probeFails = true;
  EXPECT_TRUE(SelfInstall(w.q, w.s));
  EXPECT_EQ(ReadText(core::PathText(
                core::PathOf(w.in("update")) /
                core::PathOf("Zelmora-Restaurant-1.0.1" + core::PathText(core::PathOf(w.installed()).extension())))),
            "new program bytes");
  EXPECT_EQ(w.log.back(), "start " + w.installed());
  EXPECT_EQ(ReadText(w.installed()), "old program bytes");
  for (const auto& l : w.log) EXPECT_EQ(l.rfind("switch", 0), std::string::npos);
}

// A stand-in for the running copy: its health answer and the hand-over route.
struct RunningCopy {
  std::mutex mu;
  std::string version = "1.0.0";
  int status = 200;
  nlohmann::json got;
  std::string programHeader;
  std::unique_ptr<http::Listener> ln;
  RunningCopy() {
    ln = http::Listener::listen("127.0.0.1:0", [this](http::Request& q, http::ResponseWriter& w) {
      std::lock_guard lk(mu);
      w.header().set("Content-Type", "application/json");
      if (q.path == "/api/health") {
        w.writeHeader(200);
        w.write(nlohmann::json{{"ok", true}, {"version", version}}.dump());
        return;
      }
      got = nlohmann::json::parse(q.readBody(1 << 20), nullptr, false);
      programHeader = q.headers.get("X-ZLM-Program");
      w.writeHeader(status);
      w.write(status == 200
                  ? R"({"ok":true})"
                  : R"({"error":"this program file is not a release signed by the maker","code":"not_signed"})");
    });
    ln->start();
  }
  ~RunningCopy() { ln->shutdown(); }
};

TEST(HandOver, TheFileGoesWithTheReleaseTokenKeptBesideIt) {
  testing::TempDir dir;
  const std::string program = dir / "Zelmora-Restaurant";
  writeText(program, "bytes");
  EXPECT_EQ(ReleaseTokenBeside(program), "");
  writeText(program + ".release", "  ZLMREL1.abc.def\n");
  EXPECT_EQ(ReleaseTokenBeside(program), "ZLMREL1.abc.def");

  RunningCopy copy;
  HandOver(copy.ln->port(), program, ReleaseTokenBeside(program));
  EXPECT_EQ(copy.got, (nlohmann::json{{"path", program}, {"token", "ZLMREL1.abc.def"}}));
  EXPECT_EQ(copy.programHeader, "1");

  copy.status = 403;
  try {
    HandOver(copy.ln->port(), program, "");
    FAIL() << "handed over";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "403 Forbidden this program file is not a release signed by the maker");
  }
  EXPECT_EQ(copy.got, (nlohmann::json{{"path", program}}));
}

TEST(HandOver, WaitingForTheVersionAsksAtOnce) {
  RunningCopy copy;
  copy.version = "1.0.1";
  EXPECT_TRUE(WaitVersion(copy.ln->port(), "1.0.1", std::chrono::seconds(0)));
  EXPECT_FALSE(WaitVersion(copy.ln->port(), "1.0.2", std::chrono::seconds(0)));
}

}  // namespace
}  // namespace zlm::update
