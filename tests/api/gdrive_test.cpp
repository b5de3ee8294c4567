// The Google Drive link through its routes, against a fake Google on
// loopback: signing in with PKCE, the result page, copies now, after a
// sign-in and on the schedule, keeping the newest 10 copies, the error codes,
// and disconnecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "api/backup/handlers_gdrive.h"
#include "app_fixture.h"
#include "backup/backup.h"
#include "core/files.h"
#include "core/log.h"
#include "gdrive/gdrive.h"
#include "store/store.h"
#include "support/fake_time.h"
#include "support/fakes/google.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;
using testapp::kHere;
using testapp::kPhone;
using testing::FakeGoogle;

// Shared by the backup service and the Drive link, so that a test can open the stored token with
// it.
const std::string kDataKey(32, '\x2a');

// Returns a value, so a failed read is recorded with EXPECT and the test goes on with whatever was
// read.
std::string fileBytes(const std::string& path) {
  std::string out;
  EXPECT_TRUE(core::ReadFile(path, out)) << path;
  return out;
}

// Waits (in real time, for the server's own task) until done() holds.
template <class F>
bool eventually(F done) {
  // At most 1000 waits of 10 ms, about ten seconds, before it gives up; a condition that already
  // holds costs no wait.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, since the condition may have come true during the final sleep.
  return done();
}

// An app with backups and a Drive client that points at the fake Google. Members are destroyed in
// reverse order, so the fake outlives the app and can still answer a copy that runs while the app
// shuts down.
struct CloudApp {
  FakeGoogle google;
  App app;
  std::shared_ptr<backup::Service> bk;
  std::vector<std::string> logs;
  // Log lines can come from the server's own task as well as from the test's thread.
  std::mutex logMu;
  core::LogSink oldSink;

  // With withClient false the server gets no Drive client at all. A base given here replaces the
  // address of the fake in this struct, which GoogleOutOfReachIsOffline uses to point at one that
  // has gone.
  explicit CloudApp(bool withClient = true, std::string base = "") {
    app.st().PutSetting("shop_name", "Shree Stores");
    backup::Config c;
    c.DataDir = app.db.dir.path();
    // The service backs up the app's own database and store, so settings such as the shop name are
    // those the test has put there.
    c.DBPath = app.db.dir / "zelmora.db";
    c.Store = app.db.st;
    c.Key = kDataKey;
    c.ProductName = "Zelmora";
    bk = backup::Service::New(c);
    BackupConfig abc;
    abc.Service = bk;
    abc.DataDir = c.DataDir;
    abc.Key = c.Key;
    app.srv->UseBackup(abc);
    if (withClient) {
      app.srv->UseGDrive(gdrive::New(gdrive::Config{google.clientID(), google.secret(),
                                                    gdrive::EndpointsUnder(base.empty() ? google.base() : base)}));
    }
    app.mode("off");
    app.ready();
    // The previous sink is kept, to be put back at the end.
    oldSink = core::SetLogSink([this](std::string_view line) {
      std::lock_guard lk(logMu);
      logs.emplace_back(line);
    });
  }
  // Runs before the members are destroyed, so the sink that writes to logs is replaced while logs
  // and its mutex still exist.
  ~CloudApp() { core::SetLogSink(oldSink); }

  // Requests come from the main computer unless a test says otherwise. The Host header matters
  // because the address Google sends the browser back to has the same host and port.
  http::Answer call(const std::string& method, const std::string& target, const char* from = kHere,
                    const std::string& host = "127.0.0.1:8123") {
    Request q = app.req(method, target, "", from);
    if (!host.empty()) q.headers.set("Host", host);
    return http::answer(app.h, q);
  }
  core::Json status() { return json(call("GET", "/api/backup"))["cloud"]; }

  // Signs in through start, Google's consent and done; answers the page.
  http::Answer signIn(const std::string& email = "owner@example.com") {
    google.setEmail(email);
    auto start = call("POST", "/api/backup/gdrive/start");
    EXPECT_EQ(start.status, 200) << start.body;
    // Plays the owner agreeing in the browser. It gives the state that start put in the address
    // and a code to hand to done.
    auto consent = google.approve(json(start)["url"].get<std::string>());
    EXPECT_FALSE(consent.Code.empty());
    return call("GET", "/api/backup/gdrive/done?state=" + consent.State + "&code=" + consent.Code);
  }
  // Signs in and waits for the first copy to finish.
  void connect(const std::string& email = "owner@example.com") {
    auto page = signIn(email);
    // A failed ASSERT here leaves connect only; the test that called it carries on.
    ASSERT_NE(page.body.find("Google Drive connected"), std::string::npos) << page.body;
    // Both parts are needed: before the copy has begun the server is not busy either, but then
    // there is no lastAt.
    ASSERT_TRUE(eventually([&] { return !app.srv->gdState().busy && status().contains("lastAt"); }));
    // The copy holds sync until it has stored its outcome.
    std::lock_guard wait(app.srv->gdState().sync);
  }
  // Throws when no link is stored, so read it before disconnecting.
  std::string folder() { return gdLink(*app.srv).value().Folder; }
  std::vector<FakeGoogle::StoredFile> backups() { return google.filesIn(folder()); }
  // Counts the PUT requests in the fake's list of calls, not the files it kept.
  int uploads() {
    auto c = google.calls();
    return static_cast<int>(std::count(c.begin(), c.end(), "PUT /upload/drive/v3/files"));
  }
  // Shows whether Google was asked for a token at all, which tells a copy that was tried from one
  // that was skipped.
  int tokenCalls() {
    auto c = google.calls();
    return static_cast<int>(std::count(c.begin(), c.end(), "POST /token"));
  }
  std::string allLogs() {
    std::lock_guard lk(logMu);
    std::string out;
    for (const auto& l : logs) out += l + "\n";
    return out;
  }
};

TEST(GDriveRoutes, ABuildWithoutAClientOffersNothing) {
  CloudApp t(false);
  auto start = t.call("POST", "/api/backup/gdrive/start");
  EXPECT_EQ(start.status, 400);
  EXPECT_EQ(json(start),
            core::Json::parse(R"({"error":"Google Drive backup is not switched on in this copy.","code":"gd_unset"})"));
  auto now = t.call("POST", "/api/backup/gdrive/now");
  EXPECT_EQ(now.status, 400);
  EXPECT_EQ(json(now), core::Json::parse(R"({"error":"Google Drive is not connected.","code":"gd_off"})"));
  // A link left from a build that had one is cleared.
  putGDLink(*t.app.srv, GDriveLink{"1//old", "old@example.com"});
  auto off = t.call("POST", "/api/backup/gdrive/off");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(json(off),
            core::Json::parse(
                R"({"available":false,"connected":false,"keySaved":false,"busy":false,"folder":"Zelmora Backup"})"));
  EXPECT_EQ(t.app.st().Setting("gdrive"), "");
  // No client: the schedule does not even wait.
  runCloud(*t.app.srv, core::Signal(), [] { return true; });
}

TEST(GDriveRoutes, OnlyTheMainComputerLinksGoogleDrive) {
  CloudApp t;
  // Each entry is a method and a target, split at the space below. The state of "done" is not a
  // real one, yet the answer is 403, so the computer is checked first.
  for (const char* route : {"POST /api/backup/gdrive/start", "GET /api/backup/gdrive/done?state=x",
                            "POST /api/backup/gdrive/now", "POST /api/backup/gdrive/off"}) {
    std::string r = route;
    auto a = t.call(r.substr(0, r.find(' ')), r.substr(r.find(' ') + 1), kPhone);
    EXPECT_EQ(a.status, 403) << route;
    EXPECT_EQ(json(a)["code"], "main_only") << route;
  }
}

TEST(GDriveRoutes, SignInCopiesTheNewestBackupAndKeepsTheTokenSealed) {
  CloudApp t;
  // Made before the sign-in, so the first copy has a backup to take and need not make one.
  backup::Entry made = t.bk->Make(core::Signal(), "manual");
  EXPECT_EQ(t.status(),
            core::Json::parse(
                R"({"available":true,"connected":false,"keySaved":false,"busy":false,"folder":"Zelmora Backup"})"));

  auto start = t.call("POST", "/api/backup/gdrive/start");
  ASSERT_EQ(start.status, 200) << start.body;
  const std::string url = json(start)["url"];
  auto consent = t.google.approve(url);
  ASSERT_FALSE(consent.Code.empty()) << url;
  // The same host and port as in the Host header that call sends.
  EXPECT_EQ(consent.Redirect, "http://127.0.0.1:8123/api/backup/gdrive/done");
  auto page = t.call("GET", "/api/backup/gdrive/done?state=" + consent.State + "&code=" + consent.Code);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.headers.get("Cache-Control"), "no-store");
  EXPECT_NE(page.body.find("<title>Google Drive</title>"), std::string::npos);
  EXPECT_NE(page.body.find("Every day your backup will go to your Google Drive by itself."), std::string::npos);
  EXPECT_NE(page.body.find("You can close this tab. · यह टैब बंद कर सकते हैं।"), std::string::npos);

  // The first copy runs by itself: the newest backup, byte for byte, under
  // the shop's file name, in the folder it made.
  ASSERT_TRUE(eventually([&] { return t.status().contains("lastAt"); })) << t.status();
  // Held to the end of the test, so no other copy can run while the files and uploads are counted.
  std::lock_guard settled(t.app.srv->gdState().sync);
  auto files = t.backups();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, t.bk->FileName(made, "Shree Stores"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole backup.
  EXPECT_TRUE(files[0].Content == fileBytes(made.Path));
  auto folders = t.google.folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].Name, "Zelmora Backup");
  core::Json st = t.status();
  EXPECT_EQ(st["connected"], true);
  EXPECT_EQ(st["email"], "owner@example.com");
  EXPECT_FALSE(st.contains("errCode"));
  EXPECT_NE(t.app.st().Setting("backup_out"), "");
  // Nothing else went up: only the one backup, and no Recovery Key.
  EXPECT_EQ(t.uploads(), 1);

  // The refresh token is stored sealed under the company's key, and never logged.
  const std::string refresh = t.google.refreshTokens().back();
  const std::string stored = t.app.st().Setting("gdrive");
  EXPECT_EQ(stored.find(refresh), std::string::npos) << stored;
  std::string sealed = core::Json::parse(stored)["refresh"];
  // Finding no plain token in the setting is not enough; the sealed text must also open to the
  // same token under the data key.
  EXPECT_EQ(gdrive::UnsealToken(kDataKey, sealed), refresh);
  EXPECT_EQ(t.allLogs().find(refresh), std::string::npos);

  // A state works once.
  auto again = t.call("GET", "/api/backup/gdrive/done?state=" + consent.State + "&code=" + consent.Code);
  EXPECT_NE(again.body.find("Not connected"), std::string::npos);
}

TEST(GDriveRoutes, FailedSignInsShowTheNotConnectedPage) {
  // Declared before the app, so the clock is still there when the app and its tasks end.
  testing::FakeTime time(core::Time(std::chrono::seconds(1796000000)));
  CloudApp t;
  // Google's redirect carried an error: recorded as denied.
  auto start = t.call("POST", "/api/backup/gdrive/start");
  auto consent = t.google.approve(json(start)["url"].get<std::string>());
  // The state is a real one, so the refusal can be tied to this sign-in and recorded.
  auto denied = t.call("GET", "/api/backup/gdrive/done?state=" + consent.State + "&error=access_denied");
  EXPECT_NE(denied.body.find("Google sign-in did not finish."), std::string::npos);
  EXPECT_EQ(t.status()["errCode"], "gd_denied");
  EXPECT_EQ(t.status()["connected"], false);

  // Unknown, used and 31-minute-old states change nothing.
  auto unknown = t.call("GET", "/api/backup/gdrive/done?state=nope&code=" + consent.Code);
  EXPECT_NE(unknown.body.find("Not connected"), std::string::npos);
  // The denied answer above used up this state, so even a code from Google no longer helps.
  auto used = t.call("GET", "/api/backup/gdrive/done?state=" + consent.State + "&code=" + consent.Code);
  EXPECT_NE(used.body.find("Not connected"), std::string::npos);
  EXPECT_EQ(t.status()["errCode"], "gd_denied");

  start = t.call("POST", "/api/backup/gdrive/start");  // a new sign-in clears the error
  EXPECT_FALSE(t.status().contains("errCode"));
  consent = t.google.approve(json(start)["url"].get<std::string>());
  time.clock.advance(std::chrono::minutes(31));
  auto old = t.call("GET", "/api/backup/gdrive/done?state=" + consent.State + "&code=" + consent.Code);
  EXPECT_NE(old.body.find("Not connected"), std::string::npos);
  // A sign-in that is too old leaves no error code behind, unlike one that Google denied.
  EXPECT_FALSE(t.status().contains("errCode"));
  // None of the attempts so far got as far as trading a code for a token.
  EXPECT_EQ(t.tokenCalls(), 0);

  // Google refuses the code (spent already): its code is shown.
  start = t.call("POST", "/api/backup/gdrive/start");
  consent = t.google.approve(json(start)["url"].get<std::string>());
  auto spent = t.google.approve(json(start)["url"].get<std::string>());
  (void)spent;
  // From here the fake leaves the refresh token out of its answer. Later copies could not run
  // without one, so the sign-in ends as gd_failed and no link is stored.
  t.google.omitRefreshToken(true);
  auto noRefresh = t.call("GET", "/api/backup/gdrive/done?state=" + consent.State + "&code=" + consent.Code);
  EXPECT_NE(noRefresh.body.find("Not connected"), std::string::npos);
  EXPECT_EQ(t.status()["errCode"], "gd_failed");
  EXPECT_EQ(t.status()["connected"], false);
  EXPECT_EQ(t.app.st().Setting("gdrive"), "");
}

TEST(GDriveRoutes, SigningInAgainKeepsTheFolderOfTheSameAccountOnly) {
  CloudApp t;
  t.bk->Make(core::Signal(), "manual");
  // The two spellings differ only in capitals and count as one account, so the folder is used
  // again. Another address gets a folder of its own.
  t.connect("Owner@Example.com");
  const std::string first = t.folder();
  t.connect("owner@EXAMPLE.com");
  EXPECT_EQ(t.folder(), first);
  EXPECT_EQ(t.google.folders().size(), 1u);
  t.connect("someone.else@example.com");
  EXPECT_NE(t.folder(), first);
  EXPECT_EQ(t.google.folders().size(), 2u);
  EXPECT_EQ(t.status()["email"], "someone.else@example.com");
}

TEST(GDriveRoutes, TheFolderKeepsTheNewestTenBackups) {
  CloudApp t;
  t.bk->Make(core::Signal(), "manual");
  t.connect();
  const std::string folder = t.folder();
  std::vector<std::string> older;
  // The ids are kept in the order of making, oldest first. The ending is in capitals here, and the
  // files still count as backups.
  for (int i = 0; i < 10; ++i) older.push_back(t.google.addFile(folder, "old " + std::to_string(i) + ".ZLMBAK"));
  // Not a backup, so it neither counts towards the ten nor gets deleted.
  std::string key = t.google.addFile(folder, "Shree Stores Recovery Key.txt");
  // 1 + 10 + the new one: 12 backups, the two oldest go.
  auto now = t.call("POST", "/api/backup/gdrive/now");
  ASSERT_EQ(now.status, 200) << now.body;
  auto left = t.backups();
  ASSERT_EQ(left.size(), 11u);  // ten backups and the other file
  // The first upload and the oldest prefilled file were the two oldest.
  EXPECT_TRUE(t.google.file(key).has_value());
  EXPECT_FALSE(t.google.file(older[0]).has_value());
  // Nine of the prefilled files stay, which with the new upload makes ten.
  for (std::size_t i = 1; i < older.size(); ++i) EXPECT_TRUE(t.google.file(older[i]).has_value()) << i;
  // The first upload had the shop's name too, so a count of one shows that it is the one that
  // went.
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const auto& f) { return f.Name.find("Shree Stores backup") != std::string::npos; }),
            1);  // the new one
  EXPECT_EQ(json(now)["connected"], true);
}

TEST(GDriveRoutes, TheScheduleCopiesEachNewDailyBackupOnce) {
  CloudApp t;
  t.connect();  // no backup yet: the first copy made a manual one
  EXPECT_EQ(t.uploads(), 1);
  // No automatic backup yet: nothing to do.
  cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled);
  EXPECT_EQ(t.uploads(), 1);
  // "auto" marks the daily kind, the only one the schedule copies.
  backup::Entry daily = t.bk->Make(core::Signal(), "auto");
  cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled);
  EXPECT_EQ(t.uploads(), 2);
  // The link remembers the name of the last backup copied. That is how the next round knows there
  // is nothing new to send.
  EXPECT_EQ(gdLink(*t.app.srv)->LastName, daily.Name);
  cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled);
  t.bk->Make(core::Signal(), "manual");  // not a daily one
  cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled);
  EXPECT_EQ(t.uploads(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // backups are named by the second
  backup::Entry next = t.bk->Make(core::Signal(), "auto");
  cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled);
  EXPECT_EQ(t.uploads(), 3);
  // The file added last is the newest daily backup, not the manual one made before it.
  EXPECT_EQ(t.backups().back().Name, t.bk->FileName(next, "Shree Stores"));
}

TEST(GDriveRoutes, AnInterruptedUploadCountsForNothingAndIsTriedAgain) {
  CloudApp t;
  t.connect();
  const auto before = t.status();
  backup::Entry daily = t.bk->Make(core::Signal(), "auto");
  // Only one upload breaks off, so the round after it can succeed without a reset.
  t.google.interruptNextUpload();
  // The failure reaches the caller as an exception, and is also stored in the link for the status
  // to show.
  EXPECT_ANY_THROW(cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled));
  EXPECT_EQ(t.backups().size(), 1u);  // only the first copy
  auto link = gdLink(*t.app.srv);
  // The name must not move on before the upload is complete, or the next round would take this
  // backup as done and leave it out.
  EXPECT_NE(link->LastName, daily.Name);
  EXPECT_EQ(t.status()["lastAt"], before["lastAt"]);
  // A dropped connection may show up as a failed copy or as no connection, so both codes are
  // accepted.
  EXPECT_TRUE(link->ErrCode == "gd_failed" || link->ErrCode == "gd_offline") << link->ErrCode;
  EXPECT_FALSE(link->ErrAt.empty());
  // The next round uploads it whole.
  cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled);
  auto files = t.backups();
  ASSERT_EQ(files.size(), 2u);
  // The content is compared as well, so a partial file under the right name would not pass.
  EXPECT_TRUE(files.back().Content == fileBytes(daily.Path));
  EXPECT_EQ(gdLink(*t.app.srv)->LastName, daily.Name);
  EXPECT_FALSE(t.status().contains("errCode"));
}

// Each refusal from Google becomes a 400 with a sentence and a code of our own, whatever status
// Google sent. The code then stays in the status until a copy succeeds.
TEST(GDriveRoutes, CopyFailuresAnswerTheirCodes) {
  CloudApp t;
  t.connect();
  struct Case {
    FakeGoogle::Refusal refusal;
    std::string code, text;
  } cases[] = {
      {{403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded."},
       "gd_full",
       "Your Google Drive is full. Free some space in it, or get more space from Google."},
      {{500, "backendError", "Backend Error"}, "gd_failed", "Google Drive did not take the backup."},
  };
  for (const auto& c : cases) {
    // Holds for the next request only, so each case starts with a fake that answers as usual.
    t.google.refuseNext(c.refusal);
    auto a = t.call("POST", "/api/backup/gdrive/now");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(json(a), (core::Json{{"error", c.text}, {"code", c.code}}));
    EXPECT_EQ(t.status()["errCode"], c.code);
    EXPECT_TRUE(t.status().contains("errAt"));
  }
  ASSERT_EQ(t.call("POST", "/api/backup/gdrive/now").status, 200);
  EXPECT_FALSE(t.status().contains("errCode"));
  EXPECT_FALSE(t.status().contains("errAt"));
}

TEST(GDriveRoutes, GoogleOutOfReachIsOffline) {
  // A link stored while Google answered; then nothing answers.
  std::unique_ptr<FakeGoogle> gone = std::make_unique<FakeGoogle>();
  std::string base = gone->base();
  // Ends the fake, so nothing answers at the address kept in base. The app's own fake is running
  // but is not used.
  gone.reset();
  CloudApp t(true, base);
  // Stored directly, because signing in would need a Google that answers.
  putGDLink(*t.app.srv, GDriveLink{"1//refresh", "owner@example.com"});
  auto a = t.call("POST", "/api/backup/gdrive/now");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(json(a),
            core::Json::parse(R"({"error":"Could not reach Google. Check the internet.","code":"gd_offline"})"));
  EXPECT_EQ(t.status()["errCode"], "gd_offline");
}

TEST(GDriveRoutes, AfterAccessIsRemovedOnlyCopyNowStillTries) {
  CloudApp t;
  t.connect();
  t.google.revokeAll();
  // Gives the schedule something new to copy, so that its silence below can only come from the
  // removed access.
  t.bk->Make(core::Signal(), "auto");
  auto a = t.call("POST", "/api/backup/gdrive/now");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(json(a)["code"], "gd_revoked");
  EXPECT_EQ(json(a)["error"], "Google Drive access was removed. Please sign in with Google again.");
  EXPECT_EQ(t.status()["errCode"], "gd_revoked");
  const int tokens = t.tokenCalls();
  cloudSync(*t.app.srv, core::Signal(), CloudMode::kScheduled);  // waits for a sign-in
  // No token was asked for, so the round stopped before reaching Google.
  EXPECT_EQ(t.tokenCalls(), tokens);
  EXPECT_EQ(t.call("POST", "/api/backup/gdrive/now").status, 400);
  // Copying by hand asks Google once more, even though the last answer was that access is gone.
  EXPECT_EQ(t.tokenCalls(), tokens + 1);
  // Signing in again mends it.
  t.connect();
  EXPECT_FALSE(t.status().contains("errCode"));
}

TEST(GDriveRoutes, DisconnectingRevokesAndForgetsTheLink) {
  CloudApp t;
  t.connect();
  const std::string refresh = t.google.refreshTokens().back();
  const std::size_t files = t.backups().size();
  // Read now, because folder() needs the link that is about to go.
  const std::string folder = t.folder();
  auto off = t.call("POST", "/api/backup/gdrive/off");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(json(off)["connected"], false);
  EXPECT_EQ(json(off)["available"], true);
  // The token is given up at Google too, not only forgotten here.
  EXPECT_EQ(t.google.revoked(), std::vector<std::string>{refresh});
  EXPECT_EQ(t.app.st().Setting("gdrive"), "");
  EXPECT_EQ(t.google.filesIn(folder).size(), files);  // the copies stay in Drive
  auto now = t.call("POST", "/api/backup/gdrive/now");
  EXPECT_EQ(json(now)["code"], "gd_off");
}

TEST(GDriveRoutes, ALinkThatDoesNotOpenCountsAsNone) {
  CloudApp t;
  // Three ways a link can be unreadable: not JSON at all, no token in it, and a token that was
  // never sealed. Each counts as not connected and raises no error.
  for (const char* stored : {"not json", R"({"email":"a@b.c"})", R"({"refresh":"1//plain-token"})"}) {
    t.app.st().PutSetting("gdrive", stored);
    EXPECT_FALSE(gdLink(*t.app.srv).has_value()) << stored;
    EXPECT_EQ(t.status()["connected"], false) << stored;
  }
  // Sealed under another company's key.
  t.app.st().PutSetting("gdrive", core::Json{{"refresh", gdrive::SealToken(std::string(32, '\x07'), "1//x")}}.dump());
  EXPECT_FALSE(gdLink(*t.app.srv).has_value());
}

TEST(GDriveRoutes, TheScheduleWaitsFiveMinutesThenAnHour) {
  CloudApp t;
  t.connect();
  // A clock of its own, handed to runCloud, so the test moves the schedule without touching the
  // app's time.
  core::FakeClock clock(core::Time(std::chrono::seconds(1796000000)));
  core::Signal done;
  bool ready = false;
  std::mutex readyMu;
  // The thread uses the locals of this test by reference, so it has to be joined before they go.
  std::thread loop([&] {
    runCloud(
        *t.app.srv, done,
        [&] {
          std::lock_guard lk(readyMu);
          return ready;
        },
        clock);
  });
  t.bk->Make(core::Signal(), "auto");
  // The upload made by connect is counted here, so the checks below look only at what the schedule
  // adds.
  const int first = t.uploads();
  // Waits until the loop is asleep on the clock. Moving the time on earlier would start its wait
  // from the later time, and the minutes would no longer add up.
  clock.awaitSleepers(1);
  clock.advance(std::chrono::minutes(4));
  clock.awaitSleepers(1);
  EXPECT_EQ(t.uploads(), first);
  // At 5 minutes a round, but the company is not set up yet: nothing.
  clock.advance(std::chrono::minutes(1));
  clock.awaitSleepers(1);
  // This round has passed without a copy although a daily backup is waiting, and the next one is
  // an hour away.
  EXPECT_EQ(t.uploads(), first);
  {
    // The loop's thread reads the flag under the same lock.
    std::lock_guard lk(readyMu);
    ready = true;
  }
  clock.advance(std::chrono::minutes(59));
  clock.awaitSleepers(1);
  EXPECT_EQ(t.uploads(), first);
  // The sixtieth minute since the last round. The upload runs on the other thread, so the next
  // check waits in real time.
  clock.advance(std::chrono::minutes(1));
  EXPECT_TRUE(eventually([&] { return t.uploads() == first + 1; }));
  // Closing the signal ends the loop's wait; without it the join would never return.
  done.close();
  loop.join();
}

}  // namespace
}  // namespace zlm::api
