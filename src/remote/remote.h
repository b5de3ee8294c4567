#pragma once
// The relay client: while remote access is on it keeps a session with the
// maker's relay, long-polls it for the calls phones make from outside, runs
// each through the same handler as local requests (the company switcher)
// and streams the answer back. The shop's computer never accepts a
// connection from outside; this is the one door from the internet.
//
// A relayed request is marked (From) and carries the phone's address (IP);
// its remote address is never one of this computer's, whatever the relay
// says, so nothing that stays on the main computer opens to it.
//
// The relay protocol, every request with "Authorization: Bearer <token>":
//   GET  <relay>/_relay/poll        → 200 JSON array of calls, 401 session over
//   GET  <relay>/_relay/body/<id>   → 200 the phone's request body
//   POST <relay>/_relay/reply/<id>  X-Relay-Status, X-Relay-Header (JSON map
//        of header name to list of values), the answer's body streamed
//        without a length → 200 the phone got it
//
// The session token, the phones' cookies and PINs are never logged.
//
// Thread safety: every method may run on any thread. One mutex guards the
// status and the session; it is never held across network traffic.
// Ownership: made by New and shared; Run keeps it until the process ends.
// Errors: none thrown; failures show in Status.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "account/account.h"
#include "api/services.h"
#include "core/clock.h"
#include "http/http.h"

namespace zlm::remote {

struct Config {
  // Gets a relay session; throws the account client's errors when it cannot.
  std::function<account::RelaySession(const core::Signal& done)> Hello;
  // Serves the relayed calls.
  api::Handler Handler;
  // Whether remote access is on.
  std::function<bool()> Enabled;
};

// Slots that bound how many relayed calls are served at once.
inline constexpr int kBusySlots = 4;
inline constexpr int kStreamSlots = 6;
// Ordinary calls that may wait for a busy slot; a call beyond them, like an
// event stream beyond its slots, is answered busy (503) at once.
inline constexpr int kWaitingCalls = 32;
// Busy answers waiting for an upload, and the threads that send them; a poll
// that brings more waits for room before it takes the next calls, so a
// burst is never dropped and never grows memory or threads without bound.
inline constexpr std::size_t kRefusalQueue = 256;
inline constexpr int kRefusers = 2;
// A transfer with the relay (a reply upload, a body fetch) fails when the
// relay takes or sends nothing for this long while the transfer waits on
// it, so a relay that stalls cannot hold a slot for ever.
inline constexpr core::Duration kRelayStall = std::chrono::seconds(30);

class Client : public api::RemoteLink, public std::enable_shared_from_this<Client> {
 public:
  static std::shared_ptr<Client> New(Config c);
  explicit Client(Config c);
  ~Client() override;
  Client(const Client&) = delete;

  // Keeps the relay connection until done closes, then waits for the
  // answers in progress (whose requests it cancels).
  void Run(const core::Signal& done);
  // Wakes Run to look at Enabled again; never waits, and kicks coalesce.
  void Kick() override;
  api::RemoteStatus Status() override;

  // ---- For this library and its tests ----
  struct Call;
  struct Session;
  struct Link {  // what one call keeps of the session it was polled with
    std::string token, relay, host;
  };
  // The remote address a relayed request gets for the phone's IP text.
  static std::string phoneAddr(const std::string& ip);

 private:
  bool wait(core::Duration d);
  void wakeUp();
  void setOff();
  void use(const account::RelaySession& s);
  void serve(const account::RelaySession& s);
  void pollLoop(Session& sess);
  void poll(Session& sess);
  // Lets a call in (a slot, or a place among the waiting calls) and starts
  // its answer; refuses it busy otherwise.
  void dispatch(const Call& c, const Link& link, Session& sess);
  // stream: the call holds a stream slot already.
  void answer(const Call& c, const Link& link, bool stream);
  // Queues a busy answer; waits for room while the queue is full.
  void refuse(const Call& c, const Link& link, Session& sess);
  void refuser();
  void stopAll();
  bool stopped() const;

  class Slots;
  class ReplyWriter;

  Config c_;
  std::unique_ptr<Slots> busy_;
  std::unique_ptr<Slots> streams_;
  mutable std::mutex mu_;
  api::RemoteStatus status_;
  std::string token_;
  std::string relay_;
  std::string host_;
  core::Time polled_{};
  std::string lastErr_;
  core::Signal wake_;
  core::Signal stop_;
  bool stopped_ = false;
  // The requests being answered, cancelled when the process ends.
  std::set<std::shared_ptr<http::Context>> active_;
  int answering_ = 0;
  std::condition_variable idle_;
  // The threads of the answers in progress, and of those done, to be joined.
  std::list<std::thread> answers_, answered_;

  // The calls let in and the busy answers to send; callMu_ is never held
  // with mu_.
  struct Refusal {
    std::string id;
    Link link;
  };
  std::mutex callMu_;
  std::condition_variable callCv_;
  int ordinary_ = 0;  // ordinary calls served or waiting for a slot
  std::deque<Refusal> refusals_;
  bool refusersEnd_ = false;
};

// True when the request came through the relay.
bool From(const api::Request& r);
// The phone's IP address text of a relayed request; "" for any other.
std::string IP(const api::Request& r);

}  // namespace zlm::remote
