#pragma once
// The client of the WhatsApp service our WhatsApp layer talks to, at the
// address of the ZLM_WA_URL setting. The protocol (JSON bodies with
// Content-Type application/json; a device's requests carry
// "Authorization: Bearer <secret>"):
//
//   POST /v1/devices {"os","version":"1.0.0"}  -> 200 {"device","secret"}  a new, unpaired device
//   GET  /v1/link          long poll <= 30 s   -> 200 {"type":"qr","code"} | {"type":"success","phone","business"}
//                                                 | {"type":"timeout"|"outdated"|"error"}; 204 poll again
//   POST /v1/link/phone {"phone":"+digits","notify":true,"clientType":"1","display":"Chrome (Windows)"}
//                                              -> 200 {"code"}; anything else: the pairing failed
//   GET  /v1/events        long poll <= 30 s   -> 200 [{"type":"connected"|"disconnected"|"replaced"|"banned"
//                                                 |"outdated"|"logged_out","phone"?,"pushName"?}]
//   POST /v1/lookup {"phone":"+digits"}         -> 200 {"onWhatsApp","jid"}
//   POST /v1/upload  body: the bytes, Content-Type their media type
//                                              -> 200 {"url","directPath","mediaKey","fileSha256","fileEncSha256","fileLength"}
//   POST /v1/send {"to","text"} | {"to","document":{six media fields,"mimetype","fileName","title","caption"?}}
//                                              -> 200 {"id"}; any other status is a send error
//   POST /v1/logout                            -> 200
//
// Our one addition: /v1/send carries "Idempotency-Key: <outbox row id>". A
// service that has already taken a send under that key answers the first
// send's id without delivering again, so the outbox may retry a message whose
// outcome a crash lost.
//
// Addresses: https with certificate checks; plain http only to a loopback
// host (127.0.0.0/8, ::1, localhost). The device secret is never part of an
// error message or a log line.
//
// Thread safety: a Client is immutable after construction; calls may run on
// any thread. Errors: core::Error "whatsapp service: ..." for a transport
// failure or an answer that does not read; StatusAnswer for a refusal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"

namespace zlm::whatsapp {

// The service answered with a status other than the one the call expects.
class StatusAnswer : public core::ErrorKind<StatusAnswer> {
 public:
  StatusAnswer(int status, std::string msg) : ErrorKind(std::move(msg)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct DeviceKeys {
  std::string Device;
  std::string Secret;
};

struct LinkItem {
  std::string Type;  // "qr", "success", "timeout", "outdated", "error"
  std::string Code;
  std::string Phone;
  std::string Business;
};

struct LinkEvent {
  std::string Type;
  std::string Phone;
  std::string PushName;
};

struct Lookup {
  bool OnWhatsApp = false;
  std::string JID;
};

struct Media {
  std::string URL, DirectPath, MediaKey, FileSHA256, FileEncSHA256;
  int64_t FileLength = 0;
};

struct OutDoc {
  Media Uploaded;
  std::string Mime, FileName, Caption;
};

// The service address a setting names: the scheme, host and optional port and
// path, a trailing "/" dropped; nothing when it is not https and not http to
// a loopback host.
std::optional<std::string> ServiceURL(const std::string& setting);

class Client {
 public:
  // An answer longer than this is refused unread: every answer of the
  // protocol is a few hundred bytes.
  static constexpr std::size_t kAnswerLimit = 1 << 20;
  // The longest name (push name, business name) taken from the service, in
  // letters; a longer one is cut there, since it is stored and shown on
  // every status.
  static constexpr std::size_t kNameLimit = 100;
  // A phone number longer than this many characters is not taken.
  static constexpr std::size_t kPhoneLimit = 32;

  // base comes from ServiceURL.
  explicit Client(std::string base);

  DeviceKeys NewDevice(const std::string& os) const;
  // Nothing on 204 (poll again).
  std::optional<LinkItem> PollLink(const std::string& secret, const core::Signal& stop) const;
  std::string PairPhone(const std::string& secret, const std::string& digits) const;
  std::vector<LinkEvent> PollEvents(const std::string& secret, const core::Signal& stop) const;
  Lookup LookupPhone(const std::string& secret, const std::string& digits) const;
  Media Upload(const std::string& secret, const std::string& bytes, const std::string& mime) const;
  // The service's message id. doc null: a text message.
  std::string Send(const std::string& secret, const std::string& key, const std::string& to, const std::string& text,
                   const OutDoc* doc, const core::Signal& stop) const;
  void Logout(const std::string& secret) const;

  const std::string& base() const { return base_; }

 private:
  struct Answer {
    int status = 0;
    std::string body;
  };
  Answer call(const std::string& method, const std::string& path, const std::string& secret, const std::string& body,
              const std::string& type, const std::vector<std::string>& extra, long timeoutSeconds,
              const core::Signal* stop) const;

  std::string base_;
};

}  // namespace zlm::whatsapp
