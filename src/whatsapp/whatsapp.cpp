/*
 * Keeps this program's link to a WhatsApp service: pairing a device, following its events and
 * sending messages through it. Link stores a new device without a phone and starts watchLink; on
 * success that stores the phone and calls connect, which starts watchEvents, and Run calls connect
 * again at intervals to recover after a failure. The mutex mu_ guards the status, the device row
 * and the task list, and is released before calls to the service. A generation number and stop
 * signals tell an older watcher that its link no longer counts. Close joins the watchers, then
 * drops the database.
 */
#include "whatsapp/whatsapp.h"

#include <atomic>
#include <cstdlib>

#include "core/errors.h"
#include "core/fields.h"
#include "core/log.h"
#include "core/utf8.h"
#include "sqlite/db.h"

namespace zlm::whatsapp {

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

constexpr core::Duration kLinkWindow = minutes(4);
constexpr core::Duration kConnectEvery = seconds(60);

// The service's failures, at most one line a minute for the whole process
// (a service that is down would otherwise fill the log).
void logRare(const core::Clock& clock, std::string_view what, const std::exception& e) {
  // One mutex and one time serve all callers, so a link failure within a minute of an events
  // failure is dropped too. After a line at 10:00:00, a failure at 10:00:59 is silent and one at
  // 10:01:00 is logged.
  static std::mutex mu;
  static std::optional<core::Time> last;
  std::lock_guard lk(mu);
  core::Time now = clock.now();
  if (last && now - *last < minutes(1)) return;
  last = now;
  core::Logf("whatsapp %s: %s", what, e.what());
}

}  // namespace

std::optional<std::string> ServiceURLFromEnv() {
  const char* v = std::getenv("ZLM_WA_URL");
  if (!v || !*v) return std::nullopt;
  auto url = ServiceURL(v);
  // The value itself is not logged: an address may carry a password.
  if (!url) core::LogLine("ZLM_WA_URL is refused: it must be https, or http to this computer.");
  return url;
}

Service::Service(std::unique_ptr<sqlite::Conn> db, std::string productName, std::optional<Client> client,
                 const core::Clock& clock)
    : db_(std::move(db)), productName_(std::move(productName)), client_(std::move(client)), clock_(clock) {
  linkStop_.close();
  eventsStop_.close();
}

Service::~Service() { Close(); }

std::shared_ptr<Service> Service::Open(const sqlite::ConnOptions& options, const std::string& productName,
                                       ServiceOptions opt) {
  std::unique_ptr<sqlite::Conn> db;
  try {
    db = sqlite::Conn::open(options);
    db->execScript(
        "CREATE TABLE IF NOT EXISTS wa_device (id TEXT PRIMARY KEY, secret TEXT NOT NULL, "
        "phone TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '')");
  } catch (const core::Error&) {
    core::rethrowWrapped("whatsapp link file: ");
  }
  // The environment is asked only when no url was given; a refused opt.url leaves the service
  // without a client. Then connect does nothing and Link throws "unavailable".
  std::optional<std::string> url = opt.url ? ServiceURL(*opt.url) : ServiceURLFromEnv();
  std::optional<Client> client;
  if (url) client.emplace(*url);
  const core::Clock& clock = opt.clock ? *opt.clock : core::ProgramClock();
  std::shared_ptr<Service> s(new Service(std::move(db), productName, std::move(client), clock));
  std::lock_guard lk(s->mu_);
  if (auto d = s->storedDevice(); d && !d->Phone.empty()) {
    s->st_.State = "offline";
    s->st_.Phone = d->Phone;
    s->st_.Name = d->Name;
  }
  return s;
}

// Call with mu_ held. Answers nothing once Close has dropped the database, or when there is no
// row.
std::optional<Service::Device> Service::storedDevice() {
  // The linked device as its row keeps it.
  static const core::FieldTable<Device> fields{
      core::Field("id", &Device::ID).column("id"),
      core::Field("secret", &Device::Secret).column("secret"),
      core::Field("phone", &Device::Phone).column("phone"),
      core::Field("name", &Device::Name).column("name"),
  };
  if (!db_) return std::nullopt;
  auto st = db_->query("SELECT " + fields.Columns() + " FROM wa_device LIMIT 1");
  if (!st.next()) return std::nullopt;
  Device d;
  fields.ReadColumns(sqlite::StmtRow(st), d);
  // A row stored before names were cut is shown cut.
  d.Name = core::FirstLetters(d.Name, Client::kNameLimit);
  return d;
}

// Call with mu_ held and the database open. Delete and insert share one transaction, so the table
// keeps one device, and a failed insert brings the old row back through the rollback.
void Service::storeDevice(const Device& d) {
  sqlite::Conn& c = *db_;
  c.exec("BEGIN IMMEDIATE");
  try {
    c.exec("DELETE FROM wa_device");
    c.exec("INSERT INTO wa_device(id, secret, phone, name) VALUES(?, ?, ?, ?)", d.ID, d.Secret, d.Phone,
           core::FirstLetters(d.Name, Client::kNameLimit));
    c.exec("COMMIT");
  } catch (...) {
    c.exec("ROLLBACK");
    throw;
  }
}

void Service::deleteDevice() {
  if (db_) db_->exec("DELETE FROM wa_device");
}

// Applies a change under the lock and then calls the listener without it, so the listener may call
// status() without a deadlock. With whole, the change works on a fresh Status, and what it does
// not set, such as an old error or code, goes back to its default. HasQR is derived here, so a
// change of qr_ shows in the status only after the next set.
void Service::set(const std::function<void(Status&)>& change, bool whole) {
  std::function<void()> cb;
  {
    std::lock_guard lk(mu_);
    std::string old = st_.State;
    if (whole) {
      Status n;
      change(n);
      st_ = n;
    } else {
      change(st_);
    }
    if (st_.State != old) st_.Since = core::Rfc3339Local(clock_.now());
    st_.HasQR = st_.State == "linking" && !qr_.empty();
    cb = onChange_;
  }
  if (cb) cb();
}

Status Service::status() const {
  std::lock_guard lk(mu_);
  return st_;
}

std::string Service::State() const {
  std::lock_guard lk(mu_);
  return st_.State;
}

std::string Service::QR() const {
  std::lock_guard lk(mu_);
  return st_.State == "linking" ? qr_ : "";
}

void Service::OnChange(std::function<void()> f) {
  std::lock_guard lk(mu_);
  onChange_ = std::move(f);
}

// Call with mu_ held and closed_ false. Only tasks whose flag is up are joined: a running one may
// be waiting for mu_, or may even be the caller, as when watchLink calls connect, so joining it
// would hang.
void Service::spawn(std::function<void()> f) {
  // Finished tasks are joined here, so a long-lived link keeps few threads.
  std::vector<Task> keep;
  for (auto& t : tasks_) {
    if (t.done->load()) {
      t.thread.join();
    } else {
      keep.push_back(std::move(t));
    }
  }
  tasks_ = std::move(keep);
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::thread([f = std::move(f), done] {
                      f();
                      done->store(true);
                    }),
                    done});
}

void Service::Run(const core::Signal& done) {
  do {
    // The first call comes at once; later ones do nothing while an events watcher runs, because
    // connected_ is still true.
    connect();
  } while (clock_.sleep(kConnectEvery, done));
  Close();
}

void Service::connect() {
  core::Signal stop;
  std::string secret;
  {
    std::lock_guard lk(mu_);
    if (closed_ || !client_ || connected_ || st_.State == "linking") return;
    auto d = storedDevice();
    if (!d || d->Phone.empty()) return;
    // Set under the same lock as the test above, so two calls cannot both start a watcher.
    connected_ = true;
    eventsStop_ = stop;
    secret = d->Secret;
  }
  set([](Status& s) {
    if (s.State != "online") s.State = "connecting";
  });
  std::lock_guard lk(mu_);
  // The lock was released for set, so Close may have run since; a task added now would never be
  // joined.
  if (closed_) return;
  spawn([this, stop, secret] { watchEvents(stop, secret); });
}

void Service::watchEvents(core::Signal stop, std::string secret) {
  while (!stop.closed()) {
    std::vector<LinkEvent> events;
    try {
      events = client_->PollEvents(secret, stop);
    } catch (const std::exception& e) {
      if (!stop.closed()) {
        logRare(clock_, "events", e);
        set([](Status& s) {
          if (s.State == "online" || s.State == "connecting") s.State = "offline";
        });
      }
      // A failure ends this watcher; clearing connected_ after the loop lets Run's next connect
      // start another. Only "online" and "connecting" turned to "offline" above, so a pairing
      // begun meanwhile keeps its state.
      break;
    }
    if (stop.closed()) break;
    for (const auto& ev : events) {
      if (ev.Type == "connected") {
        // Empty fields in the event fall back to the stored row, so a bare event does not wipe the
        // phone or name.
        std::string phone = ev.Phone, name = ev.PushName;
        {
          std::lock_guard lk(mu_);
          if (auto d = storedDevice()) {
            if (phone.empty()) phone = d->Phone;
            if (name.empty()) name = d->Name;
            if (name != d->Name || phone != d->Phone) storeDevice({d->ID, d->Secret, phone, name});
          }
        }
        set([&](Status& s) {
          s.State = "online";
          s.Code.clear();
          s.Error.clear();
          if (!phone.empty()) s.Phone = phone;
          if (!name.empty()) s.Name = name;
        });
      } else if (ev.Type == "disconnected") {
        set([](Status& s) {
          if (s.State == "online" || s.State == "connecting") s.State = "offline";
        });
      } else if (ev.Type == "replaced" || ev.Type == "banned" || ev.Type == "outdated") {
        set([&](Status& s) {
          s.State = "offline";
          s.Error = ev.Type;
        });
      } else if (ev.Type == "logged_out") {
        {
          std::lock_guard lk(mu_);
          deleteDevice();
          qr_.clear();
          connected_ = false;
        }
        set(
            [](Status& s) {
              s.State = "off";
              s.Error = "logged_out";
            },
            true);
        return;
      }
    }
  }
  std::lock_guard lk(mu_);
  connected_ = false;
}

void Service::Link(const std::string& phone) {
  std::string digits = Digits(phone);
  if (!digits.empty() && (digits.size() < 8 || digits.size() > 15)) throw LinkError("bad_phone");
  uint64_t gen;
  {
    std::lock_guard lk(mu_);
    if (closed_) throw NotLinkedError();
    // Without a service address this computer has nothing to link through.
    if (!client_) throw LinkError("unavailable");
    if (auto d = storedDevice(); d && !d->Phone.empty()) throw LinkError("linked");
    linkStop_.close();
    eventsStop_.close();
    gen = ++linkGen_;
  }
  // Fixed before the call below, so the time that call takes counts towards the four minutes.
  const core::Time deadline = clock_.now() + kLinkWindow;
  DeviceKeys keys = client_->NewDevice(productName_);
  core::Signal stop;
  {
    std::lock_guard lk(mu_);
    if (closed_ || gen != linkGen_) return;  // a newer link or a close came first
    // The empty phone marks the device as not yet paired; connect and Send refuse such a row.
    storeDevice({keys.Device, keys.Secret, "", ""});
    linkStop_ = stop;
    qr_.clear();
  }
  set([](Status& s) { s.State = "linking"; }, true);
  std::lock_guard lk(mu_);
  if (closed_) return;
  spawn([this, stop, secret = keys.Secret, digits, gen, deadline] { watchLink(stop, secret, digits, gen, deadline); });
}

void Service::watchLink(core::Signal stop, std::string secret, std::string digits, uint64_t gen,
                        core::Time deadline) {
  bool asked = digits.empty();
  while (true) {
    if (stop.closed()) return dropLink(gen, "");
    if (clock_.now() >= deadline) return dropLink(gen, "timeout");
    std::optional<LinkItem> item;
    try {
      item = client_->PollLink(secret, stop);
    } catch (const std::exception& e) {
      // A poll that fails after the stop signal is no failure of the link: the loop's first test
      // ends it without a log line.
      if (stop.closed()) continue;
      logRare(clock_, "link", e);
      return dropLink(gen, "failed");
    }
    if (!item) continue;  // the service held the poll; nothing yet
    if (item->Type == "qr") {
      {
        std::lock_guard lk(mu_);
        if (gen != linkGen_) return;
        qr_ = item->Code;
      }
      set([](Status&) {});
      if (!asked) {
        asked = true;
        try {
          std::string code = client_->PairPhone(secret, digits);
          set([&](Status& s) { s.Code = code; });
        } catch (const std::exception& e) {
          logRare(clock_, "pairing", e);
          set([](Status& s) { s.Error = "bad_phone"; });
        }
      }
    } else if (item->Type == "success") {
      std::string phone = Digits(item->Phone);
      {
        std::lock_guard lk(mu_);
        if (gen != linkGen_ || closed_) return;
        auto d = storedDevice();
        if (!d) return;
        storeDevice({d->ID, d->Secret, phone, item->Business});
        qr_.clear();
        linkStop_.close();
        // Raising the number makes a later dropLink with the old one do nothing, so a finished
        // pairing is not undone.
        ++linkGen_;
      }
      set(
          [&](Status& s) {
            s.State = "connecting";
            s.Phone = phone;
            s.Name = item->Business;
          },
          true);
      // The state must already have left "linking", or connect would return at once.
      connect();
      return;
    } else if (item->Type == "timeout" || item->Type == "outdated") {
      return dropLink(gen, item->Type);
    } else {
      return dropLink(gen, "failed");
    }
  }
}

void Service::dropLink(uint64_t gen, const std::string& word) {
  {
    std::lock_guard lk(mu_);
    // Only the current pairing may be dropped; a watcher replaced by a newer Link ends here
    // without touching the new row or status.
    if (gen != linkGen_ || closed_) return;
    ++linkGen_;
    linkStop_.close();
    qr_.clear();
    // An unpaired device is of no further use.
    if (auto d = storedDevice(); d && d->Phone.empty()) deleteDevice();
  }
  set(
      [&](Status& s) {
        s.State = "off";
        s.Error = word;
      },
      true);
}

void Service::CancelLink() {
  uint64_t gen;
  {
    std::lock_guard lk(mu_);
    if (st_.State != "linking") return;
    gen = linkGen_;
  }
  // The lock is free between the two steps; if pairing succeeds meanwhile, the number no longer
  // matches and the link stays.
  dropLink(gen, "");
}

void Service::Unlink() {
  std::optional<Device> d;
  {
    std::lock_guard lk(mu_);
    ++linkGen_;
    linkStop_.close();
    eventsStop_.close();
    qr_.clear();
    // Read before the row is deleted below, because Logout needs the secret.
    d = storedDevice();
  }
  if (d && !d->Phone.empty() && client_) {
    try {
      client_->Logout(d->Secret);
    } catch (const std::exception& e) {
      // The shop is unlinked here whatever the service says.
      logRare(clock_, "logout", e);
    }
  }
  {
    std::lock_guard lk(mu_);
    deleteDevice();
  }
  set([](Status& s) { s.State = "off"; }, true);
}

bool Service::Online() const { return State() == "online"; }

std::string Service::Send(const std::string& key, const std::string& phone, const std::string& text, const Doc* doc,
                          const core::Signal& stop) {
  std::string secret;
  {
    std::lock_guard lk(mu_);
    if (st_.State != "online" || !client_ || closed_) throw NotLinkedError();
    auto d = storedDevice();
    if (!d || d->Phone.empty()) throw NotLinkedError();
    // Copied out so that a slow send does not hold mu_ and block status() or the watchers.
    secret = d->Secret;
  }
  return SendVia(*client_, secret, key, phone, text, doc, stop);
}

void Service::Close() {
  std::vector<Task> tasks;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    linkStop_.close();
    eventsStop_.close();
    // Taken out under the lock and joined without it, since the tasks need mu_ to finish; closed_
    // keeps new ones from being added.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
  std::lock_guard lk(mu_);
  // Dropped only after the joins, as the watchers read and write the device row.
  db_.reset();
}

}  // namespace zlm::whatsapp
