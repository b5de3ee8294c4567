#pragma once
// The company's WhatsApp link: a linked device of the shop's phone, held by
// the WhatsApp service at ZLM_WA_URL (protocol in client.h). The device's
// secret lives only in the link database kept beside the company database
// under the same key; it is never logged nor part of any answer.
//
// States: "off" (no linked device), "linking" (QR codes or a pairing code
// under way, at most 4 minutes), "connecting", "online", "offline" (a linked
// device not connected; the connection loop retries every 60 s).
//
// Thread safety: every method may be called from any thread; one mutex
// guards the state, and network calls and the change callback run outside
// it. Ownership: shared by the API server and the switcher's tasks; Close
// (or the destructor) stops and joins the service's own threads. Errors:
// Open throws "whatsapp link file: %w"; Link throws LinkError or
// NotLinkedError; Send throws NotLinkedError, NotOnWhatsAppError or the
// service's error.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "whatsapp/client.h"
#include "whatsapp/worker.h"

namespace zlm::sqlite {
class Conn;
struct ConnOptions;
}  // namespace zlm::sqlite

namespace zlm::whatsapp {

// The link status every status answer carries.
struct Status {
  std::string State = "off";  // "state"
  std::string Phone;          // "phone", left out when empty
  std::string Name;           // "name", left out when empty
  bool HasQR = false;         // "hasQr"
  std::string Code;           // "code", left out when empty
  std::string Error;          // "error", left out when empty
  std::string Since;          // "since", left out when empty
};

// A refusal of Link: "bad_phone", "linked", or "unavailable" when no
// service address is set.
class LinkError : public core::ErrorKind<LinkError> {
 public:
  explicit LinkError(std::string code) : ErrorKind("whatsapp link: " + code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

struct ServiceOptions {
  // The service's address (ServiceURL); none: the ZLM_WA_URL setting.
  std::optional<std::string> url;
  const core::Clock* clock = nullptr;  // none: the program's clock
};

// The service address of the ZLM_WA_URL setting; none, with a log line, when
// the setting is missing or refused.
std::optional<std::string> ServiceURLFromEnv();

class Service : public Sender {
 public:
  // Opens the link database the options name and checks that it reads.
  // Throws "whatsapp link file: %w" and leaves nothing open when it does
  // not. ProductName is the device name the phone shows.
  static std::shared_ptr<Service> Open(const sqlite::ConnOptions& db, const std::string& productName,
                                       ServiceOptions opt = {});
  ~Service() override;

  Status status() const;
  // The state word of status().
  std::string State() const;
  // The current QR text while linking; empty in any other state.
  std::string QR() const;
  // Run after every change of the link state, outside the lock.
  void OnChange(std::function<void()> f);
  // Keeps the linked device connected (a try every 60 s) until done closes,
  // then closes.
  void Run(const core::Signal& done);
  // Starts a link: an empty number for a QR link, else a pairing code for
  // the international number. Returns once the link is under way.
  void Link(const std::string& phone);
  void CancelLink();
  // Logs the device out and forgets it; always succeeds locally.
  void Unlink();
  bool Online() const override;
  std::string Send(const std::string& key, const std::string& phone, const std::string& text, const Doc* doc,
                   const core::Signal& stop) override;
  // Ends a pending link, disconnects, joins the service's threads and closes
  // the link database; later calls do nothing.
  void Close();

 private:
  struct Device {
    std::string ID, Secret, Phone, Name;
  };
  Service(std::unique_ptr<sqlite::Conn> db, std::string productName, std::optional<Client> client,
          const core::Clock& clock);

  // Applies change under the lock, stamps "since" when the state word
  // changed, then runs the callback outside the lock.
  void set(const std::function<void(Status&)>& change, bool whole = false);
  std::optional<Device> storedDevice();  // requires mu_
  void storeDevice(const Device& d);     // requires mu_
  void deleteDevice();                   // requires mu_
  void connect();
  void watchEvents(core::Signal stop, std::string secret);
  void watchLink(core::Signal stop, std::string secret, std::string digits, uint64_t gen, core::Time deadline);
  void dropLink(uint64_t gen, const std::string& word);
  void spawn(std::function<void()> f);

  mutable std::mutex mu_;
  std::unique_ptr<sqlite::Conn> db_;
  std::string productName_;
  std::optional<Client> client_;
  const core::Clock& clock_;
  Status st_;
  std::string qr_;
  core::Signal linkStop_;    // the pending link's stop
  core::Signal eventsStop_;  // the connection's stop
  bool connected_ = false;   // an events poll is running
  uint64_t linkGen_ = 0;     // which link is current
  std::function<void()> onChange_;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks_;
  bool closed_ = false;
};

}  // namespace zlm::whatsapp
