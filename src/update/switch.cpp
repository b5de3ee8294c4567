// The update journal, the data copies, the switch to a new program file and
// the way back. Runs in a process that has stopped serving.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/json.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/files.h"
#include "update/update.h"
#include "update/internal.h"

namespace fs = std::filesystem;

namespace zlm::update {

namespace {

constexpr int kRetries = 20;
constexpr auto kRetryWait = std::chrono::milliseconds(250);
constexpr auto kHealthWait = std::chrono::minutes(3);
constexpr auto kHealthStep = std::chrono::milliseconds(500);
constexpr auto kStopWait = std::chrono::seconds(15);

// Locked files (a process not yet ended) are retried for about 5 s.
// Windows refuses to replace or remove a program that runs, but lets it be
// renamed: the running program is always moved aside first, never written
// over.
void renameRetry(const std::string& from, const std::string& to) {
  int err = 0;
  for (int i = 0; i < kRetries; ++i) {
    if (core::RenameFile(from, to) == 0) return;
    err = errno;
    std::this_thread::sleep_for(kRetryWait);
  }
  throw core::Error(core::Format("moving %s to %s: %s", from, to, core::SysErrorText("rename", from, err)));
}

void removeRetry(const std::string& path) {
  int err = 0;
  for (int i = 0; i < kRetries; ++i) {
    if (core::RemoveFile(path) == 0) return;
    err = errno;
    if (err == ENOENT) return;
    std::this_thread::sleep_for(kRetryWait);
  }
  throw core::Error(core::SysErrorText("remove", path, err));
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(core::PathOf(from), std::ios::binary);
  if (!in) throw core::Error(core::Format("reading %s", from));
  std::string part = to + ".part";
  int fd = core::OpenFd(part, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) throw core::Error(core::Format("writing %s", part));
  bool ok = true;
  char buf[1 << 16];
  while (ok && in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    for (std::streamsize off = 0; ok && off < n;) {
      ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else off += w;
    }
  }
  if (in.bad()) ok = false;
  if (core::SyncFd(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  try {
    if (!ok) throw core::Error(core::Format("writing %s", part));
    removeRetry(to);
    renameRetry(part, to);
  } catch (...) {
    core::RemoveFile(part);
    throw;
  }
}

std::vector<std::string> allFiles(const Place& p) {
  std::vector<std::string> out = p.DBFiles;
  if (p.MoreFiles) {
    auto more = p.MoreFiles();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::string beforeDir(const Place& p) { return core::PathText(core::PathOf(p.DataDir) / "before-update"); }

// A path of the data folder or the copy folder: a folder and a relative
// name of the database file lists.
fs::path under(const std::string& dir, const std::string& name) { return core::PathOf(dir) / core::PathOf(name); }

std::string stamp(const core::Clock& clock) {
  std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
  std::tm tm = core::LocalTm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &tm);
  return buf;
}

// A started program: its process and a signal that closes when it ends.
struct Proc {
  std::shared_ptr<core::Child> child;
  core::Signal done;
};

Proc launch(const std::string& exe, const std::vector<std::string>& args) {
  core::Child::Options o;
  o.dir = core::PathText(core::PathOf(exe).parent_path());
  // The shop's program keeps a console window it can see and close.
  o.shareConsole = true;
  Proc p;
  try {
    p.child = core::Child::Start(exe, runArgs(args), o);
  } catch (const core::Error& e) {
    throw core::Error(core::Format("could not start %s: %s", exe, std::string(e.what())));
  }
  std::thread([child = p.child, done = p.done]() mutable {
    child->wait();
    done.close();
  }).detach();
  return p;
}

void stop(const Proc& p, const core::Clock& clock) {
  p.child->kill();
  clock.sleep(std::chrono::duration_cast<core::Duration>(kStopWait), p.done);
}

std::string healthVersion(int port) {
  std::string url = core::Format("http://127.0.0.1:%d/api/health", port);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return "";
  std::string body;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
    auto* b = static_cast<std::string*>(self);
    if (b->size() > 65536) return 0;
    b->append(p, size * n);
    return size * n;
  });
  if (curl_easy_perform(c.get()) != CURLE_OK) return "";
  long code = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) return "";
  try {
    core::Json j = core::ParseJson(body);
    auto it = j.find("version");
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
  } catch (const std::exception&) {
    return "";
  }
}

// Whether the program answers its health check with version within 3 min;
// false at once when it ends.
bool waitFor(int port, const std::string& version, const Proc& p, const core::Clock& clock) {
  auto deadline = clock.now() + kHealthWait;
  while (clock.now() < deadline) {
    if (!clock.sleep(std::chrono::duration_cast<core::Duration>(kHealthStep), p.done)) return false;
    if (p.done.closed()) return false;
    if (healthVersion(port) == version) return true;
  }
  return false;
}

void startAgain(const Place& p) {
  try {
    launch(p.Exe, p.Args);
  } catch (const std::exception& e) {
    core::Logf("starting the program again: %v", e);
  }
}

void writeJournal(const std::string& dataDir, const Journal& j) {
  try {
    saveJournal(dataDir, j);
  } catch (const std::exception& e) {
    core::Logf("update record: %v", e);
  }
}

}  // namespace

std::vector<std::string> runArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (!a.empty() && a[0] == '-') {
      std::string name = a.substr(a.find_first_not_of('-') == std::string::npos ? a.size() : a.find_first_not_of('-'));
      name = name.substr(0, name.find('='));
      if (name == "open" || name == "version") continue;
    }
    out.push_back(a);
  }
  out.push_back("-open=false");
  return out;
}

int64_t dataSchema(const Place& p) {
  if (!p.FileSchema) return 0;
  auto files = allFiles(p);
  int64_t best = 0;
  std::error_code ec;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = core::PathText(under(p.DataDir, files[i]));
    if (i > 0 && core::PathOf(files[i]).filename() != core::PathOf(files[0]).filename()) continue;
    if (!fs::exists(core::PathOf(path), ec)) continue;
    if (i == 0) {
      best = std::max(best, p.FileSchema(path));
      continue;
    }
    try {
      best = std::max(best, p.FileSchema(path));
    } catch (const std::exception&) {
      // Another company whose key is missing does not stop the update.
    }
  }
  return best;
}

void saveData(const Place& p) {
  std::string dir = beforeDir(p);
  std::error_code ec;
  fs::remove_all(core::PathOf(dir), ec);
  if (ec) throw core::Error(core::Format("clearing %s: %s", dir, ec.message()));
  fs::create_directories(core::PathOf(dir), ec);
  if (ec) throw core::Error(core::Format("making %s: %s", dir, ec.message()));
  for (const auto& name : allFiles(p)) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path src = under(p.DataDir, name + suffix);
      if (!fs::exists(src, ec)) continue;
      const fs::path dst = under(dir, name + suffix);
      fs::create_directories(dst.parent_path(), ec);
      if (ec) throw core::Error(core::Format("making %s: %s", core::PathText(dst.parent_path()), ec.message()));
      CopyFile(core::PathText(src), core::PathText(dst));
    }
  }
}

void restoreData(const Place& p, const std::string& prefix, const core::Clock& clock) {
  std::error_code ec;
  if (p.DBFiles.empty() || !fs::exists(under(beforeDir(p), p.DBFiles[0]), ec)) return;
  const std::string keep = core::PathText(under(p.DataDir, prefix + "-" + stamp(clock)));
  std::vector<std::string> moved, written;
  try {
    std::vector<std::string> names;
    for (const auto& name : allFiles(p))
      for (const char* suffix : {"", "-wal", "-shm"}) names.push_back(name + suffix);
    for (const auto& n : names) {
      const fs::path src = under(p.DataDir, n);
      if (!fs::exists(src, ec)) continue;
      const fs::path dst = under(keep, n);
      fs::create_directories(dst.parent_path(), ec);
      if (ec) throw core::Error(core::Format("making %s: %s", core::PathText(dst.parent_path()), ec.message()));
      renameRetry(core::PathText(src), core::PathText(dst));
      moved.push_back(n);
    }
    for (const auto& n : names) {
      const fs::path copy = under(beforeDir(p), n);
      if (!fs::exists(copy, ec)) continue;
      const fs::path dst = under(p.DataDir, n);
      fs::create_directories(dst.parent_path(), ec);
      CopyFile(core::PathText(copy), core::PathText(dst));
      written.push_back(n);
    }
  } catch (...) {
    for (const auto& n : written) core::RemoveFile(core::PathText(under(p.DataDir, n)));
    for (const auto& n : moved) core::RenameFile(core::PathText(under(keep, n)), core::PathText(under(p.DataDir, n)));
    throw;
  }
  core::Logf("The data from before the update is back; the later data is kept in %s", keep);
}

namespace {

// The update record as kept in update.json; "seen" only when set.
const core::FieldTable<Journal>& journalFields() {
  using core::Field;
  using R = Journal;
  static const core::FieldTable<R> table{
      Field("from", &R::From),   Field("to", &R::To),       Field("schema", &R::Schema),
      Field("at", &R::At),       Field("phase", &R::Phase), Field("seen", &R::Seen).omitEmpty(),
  };
  return table;
}

}  // namespace

std::optional<Journal> LoadJournal(const std::string& dataDir) {
  std::ifstream in(core::PathOf(dataDir) / "update.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A record that is not JSON, or has a member of the wrong kind, is none.
  const std::optional<core::Json> j = core::TryParseJson(text);
  if (!j) return std::nullopt;
  Journal r;
  try {
    journalFields().Read(*j, r);
  } catch (const core::InvalidError&) {
    return std::nullopt;
  }
  if (r.To.empty()) return std::nullopt;
  return r;
}

void saveJournal(const std::string& dataDir, const Journal& j) {
  core::Json o;
  journalFields().Write(j, o);
  const std::string file = core::PathText(core::PathOf(dataDir) / "update.json");
  const std::string tmp = file + ".tmp";
  {
    std::ofstream out(core::PathOf(tmp), std::ios::binary | std::ios::trunc);
    out << o.dump(2);
    out.close();
    if (!out) throw core::Error("the update record could not be written");
  }
  renameRetry(tmp, file);
}

StartupAnswer Startup(const std::string& dataDir, const std::string& version) {
  StartupAnswer a;
  a.J = LoadJournal(dataDir);
  if (!a.J || a.J->To != version) return a;
  if (a.J->Phase == "switching") {
    a.J->Phase = "starting";
    writeJournal(dataDir, *a.J);
  } else if (a.J->Phase == "starting") {
    a.J->Phase = "goingback";
    try {
      saveJournal(dataDir, *a.J);
      a.GoBack = true;
    } catch (const std::exception& e) {
      core::Logf("update record: %v", e);
    }
  }
  return a;
}

void Started(const std::string& dataDir, const std::string& version) {
  auto j = LoadJournal(dataDir);
  if (!j || j->To != version || j->Phase != "starting") return;
  j->Phase = "ok";
  j->Seen = false;
  writeJournal(dataDir, *j);
}

void Switch(const std::string& from, const std::string& file, const std::string& to, const Place& place,
            const core::Clock& clock) {
  try {
    saveData(place);
  } catch (const std::exception& e) {
    startAgain(place);
    throw core::Error(core::Format("the data could not be copied before the update: %v", e));
  }
  int64_t schema = 0;
  try {
    schema = dataSchema(place);
  } catch (const std::exception& e) {
    startAgain(place);
    throw core::Error(core::Format("the data could not be read before the update: %v", e));
  }
  Journal j{from, to, schema, core::Rfc3339Local(clock.now()), "switching", false};
  try {
    saveJournal(place.DataDir, j);
  } catch (...) {
    startAgain(place);
    throw;
  }
  std::string old = oldExe(place);
  auto failBeforeStart = [&](const std::exception& e) {
    j.Phase = "failed";
    writeJournal(place.DataDir, j);
    startAgain(place);
    throw core::Error(e.what());
  };
  try {
    removeRetry(old);
    renameRetry(place.Exe, old);
  } catch (const std::exception& e) {
    failBeforeStart(e);
  }
  try {
    renameRetry(file, place.Exe);
  } catch (const std::exception& e) {
    try {
      renameRetry(old, place.Exe);
    } catch (const std::exception& back) {
      core::Logf("putting the program back: %v", back);
    }
    failBeforeStart(e);
  }

  std::optional<Proc> p;
  std::string startErr;
  try {
    p = launch(place.Exe, place.Args);
  } catch (const std::exception& e) {
    startErr = e.what();
  }
  if (p && waitFor(place.Port, to, *p, clock)) {
    core::Logf("Updated from %s to %s", from, to);
    return;
  }
  if (p) {
    stop(*p, clock);
    core::Logf("Version %s did not start; going back to %s", to, from);
  } else {
    core::Logf("Version %s could not be started (%v); going back to %s", to, startErr, from);
  }
  std::error_code ec;
  fs::create_directories(core::PathOf(updateDir(place)), ec);
  try {
    std::string ready = readyFile(place, to);
    removeRetry(ready);
    renameRetry(place.Exe, ready);
  } catch (const std::exception&) {
    core::RemoveFile(place.Exe);
  }
  try {
    renameRetry(old, place.Exe);
  } catch (const std::exception& e) {
    j.Phase = "failed";
    writeJournal(place.DataDir, j);
    throw core::Error(core::Format("the earlier program could not be put back from %s: %v", old, e));
  }
  try {
    restoreData(place, "failed-update-" + to, clock);
  } catch (const std::exception& e) {
    core::Logf("bringing back the data from before the update: %v", e);
  }
  j.Phase = "failed";
  j.Seen = false;
  writeJournal(place.DataDir, j);
  startAgain(place);
  throw core::Error(core::Format("version %s did not start", to));
}

void Rollback(const Place& place, const Journal& j, bool force, const core::Clock& clock) {
  std::string old = oldExe(place);
  std::error_code ec;
  if (!fs::exists(core::PathOf(old), ec)) {
    startAgain(place);
    throw core::Error("the earlier version is not kept on this computer");
  }
  bool takeBack = force;
  if (!takeBack) {
    try {
      takeBack = dataSchema(place) != j.Schema;
    } catch (const std::exception&) {
      takeBack = true;
    }
  }
  std::string ready = readyFile(place, j.To);
  try {
    if (takeBack) restoreData(place, "after-update-" + j.To, clock);
    fs::create_directories(core::PathOf(updateDir(place)), ec);
    if (ec) throw core::Error(core::Format("making %s: %s", updateDir(place), ec.message()));
    removeRetry(ready);
    renameRetry(place.Exe, ready);
  } catch (...) {
    startAgain(place);
    throw;
  }
  try {
    renameRetry(old, place.Exe);
  } catch (...) {
    try {
      renameRetry(ready, place.Exe);
    } catch (const std::exception& e) {
      core::Logf("putting the program back: %v", e);
    }
    startAgain(place);
    throw;
  }
  Journal done = j;
  done.Phase = "rolledback";
  done.Seen = false;
  writeJournal(place.DataDir, done);
  Proc p = launch(place.Exe, place.Args);
  if (waitFor(place.Port, j.From, p, clock)) {
    core::Logf("Went back from %s to %s", j.To, j.From);
    return;
  }
  throw core::Error(core::Format("version %s did not answer after going back", j.From));
}

}  // namespace zlm::update
