#pragma once
// The error kinds of the whole program, one family in one header.
//
// Errors travel as exceptions. Every error of ours is a core::Error, and each
// kind is a type whose name ends in "Error", so a caller catches a kind by
// type. A library that needs a sentinel of its own derives it from the kind
// it belongs to (class NoCompanyError : public ErrorKind<NoCompanyError,
// NotFoundError>), so a caller that only knows the kind still catches it.
//
// The HTTP layer answers each kind in one place:
//   InvalidError       400 {"error": the sentence}
//   NotFoundError      404 {"error":"Not found"}
//   DeniedError        403 {"error","code"[,"max"]}
//   ConflictError      409 {"error","code"}
//   StatusError        its own status {"error","code", extra fields}
//   any other error    500 with a fixed sentence, the error logged
// WrongKeyError (OtherComputerError), CorruptError, NewerVersionError and IOError tell the code
// that opens data what went wrong; InternalError is a fault of the program.
//
// Wrapping keeps the kind: rethrowWrapped("open database x.db: ") inside a
// catch block throws the same type again with those words before its
// message, as Go's "%w" does.
//
// Thread safety: an error is a value; copies are independent.
// Errors thrown: none by the types themselves.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zlm::core {

class Error : public std::exception {
 public:
  explicit Error(std::string msg) : msg_(std::move(msg)) {}
  const char* what() const noexcept override { return msg_.c_str(); }
  const std::string& message() const noexcept { return msg_; }

  // Throws a copy of this error, of the same type, that says msg instead.
  [[noreturn]] virtual void rethrowAs(std::string msg) const { throw Error(std::move(msg)); }

 protected:
  std::string msg_;
};

// Base for error types of their own: ErrorKind<Self, Base> gives Self the
// type-keeping copy that wrapping needs; Base is the kind Self belongs to.
template <class Self, class Base = Error>
class ErrorKind : public Base {
 public:
  using Base::Base;
  [[noreturn]] void rethrowAs(std::string msg) const override {
    Self copy(static_cast<const Self&>(*this));
    copy.msg_ = std::move(msg);
    throw copy;
  }
};

// A user's mistake: one English sentence the user reads, answered 400.
class InvalidError : public ErrorKind<InvalidError> {
 public:
  using ErrorKind::ErrorKind;
};

// A record that does not exist, answered 404 {"error":"Not found"}.
class NotFoundError : public ErrorKind<NotFoundError> {
 public:
  NotFoundError() : ErrorKind("not found") {}
  using ErrorKind::ErrorKind;
};

// An error with its own HTTP status and machine code, and fields the client
// needs beside them ("max", "wait"), written in the order they were added.
class StatusError : public ErrorKind<StatusError> {
 public:
  struct Extra {
    std::string key;
    std::variant<int64_t, std::string> value;
    bool operator==(const Extra&) const = default;
  };

  StatusError(int status, std::string code, std::string msg)
      : ErrorKind(std::move(msg)), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::vector<Extra>& extras() const { return extras_; }

  StatusError& with(std::string key, int64_t value) {
    extras_.push_back({std::move(key), value});
    return *this;
  }
  StatusError& with(std::string key, std::string value) {
    extras_.push_back({std::move(key), std::move(value)});
    return *this;
  }

 private:
  int status_;
  std::string code_;
  std::vector<Extra> extras_;
};

// Base for kinds of StatusError: with() answers the kind itself, so
// `throw DeniedError(...).with("max", 500)` throws a DeniedError.
template <class Self>
class StatusKind : public ErrorKind<Self, StatusError> {
 public:
  StatusKind(int status, std::string code, std::string msg)
      : ErrorKind<Self, StatusError>(status, std::move(code), std::move(msg)) {}
  Self& with(std::string key, int64_t value) {
    StatusError::with(std::move(key), value);
    return static_cast<Self&>(*this);
  }
  Self& with(std::string key, std::string value) {
    StatusError::with(std::move(key), std::move(value));
    return static_cast<Self&>(*this);
  }
};

// A refusal: the user may not do this (a right, a limit), answered 403 with
// a machine code and, where a limit refused it, "max".
class DeniedError : public StatusKind<DeniedError> {
 public:
  DeniedError(std::string code, std::string msg) : StatusKind(403, std::move(code), std::move(msg)) {}
};

// The request collides with stored data (a name taken, a record changed in
// the meantime), answered 409 with a machine code.
class ConflictError : public StatusKind<ConflictError> {
 public:
  ConflictError(std::string code, std::string msg) : StatusKind(409, std::move(code), std::move(msg)) {}
};

// A secret given does not open what it locks: the data key of a database or
// of a backup, a PIN, a Recovery Key.
class WrongKeyError : public ErrorKind<WrongKeyError> {
 public:
  WrongKeyError() : ErrorKind("wrong key") {}
  using ErrorKind::ErrorKind;
};

// A secret was sealed on another computer, so this one cannot open it (a
// sealed blob, the data key's file). The definite answer, told apart from
// damage: the company switcher sets such data aside rather than stopping.
class OtherComputerError : public ErrorKind<OtherComputerError, WrongKeyError> {
 public:
  using ErrorKind::ErrorKind;
};

// A file is not what it should be: not a database, damaged, or it failed its
// integrity check.
class CorruptError : public ErrorKind<CorruptError> {
 public:
  CorruptError() : ErrorKind("not a database") {}
  using ErrorKind::ErrorKind;
};

// The data was written by a newer version of the program than this one.
class NewerVersionError : public ErrorKind<NewerVersionError> {
 public:
  NewerVersionError() : ErrorKind("made by a newer version") {}
  using ErrorKind::ErrorKind;
};

// Reading or writing a file, a folder or a connection failed.
class IOError : public ErrorKind<IOError> {
 public:
  using ErrorKind::ErrorKind;
};

// A fault of the program itself (a broken invariant, a case that cannot
// happen), never the user's doing.
class InternalError : public ErrorKind<InternalError> {
 public:
  using ErrorKind::ErrorKind;
};

// Call inside a catch block: throws the caught error again with prefix put
// before its message. Errors of ours keep their type; other runtime errors
// become a plain Error; logic errors (faults of the program) pass unchanged.
[[noreturn]] void rethrowWrapped(std::string_view prefix);

// Joins several error messages one per line, as a single error's text.
std::string JoinErrors(const std::string& a, const std::string& b);

}  // namespace zlm::core
