// Data counts and clearing through the routes: only on the main computer,
// only after the confirm word and a mode, and only behind a safety copy that
// holds what was cleared.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app_fixture.h"
#include "backup/backup.h"
#include "core/files.h"
#include "core/log.h"
#include "sqlite/dbfile.h"
#include "support/fake_time.h"
#include "support/shop_rows.h"

namespace zlm::api {
namespace {

using namespace std::chrono_literals;
using testapp::App;
using testapp::json;
using testapp::kHere;
using testapp::kPhone;

// One key serves both sides: the fixture hands it to the backup service, and openSafetyBackup
// opens the resulting files with it.
const std::string kClearDataKey(32, '\x2b');

// The database inside a safety backup.
std::shared_ptr<sqlite::Db> openSafetyBackup(const std::string& path) {
  // The extracted database goes beside the backup, so "x.zlmbak" gives "x.zlmbak.opened" in the
  // same folder. A call to copies() after this would count that file too.
  const std::string body = path + ".opened";
  // What Extract returns is the key of the extracted database, and it is needed to open that file.
  const std::string key = backup::Extract(path, kClearDataKey, body);
  return sqlite::OpenFile(body, key, true);
}

// A shop with a row in every table, its backup service in the store's
// folder, and everyone signed in as the owner (login mode "off").
struct ClearApp {
  // Declared first, so it is built before the other members and destroyed after them; the clock
  // and log callbacks below depend on it or on this object staying in place.
  App app;
  std::shared_ptr<backup::Service> bk;
  // Whether the writer was free while the safety copy was being made.
  std::atomic<bool> writerFreeDuringCopy{false};
  // Lines caught by the log sink; both the sink and logged() take logsMu before touching them.
  std::vector<std::string> logs;
  std::mutex logsMu;
  // The sink that was in place before this fixture, put back by the destructor.
  core::LogSink oldSink;

  ClearApp() {
    // The rows go in through one write transaction before the backup service exists, so each test
    // starts from the counts in kSeeded.
    sqlite::InTx(app.st().writer(), [](sqlite::WriteTx& tx) { tx.execScript(testing::kShopRows); });
    backup::Config c;
    c.DataDir = app.db.dir.path();
    c.DBPath = app.db.dir / "zelmora.db";
    c.Store = app.db.st;
    c.Key = kClearDataKey;
    // Read once per copy, after the copy's lock and before the copy.
    c.Now = [this] {
      // A wait of 0ms makes this a probe: it succeeds only if nobody holds the writer at this
      // moment. The flag starts false and is never reset, so a false value tells something only
      // after a copy has really been made.
      if (app.st().writer().tryAcquire(0ms)) writerFreeDuringCopy = true;
      // Time comes from the program clock, so a test that fixes that clock also fixes the time in
      // the copy's name.
      return core::ProgramClock().now();
    };
    bk = backup::Service::New(c);
    BackupConfig abc;
    abc.Service = bk;
    abc.DataDir = c.DataDir;
    app.srv->UseBackup(abc);
    app.mode("off");
    app.ready();
    // Installed last, so lines logged while the fixture was being set up are not collected. The
    // callback keeps a pointer to this object, which is why the destructor must take it out again
    // before logs and logsMu go away.
    oldSink = core::SetLogSink([this](std::string_view l) {
      std::lock_guard lk(logsMu);
      logs.emplace_back(l);
    });
    core::SetLogConsole(false);
  }
  ~ClearApp() {
    // The old sink returns before any member is destroyed, so no later log line can reach a dead
    // vector.
    core::SetLogSink(oldSink);
    core::SetLogConsole(true);
  }
  std::string backups() const { return app.db.dir / "backups"; }
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, opening a folder that is missing, or a plain file in its place, gives
    // an empty loop instead of an exception. That lets a test read "no copy was made" as an empty
    // list.
    for (const auto& e : std::filesystem::directory_iterator(backups(), ec)) out.push_back(e.path().string());
    return out;
  }
  // Asks the route rather than the database, so the tests see the numbers a browser on the main
  // computer would get.
  core::Json counts() { return json(app.call("GET", "/api/data/counts", "", kHere)); }
  // Matches any part of a line, so a test can look for the fixed beginning of a message whose end
  // varies.
  bool logged(std::string_view part) {
    std::lock_guard lk(logsMu);
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

// What the counts route reports for the rows of kShopRows; a refused or failed clearing must leave
// exactly this.
const core::Json kSeeded = core::Json::parse(R"({"bills":2,"entries":1,"items":2,"groups":2,"parties":2,"people":1})");

// A refusal must come before the safety copy, so every case checks the answer, the unchanged
// counts and the empty backups folder.
TEST(ClearRoutes, RefusalsDeleteNothingAndMakeNoCopy) {
  // The cases cover the place (403), the confirm word, the mode and the body itself (400).
  // "DELETED" shows that the whole word is compared and not its beginning, and "Bills" that the
  // mode, unlike the word, is taken with its exact case.
  struct Case {
    const char* what;
    const char* from;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"from a phone", kPhone, R"({"what":"bills","confirm":"DELETE"})", 403,
       R"({"error":"Backups can be taken and brought back only on the main computer.","code":"main_only"})"},
      {"a longer word", kHere, R"({"what":"bills","confirm":"DELETED"})", 400, R"({"error":"Type DELETE to confirm."})"},
      {"no word", kHere, R"({"what":"all","confirm":""})", 400, R"({"error":"Type DELETE to confirm."})"},
      {"no word at all", kHere, R"({"what":"all"})", 400, R"({"error":"Type DELETE to confirm."})"},
      {"a mode with a capital", kHere, R"({"what":"Bills","confirm":"DELETE"})", 400,
       R"({"error":"Choose what to clear."})"},
      {"another mode", kHere, R"({"what":"everything","confirm":"delete"})", 400,
       R"({"error":"Choose what to clear."})"},
      {"an unreadable body", kHere, "what=bills", 400,
       R"({"error":"The request could not be read. Please try again."})"},
      {"a mode of the wrong type", kHere, R"({"what":1,"confirm":"DELETE"})", 400,
       R"({"error":"The request could not be read. Please try again."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new shop for each case, so a copy or a deletion from one case cannot hide in the next.
    ClearApp t;
    auto a = t.app.call("POST", "/api/data/clear", c.body, c.from);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(json(a), core::Json::parse(c.answer));
    EXPECT_EQ(t.counts(), kSeeded);
    EXPECT_TRUE(t.copies().empty());
  }
  // Reading the counts is bound to the main computer as well, not just clearing.
  ClearApp t;
  auto a = t.app.call("GET", "/api/data/counts", "", kPhone);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(json(a)["code"], "main_only");
}

// Follows one successful clearing through everything it leaves behind: the answer, the new counts,
// the copy on disk, the log line and the message to open browsers.
TEST(ClearRoutes, ClearingMakesASafetyCopyFirstAndPublishesData) {
  // "bills" takes the entries along with the bills and keeps items, groups, parties and people;
  // "all" brings every count to 0. The first body also shows that the word may be in small letters
  // with white space around it.
  struct Case {
    const char* body;
    const char* mode;
    const char* after;
  } cases[] = {
      {R"({"what":"bills","confirm":"  delete\n"})", "bills",
       R"({"bills":0,"entries":0,"items":2,"groups":2,"parties":2,"people":1})"},
      {R"({"what":"all","confirm":"DELETE"})", "all",
       R"({"bills":0,"entries":0,"items":0,"groups":0,"parties":0,"people":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ClearApp t;
    EXPECT_EQ(t.counts(), kSeeded);
    // Subscribed before the request, since the test looks for the message that the clearing itself
    // publishes.
    auto [ch, cancel] = t.app.srv->hub().subscribe();
    auto a = t.app.call("POST", "/api/data/clear", c.body, kHere);
    ASSERT_EQ(a.status, 200) << a.body;
    core::Json made = json(a)["backup"];
    std::string name = made["name"];
    // The plain form without a number at the end: the folder is new, so no earlier copy can have
    // taken the name.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(safety-\d{8}-\d{6}\.zlmbak)"))) << name;
    EXPECT_EQ(made["kind"], "safety");
    EXPECT_EQ(t.counts(), core::Json::parse(c.after));

    // The copy holds the shop as it was before.
    auto copy = openSafetyBackup(t.backups() + "/" + name);
    EXPECT_EQ(copy->with([](sqlite::Conn& q) { return q.oneInt("SELECT count(*) FROM sales"); }), 2);
    EXPECT_EQ(copy->with([](sqlite::Conn& q) { return q.oneInt("SELECT count(*) FROM items"); }), 2);
    copy->close();
    // The size in the answer must be that of the finished file, not of the database it was made
    // from.
    EXPECT_EQ(made["size"], static_cast<int64_t>(std::filesystem::file_size(t.backups() + "/" + name)));
    // No bill could be saved between the copy and the clearing.
    EXPECT_FALSE(t.writerFreeDuringCopy);
    EXPECT_TRUE(t.logged("data cleared (" + std::string(c.mode) + "); safety backup " + name));

    std::vector<std::string> topics;
    bool closed = false;
    ch->take(topics, closed);
    // Compared as a whole list, so a second topic or a repeated "data" would fail too.
    EXPECT_EQ(topics, std::vector<std::string>{"data"});
    cancel();
  }
}

// The safety copy's name has only seconds in it; a second clearing within
// the same second must not fail for the clock's sake.
TEST(ClearRoutes, TwoClearingsWithinOneSecondEachMakeTheirOwnCopy) {
  // Declared before the shop, so the clock already stands still when the fixture is built and
  // until it is gone. Both clearings then get the same second.
  testing::FakeTime time(core::Time(std::chrono::seconds(1798000000)));
  ClearApp t;
  auto first = t.app.call("POST", "/api/data/clear", R"({"what":"bills","confirm":"DELETE"})", kHere);
  ASSERT_EQ(first.status, 200) << first.body;
  auto second = t.app.call("POST", "/api/data/clear", R"({"what":"all","confirm":"DELETE"})", kHere);
  ASSERT_EQ(second.status, 200) << second.body;
  std::string one = json(first)["backup"]["name"], two = json(second)["backup"]["name"];
  // ".zlmbak" has 7 characters; without them the stem is left, so "safety-D-T.zlmbak" must be
  // followed by "safety-D-T-2.zlmbak".
  EXPECT_EQ(two, one.substr(0, one.size() - 7) + "-2.zlmbak");
  EXPECT_EQ(t.counts(), core::Json::parse(R"({"bills":0,"entries":0,"items":0,"groups":0,"parties":0,"people":0})"));
  // The first copy still holds the bills; the second what the first left.
  for (const auto& [name, bills] : {std::pair{one, 2}, std::pair{two, 0}}) {
    auto copy = openSafetyBackup(t.backups() + "/" + name);
    EXPECT_EQ(copy->with([](sqlite::Conn& q) { return q.oneInt("SELECT count(*) FROM sales"); }), bills) << name;
    copy->close();
    // Readable by the owner only, like the database.
    auto perms = std::filesystem::status(t.backups() + "/" + name).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << name;
  }
}

// The two ways to fail lie on either side of the copy: in the first nothing was copied, in the
// second the copy is complete and the deleting itself breaks. The shop must be whole after both.
TEST(ClearRoutes, AFailedCopyOrStatementDeletesNothing) {
  {
    SCOPED_TRACE("the copy fails");
    ClearApp t;
    // A file where the backups folder would go.
    std::ofstream(t.backups()) << "in the way";
    auto a = t.app.call("POST", "/api/data/clear", R"({"what":"all","confirm":"DELETE"})", kHere);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(json(a), core::Json::parse(R"({"error":"A safety backup could not be made, so nothing was deleted. Please try again.","code":"no_safety"})"));
    EXPECT_EQ(t.counts(), kSeeded);
    // Only the beginning is checked, because the rest is the error text of the failed copy.
    EXPECT_TRUE(t.logged("safety backup before clearing data: "));
  }
  {
    SCOPED_TRACE("a statement fails");
    ClearApp t;
    t.app.st().writer().with([](sqlite::Conn& w) {
      // RAISE(ABORT) undoes just the statement that hit it and leaves the transaction open.
      // Deletes that ran earlier in the same clearing are undone only by rolling back the whole
      // transaction, and the unchanged counts below prove that.
      w.execScript("CREATE TRIGGER keep BEFORE DELETE ON people BEGIN SELECT RAISE(ABORT, 'kept'); END");
    });
    auto a = t.app.call("POST", "/api/data/clear", R"({"what":"all","confirm":"DELETE"})", kHere);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(t.counts(), kSeeded);
    // The safety copy stays.
    EXPECT_EQ(t.copies().size(), 1u);
  }
}

// A backup by hand shows in the status and downloads whole under the shop's
// name; other devices and names that are not backups get nothing.
TEST(BackupRoutes, MakeListAndDownload) {
  ClearApp t;
  // The name has a slash and a colon, which do not suit a file name, and letters outside ASCII,
  // which need the encoded form of the header.
  t.app.st().PutSetting("shop_name", "Asha/Stores: ऋषि");
  for (const char* target : {"/api/backup", "/api/backup/file/x.zlmbak"}) {
    auto a = t.app.call("GET", target, "", kPhone);
    EXPECT_EQ(a.status, 403) << target;
    EXPECT_EQ(json(a)["code"], "main_only");
  }
  EXPECT_EQ(t.app.call("POST", "/api/backup/make", "", kPhone).status, 403);
  // A refused "make" must not even create the folder.
  EXPECT_FALSE(std::filesystem::exists(t.backups()));

  auto none = t.app.call("GET", "/api/backup", "", kHere);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(json(none)["last"], nullptr);
  EXPECT_EQ(json(none)["backups"], core::Json::array());

  auto made = t.app.call("POST", "/api/backup/make", "", kHere);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string name = json(made)["name"];
  EXPECT_EQ(json(made)["kind"], "manual");
  auto status = t.app.call("GET", "/api/backup", "", kHere);
  EXPECT_EQ(json(status)["last"], json(made));
  // The answer to "make", the "last" field and the entry in the list must be the same object, so a
  // page can use any of them alike.
  EXPECT_EQ(json(status)["backups"], core::Json::array({json(made)}));

  auto file = t.app.call("GET", "/api/backup/file/" + name, "", kHere);
  ASSERT_EQ(file.status, 200);
  std::string want;
  ASSERT_TRUE(core::ReadFile(t.backups() + "/" + name, want));
  // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
  EXPECT_TRUE(file.body == want) << "the download differs from the file";
  EXPECT_EQ(file.headers.get("Cache-Control"), "no-store");
  const std::string created = json(made)["created"];
  // Cuts the day, hour and minute out of the time: "2025-03-01T14:05:09" becomes "2025-03-01
  // 1405".
  const std::string when = created.substr(0, 10) + " " + created.substr(11, 2) + created.substr(14, 2);
  // The plain name carries one underscore for each byte outside ASCII: three characters of 3 bytes
  // make 9. The slash has become a space and the colon is gone. The second name keeps the letters,
  // percent-encoded as UTF-8.
  EXPECT_EQ(file.headers.get("Content-Disposition"),
            "attachment; filename=\"Asha Stores _________ backup " + when +
                ".zlmbak\"; filename*=UTF-8''Asha%20Stores%20%E0%A4%8B%E0%A4%B7%E0%A4%BF%20backup%20" +
                when.substr(0, 10) + "%20" + when.substr(11) + ".zlmbak");

  // A well-formed name with no file behind it, a path out of the folder with its slash encoded,
  // and the name of the database itself must all answer 404.
  for (const char* bad : {"manual-20250301-140509.zlmbak", "..%2Fzelmora.db", "zelmora.db"}) {
    EXPECT_EQ(t.app.call("GET", std::string("/api/backup/file/") + bad, "", kHere).status, 404) << bad;
  }
}

// A download that broke goes on where it broke, and a copy the browser
// holds already costs no body: one byte range (206), a range past the end
// (416, in the answer's language), and the validators with their
// conditions, If-Range among them.
TEST(BackupRoutes, ADownloadTakesOneRangeAndItsConditions) {
  ClearApp t;
  auto made = t.app.call("POST", "/api/backup/make", "", kHere);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string target = "/api/backup/file/" + std::string(json(made)["name"]);
  std::string full;
  ASSERT_TRUE(core::ReadFile(t.backups() + "/" + std::string(json(made)["name"]), full));
  const int64_t n = static_cast<int64_t>(full.size());
  // The fixed ranges below, such as 10-19, need a file well longer than their ends.
  ASSERT_GT(n, 100);
  auto get = [&](const std::vector<std::pair<std::string, std::string>>& headers, const std::string& query = "") {
    Request q = t.app.req("GET", target + query, "", kHere);
    for (const auto& [k, v] : headers) q.headers.set(k, v);
    return http::answer(t.app.h, q);
  };
  auto whole = get({});
  ASSERT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == full);
  EXPECT_EQ(whole.headers.get("Accept-Ranges"), "bytes");
  const std::string tag = whole.headers.get("ETag");
  const std::string modified = whole.headers.get("Last-Modified");
  // A strong tag starts with the quote and a weak one with W/. If-Range needs a strong one, or
  // resuming would never match.
  ASSERT_EQ(tag.front(), '"');
  ASSERT_FALSE(modified.empty());
  const std::string total = "/" + std::to_string(n);

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    int64_t from, count;  // the bytes of the body (206, 200)
    std::string contentRange;
  } cases[] = {
      {"a middle range", {{"Range", "bytes=10-19"}}, 206, 10, 10, "bytes 10-19" + total},
      {"from an offset on", {{"Range", "bytes=" + std::to_string(n - 7) + "-"}}, 206, n - 7, 7,
       "bytes " + std::to_string(n - 7) + "-" + std::to_string(n - 1) + total},
      {"the last bytes", {{"Range", "bytes=-5"}}, 206, n - 5, 5,
       "bytes " + std::to_string(n - 5) + "-" + std::to_string(n - 1) + total},
      {"an end past the end", {{"Range", "bytes=3-" + std::to_string(n + 50)}}, 206, 3, n - 3,
       "bytes 3-" + std::to_string(n - 1) + total},
      {"a start past the end", {{"Range", "bytes=" + std::to_string(n) + "-"}}, 416, 0, 0, "bytes */" + std::to_string(n)},
      {"two ranges", {{"Range", "bytes=0-1,5-6"}}, 200, 0, n, ""},
      {"the same tag", {{"If-None-Match", tag}}, 304, 0, 0, ""},
      {"another tag", {{"If-None-Match", "\"0-0\""}}, 200, 0, n, ""},
      {"not changed since", {{"If-Modified-Since", modified}}, 304, 0, 0, ""},
      {"changed since", {{"If-Modified-Since", "Thu, 01 Jan 2015 00:00:00 GMT"}}, 200, 0, n, ""},
      {"a tag that does not match beats the time", {{"If-None-Match", "\"0-0\""}, {"If-Modified-Since", modified}},
       200, 0, n, ""},
      {"resumed from this copy", {{"Range", "bytes=10-19"}, {"If-Range", tag}}, 206, 10, 10, "bytes 10-19" + total},
      {"resumed from this copy's time", {{"Range", "bytes=10-19"}, {"If-Range", modified}}, 206, 10, 10,
       "bytes 10-19" + total},
      {"resumed from another copy", {{"Range", "bytes=10-19"}, {"If-Range", "\"0-0\""}}, 200, 0, n, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = get(c.headers);
    // The body may be a whole binary backup, so the failure message shows at most 200 bytes of it.
    ASSERT_EQ(a.status, c.status) << a.body.substr(0, 200);
    // Empty for 200 and 304, where no part of the file is announced.
    EXPECT_EQ(a.headers.get("Content-Range"), c.contentRange);
    // The tag comes with each of these answers, 304 and 416 included.
    EXPECT_EQ(a.headers.get("ETag"), tag);
    if (c.status == 206 || c.status == 200) {
      EXPECT_TRUE(a.body == full.substr(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.count)))
          << a.body.size() << " bytes";
    } else if (c.status == 304) {
      EXPECT_EQ(a.body, "");
    } else {
      // Only the 416 case gets here.
      EXPECT_EQ(json(a)["code"], "bad_range");
      EXPECT_EQ(json(a)["error"], "This part of the backup does not exist. Please download the whole file again.");
    }
  }
  // One byte further than the case above, and with a language in the address: the status stays and
  // only the words change.
  auto hindi = get({{"Range", "bytes=" + std::to_string(n + 1) + "-"}}, "?lang=hi");
  ASSERT_EQ(hindi.status, 416);
  EXPECT_EQ(json(hindi)["error"], "बैकअप का यह हिस्सा मौजूद नहीं है। कृपया पूरी फ़ाइल फिर से डाउनलोड करें।");
}

}  // namespace
}  // namespace zlm::api
