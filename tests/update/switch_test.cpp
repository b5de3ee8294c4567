#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/raw_socket.h"
#include "support/temp_dir.h"
#include "update/update.h"
#include "update/internal.h"

namespace zlm::update {
namespace {

namespace fs = std::filesystem;

void putFile(const std::string& path, const std::string& text, bool exec = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (exec) fs::permissions(path, fs::perms(0755));
}

std::string getFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int freePort() { return testing::FreePort(); }

// A stand-in program that answers one health check with its version, notes
// its arguments, and ends.
std::string healthyProgram(const std::string& version, int port, const std::string& argsFile) {
  return "#!/usr/bin/env python3\n"
         "import http.server, json, sys\n"
         "open('" + argsFile + "', 'w').write(' '.join(sys.argv[1:]))\n"
         "class H(http.server.BaseHTTPRequestHandler):\n"
         "    def do_GET(self):\n"
         "        b = json.dumps({'version': '" + version + "'}).encode()\n"
         "        self.send_response(200 if self.path == '/api/health' else 404)\n"
         "        self.send_header('Content-Length', str(len(b)))\n"
         "        self.end_headers()\n"
         "        self.wfile.write(b)\n"
         "    def log_message(self, *a):\n"
         "        pass\n"
         "s = http.server.HTTPServer(('127.0.0.1', " + std::to_string(port) + "), H)\n"
         "s.timeout = 30\n"
         "s.handle_request()\n";
}

// Waits (a few seconds at most) until a file exists: what a started
// program leaves behind.
bool appears(const std::string& path) {
  for (int i = 0; i < 2500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return fs::exists(path);
}

// Moves a fake clock on quickly, once the gate file exists, while a test
// waits for minutes of it.
class RunningClock {
 public:
  explicit RunningClock(std::string gate) : clock_(core::Time{} + std::chrono::hours(500000)) {
    th_ = std::thread([this, gate] {
      while (!stop_ && !fs::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      while (!stop_) {
        clock_.advance(std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~RunningClock() {
    stop_ = true;
    th_.join();
  }
  const core::Clock& clock() const { return clock_; }

 private:
  core::FakeClock clock_;
  std::atomic<bool> stop_{false};
  std::thread th_;
};

struct SwitchFixture : ::testing::Test {
  zlm::testing::TempDir dir;
  Place place;
  std::string oldProgram;
  std::string newFile = dir / "Downloads/zelmora-new";

  void SetUp() override {
    place.Exe = dir / "app/zelmora";
    place.DataDir = dir / "data";
    place.DBFiles = {"zelmora.db", "whatsapp.db"};
    place.MoreFiles = [] { return std::vector<std::string>{"companies/c2/zelmora.db", "companies/c2/whatsapp.db"}; };
    place.FileSchema = [](const std::string& path) -> int64_t { return getFile(path).find("v38") != std::string::npos ? 38 : 37; };
    place.Port = freePort();
    place.Args = {"-data", place.DataDir, "-open"};
    // The old program, when started again, notes it and ends.
    oldProgram = "#!/bin/sh\necho old >> '" + (dir / "old-started") + "'\n";
    putFile(place.Exe, oldProgram, true);
    putFile(place.DataDir + "/zelmora.db", "books v37");
    putFile(place.DataDir + "/zelmora.db-wal", "wal");
    putFile(place.DataDir + "/companies/c2/zelmora.db", "second v37");
  }

  // The new program writes into the books (as a start that migrates would),
  // then behaves as told.
  std::string newProgram(const std::string& then) {
    return "#!/bin/sh\necho 'books v38' > '" + place.DataDir + "/zelmora.db'\n" + then + "\n";
  }

  void expectOldBack(const std::string& keptPrefix) {
    EXPECT_EQ(getFile(place.Exe), oldProgram);
    EXPECT_EQ(getFile(place.DataDir + "/zelmora.db"), "books v37");
    EXPECT_EQ(getFile(place.DataDir + "/zelmora.db-wal"), "wal");
    EXPECT_EQ(getFile(place.DataDir + "/companies/c2/zelmora.db"), "second v37");
    bool kept = false;
    for (auto& e : fs::directory_iterator(place.DataDir))
      if (e.path().filename().string().rfind(keptPrefix, 0) == 0) {
        kept = true;
        EXPECT_EQ(getFile((e.path() / "zelmora.db").string()), "books v38\n");
      }
    EXPECT_TRUE(kept) << "the data written by the new version was not kept aside";
  }
};

TEST_F(SwitchFixture, ANewVersionThatAnswersStays) {
  std::string argsFile = dir / "args";
  putFile(newFile, healthyProgram("1.2.0", place.Port, argsFile), true);
  Switch("1.0.0", newFile, "1.2.0", place);
  EXPECT_EQ(getFile(place.Exe), healthyProgram("1.2.0", place.Port, argsFile));
  EXPECT_EQ(getFile(oldExe(place)), oldProgram);
  EXPECT_EQ(getFile(argsFile), "-data " + place.DataDir + " -open=false");
  EXPECT_EQ(getFile(place.DataDir + "/before-update/zelmora.db"), "books v37");
  EXPECT_EQ(getFile(place.DataDir + "/before-update/companies/c2/zelmora.db"), "second v37");
  auto j = LoadJournal(place.DataDir);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Phase, "switching");
  EXPECT_EQ(j->Schema, 37);

  // The new program's own start-up finishes the record.
  EXPECT_FALSE(Startup(place.DataDir, "1.2.0").GoBack);
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "starting");
  Started(place.DataDir, "1.2.0");
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "ok");
}

TEST_F(SwitchFixture, ANewVersionThatNeverAnswersIsStoppedAndTheOldComesBack) {
  std::string gate = dir / "new-started";
  putFile(newFile, newProgram("touch '" + gate + "'\nexec sleep 600"), true);
  RunningClock clock(gate);
  EXPECT_THROW(Switch("1.0.0", newFile, "1.2.0", place, clock.clock()), core::Error);
  expectOldBack("failed-update-1.2.0-");
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), newProgram("touch '" + gate + "'\nexec sleep 600"));
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "failed");
  ASSERT_TRUE(appears(dir / "old-started"));
}

TEST_F(SwitchFixture, ANewVersionThatEndsAtOnceIsNotWaitedFor) {
  putFile(newFile, newProgram("exit 3"), true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Switch("1.0.0", newFile, "1.2.0", place), core::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  expectOldBack("failed-update-1.2.0-");
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "failed");
}

TEST_F(SwitchFixture, ANewFileThatIsMissingLeavesTheOldProgram) {
  EXPECT_THROW(Switch("1.0.0", dir / "nowhere", "1.2.0", place), core::Error);
  EXPECT_EQ(getFile(place.Exe), oldProgram);
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "failed");
  EXPECT_TRUE(appears(dir / "old-started"));
}

// The process was killed after the new version started once without ever
// serving: its next start goes back, with the data as before the update.
TEST_F(SwitchFixture, AnUpdateStoppedHalfWayGoesBackAtTheNextStart) {
  putFile(newFile, newProgram("exec sleep 600"), true);
  saveData(place);
  saveJournal(place.DataDir, {"1.0.0", "1.2.0", 37, "2026-12-14T09:30:00+05:30", "starting", false});
  fs::rename(place.Exe, oldExe(place));
  fs::rename(newFile, place.Exe);
  putFile(place.DataDir + "/zelmora.db", "books v38\n");
  // The old program answers its health check once it is back.
  std::string argsFile = dir / "args";
  oldProgram = healthyProgram("1.0.0", place.Port, argsFile);
  putFile(oldExe(place), oldProgram, true);

  StartupAnswer a = Startup(place.DataDir, "1.2.0");
  ASSERT_TRUE(a.GoBack);
  ASSERT_TRUE(a.J);
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "goingback");
  Rollback(place, *a.J, true);
  expectOldBack("after-update-1.2.0-");
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "rolledback");
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), newProgram("exec sleep 600"));
  EXPECT_FALSE(fs::exists(oldExe(place)));
}

TEST_F(SwitchFixture, AUserRollbackKeepsTheDataWhenTheSchemaStayed) {
  std::string argsFile = dir / "args";
  saveData(place);
  putFile(place.DataDir + "/zelmora.db", "books v37 with later sales");
  putFile(oldExe(place), healthyProgram("1.0.0", place.Port, argsFile), true);
  Rollback(place, {"1.0.0", "1.2.0", 37, "", "ok", false}, false);
  EXPECT_EQ(getFile(place.DataDir + "/zelmora.db"), "books v37 with later sales");
  for (auto& e : fs::directory_iterator(place.DataDir))
    EXPECT_NE(e.path().filename().string().rfind("after-update-", 0), 0u) << e.path();
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), oldProgram);  // the version left goes to the update folder
}

TEST_F(SwitchFixture, RollbackWithoutTheEarlierProgramRefuses) {
  EXPECT_THROW(Rollback(place, {"1.0.0", "1.2.0", 37, "", "ok", false}, true), core::Error);
  EXPECT_EQ(getFile(place.Exe), oldProgram);
}

TEST(RunArgs, DropsOpenAndVersion) {
  EXPECT_EQ(runArgs({"-data=/srv/shop", "--open", "-version", "x"}),
            (std::vector<std::string>{"-data=/srv/shop", "x", "-open=false"}));
  EXPECT_EQ(runArgs({"-open=true", "-addr", ":80"}), (std::vector<std::string>{"-addr", ":80", "-open=false"}));
}

TEST(Journal, UnreadableOrEmptyIsNone) {
  zlm::testing::TempDir dir;
  EXPECT_FALSE(LoadJournal(dir.path()));
  putFile(dir / "update.json", "{");
  EXPECT_FALSE(LoadJournal(dir.path()));
  putFile(dir / "update.json", R"({"from":"1.0.0","to":""})");
  EXPECT_FALSE(LoadJournal(dir.path()));
  saveJournal(dir.path(), {"1.0.0", "1.2.0", 37, "2026-12-14T09:30:00+05:30", "ok", true});
  EXPECT_EQ(getFile(dir / "update.json"),
            "{\n  \"from\": \"1.0.0\",\n  \"to\": \"1.2.0\",\n  \"schema\": 37,\n  \"at\": \"2026-12-14T09:30:00+05:30\",\n"
            "  \"phase\": \"ok\",\n  \"seen\": true\n}");
  // Read back member for member; an unseen record leaves "seen" out.
  auto back = LoadJournal(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->From, "1.0.0");
  EXPECT_EQ(back->To, "1.2.0");
  EXPECT_EQ(back->Schema, 37);
  EXPECT_EQ(back->At, "2026-12-14T09:30:00+05:30");
  EXPECT_EQ(back->Phase, "ok");
  EXPECT_TRUE(back->Seen);
  saveJournal(dir.path(), {"1.0.0", "1.2.0", 37, "2026-12-14T09:30:00+05:30", "failed", false});
  EXPECT_EQ(getFile(dir / "update.json"),
            "{\n  \"from\": \"1.0.0\",\n  \"to\": \"1.2.0\",\n  \"schema\": 37,\n  \"at\": \"2026-12-14T09:30:00+05:30\",\n"
            "  \"phase\": \"failed\"\n}");
  EXPECT_FALSE(LoadJournal(dir.path())->Seen);
  // A member of the wrong kind makes the record unreadable, not half read.
  putFile(dir / "update.json", R"({"from":"1.0.0","to":"1.2.0","schema":"x"})");
  EXPECT_FALSE(LoadJournal(dir.path()));
}

}  // namespace
}  // namespace zlm::update
