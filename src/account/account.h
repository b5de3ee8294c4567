#pragma once
// The client of the maker's account server: key escrow (deposit, fetch and
// the restore codes), relay sessions and support tickets, all as JSON over
// HTTPS. Made at start-up exactly when the program runs as an edition; one
// Service serves the whole process.
//
// Every request carries the installation's credentials (its install id,
// kept in "account.json" of the data folder, and the edition) as top-level
// members of its JSON object. The shop's customer number is learnt from the
// server's answers: a successful answer that is an object with a positive
// "customer" records it there.
//
// Thread safety: every method may run on any thread at the same time; one
// mutex guards the credentials and is never held across network traffic.
// Ownership: the Service owns its copy of the credentials.
// Errors thrown: ManagerError for what the server refused or answered in a
// way that cannot be read, UnreachableError when no answer came.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"

namespace zlm::account {

// An answer of the account server: its refusal (status 400 and above with a
// sentence), or an answer that cannot be understood (502, code "server").
// The message is the sentence for the user.
class ManagerError : public core::ErrorKind<ManagerError> {
 public:
  ManagerError(int status, std::string msg, std::string code)
      : ErrorKind(std::move(msg)), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  int status_;
  std::string code_;
};

// The first words of every UnreachableError.
inline constexpr std::string_view kUnreachable = "could not reach the Zelmora server";

// No answer came: no connection, name lookup, TLS, the time limit, a
// cancelled call, or a body that could not be read. Its message is
// kUnreachable, ": " and the cause.
class UnreachableError : public core::ErrorKind<UnreachableError, core::IOError> {
 public:
  explicit UnreachableError(const std::string& cause) : ErrorKind(std::string(kUnreachable) + ": " + cause) {}
};

// The sentence of an answer that cannot be understood.
inline constexpr std::string_view kNotProper = "The Zelmora server did not answer properly. Please try again later.";

struct Status {
  int64_t Customer = 0;  // "customer": the install's customer number at the account server; 0 when none
};

// A relay session: what the relay needs to serve this shop for a while.
struct RelaySession {
  std::string Token;    // "token": the bearer token for the relay
  int64_t Expires = 0;  // "expires": the session's end, Unix seconds
  std::string Relay;    // "relay": the relay's base address
  std::string URL;      // "url": the shop's public address on the relay
  std::string Code;     // "code" (read, not used)
  std::string Until;    // "until" (read, not used)
};

// What a support action sends besides the credentials; empty members are
// left out.
struct SupportInput {
  int64_t ID = 0;     // "id": the ticket number
  std::string Topic;  // "topic"
  std::string Body;   // "body"
  std::string Phone;  // "phone"
};

class Service {
 public:
  // A call lasts at most this long, and reads at most kAnswerLimit bytes.
  static constexpr long kCallSeconds = 20;
  static constexpr std::size_t kAnswerLimit = 1 << 20;

  // edition: the edition id; server: the account server's address (every
  // trailing "/" is removed); dataDir: where the install keeps its record
  // of the server; version: the program's version for the User-Agent.
  Service(std::string edition, std::string server, std::string dataDir, std::string version);

  Status status() const;
  const std::string& server() const { return base_; }

  // Hands the company's 32-byte data key to the server under its key id.
  void DepositKey(const core::Signal& done, const std::string& keyID, const std::string& key);
  // The key kept under keyID: exactly 32 bytes.
  std::string FetchKey(const core::Signal& done, const std::string& keyID);
  // Asks the server to e-mail the owner of customer a one-time code that
  // lets this installation fetch the key keyID; answers the address the code
  // went to.
  std::string SendRestoreCode(const core::Signal& done, int64_t customer, const std::string& keyID);
  // Hands the e-mailed code to the server; returns when it accepted it.
  void CheckRestoreCode(const core::Signal& done, const std::string& code);
  // A new relay session for this installation, with a token, an https (or
  // loopback) relay address and a public address.
  RelaySession RelayHello(const core::Signal& done);
  // One support action ("list", "get", "new", "reply", "close", "callback");
  // answers the server's JSON value, a "/pay/…" "payUrl" made absolute.
  std::string Support(const core::Signal& done, const std::string& action, const SupportInput& in);

  // ---- For this library and its tests ----
  // One request: method, path (begins with "/"), the JSON request (none:
  // no body). Answers the body of a status below 400, at most kAnswerLimit
  // bytes; throws ManagerError or UnreachableError otherwise.
  std::string call(const core::Signal& done, const std::string& method, const std::string& path,
                   const core::Json* request);
  // The credentials as the members of a new request object.
  core::Json credentials();

 private:
  core::Json callJson(const core::Signal& done, const std::string& path, const core::Json& request);
  void noteCustomer(std::string_view body);

  std::string edition_;
  std::string base_;
  std::string dataDir_;
  std::string version_;
  mutable std::mutex mu_;
  std::string install_;  // the install id; made on first use
  int64_t customer_ = 0;
};

}  // namespace zlm::account
