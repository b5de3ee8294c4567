#pragma once
// The outbox send worker: sends due outbox rows one at a time through the
// link, at most 300 a day, 4 to 9 s apart, retrying network failures after
// 1 min, 5 min, 15 min, 1 h and 3 h before failing the row for good.
//
// A row stays "queued" while it is in flight and is marked only after the
// service answered; its id goes with the send as the idempotency key, so a
// row whose outcome a crash lost is sent again safely and never lost.
//
// Thread safety: one worker per company calls SendDue and RunWorker; the
// store's writer serialises its updates with the API's. Errors: store
// failures end a pass and are logged; nothing is thrown out of RunWorker.
#include <functional>
#include <string>

#include "core/clock.h"
#include "core/errors.h"
#include "whatsapp/client.h"

namespace zlm::sqlite {
class Db;
}

namespace zlm::whatsapp {

class NotLinkedError : public core::ErrorKind<NotLinkedError> {
 public:
  NotLinkedError() : ErrorKind("whatsapp is not linked or not online") {}
};

class NotOnWhatsAppError : public core::ErrorKind<NotOnWhatsAppError> {
 public:
  NotOnWhatsAppError() : ErrorKind("this number is not on WhatsApp") {}
};

// A document to send.
struct Doc {
  std::string Name;  // file name and title
  std::string Mime;
  std::string Data;
};

// What the worker needs of the link.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual bool Online() const = 0;
  // The service's message id. Throws NotLinkedError, NotOnWhatsAppError or
  // any other error for a failure that may pass.
  virtual std::string Send(const std::string& key, const std::string& phone, const std::string& text, const Doc* doc,
                           const core::Signal& stop) = 0;
};

// The ASCII digits of s in order, leading zeros removed.
std::string Digits(std::string_view s);

// One send through the service with the device's secret: the number is looked
// up, a non-empty document uploaded, then the message sent under key.
std::string SendVia(const Client& c, const std::string& secret, const std::string& key, const std::string& phone,
                    const std::string& text, const Doc* doc, const core::Signal& stop);

inline constexpr int kDailyLimit = 300;

struct WorkerEnv {
  sqlite::Db& writer;
  sqlite::Db& reader;
  Sender& link;
  const core::Clock& clock;
  std::function<void()> publish = [] {};
  // The gap between two messages: 4 s plus a random part under 5 s.
  std::function<core::Duration()> gap;
  // Runs after the service took a send and before the row is marked.
  std::function<void()> afterSendForTest;
  // Waits up to d for a wake-up (a queued message, a link change); none:
  // sleeps d on the clock.
  std::function<void(core::Duration)> waitForWork;
};

// One pass over the due rows; returns when nothing is due, the link is not
// online, the daily limit is reached, stop closes, or the store fails.
void SendDue(WorkerEnv& env, const core::Signal& stop);

// A pass at every wake-up and every 20 s, and a prune (rows and documents older than 30 days, see
// PruneWA) on the first turn and then at most once an hour, until done closes.
void RunWorker(WorkerEnv& env, const core::Signal& done);

}  // namespace zlm::whatsapp
