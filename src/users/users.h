#pragma once
// Users of a company, their PINs and sign-in sessions.
//
// Thread safety: free functions with no state of their own; each works on the
// connection it is given, which one task uses at a time.
// Connections: reads take any connection of the company (a reader, or the
// caller's write transaction); writes take the connection of the caller's open
// write transaction, and every check that depends on stored data runs in it,
// so two requests can never both pass a check that only one may pass.
// Errors: InvalidError (one sentence for the user), NotFoundError,
// WrongPINError; database errors pass on.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::users {

// A wrong PIN, a stopped user or a user without a PIN at sign-in.
class WrongPINError : public core::ErrorKind<WrongPINError> {
 public:
  WrongPINError() : ErrorKind("wrong PIN") {}
  using ErrorKind::ErrorKind;
};

inline constexpr int kPINDigits = 4;

struct Perms {
  std::vector<std::string> vouchers;
  bool bills = false;
  bool items = false;
  bool parties = false;
  bool accounts = false;
  bool today = false;
  bool backdate = false;
  bool seeCost = false;
  bool exportData = false;  // "export"
  bool discount = false;
  int64_t maxDiscount = 0;
  bool editPrice = false;
  bool editBills = false;
  bool editItems = false;
  bool newItems = false;
  bool remote = false;
  std::string job;

  // Tidies the rights in place: jobs, the known voucher order, cost and
  // discount rules.
  void normalize();
  bool Can(std::string_view voucher) const;

  static Perms all();
  static Perms defaultStaff();
  core::Json toJson() const;
  // Reads the members present in v (keys without regard to case); missing
  // members stay empty. Throws core::Error when a member has the wrong type.
  static Perms fromJson(const core::Json& v);
};

struct User {
  std::string id;
  std::string name;
  std::string role;  // "admin" (the owner) or "user" (staff)
  bool hasPin = false;
  Perms perms;
  bool active = false;
  std::string createdAt;
  std::string lastLogin;

  bool Admin() const { return role == "admin"; }
  // May sign in from outside through the relay: the owner, or the remote right.
  bool MayUseRemote() const { return Admin() || perms.remote; }
  core::Json toJson() const;
};

struct UserInput {
  std::string name;
  std::string pin;  // empty keeps the stored PIN on an update
  Perms perms;
  std::optional<bool> active;
};

// ---- Reading (any connection) ----------------------------------------------

std::vector<User> Users(sqlite::Conn& q);
User GetUser(sqlite::Conn& q, const std::string& id);
User Owner(sqlite::Conn& q);
// The stored login mode: "off" when none is stored; a stored value, even an
// empty one, as it is.
std::string LoginMode(sqlite::Conn& q);

// What VerifyPIN found right: the user, and the PIN hash the PIN matched, so
// that the sign-in's write transaction can tell the PIN did not change since.
struct Verified {
  User user;
  std::string pinHash;
};
// Checks a PIN without opening a session: the user, or NotFoundError (no such
// id) or WrongPINError (stopped, no PIN, wrong PIN). Takes about the same time
// in every case, so the answer time does not tell which. The slow derivation
// runs here, outside any write transaction.
Verified VerifyPIN(sqlite::Conn& q, const std::string& id, const std::string& pin);

// What a local session token stands for at the moment of the read.
struct SessionCheck {
  std::optional<User> user;  // the user of a live session
  // The session is there but over (idle for more than 30 days, or its user
  // stopped): the caller ends it with Logout.
  bool ended = false;
  // Live, but last seen more than an hour ago: TouchSession records this use.
  bool stale = false;
};
SessionCheck FindSession(sqlite::Conn& q, const std::string& token);

// ---- Writing (the caller's write transaction) --------------------------------

User CreateUser(sqlite::WriteTx& tx, UserInput in);
User UpdateUser(sqlite::WriteTx& tx, const std::string& id, UserInput in);
void DeleteUser(sqlite::WriteTx& tx, const std::string& id);

// What a new session records besides its user.
struct SessionInput {
  std::string device;    // cut to 60 bytes on a character boundary
  bool remote = false;   // opened through the relay
  bool approved = true;  // a relay session waits for the owner until approved
  std::string address;   // the caller's address of a relay session
};
// Signs in after VerifyPIN: the user must still be active with the PIN hash
// that was checked (WrongPINError otherwise). Answers the new session token.
std::string SignIn(sqlite::WriteTx& tx, const Verified& v, const SessionInput& s);
// A new session for a user already known to the caller (the owner who just
// switched sign-in on); NotFoundError when the user is gone or stopped.
std::string OpenSession(sqlite::WriteTx& tx, const std::string& userID, const SessionInput& s);
// Records that a live session was used now.
void TouchSession(sqlite::WriteTx& tx, const std::string& token);
void Logout(sqlite::WriteTx& tx, const std::string& token);

void SetLoginMode(sqlite::WriteTx& tx, const std::string& mode);
void SetOwnerPIN(sqlite::WriteTx& tx, const std::string& pin);

// ---- For this library and its tests -----------------------------------------

// The SELECT list every user read uses (the users table as u), and how many
// columns it selects; a query's own columns follow it.
const std::string& userColumns();
int userColumnCount();
// Reads a user row (userColumns from column `first` on) and its PIN hash.
std::pair<User, std::string> scanUser(const sqlite::Stmt& row, int first = 0);

// PINs are hashed with kPINHashRounds rounds of PBKDF2-SHA256. A stored hash
// does not record its rounds, so only a process that never meets another
// process's hashes may change them: the unit tests lower them, whose PIN
// checks at full strength took most of their time.
inline constexpr int kPINHashRounds = 100000;
void SetPINHashRounds(int rounds);
std::string HashPIN(const std::string& pin);
bool PinMatches(const std::string& stored, const std::string& pin);
std::string TokenHash(const std::string& token);

}  // namespace zlm::users
