#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/sys.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"
#include "update/update.h"
#include "update/internal.h"
#include "update/standin/copy.h"

namespace zlm::update {
namespace {

namespace fs = std::filesystem;

void putFile(const std::string& path, const std::string& text) {
  fs::create_directories(core::PathOf(path).parent_path());
  std::ofstream(core::PathOf(path), std::ios::binary | std::ios::trunc) << text;
}

std::string getFile(const std::string& path) {
  std::ifstream in(core::PathOf(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int freePort() { return testing::FreePort(); }

using testing::PutProgram;
using testing::StandIn;

// A stand-in program that answers one health check with its version, notes
// its arguments, and ends.
std::string healthyProgram(const std::string& version, int port, const std::string& argsFile) {
  return StandIn({{"version", version}, {"serve", port}, {"note", argsFile}});
}

// Waits (a few seconds at most) until a file exists: what a started
// program leaves behind.
bool appears(const std::string& path) {
  for (int i = 0; i < 2500 && !fs::exists(core::PathOf(path)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return fs::exists(core::PathOf(path));
}

// Moves a fake clock on quickly, once the gate file exists, while a test
// waits for minutes of it.
class RunningClock {
 public:
  explicit RunningClock(std::string gate) : clock_(core::Time{} + std::chrono::hours(500000)) {
    th_ = std::thread([this, gate] {
      while (!stop_ && !fs::exists(core::PathOf(gate))) std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
  std::string ext = testing::ProgramExtension();
  std::string newFile = dir / ("Downloads/zelmora-new" + ext);

  void SetUp() override {
    place.Exe = dir / ("app/zelmora" + ext);
    place.DataDir = dir / "data";
    place.DBFiles = {"zelmora.db", "whatsapp.db"};
    place.MoreFiles = [] { return std::vector<std::string>{"companies/c2/zelmora.db", "companies/c2/whatsapp.db"}; };
    place.FileSchema = [](const std::string& path) -> int64_t { return getFile(path).find("v38") != std::string::npos ? 38 : 37; };
    place.Port = freePort();
    place.Args = {"-data", place.DataDir, "-open"};
    // The old program, when started again, notes it and ends.
    oldProgram = StandIn({{"version", "1.0.0"}, {"note", dir / "old-started"}});
    PutProgram(place.Exe, oldProgram);
    putFile(place.DataDir + "/zelmora.db", "books v37");
    putFile(place.DataDir + "/zelmora.db-wal", "wal");
    putFile(place.DataDir + "/companies/c2/zelmora.db", "second v37");
  }

  // The new program writes into the books (as a start that migrates would),
  // then behaves as told.
  std::string newProgram(nlohmann::json then) {
    then["version"] = "1.2.0";
    then["write"] = {{place.DataDir + "/zelmora.db", "books v38\n"}};
    return StandIn(then);
  }

  void expectOldBack(const std::string& keptPrefix) {
    EXPECT_EQ(getFile(place.Exe), oldProgram);
    EXPECT_EQ(getFile(place.DataDir + "/zelmora.db"), "books v37");
    EXPECT_EQ(getFile(place.DataDir + "/zelmora.db-wal"), "wal");
    EXPECT_EQ(getFile(place.DataDir + "/companies/c2/zelmora.db"), "second v37");
    bool kept = false;
    for (auto& e : fs::directory_iterator(core::PathOf(place.DataDir)))
      if (core::PathText(e.path().filename()).rfind(keptPrefix, 0) == 0) {
        kept = true;
        EXPECT_EQ(getFile(core::PathText(e.path() / "zelmora.db")), "books v38\n");
      }
    EXPECT_TRUE(kept) << "the data written by the new version was not kept aside";
  }
};

TEST_F(SwitchFixture, ANewVersionThatAnswersStays) {
  std::string argsFile = dir / "args";
  PutProgram(newFile, healthyProgram("1.2.0", place.Port, argsFile));
  Switch("1.0.0", newFile, "1.2.0", place);
  EXPECT_EQ(getFile(place.Exe), healthyProgram("1.2.0", place.Port, argsFile));
  EXPECT_EQ(getFile(oldExe(place)), oldProgram);
  EXPECT_EQ(getFile(argsFile), "1.2.0 -data " + place.DataDir + " -open=false\n");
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
  const std::string hanging = newProgram({{"note", gate}, {"holdUntil", dir / "never"}});
  PutProgram(newFile, hanging);
  RunningClock clock(gate);
  EXPECT_THROW(Switch("1.0.0", newFile, "1.2.0", place, clock.clock()), core::Error);
  expectOldBack("failed-update-1.2.0-");
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), hanging);
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "failed");
  ASSERT_TRUE(appears(dir / "old-started"));
}

TEST_F(SwitchFixture, ANewVersionThatEndsAtOnceIsNotWaitedFor) {
  PutProgram(newFile, newProgram({{"exit", 3}}));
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
  const std::string hanging = newProgram({{"holdUntil", dir / "never"}});
  PutProgram(newFile, hanging);
  saveData(place);
  saveJournal(place.DataDir, {"1.0.0", "1.2.0", 37, "2026-12-14T09:30:00+05:30", "starting", false});
  fs::rename(core::PathOf(place.Exe), core::PathOf(oldExe(place)));
  fs::rename(core::PathOf(newFile), core::PathOf(place.Exe));
  putFile(place.DataDir + "/zelmora.db", "books v38\n");
  // The old program answers its health check once it is back.
  std::string argsFile = dir / "args";
  oldProgram = healthyProgram("1.0.0", place.Port, argsFile);
  PutProgram(oldExe(place), oldProgram);

  StartupAnswer a = Startup(place.DataDir, "1.2.0");
  ASSERT_TRUE(a.GoBack);
  ASSERT_TRUE(a.J);
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "goingback");
  Rollback(place, *a.J, true);
  expectOldBack("after-update-1.2.0-");
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "rolledback");
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), hanging);
  EXPECT_FALSE(fs::exists(core::PathOf(oldExe(place))));
}

TEST_F(SwitchFixture, AUserRollbackKeepsTheDataWhenTheSchemaStayed) {
  std::string argsFile = dir / "args";
  saveData(place);
  putFile(place.DataDir + "/zelmora.db", "books v37 with later sales");
  PutProgram(oldExe(place), healthyProgram("1.0.0", place.Port, argsFile));
  Rollback(place, {"1.0.0", "1.2.0", 37, "", "ok", false}, false);
  EXPECT_EQ(getFile(place.DataDir + "/zelmora.db"), "books v37 with later sales");
  for (auto& e : fs::directory_iterator(core::PathOf(place.DataDir)))
    EXPECT_NE(core::PathText(e.path().filename()).rfind("after-update-", 0), 0u) << core::PathText(e.path());
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), oldProgram);  // the version left goes to the update folder
}

TEST_F(SwitchFixture, RollbackWithoutTheEarlierProgramRefuses) {
  EXPECT_THROW(Rollback(place, {"1.0.0", "1.2.0", 37, "", "ok", false}, true), core::Error);
  EXPECT_EQ(getFile(place.Exe), oldProgram);
}

// The program that runs switches itself: it moves its own file aside (which
// Windows allows for a running program, where writing over it is refused),
// the new version comes up, and later goes back the same way while it runs.
TEST_F(SwitchFixture, ARunningProgramSwitchesToTheNewVersionAndGoesBack) {
  const std::string notes = dir / "notes";
  const nlohmann::json where = {{"exe", place.Exe},           {"data", place.DataDir}, {"db", place.DBFiles},
                                {"port", place.Port},          {"args", place.Args}};
  oldProgram = StandIn({{"version", "1.0.0"},
                        {"note", notes},
                        {"serve", place.Port},
                        {"switch", {{"from", "1.0.0"}, {"file", newFile}, {"to", "1.2.0"}, {"place", where}}}});
  PutProgram(place.Exe, oldProgram);
  const std::string newer = StandIn({{"version", "1.2.0"},
                                     {"note", notes},
                                     {"startup", {{"data", place.DataDir}, {"place", where}}},
                                     {"serve", place.Port},
                                     {"rollback", where}});
  PutProgram(newFile, newer);

  core::Child::Options o;
  auto running = core::Child::Start(place.Exe, {"-switch"}, o);
  EXPECT_EQ(running->wait(), 0);
  EXPECT_EQ(getFile(place.Exe), newer);
  EXPECT_EQ(getFile(oldExe(place)), oldProgram);
  // The new version marks the update done once it serves, then answers.
  auto j = LoadJournal(place.DataDir);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Phase, "ok");
  EXPECT_EQ(j->From, "1.0.0");

  auto back = core::Child::Start(place.Exe, {"-rollback"}, o);
  EXPECT_EQ(back->wait(), 0);
  EXPECT_EQ(getFile(place.Exe), oldProgram);
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), newer);
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "rolledback");
  EXPECT_EQ(getFile(notes), "1.0.0 -switch\n1.2.0 -data " + place.DataDir + " -open=false\n1.2.0 -rollback\n1.0.0 -data " +
                                place.DataDir + " -open=false\n");
}

// Both programs are killed while the new version starts for the first time
// (power lost half way): the next start of the program finds the record of
// the update stopped half way, and goes back to the earlier version with the
// books as they were before the update.
TEST_F(SwitchFixture, AnUpdateKilledHalfWayIsUndoneAtTheNextStart) {
  const std::string notes = dir / "notes";
  const std::string killed = dir / "killed";
  const nlohmann::json where = {{"exe", place.Exe},           {"data", place.DataDir}, {"db", place.DBFiles},
                                {"more", {"companies/c2/zelmora.db", "companies/c2/whatsapp.db"}},
                                {"port", place.Port},          {"args", place.Args}};
  oldProgram = StandIn({{"version", "1.0.0"},
                        {"note", notes},
                        {"serve", place.Port},
                        {"switch", {{"from", "1.0.0"}, {"file", newFile}, {"to", "1.2.0"}, {"place", where}}}});
  PutProgram(place.Exe, oldProgram);
  const std::string newer = newProgram({{"note", notes},
                                        {"startup", {{"data", place.DataDir}, {"place", where}}},
                                        {"holdUntil", killed}});
  PutProgram(newFile, newer);

  core::Child::Options o;
  auto running = core::Child::Start(place.Exe, {"-switch"}, o);
  // Killed once the new version has started and changed the books.
  bool started = false;
  for (int i = 0; i < 6000 && !started; ++i) {
    auto j = LoadJournal(place.DataDir);
    started = j && j->Phase == "starting" && getFile(place.DataDir + "/zelmora.db") == "books v38\n";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << "the new version did not start";
  running->kill();
  running->wait();
  putFile(killed, "");  // the new version ends at once
  EXPECT_EQ(getFile(place.Exe), newer);

  // The shop starts the program again, as its shortcut does.
  auto again = core::Child::Start(place.Exe, place.Args, o);
  EXPECT_EQ(again->wait(), 0);
  expectOldBack("after-update-1.2.0-");
  EXPECT_EQ(LoadJournal(place.DataDir)->Phase, "rolledback");
  EXPECT_EQ(getFile(readyFile(place, "1.2.0")), newer);
  EXPECT_EQ(getFile(notes), "1.0.0 -switch\n1.2.0 -data " + place.DataDir + " -open=false\n1.2.0 -data " +
                                place.DataDir + " -open\n1.0.0 -data " + place.DataDir + " -open=false\n");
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
