#pragma once
// The error types every package raises and tests for.
//
// Errors travel as exceptions. A sentinel error is its own type, so callers
// catch it by type; wrapping an error with more words ("open database %s: %w")
// keeps its type, so the wrapped error still tests as the original.
#include <stdexcept>
#include <string>
#include <string_view>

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

// Base for error types of their own: ErrorKind<Self> gives Self the
// type-keeping copy that wrapping needs.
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

// A user-facing validation error: one English sentence, answered as 400.
class InvalidError : public ErrorKind<InvalidError> {
 public:
  using ErrorKind::ErrorKind;
};

// A record that does not exist, answered as 404 {"error":"Not found"}.
class NotFoundError : public ErrorKind<NotFoundError> {
 public:
  NotFoundError() : ErrorKind("not found") {}
  using ErrorKind::ErrorKind;
};

// An error that carries its own HTTP status and machine code, and optionally
// a number the client needs ("max", "wait").
class StatusError : public ErrorKind<StatusError> {
 public:
  StatusError(int status, std::string code, std::string msg)
      : ErrorKind(std::move(msg)), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  int status_;
  std::string code_;
};

// Call inside a catch block: throws the caught error again with prefix put
// before its message. Errors of ours keep their type; other runtime errors
// become a plain Error; logic errors (faults of the program) pass unchanged.
[[noreturn]] void rethrowWrapped(std::string_view prefix);

// Joins several error messages one per line, as a single error's text.
std::string joinErrors(const std::string& a, const std::string& b);

}  // namespace zlm::core
