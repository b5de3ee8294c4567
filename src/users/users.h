#pragma once
// Users of a company, their PINs and sign-in sessions.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/db.h"
#include "core/errors.h"
#include "core/json.h"

namespace zlm::store {
class Store;
}

namespace zlm::users {

using sqlite::Blob;
using sqlite::Conn;
using sqlite::Db;
using sqlite::inTx;
using sqlite::Null;
using sqlite::SqliteError;
using sqlite::Stmt;
using sqlite::Tx;


using store::Store;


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
  bool CanAddItems() const { return editItems || newItems; }
  bool TakesOrders() const;
  bool SeesKitchen() const { return TakesOrders() || job == "kitchen"; }

  static Perms all();
  static Perms defaultStaff();
  core::Json toJson() const;
  // Reads the members present in v (keys without regard to case); missing
  // members stay empty. Throws core::Error when a member has the wrong type.
  static Perms fromJson(const core::Json& v);
};

// The fourteen voucher types and money voucher kinds, in their order.
const std::vector<std::string>& knownVouchers();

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

std::vector<User> Users(Store& st);
User GetUser(Store& st, const std::string& id);
User Owner(Store& st);
User CreateUser(Store& st, UserInput in);
User UpdateUser(Store& st, const std::string& id, UserInput in);
void DeleteUser(Store& st, const std::string& id);
// Checks a PIN without opening a session: the user, or the not-found error
// (no such id) or WrongPINError (stopped, no PIN, wrong PIN). Takes about the
// same time in every case, so the answer time does not tell which.
User VerifyPIN(Store& st, const std::string& id, const std::string& pin);
// Signs in: the new session token and the user.
std::pair<std::string, User> Login(Store& st, const std::string& id, const std::string& pin,
                                   const std::string& device);
std::string OpenSession(Store& st, const std::string& userID, const std::string& device);
std::string openSession(Store& st, const std::string& userID, const std::string& device, bool remote,
                        bool approved, const std::string& address);
User SessionUser(Store& st, const std::string& token);
void Logout(Store& st, const std::string& token);
std::string LoginMode(Store& st);
void SetLoginMode(Store& st, const std::string& mode);
void SetOwnerPIN(Store& st, const std::string& pin);

// The columns every user read selects, in scanUser's order.
inline constexpr const char* kUserColumns =
    "u.id, u.name, u.role, u.pin, u.perms, u.active, u.created_at, u.last_login";
// Reads a user row (kUserColumns from column `first` on) and its PIN hash.
std::pair<User, std::string> scanUser(const Stmt& row, int first = 0);

std::string hashPIN(const std::string& pin);
bool pinMatches(const std::string& stored, const std::string& pin);
std::string tokenHash(const std::string& token);

}  // namespace zlm::users
