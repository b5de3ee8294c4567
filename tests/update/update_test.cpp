#include "update/update.h"
#include "update/internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base64.h"
#include "core/utf8.h"
#include "support/fakes/account_server.h"
#include "support/temp_dir.h"
#include "update/standin/copy.h"

namespace zlm::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeAccountServer;
using testing::ReleaseSigner;
using testing::sha256Hex;

const std::string kOffer = "/api/v1/products/shop/update";
const std::string kFile = "/files/zelmora-1.2.0";

// A stand-in program: answers "-version" as the given product and version,
// and leaves a mark in the file system whenever it is run at all.
std::string standIn(const std::string& mark, const std::string& product, const std::string& version) {
  return testing::StandIn({{"product", product}, {"version", version}, {"note", mark}});
}

void writeFile(const std::string& path, const std::string& text, bool exec = false) {
  fs::create_directories(core::PathOf(path).parent_path());
  std::ofstream(core::PathOf(path), std::ios::binary) << text;
  if (exec) fs::permissions(core::PathOf(path), fs::perms(0755));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(core::PathOf(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string offer(const std::string& version, const std::string& token, const std::string& url) {
  return nlohmann::json{{"version", version}, {"token", token}, {"url", url}}.dump();
}

struct UpdateFixture : ::testing::Test {
  zlm::testing::TempDir dir;
  FakeAccountServer server;
  ReleaseSigner signer;
  std::string mark = dir / "ran";
  std::string program = standIn(mark, "shop", "1.2.0");

  Config config() {
    Config c;
    c.Place.Exe = dir / ("app/zelmora" + testing::ProgramExtension());
    c.Place.DataDir = dir / "data";
    fs::create_directories(core::PathOf(c.Place.DataDir));
    c.Product = "shop";
    c.Version = "1.0.0";
    c.Schema = 37;
    c.ManagerURL = server.url() + "/";
    c.PublicKey = signer.publicKey();
    return c;
  }
  void offerGenuine(const std::string& body) {
    server.set(kOffer, {"200 OK", offer("1.2.0", signer.token("shop", "1.2.0", int64_t(body.size()), sha256Hex(body)),
                                        kFile)});
    server.set(kFile, {"200 OK", body});
  }
  std::vector<std::string> updateFiles(const Config& c) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(core::PathOf(updateDir(c.Place)), ec))
      out.push_back(core::PathText(e.path().filename()));
    return out;
  }
};

TEST_F(UpdateFixture, AGenuineReleaseIsDownloadedProbedAndReady) {
  Config c = config();
  offerGenuine(program);
  Service s(c);
  s.Check();
  Status st = s.status();
  EXPECT_EQ(st.State, "ready") << st.Error;
  EXPECT_EQ(st.Latest, "1.2.0");
  EXPECT_EQ(st.Done, 0);
  EXPECT_FALSE(st.Checked.empty());
  EXPECT_EQ(ReadFile(readyFile(c.Place, "1.2.0")), program);
  EXPECT_EQ(updateFiles(c), std::vector<std::string>{"zelmora-1.2.0" + testing::ProgramExtension()});
  EXPECT_EQ(server.lastAgent(), "Zelmora/1.0.0");
  EXPECT_TRUE(fs::exists(core::PathOf(mark)));  // the probe ran the signed file

  // A matching ready file on disk is not fetched again.
  Service again(c);
  again.Check();
  EXPECT_EQ(again.status().State, "ready");
  EXPECT_EQ(server.hits(kFile), 1);

  again.Apply();
  auto r = again.requests().take();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Rollback);
  EXPECT_EQ(r->File, readyFile(c.Place, "1.2.0"));
  EXPECT_EQ(r->To, "1.2.0");
  EXPECT_EQ(again.status().State, "applying");
  try {
    again.Apply();
    FAIL() << "a second apply went through";
  } catch (const core::ConflictError& e) {
    EXPECT_EQ(e.code(), "busy");
    EXPECT_STREQ(e.what(), kBusy);
  }
}

// Each faulty download or offer: the file is never run, nothing stays in
// the update folder, and the state names why.
TEST_F(UpdateFixture, AFaultyReleaseIsNeverRun) {
  ReleaseSigner otherKey;
  std::string sha = sha256Hex(program);
  auto size = int64_t(program.size());
  std::string otherEdition = standIn(mark, "restaurant", "1.2.0");
  struct Case {
    std::string name;
    std::string offerBody;
    std::string file;
    std::string code;
  };
  std::vector<Case> cases = {
      {"wrong hash", offer("1.2.0", signer.token("shop", "1.2.0", size, sha256Hex(program + " ")), kFile), program,
       "bad_file"},
      {"upper-case hash", offer("1.2.0", signer.token("shop", "1.2.0", size, core::ToUpper(sha)), kFile), program,
       "bad_file"},
      {"shorter file", offer("1.2.0", signer.token("shop", "1.2.0", size, sha), kFile), program.substr(1), "bad_file"},
      {"one byte more", offer("1.2.0", signer.token("shop", "1.2.0", size, sha), kFile), program + "\n", "bad_file"},
      {"signed by another key", offer("1.2.0", otherKey.token("shop", "1.2.0", size, sha), kFile), program,
       "offline"},
      {"token of another edition", offer("1.2.0", signer.token("restaurant", "1.2.0", size, sha), kFile), program,
       "offline"},
      {"token of another version", offer("1.2.0", signer.token("shop", "1.3.0", size, sha), kFile), program,
       "offline"},
      {"absolute url", offer("1.2.0", signer.token("shop", "1.2.0", size, sha), server.url() + kFile), program,
       "offline"},
      {"url to another host", offer("1.2.0", signer.token("shop", "1.2.0", size, sha), "//evil.example" + kFile),
       program, "offline"},
      {"damaged token", offer("1.2.0", "ZLMREL1.x", kFile), program, "offline"},
      {"offer not JSON", "<html>", program, "offline"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove(core::PathOf(mark));
    Config c = config();
    server.set(kOffer, {"200 OK", k.offerBody});
    server.set(kFile, {"200 OK", k.file});
    Service s(c);
    s.Check();
    Status st = s.status();
    EXPECT_EQ(st.State, "error");
    EXPECT_EQ(st.Error, k.code);
    EXPECT_FALSE(fs::exists(core::PathOf(mark))) << "the file was run";
    EXPECT_TRUE(updateFiles(c).empty());
    EXPECT_THROW(s.Apply(), core::ConflictError);
  }

  // Signed and whole, but the program says it is another edition: the probe
  // is the one run, and the file is dropped.
  Config c = config();
  offerGenuine(otherEdition);
  Service s(c);
  s.Check();
  EXPECT_EQ(s.status().Error, "bad_file");
  EXPECT_TRUE(updateFiles(c).empty());

  // The account server refuses: offline.
  server.set(kOffer, {"503 Service Unavailable", ""});
  Service down(c);
  down.Check();
  EXPECT_EQ(down.status().Error, "offline");
}

TEST_F(UpdateFixture, NothingNewerEmptiesTheUpdateFolder) {
  for (std::string version : {"1.0.0", "0.9.9", "1.2", "1.2.x", ""}) {
    SCOPED_TRACE(version);
    Config c = config();
    writeFile(readyFile(c.Place, "0.5.0"), "old");
    server.set(kOffer, {"200 OK", offer(version, signer.token("shop", version.empty() ? "1" : version, 5,
                                                              std::string(64, 'a')),
                                        kFile)});
    Service s(c);
    s.Check();
    Status st = s.status();
    EXPECT_EQ(st.State, "");
    EXPECT_EQ(st.Latest, "");
    EXPECT_EQ(st.Error, "");
    EXPECT_TRUE(updateFiles(c).empty());
    EXPECT_EQ(server.hits(kFile), 0);
  }
}

TEST_F(UpdateFixture, AReadyServiceStaysReadyWhenTheServerFails) {
  Config c = config();
  offerGenuine(program);
  Service s(c);
  s.Check();
  ASSERT_EQ(s.status().State, "ready");
  ReleaseSigner otherKey;
  server.set(kOffer, {"200 OK", offer("1.2.0", otherKey.token("shop", "1.2.0", 5, std::string(64, 'a')), kFile)});
  s.Check();
  EXPECT_EQ(s.status().State, "ready");
  EXPECT_EQ(s.status().Error, "");
  fs::remove(core::PathOf(readyFile(c.Place, "1.2.0")));
  try {
    s.Apply();
    FAIL();
  } catch (const core::ConflictError& e) {
    EXPECT_EQ(e.code(), "not_ready");
  }
}

TEST_F(UpdateFixture, WithoutEditionOrKeyNothingIsAsked) {
  for (int which = 0; which < 3; ++which) {
    Config c = config();
    if (which == 0) c.Product.clear();
    if (which == 1) c.PublicKey = c.PublicKey.substr(1);
    if (which == 2) c.PublicKey.clear();
    offerGenuine(program);
    Service s(c);
    core::Signal done;  // never closed: Run must return by itself
    s.Run(done);
    s.Check();
    EXPECT_FALSE(s.status().Enabled);
    EXPECT_EQ(s.status().State, "");
    EXPECT_EQ(server.hits(kOffer), 0);
  }
}

TEST_F(UpdateFixture, TheLoopChecksAfterTwoMinutesThenEverySixHours) {
  core::FakeClock clock(core::Time{} + std::chrono::hours(1000));
  Config c = config();
  c.Clock = &clock;
  server.set(kOffer, {"200 OK", offer("1.0.0", "", "")});
  Service s(c);
  core::Signal done;
  std::thread loop([&] { s.Run(done); });
  auto hitsReach = [&](int n) {
    for (int i = 0; i < 5000 && server.hits(kOffer) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return server.hits(kOffer);
  };
  clock.awaitSleepers(1);
  clock.advance(std::chrono::seconds(119));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.hits(kOffer), 0);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(hitsReach(1), 1);
  clock.awaitSleepers(1);  // the wait after the check has begun
  clock.advance(std::chrono::hours(6) - std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.hits(kOffer), 1);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(hitsReach(2), 2);
  done.close();
  loop.join();
}

// The hand-over of a file by another copy runs nothing that the release key
// did not sign.
TEST_F(UpdateFixture, AHandOverNeedsASignedMatchingFile) {
  Config c = config();
  std::string file = dir / ("Downloads/zelmora" + testing::ProgramExtension());
  writeFile(file, program, true);
  std::string sha = sha256Hex(program);
  auto size = int64_t(program.size());
  ReleaseSigner otherKey;
  struct Case {
    std::string name;
    std::string token;
  };
  std::vector<Case> refused = {
      {"no token", ""},
      {"another key", otherKey.token("shop", "1.2.0", size, sha)},
      {"another file's hash", signer.token("shop", "1.2.0", size, sha256Hex("other"))},
      {"another size", signer.token("shop", "1.2.0", size + 1, sha)},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.name);
    Service s(c);
    EXPECT_THROW(s.Local(file, k.token), core::Error);
    EXPECT_FALSE(fs::exists(core::PathOf(mark))) << "the handed-over file was run";
    EXPECT_FALSE(s.requests().take());
  }
  auto code = [&](const std::string& token) {
    Service s(c);
    try {
      s.Local(file, token);
    } catch (const core::ConflictError& e) {
      return e.code();
    }
    return std::string("accepted");
  };
  EXPECT_EQ(code(signer.token("restaurant", "1.2.0", size, sha)), "wrong_product");
  EXPECT_EQ(code(signer.token("shop", "1.0.0", size, sha)), "not_newer");
  EXPECT_FALSE(fs::exists(core::PathOf(mark)));

  Service s(c);
  s.Local(file, signer.token("shop", "1.2.0", size, sha));
  auto r = s.requests().take();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->File, readyFile(c.Place, "1.2.0"));
  EXPECT_EQ(ReadFile(r->File), program);
  EXPECT_EQ(s.status().State, "applying");
}

TEST_F(UpdateFixture, StatusReadsTheJournal) {
  Config c = config();
  c.Version = "1.2.0";
  Service s(c);
  EXPECT_THROW(s.Rollback(), core::ConflictError);
  saveJournal(c.Place.DataDir, {"1.0.0", "1.2.0", 36, "2026-12-14T09:30:00+05:30", "ok", false});
  Status st = s.status();
  EXPECT_EQ(st.Notice, "updated");
  EXPECT_EQ(st.NoticeVersion, "1.0.0");
  EXPECT_EQ(st.Previous, "");  // no earlier program kept
  writeFile(oldExe(c.Place), "old");
  st = s.status();
  EXPECT_EQ(st.Previous, "1.0.0");
  EXPECT_TRUE(st.LosesWork);
  s.Seen();
  EXPECT_EQ(s.status().Notice, "");
  EXPECT_EQ(StatusJson(s.status()),
            R"({"enabled":true,"version":"1.2.0","state":"","previous":"1.0.0","losesWork":true})");
  s.Rollback();
  auto r = s.requests().take();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Rollback);
  EXPECT_EQ(r->To, "1.0.0");

  // A failed update away from this version.
  Config back = config();
  saveJournal(back.Place.DataDir, {"1.0.0", "1.2.0", 37, "2026-12-14T09:30:00+05:30", "failed", false});
  offerGenuine(program);
  Service old(back);
  old.Check();
  st = old.status();
  EXPECT_EQ(st.Notice, "failed");
  EXPECT_EQ(st.NoticeVersion, "1.2.0");
  EXPECT_TRUE(st.Skipped);
}

TEST(Versions, NewerComparesThreeNumbers) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.9", true}, {"1.0.0", "1.0.0", false}, {"2.0.0", "10.0.0", false}, {"01.0.1", "1.0.0", true},
      {" 1.0.1 ", "1.0.0", true}, {"1.0", "0.0.1", false},  {"1.0.0.1", "1.0.0", false}, {"1.-1.0", "0.0.0", false},
      {"1..0", "0.0.0", false},   {"", "0.0.0", false},     {"1.0.0", "x", false},
  };
  for (const auto& k : cases) EXPECT_EQ(newer(k.a, k.b), k.newer) << k.a << " " << k.b;
}

TEST(AccountURL, HttpsOrLoopbackOnly) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"https://accounts.example.com/", "https://accounts.example.com"},
      {"https://accounts.example.com:8443/base//", "https://accounts.example.com:8443/base"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.9.8.7", "http://127.9.8.7"},
      {"http://[::1]:99/", "http://[::1]:99"},
      {"http://localhost:1", nullptr},
      {"http://accounts.example.com", nullptr},
      {"http://128.0.0.1", nullptr},
      {"http://127.0.0.1.evil.example", nullptr},
      {"http://127.0.0.1@evil.example", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"https://", nullptr},
      {"https://a.example/x?y", nullptr},
      {"accounts.example.com", nullptr},
  };
  for (const auto& k : cases) {
    auto got = AccountURL(k.in);
    if (k.out)
      EXPECT_EQ(got.value_or("<refused>"), k.out) << k.in;
    else
      EXPECT_FALSE(got) << k.in;
  }
}

}  // namespace
}  // namespace zlm::update

namespace zlm::update {
namespace {

TEST_F(UpdateFixture, CheckSoonRunsOnItsOwnAndEndsWithTheService) {
  Config c = config();
  offerGenuine(program);
  {
    Service s(c);
    s.CheckSoon();
    std::string state = s.status().State;
    EXPECT_TRUE(state == "checking" || state == "downloading" || state == "ready") << state;
    for (int i = 0; i < 2500 && s.status().State != "ready"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(s.status().State, "ready");
  }
  // A service that goes away mid-check ends the transfer and waits for it.
  server.set(kOffer, {"200 OK", offer("1.3.0", "", kFile)});
  { Service(c).CheckSoon(); }
}

// What the update screen reads: the three members always there, the rest
// only when set, in this order.
TEST(StatusJson, LeavesOutWhatIsNotSet) {
  Status full;
  full.Enabled = true;
  full.Version = "1.0.0";
  full.Latest = "1.2.0";
  full.State = "downloading";
  full.Done = 512;
  full.Size = 2048;
  full.Error = "no network";
  full.Checked = "2026-12-14T09:30:00+05:30";
  full.Skipped = true;
  full.Previous = "0.9.0";
  full.LosesWork = true;
  full.Notice = "failed";
  full.NoticeVersion = "1.1.0";
  Status bare;
  bare.Version = "1.0.0";
  bare.State = "idle";
  struct Case {
    Status s;
    const char* json;
  } cases[] = {
      {full,
       R"({"enabled":true,"version":"1.0.0","latest":"1.2.0","state":"downloading","done":512,"size":2048,)"
       R"("error":"no network","checked":"2026-12-14T09:30:00+05:30","skipped":true,"previous":"0.9.0",)"
       R"("losesWork":true,"notice":"failed","noticeVersion":"1.1.0"})"},
      {bare, R"({"enabled":false,"version":"1.0.0","state":"idle"})"},
      {Status{}, R"({"enabled":false,"version":"","state":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusJson(c.s), c.json);
}

}  // namespace
}  // namespace zlm::update
