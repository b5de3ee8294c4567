#include "update/install.h"
#include "update/internal.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"
#include "core/sys.h"

namespace fs = std::filesystem;

namespace zlm::update {
namespace {

constexpr auto kHandOverLimit = std::chrono::minutes(2);
constexpr auto kWaitVersionLimit = std::chrono::minutes(4);

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The names of a cleaned path, in lower case: paths compared this way
// ignore letter case, doubled or trailing separators and "." and "..".
std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& part : core::PathOf(path).lexically_normal()) {
    std::string name = lowered(core::PathText(part));
    if (!name.empty() && name != "/" && name != "\\") out.push_back(name);
    else if (out.empty()) out.push_back("/");
  }
  return out;
}

// Whether path is folder or lies in it, by whole names, ignoring case.
bool within(const std::string& path, const std::string& folder) {
  const std::vector<std::string> p = namesOf(path), f = namesOf(folder);
  if (f.empty() || p.size() < f.size()) return false;
  return std::equal(f.begin(), f.end(), p.begin());
}

bool sameFolder(const std::string& a, const std::string& b) { return namesOf(a) == namesOf(b); }

}  // namespace

void writeWhole(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string part = path + ".part";
  int fd = core::OpenFd(part, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw core::Error(core::SysErrorText("open", part, errno));
  bool ok = true;
  for (std::size_t off = 0; ok && off < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      off += static_cast<std::size_t>(n);
  }
  if (core::ChmodFd(fd, mode) != 0 || core::SyncFd(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && core::RenameFile(part, path) != 0) ok = false;
  if (!ok) {
    core::RemoveFile(part);
    throw core::Error(core::Format("writing %s failed", path));
  }
}

namespace {

// Copies a program file through a ".part" file, runnable by its owner.
void installCopy(const std::string& from, const std::string& to) {
  std::ifstream in(core::PathOf(from), std::ios::binary);
  if (!in) throw core::Error(core::Format("reading %s failed", from));
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) throw core::Error(core::Format("reading %s failed", from));
  writeWhole(to, all.str(), 0755);
}

size_t keepBody(char* p, size_t size, size_t n, void* user) {
  auto* b = static_cast<std::string*>(user);
  if (b->size() > 65536) return 0;
  b->append(p, size * n);
  return size * n;
}

struct Reply {
  long status = 0;
  std::string body;
};

// One request to the copy on this computer's loopback address; throws when
// no answer comes.
Reply local(const std::string& method, int port, const std::string& path, const std::string& body,
            core::Duration limit) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) throw core::Error("no HTTP handle");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  const std::string url = core::Format("http://127.0.0.1:%d%s", port, path);
  Reply r;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.body);
  if (method == "POST") {
    curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
    if (h) h = curl_slist_append(h, "X-ZLM-Program: 1");
    if (!h) throw core::Error("out of memory");
    headers.reset(h);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK) throw core::Error(core::Format("%s %s: %s", method, url, curl_easy_strerror(rc)));
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

std::string statusLine(long status) {
  switch (status) {
    case 400:
      return "400 Bad Request";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    case 409:
      return "409 Conflict";
    case 500:
      return "500 Internal Server Error";
    default:
      return std::to_string(status);
  }
}

}  // namespace

std::string ShortcutName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 ||
        c == 0x7f)
      c = ' ';
  }
  return out;
}

std::string ReleaseTokenBeside(const std::string& program) {
  std::string text;
  if (!core::ReadFile(program + ".release", text)) return "";
  auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
  text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
  return text;
}

void HandOver(int port, const std::string& program, const std::string& token) {
  nlohmann::json body{{"path", program}};
  if (!token.empty()) body["token"] = token;
  Reply r =
      local("POST", port, "/api/update/local", body.dump(), std::chrono::duration_cast<core::Duration>(kHandOverLimit));
  if (r.status == 200) return;
  std::string err;
  core::Json j = core::TryParseJson(r.body).value_or(core::Json());
  if (j.is_object() && j.contains("error") && j["error"].is_string()) err = j["error"].get<std::string>();
  throw core::Error(core::Format("%s %s", statusLine(r.status), err));
}

bool WaitVersion(int port, const std::string& version, core::Duration limit, const core::Clock& clock) {
  const core::Time deadline = clock.now() + limit;
  core::Signal never;
  for (;;) {
    try {
      Reply r = local("GET", port, "/api/health", "", std::chrono::seconds(2));
      core::Json j = core::TryParseJson(r.body).value_or(core::Json());
      if (r.status == 200 && j.is_object() && j.contains("version") && j["version"] == version) return true;
    } catch (const core::Error&) {
      // nobody answers yet
    }
    if (clock.now() >= deadline) return false;
    clock.sleep(std::chrono::seconds(1), never);
  }
}

bool SelfInstall(const InstallRequest& q, const InstallSteps& s) {
  if (q.Self.empty()) return false;
  const std::string dir = InstallDir(q.EditionFile);
  if (dir.empty()) return false;
  const std::string selfDir = core::PathText(core::PathOf(q.Self).parent_path());
  if (sameFolder(selfDir, dir)) return false;
  if (!q.TempDir.empty() && within(selfDir, q.TempDir)) return false;
  std::error_code ec;
  if (fs::exists(core::PathOf(selfDir) / "data" / "zelmora.db", ec)) return false;

  const std::string installed = InstalledProgram(dir, q.EditionFile);
  if (!fs::exists(core::PathOf(installed), ec)) {
    try {
      fs::create_directories(core::PathOf(dir));
      installCopy(q.Self, installed);
    } catch (const std::exception& e) {
      core::Logf("Could not install in %s, running from here: %v", dir, e);
      return false;
    }
    try {
      s.shortcuts(installed, q.Product);
    } catch (const std::exception& e) {
      core::Logf("Shortcuts could not be made: %v", e);
    }
    core::Logf("%s is installed in %s, with a shortcut on the desktop.", q.Product, dir);
    return s.start(installed);
  }

  std::string have = "0.0.0", probeErr;
  try {
    have = s.probe(installed).Version;
  } catch (const std::exception& e) {
    probeErr = e.what();
    have = "0.0.0";
  }
  const std::optional<std::string> answering = s.running(q.Port);
  const bool runs = answering && *answering == q.Product;
  if (!newer(q.Version, have)) {
    if (!runs) return s.start(installed);
  } else {
    core::Logf("Updating %s from %s to %s…", q.Product, have, q.Version);
    if (runs) {
      bool handed = true;
      try {
        s.handOver(q.Port, q.Self);
      } catch (const std::exception& e) {
        handed = false;
        core::Logf("The running program could not be updated (%v). Close it, then start this file again.", e);
      }
      if (handed && !s.waitVersion(q.Port, q.Version)) return true;
    } else {
      Place p;
      p.Exe = installed;
      p.DataDir = core::PathText(core::PathOf(dir) / "data");
      for (const std::string& f : q.DBFiles) p.DBFiles.push_back(f);
      p.FileSchema = s.fileSchema;
      p.Port = q.Port;
      const std::string ready = readyFile(p, q.Version);
      fs::create_directories(core::PathOf(updateDir(p)), ec);
      try {
        installCopy(q.Self, ready);
      } catch (const std::exception&) {
        // the switch below then finds no file and says so
      }
      if (!probeErr.empty()) {
        core::Logf("Could not update the installed program: %v", probeErr);
        return s.start(installed);
      }
      fs::create_directories(core::PathOf(p.DataDir), ec);
      if (ec) {
        core::Logf("Could not update the installed program: %v", ec.message());
        return s.start(installed);
      }
      try {
        s.doSwitch(have, ready, q.Version, p);
      } catch (const std::exception& e) {
        core::Logf("The update did not work, the earlier version is back: %v", e);
      }
    }
  }
  if (q.Open) s.open(core::Format("http://localhost:%d", q.Port));
  return true;
}

}  // namespace zlm::update
